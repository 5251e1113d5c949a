/*
 * Serves HTTP/1.1 with one detached thread per accepted connection. run polls the listening socket
 * and a wake pipe, records each accepted fd in open_fds_ and counts it in active_. serve then
 * loops over reading a head and a body, calling handler_ and writing the answer, until a close, a
 * drop, an error or stop. stop wakes run through the pipe, shuts down every open socket, and waits
 * on idle_ until each serve thread has removed its fd and decremented active_. bind has to run
 * before start or run, because it creates both the socket and the pipe.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

// kMaxLine applies while the buffer holds no newline at all, and kMaxHead applies to the whole
// head. kIdleMs is the total time fill waits without data before giving up on a connection.
constexpr size_t kMaxLine = 1 << 20;           // beyond any limit worth simulating
constexpr size_t kMaxHead = 1 << 20;
constexpr size_t kMaxBody = 100 * 1024 * 1024;  // http.max_content_length
constexpr int kIdleMs = 120000;

// Compares ASCII case-insensitively, so a value such as "Chunked" or "CLOSE" still matches.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Any status not listed still sends its number, with "Unknown" as the phrase.
const char* reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

// Loops because send may write only part of the data. MSG_NOSIGNAL makes a write to a closed peer
// fail and return false instead of raising SIGPIPE.
bool send_all(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Returns the first header whose name matches, ignoring case. A missing header and an empty one
// both give "".
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return {};
}

HttpServer::~HttpServer() { stop(); }

// Port 0 lets the kernel choose, and getsockname reads back the port it chose. inet_pton only
// accepts a numeric IPv4 address, so a host name such as "localhost" throws.
int HttpServer::bind(const std::string& host, int port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket() failed");
  int yes = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
    throw std::runtime_error("bad listen address: " + host);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::runtime_error("cannot bind " + host + ":" + std::to_string(port) + ": " + std::strerror(errno));
  if (::listen(listen_fd_, 128) != 0) throw std::runtime_error("listen() failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // stop writes to this pipe to break run out of a poll that has no timeout.
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe() failed");
  return port_;
}

void HttpServer::run() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A wake byte ends the loop even when a connection is also waiting, and that connection is
    // never accepted.
    if (stopping_ || (fds[1].revents & POLLIN)) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    {
      // The fd is registered before its thread starts, so a stop that comes before serve has begun
      // still shuts that socket down and waits for it.
      std::lock_guard lock(mutex_);
      open_fds_.push_back(fd);
      ++active_;
    }
    // The thread is detached, so stop waits on active_ and idle_ rather than joining it.
    std::thread([this, fd] { serve(fd); }).detach();
  }
}

void HttpServer::start() {
  accept_thread_ = std::thread([this] { run(); });
}

// The accept thread is joined before the shutdown pass, so no new fd can be added afterwards. The
// shutdown makes recv in fill return 0. A second call, including the one from the destructor,
// returns at once because listen_fd_ is then -1.
void HttpServer::stop() {
  if (listen_fd_ < 0) return;
  stopping_ = true;
  if (wake_pipe_[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_pipe_[1], &byte, 1);
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    std::unique_lock lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    // wait releases the mutex, so serve threads can take it to deregister themselves.
    idle_.wait(lock, [this] { return active_ == 0; });
  }
  ::close(listen_fd_);
  listen_fd_ = -1;
  for (int& fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

namespace {

// Reads more bytes into `buffer`; false on end of stream, error, stop or idle timeout.
bool fill(int fd, std::string& buffer, const std::atomic<bool>& stopping) {
  // Polls in 200 ms slices so that stopping is noticed quickly. Each timeout or EINTR adds 200 to
  // waited, so 600 empty slices reach the 120000 ms limit. It returns after a single recv, so
  // callers loop until they have what they need.
  char chunk[16384];
  int waited = 0;
  while (!stopping) {
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, 200);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      waited += 200;
      if (waited >= kIdleMs) return false;
      continue;
    }
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    return true;
  }
  return false;
}

// Writes JSON in the cluster's error shape by hand, for answers made without the handler: an
// oversized head, a bad request line, or a handler exception.
std::string error_json(int status, const char* type, const std::string& reason) {
  std::string cause = "{\"type\":\"" + std::string(type) + "\",\"reason\":\"" + reason + "\"}";
  return "{\"error\":{\"root_cause\":[" + cause + "],\"type\":\"" + type + "\",\"reason\":\"" +
         reason + "\"},\"status\":" + std::to_string(status) + "}";
}

// content-length always gives the body's size, even for HEAD, where the body itself is left out.
// content-type is omitted when it is empty, for example on the 413, and for a HEAD answer with an
// empty body.
std::string render(const HttpResponse& response, bool head, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    reason_phrase(response.status) + "\r\n";
  if (!response.content_type.empty() && !(head && response.body.empty()))
    out += "content-type: " + response.content_type + "\r\n";
  for (const auto& [key, value] : response.headers) out += key + ": " + value + "\r\n";
  out += "content-length: " + std::to_string(response.body.size()) + "\r\n";
  if (close) out += "connection: close\r\n";
  out += "\r\n";
  if (!head) out += response.body;
  return out;
}

// Reads until the request head (request line and headers up to the blank line) is in; npos
// when the connection ends first or the head is too long (answered with a 400).
size_t read_head(int fd, std::string& buffer, const std::atomic<bool>& stopping) {
  size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    size_t line_end = buffer.find('\n');
    // The limits are checked before every read. For example, 1048577 bytes with no '\n' means the
    // first line alone is too long, and any head over 1048576 bytes is refused whatever its lines
    // are.
    if ((line_end == std::string::npos && buffer.size() > kMaxLine) || buffer.size() > kMaxHead) {
      HttpResponse too_long;
      too_long.status = 400;
      too_long.body = error_json(400, "too_long_http_line_exception",
                                 "An HTTP line is larger than " + std::to_string(kMaxLine) + " bytes.");
      send_all(fd, render(too_long, false, true));
      return std::string::npos;
    }
    if (!fill(fd, buffer, stopping)) return std::string::npos;
  }
  return head_end;
}

// The request line and headers of the head in `buffer`; false for a malformed request line.
bool parse_head(const std::string& buffer, size_t head_end, HttpRequest& request) {
  // The first CRLF lies inside the head. For example, "GET / HTTP/1.1" gives a line_bytes of 14.
  size_t line_end = buffer.find("\r\n");
  std::string line = buffer.substr(0, line_end);
  request.line_bytes = line_end;  // the line without its CRLF, as the cluster measures it
  // The method is the text before the first space and the version the text after the last one, so
  // a target containing spaces stays whole. For example, "GET /a b HTTP/1.1" gives the target "/a
  // b". A line needs two separate spaces.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  size_t pos = line_end + 2;
  // Each header line is split at its first colon, and the value is trimmed of spaces and tabs at
  // both ends. Lines with no colon are skipped, and repeated names are all kept in order.
  while (pos < head_end) {
    size_t eol = buffer.find("\r\n", pos);
    if (eol == std::string::npos || eol > head_end) eol = head_end;
    std::string header = buffer.substr(pos, eol - pos);
    auto colon = header.find(':');
    if (colon != std::string::npos) {
      std::string value = header.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      request.headers.emplace_back(header.substr(0, colon), value);
    }
    pos = eol + 2;
  }
  return true;
}

// The body: chunked or Content-Length. False when the connection ends first or the body is
// too large (a Content-Length over the limit is answered with a 413).
bool read_body(int fd, std::string& buffer, HttpRequest& request, const std::atomic<bool>& stopping) {
  if (iequals(request.header("Transfer-Encoding"), "chunked")) {
    bool ok = true;
    while (ok) {
      size_t eol;
      while ((eol = buffer.find("\r\n")) == std::string::npos)
        if (!(ok = fill(fd, buffer, stopping))) break;
      if (!ok) break;
      // The chunk size is hex, and strtoul stops at any ";" extension. For example, "1a" means 26
      // bytes, so the loop waits for 28: the data plus its CRLF.
      size_t size = std::strtoul(buffer.substr(0, eol).c_str(), nullptr, 16);
      buffer.erase(0, eol + 2);
      while (buffer.size() < size + 2)
        if (!(ok = fill(fd, buffer, stopping))) break;
      if (!ok) break;
      request.body.append(buffer, 0, size);
      buffer.erase(0, size + 2);
      // A zero-size chunk ends the body after its blank line has been erased.
      if (size == 0) break;
      // An oversized chunked body ends the connection without any answer, unlike the 413 for a
      // Content-Length.
      if (request.body.size() > kMaxBody) ok = false;
    }
    return ok;
  }
  // With neither chunked encoding nor Content-Length the body stays empty. Bytes beyond the body
  // stay in buffer for the next request on the connection.
  if (std::string length = request.header("Content-Length"); !length.empty()) {
    size_t size = std::strtoull(length.c_str(), nullptr, 10);
    if (size > kMaxBody) {
      HttpResponse too_large;
      too_large.status = 413;
      too_large.content_type.clear();
      send_all(fd, render(too_large, false, true));
      return false;
    }
    while (buffer.size() < size)
      if (!fill(fd, buffer, stopping)) break;
    if (buffer.size() < size) return false;
    request.body = buffer.substr(0, size);
    buffer.erase(0, size);
  }
  return true;
}

}  // namespace

void HttpServer::serve(int fd) {
  std::string buffer;
  while (!stopping_) {
    const size_t head_end = read_head(fd, buffer, stopping_);
    if (head_end == std::string::npos) break;
    HttpRequest request;
    if (!parse_head(buffer, head_end, request)) {
      HttpResponse bad;
      bad.status = 400;
      bad.body = error_json(400, "illegal_argument_exception", "invalid request line");
      send_all(fd, render(bad, false, true));
      break;
    }
    // Drops the head and its blank line, so the buffer now starts at the body.
    buffer.erase(0, head_end + 4);

    // An HTTP/1.0 connection closes unless it asks for keep-alive, and an HTTP/1.1 connection
    // stays open unless it asks to close.
    bool close_after = iequals(request.header("Connection"), "close") ||
                       (request.version == "HTTP/1.0" && !iequals(request.header("Connection"), "keep-alive"));
    // Answered before the body is read, because a client that sent Expect waits for this before
    // sending the body.
    if (iequals(request.header("Expect"), "100-continue")) send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    if (!read_body(fd, buffer, request, stopping_)) break;

    HttpResponse response;
    try {
      response = handler_(request);
    } catch (const std::exception& e) {
      response = HttpResponse{};
      response.status = 500;
      response.body = error_json(500, "exception", "internal error in the simulator");
    }
    if (response.drop) break;
    close_after = close_after || response.close;
    if (!send_all(fd, render(response, request.method == "HEAD", close_after))) break;
    if (close_after) break;
  }
  ::shutdown(fd, SHUT_RDWR);
  ::close(fd);
  // The fd is deregistered only after it is closed. notify_all wakes stop's wait to check active_
  // again.
  std::lock_guard lock(mutex_);
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  --active_;
  idle_.notify_all();
}

}  // namespace sim
