// The cluster client over libcurl: one easy handle per client, so the connection to the
// cluster is kept alive between the requests an action sends one after the other.
#include "sorvak/connection/http_client.hpp"

#include "sorvak/connection/http_answer.hpp"
#include "sorvak/connection/http_retry.hpp"
#include "sorvak/connection/http_support.hpp"
#include "sorvak/connection/http_tls.hpp"
#include "sorvak/connection/operations.hpp"
#include "sorvak/connection/request_options.hpp"
#include "sorvak/connection/unclear_outcome.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <unistd.h>

namespace sorvak {
namespace {

Logger& logger() {
  static Logger logger = get_logger("sorvak.connection.client");
  return logger;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns a curl_slist.
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) throw ClientException("Unable to build the request headers");
    list = grown;
  }
};

// A header value may not carry a line break: it would let a setting add headers of its own.
void check_header_value(std::string_view what, std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos)
    throw ClientException(fmt::format("The {} setting holds a line break", what));
}

std::string authorization_header(const ClientSettings& s) {
  std::string_view what;
  std::string value;
  if (!s.api_token.empty()) {
    what = "api_token";
    value = "ApiKey " + s.api_token;
  } else if (!s.api_key.empty()) {
    what = "api_key";
    // Without an id the key is taken as the already encoded form.
    value = "ApiKey " + (s.api_key_id.empty() ? s.api_key
                                               : base64_encode(s.api_key_id + ":" + s.api_key));
  } else if (!s.bearer_auth.empty()) {
    what = "bearer_auth";
    value = "Bearer " + s.bearer_auth;
  } else if (!s.username.empty()) {
    what = "username";
    value = "Basic " + base64_encode(s.username + ":" + s.password);
  } else {
    return {};
  }
  check_header_value(what, value);
  return "Authorization: " + value;
}

void require_readable(std::string_view what, const std::string& path) {
  if (!path.empty() && ::access(path.c_str(), R_OK) != 0)
    throw ClientException(fmt::format("Unable to read the {} file: {}", what, path));
}

std::string normalise_host(std::string host) {
  if (host.find("://") == std::string::npos) host = "http://" + host;
  while (!host.empty() && host.back() == '/') host.pop_back();
  return host;
}

// Failures where nothing reached the cluster: any request may go to the next host.
bool never_sent(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return true;
    default:
      return false;
  }
}

