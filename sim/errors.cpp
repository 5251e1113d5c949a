/*
 * Builds the SimError values that handlers throw. api_error nests the type, reason and extra keys
 * under "error", with a one-element root_cause copy, and adds "status". string_error gives the
 * flat form instead. Each named helper picks one status and exception type, formats the reason and
 * fills in index keys before calling api_error.
 */
#include "errors.hpp"

#include <fmt/format.h>

namespace sim {

// The cause gets type and reason first and then the extra keys, so an extra "type" or "reason" key
// replaces them. root_cause is an array holding exactly one copy of that cause.
SimError api_error(int status, std::string_view type, std::string_view reason,
                   const Object& extra) {
  Object cause;
  cause["type"] = type;
  cause["reason"] = reason;
  for (const auto& [key, value] : extra) cause[key] = value;
  Object error = cause;
  error["root_cause"] = Array{cause};
  // root_cause leads, as the cluster writes it.
  Object ordered;
  ordered["root_cause"] = error["root_cause"];
  for (const auto& [key, value] : cause) ordered[key] = value;
  Object body;
  body["error"] = std::move(ordered);
  body["status"] = status;
  return SimError(status, std::move(body));
}

// The extra keys go at the top level beside error and status, and an extra key with either of
// those names overwrites it.
SimError string_error(int status, std::string_view text, const Object& extra) {
  Object body;
  body["error"] = text;
  body["status"] = status;
  for (const auto& [key, value] : extra) body[key] = value;
  return SimError(status, std::move(body));
}

// The index has no uuid, so "_na_" fills that slot. For example, the name "logs" gives the reason
// "no such index [logs]", with resource.id and index both "logs".
SimError index_not_found(std::string_view name) {
  Object extra;
  extra["resource.type"] = "index_or_alias";
  extra["resource.id"] = name;
  extra["index_uuid"] = "_na_";
  extra["index"] = name;
  return api_error(404, "index_not_found_exception", fmt::format("no such index [{}]", name), extra);
}

SimError index_closed(std::string_view name, std::string_view uuid) {
  Object extra;
  extra["index_uuid"] = uuid;
  extra["index"] = name;
  return api_error(400, "index_closed_exception", "closed", extra);
}

SimError illegal_argument(std::string_view reason) {
  return api_error(400, "illegal_argument_exception", reason);
}

// Unlike illegal_argument's 400, this answers with status 500.
SimError illegal_state(std::string_view reason) {
  return api_error(500, "illegal_state_exception", reason);
}

SimError repository_missing(std::string_view repository) {
  return api_error(404, "repository_missing_exception", fmt::format("[{}] missing", repository));
}

SimError snapshot_missing(std::string_view repository, std::string_view snapshot) {
  return api_error(404, "snapshot_missing_exception",
                   fmt::format("[{}:{}] is missing", repository, snapshot));
}

SimError already_exists(std::string_view name, std::string_view uuid) {
  Object extra;
  extra["index_uuid"] = uuid;
  extra["index"] = name;
  return api_error(400, "resource_already_exists_exception",
                   fmt::format("index [{}/{}] already exists", name, uuid), extra);
}

SimError invalid_index_name_error(std::string_view name, std::string_view reason) {
  Object extra;
  extra["index_uuid"] = "_na_";
  extra["index"] = name;
  return api_error(400, "invalid_index_name_exception", reason, extra);
}

SimError parse_exception(std::string_view reason) {
  return api_error(400, "parse_exception", reason);
}

SimError validation_failed(std::string_view problem) {
  // Only one problem is ever listed, so the count is always 1. For example, "index is missing"
  // becomes "Validation Failed: 1: index is missing;".
  return api_error(400, "action_request_validation_exception",
                   fmt::format("Validation Failed: 1: {};", problem));
}

}  // namespace sim
