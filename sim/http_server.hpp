// A small HTTP/1.1 server for the simulated cluster. It reads the raw request line (so the
// cluster's own line limit can be answered at any length), reads bodies of every method (GET
// with a body included), keeps connections alive, and can drop a connection without an answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sim {

struct HttpRequest {
  std::string method;
  std::string target;  // raw, as sent: path and query, still percent-encoded
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  size_t line_bytes = 0;  // the request line without its line end
  std::string header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json; charset=UTF-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool drop = false;   // close the connection without answering
  bool close = false;  // answer, then close
};

using HttpHandler = std::function<HttpResponse(const HttpRequest&)>;

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler) : handler_(std::move(handler)) {}
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds host:port (0 picks a free port) and returns the port. Throws std::runtime_error.
  int bind(const std::string& host, int port);
  // Accepts until stop(); blocks.
  void run();
  // run() on a background thread.
  void start();
  // Stops accepting, closes open connections and waits for their threads.
  void stop();
  int port() const { return port_; }

 private:
  void serve(int fd);

  HttpHandler handler_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accept_thread_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<int> open_fds_;
  int active_ = 0;
};

}  // namespace sim