// Failures of the connection after the request may have been read: the cluster may have
// carried it out. A time-out is not among them: the request is most likely still running,
// and sending it again would keep us waiting as long again.
bool connection_lost(CURLcode code) {
  switch (code) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

// A gateway's 502 or 504 says nothing of what the cluster behind it did with the request.
bool gateway_lost_answer(long status) { return status == 502 || status == 504; }

// The answer to a change that must not be sent blind again never came: the caller asks the
// cluster what became of it.
[[noreturn]] void throw_unclear(const HttpRequest& request, const std::string& failure) {
  logger()->warn("The answer to {} was lost ({}); it is not sent again, since it may have been "
                 "carried out",
                 request.operation, failure);
  throw ClusterUnclearOutcome(
      fmt::format("The outcome of {} is unknown: {}", request.operation, failure), {failure});
}

// A back-off never grows past this; a Retry-After asking for more than the longest pause
// ends the retries instead, since coming back early would only be turned away again.
constexpr double kLongestBackoff = 10;
constexpr double kLongestRetryAfter = 60;

struct TransferFailure {
  CURLcode code;
  std::string message;
};

class HttpClusterClient final : public ClusterClient {
 public:
  explicit HttpClusterClient(const ClientSettings& settings);
  ~HttpClusterClient() override { curl_easy_cleanup(easy_); }
  HttpClusterClient(const HttpClusterClient&) = delete;
  HttpClusterClient& operator=(const HttpClusterClient&) = delete;

  Value perform(std::string_view operation, const Object& args) override {
    return *send(operation, args, nullptr);
  }
  std::optional<Value> perform_read(std::string_view operation, const Object& args,
                                    const BodyReader& read) override {
    return send(operation, args, &read);
  }

 private:
  // Both of the above: the body of the final answer goes to `read` first when there is one.
  std::optional<Value> send(std::string_view operation, const Object& args, const BodyReader* read);
  // Sends one request to one host; the answer's status, body and warnings land in the
  // members below. Returns the failure when the transfer itself failed.
  std::optional<TransferFailure> transfer(const HttpRequest& request, const std::string* body,
                                          size_t host);
  void warn_preview(const HttpRequest& request);
  void report_warnings();

  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static size_t on_header(char* data, size_t size, size_t count, void* self);

  void pause(double seconds) const;

  ClientSettings settings_;
  CURL* easy_ = nullptr;
  std::vector<std::string> hosts_;
  std::vector<std::string> pins_;  // per host, when a certificate fingerprint is asserted
  size_t current_ = 0;             // the host that answered last
  HeaderList plain_headers_;       // requests without a body
  HeaderList json_headers_;        // requests with a JSON body
  HeaderList empty_headers_;       // POST/PUT with an empty body
  char error_buffer_[CURL_ERROR_SIZE] = {};

  long status_ = 0;
  std::string body_;  // kept between requests so its capacity is reused
  std::vector<std::string> warnings_;
  std::string retry_after_;
  Backoff backoff_;
  std::set<std::string> previews_warned_;  // preview operations warned of, once each
};

HttpClusterClient::HttpClusterClient(const ClientSettings& settings)
    : settings_(settings),
      backoff_(settings.retry_backoff, kLongestBackoff, std::random_device{}()) {
  if (settings_.max_retries < 0) throw ClientException("max_retries cannot be below 0");
  if (!settings_.cloud_id.empty()) {
    hosts_.push_back(resolve_cloud_id(settings_.cloud_id));
  } else {
    for (const auto& host : settings_.hosts)
      if (!host.empty()) hosts_.push_back(normalise_host(host));
  }
  if (hosts_.empty()) throw ClientException("No hosts given to connect to the cluster");
  require_readable("ca_certs", settings_.ca_certs);
  require_readable("client_cert", settings_.client_cert);
  require_readable("client_key", settings_.client_key);
  if (!settings_.ssl_assert_fingerprint.empty()) {
    settings_.ssl_assert_fingerprint = normalise_fingerprint(settings_.ssl_assert_fingerprint);
    for (const auto& host : hosts_)
      if (host.rfind("https://", 0) != 0)
        throw ClientException(fmt::format(
            "ssl_assert_fingerprint needs https hosts, but {} is not one", display_host(host)));
  }
  pins_.resize(hosts_.size());

  std::vector<std::string> base = {"Accept: application/json",
                                   fmt::format("User-Agent: sorvak/{}", SORVAK_VERSION),
                                   // The cluster handles large bodies without the extra round trip.
                                   "Expect:"};
  if (auto auth = authorization_header(settings_); !auth.empty()) base.push_back(std::move(auth));
  if (!settings_.opaque_id.empty()) {
    check_header_value("opaque_id", settings_.opaque_id);
    base.push_back("X-Opaque-Id: " + settings_.opaque_id);
  }
  for (const auto& line : base) {
    plain_headers_.add(line);
    json_headers_.add(line);
    empty_headers_.add(line);
  }
  json_headers_.add("Content-Type: application/json");
  if (settings_.http_compress) json_headers_.add("Content-Encoding: gzip");
  empty_headers_.add("Content-Type:");  // no form type on an empty body

  init_curl_once();
  easy_ = curl_easy_init();
  if (!easy_) throw ClientException("Unable to create an HTTP handle");
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpClusterClient::on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &HttpClusterClient::on_header);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  // Names are encoded already; the path must reach the cluster exactly as built.
  curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
  // Proxies come from the configuration only, never from the environment.
  curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  // Without this the library sets and restores the SIGPIPE handler around every transfer, six
  // system calls a request, which a forcemerge of many indices pays once per index. Nothing is
  // lost: its sockets are written with MSG_NOSIGNAL, TLS included, and its resolver runs in a
  // thread, so no alarm signal is needed for a name lookup's time-out.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  if (settings_.request_timeout > 0)
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::llround(settings_.request_timeout * 1000)));
  if (settings_.http_compress) curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "gzip");
  try {
    apply_tls_settings(easy_, settings_);
  } catch (...) {
    // The destructor does not run for a half-built client: the handle would be lost.
    curl_easy_cleanup(easy_);
    throw;
  }
}

size_t HttpClusterClient::on_body(char* data, size_t size, size_t count, void* self) {
  static_cast<HttpClusterClient*>(self)->body_.append(data, size * count);
  return size * count;
}

size_t HttpClusterClient::on_header(char* data, size_t size, size_t count, void* self) {
  auto& client = *static_cast<HttpClusterClient*>(self);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (name == "warning") {
    client.warnings_.emplace_back(value);
  } else if (name == "retry-after") {
    client.retry_after_ = std::string(value);
  } else if (name == "content-length") {
    // Big listings arrive in many pieces; one allocation up front spares the copying.
    const auto length = std::strtoull(std::string(value).c_str(), nullptr, 10);
    if (length > client.body_.capacity() && length < (size_t{1} << 31)) client.body_.reserve(length);
  }
  return size * count;
}

