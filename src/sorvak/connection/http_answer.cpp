/*
 * Turns an HTTP status and body from the cluster into a parsed value, or into one of the client's
 * error kinds. read_answer settles HEAD and success answers itself and hands every error status to
 * throw_error. throw_error parses the body with error_body, names the error with error_type and
 * picks the exception by status; an answer saying the request was too large becomes a transport
 * error tagged "413". read_answer_with lets a caller's reader take a successful body first, and
 * warning_text pulls the quoted text out of a Warning header.
 */
#include "sorvak/connection/http_answer.hpp"

#include "sorvak/core/errors.hpp"

#include <fmt/format.h>

namespace sorvak {
namespace {

// Used only when the body names no error type, so the message still carries a label; any status
// not listed gets the same fixed phrase.
const char* reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unexpected status";
  }
}

// The body as JSON when it is JSON, else as the text it is (proxies answer with HTML or
// plain text, HEAD answers with nothing).
Value error_body(std::string_view body) {
  // An empty body, as a HEAD answer has, gives null, so error_type falls back to the reason phrase
  // and error_reason gives an empty text.
  if (body.empty()) return nullptr;
  json::error_code ec;
  Value parsed = json::parse(body, ec);
  if (!ec) return parsed;
  return json::string(body);
}

// The error type the body names: error.type, or error itself when it is a text.
std::string error_type(const Value& body, long status) {
  if (body.is_object()) {
    if (const auto* error = body.get_object().if_contains("error")) {
      if (error->is_string()) return std::string(error->get_string());
      if (const auto* type = find_path(*error, {"type"}); type && type->is_string())
        return std::string(type->get_string());
    }
  }
  return reason_phrase(status);
}

std::string error_reason(const Value& body) {
  if (const auto* reason = find_path(body, {"error", "reason"}); reason && reason->is_string())
    return std::string(reason->get_string());
  return {};
}

// For example, a 400 whose error type is too_long_frame_exception counts as too large, while a 400
// of any other type becomes a ClusterRequestError.
bool too_large(long status, const std::string& error) {
  return status == 413 || status == 414 ||
         (status == 400 &&
          (error == "too_long_http_line_exception" || error == "too_long_frame_exception"));
}

[[noreturn]] void throw_error(const HttpRequest& request, long status, std::string_view text) {
  Value body = error_body(text);
  std::string error = error_type(body, status);
  if (too_large(status, error)) {
    // Whoever refused it, the cure is the same: send the names in smaller slices.
    throw ClusterTransportError(
        fmt::format("The request of {} was too large for the cluster (HTTP {} {})",
                    request.operation, status, error),
        {"413", fmt::format("HTTP {} {}", status, error)});
  }
  const std::string reason = error_reason(body);
  // For example, 404 with index_not_found_exception and reason "no such index" gives
  // ClusterNotFoundError(404, 'index_not_found_exception', 'no such index'); without a reason the
  // last part is left out.
  auto message = [&](const char* kind) {
    return reason.empty() ? fmt::format("{}({}, '{}')", kind, status, error)
                          : fmt::format("{}({}, '{}', '{}')", kind, status, error, reason);
  };
  const int code = static_cast<int>(status);
  if (status == 404)
    throw ClusterNotFoundError(message("ClusterNotFoundError"), code, error, std::move(body));
  if (status == 400)
    throw ClusterRequestError(message("ClusterRequestError"), code, error, std::move(body));
  throw ClusterApiError(message("ClusterApiError"), code, error, std::move(body));
}

}  // namespace

Value read_answer(const HttpRequest& request, long status, std::string_view body) {
  // HEAD is handled before parsing because its answer has no body to parse: a 2xx gives true, a
  // 404 gives false, and anything else throws.
  if (request.head()) {
    if (status >= 200 && status < 300) return true;
    if (status == 404) return false;
    throw_error(request, status, body);
  }
  if (status < 200 || status >= 300) throw_error(request, status, body);

  json::error_code ec;
  Value parsed = json::parse(body, ec);
  if (ec) {
    // An empty success body would also fail to parse, so it is reported in plain words rather than
    // with the parser's message.
    const std::string why = body.empty() ? std::string("the answer is empty") : ec.message();
    throw ClusterTransportError(
        fmt::format("Unable to parse the cluster's answer to {} (HTTP {}, {} bytes): {}",
                    request.operation, status, body.size(), why),
        {fmt::format("answer could not be parsed: {}", why)});
  }
  return parsed;
}

std::optional<Value> read_answer_with(const HttpRequest& request, long status,
                                      std::string_view body, const ClusterClient::BodyReader& read) {
  // HEAD answers and error statuses never reach `read`; when `read` returns false, the body is
  // parsed as usual.
  if (!request.head() && status >= 200 && status < 300 && read(body)) return std::nullopt;
  return read_answer(request, status, body);
}

std::string warning_text(std::string_view value) {
  // 299 <agent> "<text>" [<date>]; the text is a quoted string with \" and \\ escapes.
  const size_t open = value.find('"');
  if (open == std::string_view::npos) return std::string(value);
  std::string text;
  // For example, 299 agent "a \"b\"" gives a "b". A header with no closing quote is returned
  // whole, and a backslash as the last character is kept as it is.
  for (size_t i = open + 1; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size()) {
      text.push_back(value[++i]);
    } else if (c == '"') {
      return text;
    } else {
      text.push_back(c);
    }
  }
  return std::string(value);
}

}  // namespace sorvak
