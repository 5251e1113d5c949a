// The cluster's operations as HTTP requests: which method and path each one takes, which
// named arguments become path parts, which form the body and which travel as query
// parameters. Building a request touches no network, so the mapping can be checked alone.
#pragma once

#include "sorvak/core/value.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

struct HttpRequest {
  std::string operation;            // "indices.get_settings", for messages
  std::string method;               // GET, HEAD, PUT, POST, DELETE
  std::string path;                 // every name percent-encoded, e.g. /%3Clogs-%7Bnow%2Fd%7D%3E
  std::string query;                // form-encoded, without the leading '?'; may be empty
  std::optional<std::string> body;  // serialised JSON, when the operation sends one
  bool preview = false;             // the operation is not yet generally available
  bool resendable = false;          // may be sent again when its answer was lost

  bool head() const { return method == "HEAD"; }
  // Path and query as they appear in the request line.
  std::string target() const { return query.empty() ? path : path + "?" + query; }
};

// Builds the request of `operation` ("indices.get_settings") from its named arguments.
// A null argument, and an empty text or sequence in a path part, is left out; sequences
// are comma-joined. Throws InvalidValueError for an unknown operation, for path arguments
// that fit none of the operation's paths (a required name missing), and for values that
// cannot travel where they belong (a mapping as a query parameter, body fields beside a
// body that is not a mapping).
HttpRequest build_request(std::string_view operation, const Object& args);

// Whether `operation` may be sent again after its answer was lost: every read, and the changes
// whose second sending does no harm. Throws InvalidValueError for an unknown operation.
bool may_resend(std::string_view operation);

// One name list as a path segment: each comma-separated item percent-encoded on its own,
// the commas kept. "*" stays as the wildcard; an item made only of dots is encoded whole
// so that it can never climb out of its place in the path.
std::string encode_path_part(const Value& value);

// A query-string component, form-encoded; commas stay literal.
std::string encode_query_component(std::string_view text);

}  // namespace sorvak
