// The unit tests' cluster: the simulator's own request handling, reached without a socket.
// Requests are built by the real operation table and answers read by the real answer reader,
// so a unit test sees exactly what Sorvak sees over HTTP, faults included, and every new
// action is taught to one cluster model: the simulator's.
#pragma once

#include "scenario.hpp"
#include "server.hpp"

#include "sorvak/connection/client.hpp"
#include "sorvak/connection/http_answer.hpp"
#include "sorvak/connection/operations.hpp"
#include "sorvak/core/errors.hpp"

#include <memory>
#include <string>
#include <vector>

namespace sorvak::testing {

class SimClient : public ClusterClient {
 public:
  // `scenario` is YAML or JSON in the simulator's scenario format.
  explicit SimClient(const std::string& scenario)
      : server_(sim::parse_yaml(scenario), sim::SimOptions{}) {}

  Value perform(std::string_view operation, const Object& args) override {
    const HttpRequest request = build_request(operation, args);
    operations.emplace_back(operation);
    sim::HttpRequest wire;
    wire.method = request.method;
    wire.target = request.target();
    wire.version = "HTTP/1.1";
    if (request.body) {
      wire.body = *request.body;
      wire.headers.emplace_back("Content-Type", "application/json");
    }
    wire.line_bytes = wire.method.size() + 1 + wire.target.size() + 9;
    const sim::HttpResponse answer = server_.handle(wire);
    if (answer.drop)
      throw ClusterTransportError("Connection dropped by the simulated cluster", {"dropped"});
    return read_answer(request, answer.status, answer.body);
  }

  // The simulator's own endpoints (/_sim/state, /_sim/faults, ...), for setting up and
  // checking a test: `body` is JSON text.
  Value sim(const std::string& method, const std::string& path, const std::string& body = "") {
    sim::HttpRequest wire;
    wire.method = method;
    wire.target = path;
    wire.version = "HTTP/1.1";
    wire.body = body;
    if (!body.empty()) wire.headers.emplace_back("Content-Type", "application/json");
    const sim::HttpResponse answer = server_.handle(wire);
    return answer.body.empty() ? Value() : json::parse(answer.body);
  }

  // How many requests of `operation` were sent.
  size_t count(std::string_view operation) const {
    size_t n = 0;
    for (const auto& op : operations) n += op == operation;
    return n;
  }

  std::vector<std::string> operations;  // every operation sent, in order

 private:
  sim::SimServer server_;
};

inline std::shared_ptr<SimClient> sim_client(const std::string& scenario) {
  return std::make_shared<SimClient>(scenario);
}

}  // namespace sorvak::testing
