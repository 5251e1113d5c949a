// The error kinds of the program. Everything of the program's own derives from
// SorvakException; the three plain kinds, the cluster client's kinds and FailedValidation
// stand outside it. The run loop treats all of them alike.
#pragma once

#include "sorvak/core/value.hpp"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvak {

// Base of every error kind; keeps the message and, where one exists, the cause.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::exception_ptr cause = nullptr)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::exception_ptr& cause() const { return cause_; }
  // The name of the kind, as log lines and messages show it.
  virtual const char* kind() const { return "Error"; }

 private:
  std::exception_ptr cause_;
};

#define SORVAK_ERROR_KIND(Name, Base)                                 \
  class Name : public Base {                                          \
   public:                                                            \
    using Base::Base;                                                 \
    const char* kind() const override { return #Name; }               \
  }

SORVAK_ERROR_KIND(SorvakException, Error);
SORVAK_ERROR_KIND(ConfigurationError, SorvakException);
SORVAK_ERROR_KIND(MissingArgument, SorvakException);
SORVAK_ERROR_KIND(NoIndices, SorvakException);
SORVAK_ERROR_KIND(NoSnapshots, SorvakException);
SORVAK_ERROR_KIND(ActionError, SorvakException);
SORVAK_ERROR_KIND(SnapshotInProgress, ActionError);
SORVAK_ERROR_KIND(FailedExecution, SorvakException);
SORVAK_ERROR_KIND(ActionTimeout, SorvakException);
SORVAK_ERROR_KIND(FailedSnapshot, SorvakException);
SORVAK_ERROR_KIND(FailedRestore, SorvakException);
SORVAK_ERROR_KIND(FailedReindex, SorvakException);
SORVAK_ERROR_KIND(ClientException, SorvakException);
SORVAK_ERROR_KIND(LoggingException, SorvakException);
SORVAK_ERROR_KIND(RepositoryException, SorvakException);
SORVAK_ERROR_KIND(SearchableSnapshotException, SorvakException);

SORVAK_ERROR_KIND(InvalidValueError, Error);
SORVAK_ERROR_KIND(InvalidTypeError, Error);
SORVAK_ERROR_KIND(MissingKeyError, Error);

// The client builder's schema failure.
SORVAK_ERROR_KIND(FailedValidation, Error);

// The cluster answered with an error status.
class ClusterApiError : public Error {
 public:
  ClusterApiError(const std::string& message, int status, std::string error, Value body)
      : Error(message), status_(status), error_(std::move(error)), body_(std::move(body)) {}
  const char* kind() const override { return "ClusterApiError"; }
  int status() const { return status_; }
  // The error's type, such as "index_not_found_exception".
  const std::string& error() const { return error_; }
  // The whole error response.
  const Value& body() const { return body_; }
  const Value& info() const { return body_; }

 private:
  int status_;
  std::string error_;
  Value body_;
};

// 404: a named index, alias, snapshot or repository does not exist.
class ClusterNotFoundError : public ClusterApiError {
 public:
  using ClusterApiError::ClusterApiError;
  const char* kind() const override { return "ClusterNotFoundError"; }
};

// 400: the request was rejected.
class ClusterRequestError : public ClusterApiError {
 public:
  using ClusterApiError::ClusterApiError;
  const char* kind() const override { return "ClusterRequestError"; }
};

// The request failed in transport. "413" among `errors` means the request was too large.
class ClusterTransportError : public Error {
 public:
  ClusterTransportError(const std::string& message, std::vector<std::string> errors)
      : Error(message), errors_(std::move(errors)) {}
  const char* kind() const override { return "ClusterTransportError"; }
  const std::vector<std::string>& errors() const { return errors_; }
  bool too_large() const {
    for (const auto& e : errors_)
      if (e == "413") return true;
    return false;
  }

 private:
  std::vector<std::string> errors_;
};

#undef SORVAK_ERROR_KIND

}  // namespace sorvak
