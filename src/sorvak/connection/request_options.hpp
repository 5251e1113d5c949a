// Options of one request meant for the transport, not for the cluster. They travel among the
// request's named arguments under a key of their own that never reaches the cluster, so every
// client (over HTTP, a test's fake, an in-process cluster) takes them through its one call.
#pragma once

#include "sorvak/core/value.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// Error types (such as "concurrent_snapshot_execution_exception") whose answers the caller
// retries by its own policy: the transport hands them back at once instead of resending them,
// so the operator's setting alone says how often the request is tried.
inline constexpr std::string_view kCallerRetries = "sorvak.caller_retries";

inline Object with_caller_retries(Object args, const std::vector<std::string>& error_types) {
  args[kCallerRetries] = to_array(error_types);
  return args;
}

inline std::vector<std::string> caller_retries(const Object& args) {
  std::vector<std::string> out;
  const Value* types = args.if_contains(kCallerRetries);
  if (!types || !types->is_array()) return out;
  for (const auto& type : types->get_array())
    if (type.is_string()) out.emplace_back(type.get_string());
  return out;
}

}  // namespace sorvak
