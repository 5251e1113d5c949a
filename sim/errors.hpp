// Error answers of the simulated cluster. Handlers throw SimError; the dispatcher turns it into
// the status and body that the cluster would send.
#pragma once

#include "sorvak/core/value.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace sim {

using sorvak::Array;
using sorvak::Object;
using sorvak::Value;

struct SimError : std::exception {
  int status;
  Value body;
  SimError(int status_, Value body_) : status(status_), body(std::move(body_)) {}
  const char* what() const noexcept override { return "cluster error"; }
};

// The standard error object: type, reason and extra keys, repeated in root_cause.
SimError api_error(int status, std::string_view type, std::string_view reason,
                   const Object& extra = {});
// {"error": "<text>", "status": <status>} plus extra top-level keys (alias lookups).
SimError string_error(int status, std::string_view text, const Object& extra = {});

SimError index_not_found(std::string_view name);
SimError index_closed(std::string_view name, std::string_view uuid);
SimError illegal_argument(std::string_view reason);
SimError illegal_state(std::string_view reason);
SimError repository_missing(std::string_view repository);
SimError snapshot_missing(std::string_view repository, std::string_view snapshot);
SimError already_exists(std::string_view name, std::string_view uuid);
// A 400 invalid_index_name_exception for that name, with the reason it is refused.
SimError invalid_index_name_error(std::string_view name, std::string_view reason);
SimError parse_exception(std::string_view reason);
SimError validation_failed(std::string_view problem);

}  // namespace sim