std::optional<TransferFailure> HttpClusterClient::transfer(const HttpRequest& request,
                                                           const std::string* body, size_t host) {
  status_ = 0;
  body_.clear();
  warnings_.clear();
  retry_after_.clear();
  error_buffer_[0] = '\0';

  if (!settings_.ssl_assert_fingerprint.empty()) {
    if (pins_[host].empty()) {
      PinResult pinned = pin_for_fingerprint(hosts_[host], settings_);
      if (pinned.code != CURLE_OK) return TransferFailure{pinned.code, pinned.error};
      pins_[host] = std::move(pinned.pin);
    }
    curl_easy_setopt(easy_, CURLOPT_PINNEDPUBLICKEY, pins_[host].c_str());
  }

  const std::string url = hosts_[host] + request.target();
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  // A kept connection that dies under a request is quietly sent again by the transfer library.
  // Where a second sending does no harm and reads the same (reads, and changes such as close,
  // settings or forcemerge whose repetition ends in the same state and answers alike) that is
  // welcome, and saves a handshake per request. Any other change never rides on a kept
  // connection: its retries are all our own, and we know when one may have been applied. That
  // includes every DELETE: sent again after it was carried out, it answers 404, which only a
  // resend we know of may count as done. TLS sessions are resumed across connections through
  // the handle's own session cache either way.
  const bool change = !(request.method == "GET" || request.head());
  const bool own_connection = change && (!request.resendable || request.method == "DELETE");
  curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, own_connection ? 1L : 0L);
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);  // resets method and body from the last request
  curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_slist* headers = plain_headers_.list;
  if (request.head()) {
    curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
  } else if (body) {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body->data());
    if (request.method != "POST")
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    headers = json_headers_.list;
  } else if (request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, "");
    if (request.method != "POST")
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    headers = empty_headers_.list;
  } else if (request.method != "GET") {
    curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers);

  const CURLcode code = curl_easy_perform(easy_);
  if (code != CURLE_OK)
    return TransferFailure{code, error_buffer_[0] ? error_buffer_ : curl_easy_strerror(code)};
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status_);
  return std::nullopt;
}

void HttpClusterClient::warn_preview(const HttpRequest& request) {
  if (!request.preview || !warning_enabled(ClientWarning::ClusterPreviewWarning)) return;
  if (!previews_warned_.insert(request.operation).second) return;
  logger()->warn(
      "ClusterPreviewWarning: {} is in technical preview and may be changed or removed in a "
      "future release.",
      request.operation);
}

void HttpClusterClient::report_warnings() {
  for (const auto& header : warnings_) {
    const std::string text = warning_text(header);
    if (warning_enabled(ClientWarning::ClusterWarning))
      logger()->warn("ClusterWarning: {}", text);
    else
      logger()->debug("ClusterWarning: {}", text);
  }
}

