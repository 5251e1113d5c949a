// An in-process cluster for unit tests: answers each operation from a handler and records
// every call, so a test can check both the outcome and the requests it cost.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/errors.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sorvak::testing {

class FakeClient : public ClusterClient {
 public:
  using Handler = std::function<Value(const Object& args)>;

  struct Call {
    std::string operation;
    Object args;
  };

  // Answer `operation` with the handler's result (or a fixed value).
  FakeClient& on(const std::string& operation, Handler handler) {
    handlers_[operation] = std::move(handler);
    return *this;
  }
  FakeClient& on(const std::string& operation, Value answer) {
    handlers_[operation] = [answer](const Object&) { return answer; };
    return *this;
  }

  Value perform(std::string_view operation, const Object& args) override {
    calls.push_back({std::string(operation), args});
    auto it = handlers_.find(std::string(operation));
    if (it == handlers_.end())
      throw ClusterTransportError("fake client: no handler for " + std::string(operation),
                                  {"unhandled"});
    return it->second(args);
  }

  size_t count(std::string_view operation) const {
    size_t n = 0;
    for (const auto& c : calls)
      if (c.operation == operation) ++n;
    return n;
  }

  std::vector<Call> calls;

 private:
  std::map<std::string, Handler> handlers_;
};

// Error bodies as the cluster sends them.
inline ClusterNotFoundError not_found(const std::string& index) {
  Object err{{"type", "index_not_found_exception"},
             {"reason", "no such index [" + index + "]"},
             {"index", index}};
  Object body{{"error", err}, {"status", 404}};
  return ClusterNotFoundError("no such index [" + index + "]", 404, "index_not_found_exception",
                              body);
}

}  // namespace sorvak::testing
