// Turning the cluster's answer into a value or one of the client's error kinds.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/connection/operations.hpp"
#include "sorvak/core/value.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

// The answer to `request`: the parsed body for a success, true/false for HEAD (404 is
// false). Throws ClusterNotFoundError (404), ClusterRequestError (400), ClusterApiError
// (any other error status), and ClusterTransportError with "413" among its errors for an
// answer saying the request was too large, or with a parse message for a success whose
// body is not JSON.
Value read_answer(const HttpRequest& request, long status, std::string_view body);

// The same answer, but a successful body goes to `read` first: nullopt when `read` took it,
// otherwise what read_answer gives or throws.
std::optional<Value> read_answer_with(const HttpRequest& request, long status,
                                      std::string_view body, const ClusterClient::BodyReader& read);

// The text of a Warning header ("299 Ivantrel-8.13.4 \"text\"" gives text).
std::string warning_text(std::string_view header_value);

}  // namespace sorvak