void HttpClusterClient::pause(double seconds) const {
  if (settings_.pause) return settings_.pause(seconds);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Whether a 404 says that what a DELETE names is missing: an index or a snapshot.
bool names_what_was_deleted(const HttpRequest& request, long status, std::string_view body) {
  try {
    (void)read_answer(request, status, body);
  } catch (const ClusterApiError& err) {
    return err.error() == "index_not_found_exception" || err.error() == "snapshot_missing_exception";
  } catch (const std::exception&) {
  }
  return false;
}

// Whether the error answer in hand is one the caller retries by its own policy.
bool owned_by_caller(const std::vector<std::string>& owned, const HttpRequest& request,
                     long status, std::string_view body) {
  if (owned.empty()) return false;
  try {
    (void)read_answer(request, status, body);
  } catch (const ClusterApiError& err) {
    return std::find(owned.begin(), owned.end(), err.error()) != owned.end();
  } catch (const std::exception&) {
  }
  return false;
}

std::optional<Value> HttpClusterClient::send(std::string_view operation, const Object& args,
                                             const BodyReader* read) {
  const HttpRequest request = build_request(operation, args);
  auto answer = [&]() -> std::optional<Value> {
    if (read) return read_answer_with(request, status_, body_, *read);
    return read_answer(request, status_, body_);
  };
  const std::vector<std::string> owned = caller_retries(args);
  warn_preview(request);
  std::optional<std::string> body;
  if (request.body) body = settings_.http_compress ? gzip_compress(*request.body) : *request.body;

  std::vector<std::string> errors;
  // The message says each host's failure once, with the number of tries it took: a host that
  // refuses four times in a row is one fact, not four.
  struct Failed {
    std::string host;
    CURLcode code;
    std::string message;
    int tries;
  };
  std::vector<Failed> failed;
  std::vector<bool> tried(hosts_.size(), false);
  size_t host = current_;
  int retries = 0;
  // Whether an earlier try may have been carried out although its answer never came back.
  bool maybe_applied = false;
  auto next_host = [&] { host = (host + 1) % hosts_.size(); };
  auto retry_after = [&](double seconds, std::string_view why) {
    ++retries;
    logger()->warn("Retrying {} in {:.1f}s after {} (retry {} of {})", request.operation, seconds,
                   why, retries, settings_.max_retries);
    pause(seconds);
  };

  for (;;) {
    tried[host] = true;
    const std::string shown = display_host(hosts_[host]);
    const auto started = std::chrono::steady_clock::now();
    const auto failure = transfer(request, body ? &*body : nullptr, host);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!failure) {
      current_ = host;
      logger()->debug("{} {}{} [status:{} request:{:.3f}s]", request.method, shown, request.target(),
                   status_, elapsed);
      report_warnings();
      if (maybe_applied && status_ == 404 && request.method == "DELETE" &&
          names_what_was_deleted(request, status_, body_)) {
        // The earlier try most likely deleted them; what is really left is for the caller's
        // own check of survivors to find. A 404 for anything else (a missing repository, a
        // proxy's page) leaves the thing in place and is the caller's to judge.
        logger()->info("{} found nothing left to delete when sent again: counted as deleted",
                       request.operation);
        return Value(Object{{"acknowledged", true}});
      }
      if (!request.resendable && gateway_lost_answer(status_))
        throw_unclear(request, fmt::format("{}: HTTP {}", shown, status_));
      if (!transient_status(status_) || retries >= settings_.max_retries ||
          owned_by_caller(owned, request, status_, body_))
        return answer();
      std::optional<double> wait;
      if (!retry_after_.empty()) wait = parse_retry_after(retry_after_, std::time(nullptr));
      if (wait && *wait > kLongestRetryAfter) {
        logger()->warn("{} answered HTTP {} and asks to wait {:.0f}s before trying again: giving up",
                       request.operation, status_, *wait);
        return answer();
      }
      // A busy cluster (429) turned the request away; a gateway may have passed it on.
      if (status_ != 429) maybe_applied = true;
      retry_after(wait ? *wait : backoff_.pause(retries), fmt::format("HTTP {}", status_));
      continue;
    }
    logger()->debug("{} {}{} [failed after {:.3f}s: {}]", request.method, shown, request.target(),
                 elapsed, failure->message);
    errors.push_back(fmt::format("{}: {}", shown, failure->message));
    auto same = std::find_if(failed.begin(), failed.end(), [&](const Failed& f) {
      return f.host == shown && f.code == failure->code;
    });
    if (same == failed.end()) failed.push_back({shown, failure->code, failure->message, 1});
    else ++same->tries;
    const bool refused = never_sent(failure->code);
    if (!refused && !request.resendable &&
        (connection_lost(failure->code) || failure->code == CURLE_OPERATION_TIMEDOUT))
      throw_unclear(request, errors.back());
    if (refused && std::find(tried.begin(), tried.end(), false) != tried.end()) {
      // Nothing reached the cluster: another host may take it at once.
      logger()->warn("Connection to {} failed ({}); trying the next host", shown, failure->message);
      next_host();
      continue;
    }
    if (!(refused || connection_lost(failure->code)) || retries >= settings_.max_retries) break;
    if (!refused) maybe_applied = true;
    next_host();
    retry_after(backoff_.pause(retries), fmt::format("a failed connection ({})", failure->message));
  }
  std::string joined;
  for (const auto& f : failed) {
    joined += fmt::format("{}{}: {}", joined.empty() ? "" : "; ", f.host, f.message);
    if (f.tries > 1) joined += fmt::format(" ({} tries)", f.tries);
  }
  throw ClusterTransportError(
      fmt::format("Unable to complete {} with the cluster: {}", request.operation, joined),
      std::move(errors));
}

}  // namespace

ClientPtr make_http_client(const ClientSettings& settings) {
  return std::make_shared<HttpClusterClient>(settings);
}

}  // namespace sorvak
