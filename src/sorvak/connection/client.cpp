/*
 * Provides the default perform_read and the process-wide switches for client warnings.
 * perform_read asks perform for the answer, serialises it to JSON and offers that to the reader;
 * two file-local flags, both on at start, record which warnings silence_warning has switched off,
 * and warning_enabled reads them.
 */
#include "sorvak/connection/client.hpp"

namespace sorvak {
namespace {
bool cluster_warning_on = true;
bool preview_warning_on = true;
}  // namespace

std::optional<Value> ClusterClient::perform_read(std::string_view operation, const Object& args,
                                                const BodyReader& read) {
  Value answer = perform(operation, args);
  // When the reader refuses the body, the answer already parsed is returned, without a second
  // request.
  if (read(json::serialize(answer))) return std::nullopt;
  return answer;
}

void silence_warning(ClientWarning kind) {
  (kind == ClientWarning::ClusterWarning ? cluster_warning_on : preview_warning_on) = false;
}

bool warning_enabled(ClientWarning kind) {
  return kind == ClientWarning::ClusterWarning ? cluster_warning_on : preview_warning_on;
}

}  // namespace sorvak
