// Serves a simulator in-process on a free port and talks to it over HTTP, the way Sorvak does.
#pragma once

#include "scenario.hpp"
#include "server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

namespace sim::testing {

// The cluster most tests run against (times are UTC, "now" is 2024-01-31).
inline const char* kBaseScenario = R"(
cluster: {name: sim-test, version: 8.13.4}
now: 2024-01-31T00:00:00Z
path_repo: [/mnt/backups]
behaviour: {snapshot_polls: 1, task_polls: 1, recovery_polls: 1, relocation_polls: 2}
nodes:
  - {name: node-1, id: node1aaaaaaaaaaaaaaaaa, roles: [master, data_hot, data_content], attributes: {box_type: hot}, disk: {total: 100gb, free: 40gb}}
  - {name: node-2, id: node2bbbbbbbbbbbbbbbbb, roles: [data_hot, data_content], attributes: {box_type: hot}}
  - {name: node-3, id: node3ccccccccccccccccc, roles: [data_warm], attributes: {box_type: warm}}
  - {name: node-4, id: node4ddddddddddddddddd, roles: [data_frozen]}
indices:
  - name: logs-2024.01.01
    created: 2024-01-01
    docs: 1200
    size: 200kb
    segments: 3
    settings: {lifecycle.name: logs-policy}
    mappings: {properties: {"@timestamp": {type: date}}}
    timestamps: {"@timestamp": [2024-01-01T00:00:00Z, 2024-01-01T23:59:59Z]}
  - {name: logs-2024.01.02, created: 2024-01-02, docs: 10, size: 10kb, state: close}
  - name: logs-000001
    created: 2024-01-20
    docs: 500
    size: 1mb
    aliases: {logs: {is_write_index: true}}
  - name: metrics-1
    shards: 2
    replicas: 0
    aliases: {metrics: {}, errors: {filter: {term: {level: error}}, routing: "1"}}
  - {name: .internal-1, hidden: true}
repositories:
  - name: backups
    settings: {location: /mnt/backups, compress: true}
    snapshots:
      - {name: snap-2024.01.01, indices: [logs-2024.01.01], start: 2024-01-02T00:00:00Z}
      - name: snap-partial
        state: PARTIAL
        indices: [logs-2024.01.01, metrics-1]
        failed_indices: [metrics-1]
        start: 2024-01-03T00:00:00Z
  - {name: readonly, type: url, settings: {url: "file:/mnt/backups"}, verify_fails: true}
)";

// Everything one HTTP exchange returned, kept whole so a failing check can print the raw body
// beside the parsed JSON.
struct Answer {
  int status = 0;  // 0: no answer (connection dropped)
  std::string body;
  std::string content_type;
  httplib::Headers headers;
  Value json;  // parsed body; null when not JSON or empty
};

// Base for the simulator tests: SetUp starts the base scenario, a test may call start again with
// another, and send always talks to whichever server is current through port_.
class SimFixture : public ::testing::Test {
 protected:
  // Each test gets a fresh server on its own port.
  void SetUp() override { start(kBaseScenario); }
  // Destroying the server is what stops it; the next test's SetUp builds a new one.
  void TearDown() override { server_.reset(); }

  void start(const std::string& scenario_yaml, SimOptions options = {}) {
    // The old server is destroyed before the new one is built, so two never run at once within a
    // test.
    server_.reset();
    server_ = std::make_unique<SimServer>(parse_yaml(scenario_yaml), options);
    // start returns the port it bound, which send reads on every call.
    port_ = server_->start();
  }

  Answer send(const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& content_type = "application/json") {
    // A new client per request, so no connection or client state carries over between calls.
    httplib::Client client("127.0.0.1", port_);
    // Paths go out exactly as written, so a test must percent-encode any character the server
    // should see encoded.
    client.set_url_encode(false);
    client.set_read_timeout(10);
    httplib::Request request;
    request.method = method;
    request.path = path;
    // An empty body sends neither a body nor a Content-Type, as a bare GET or DELETE would; pass
    // an empty content_type to send a body without the header.
    if (!body.empty()) {
      request.body = body;
      if (!content_type.empty()) request.set_header("Content-Type", content_type);
    }
    Answer answer;
    auto result = client.send(request);
    // No response at all (refused, reset or timed out) leaves status 0 and an empty body.
    if (!result) return answer;
    answer.status = result->status;
    answer.body = result->body;
    answer.content_type = result->get_header_value("Content-Type");
    answer.headers = result->headers;
    boost::system::error_code ec;
    // A body that fails to parse, such as plain text, leaves json null instead of throwing, so
    // every pointer checked against it counts as absent.
    if (!answer.body.empty()) {
      answer.json = boost::json::parse(answer.body, ec);
      if (ec) answer.json = nullptr;
    }
    return answer;
  }

  Answer get(const std::string& path) { return send("GET", path); }

  // Owned here; port_ only means something while this is non-null.
  std::unique_ptr<SimServer> server_;
  int port_ = 0;
};

// Expectation on an answer: a JSON pointer and the expected JSON text of the value there.
// "<absent>" means the pointer must not resolve; "<present>" that it must.
struct Expect {
  // JSON pointer into the answer; the empty string selects the whole document.
  const char* pointer;
  const char* json;
};

// ASSERT_EQ returns from this function on a wrong status, so no pointer is ever checked against
// that body; the label and the body appear in every failure message.
inline void check_answer(const Answer& answer, int status, const std::vector<Expect>& expects,
                         const std::string& label) {
  SCOPED_TRACE(label);
  ASSERT_EQ(answer.status, status) << answer.body;
  for (const auto& expect : expects) {
    boost::system::error_code ec;
    // find_pointer reports a missing or malformed pointer through ec and a null result, so both
    // count as absent.
    const Value* found = answer.json.is_null() ? nullptr : answer.json.find_pointer(expect.pointer, ec);
    std::string wanted = expect.json;
    if (wanted == "<absent>") {
      EXPECT_EQ(found, nullptr) << expect.pointer << " in " << answer.body;
      continue;
    }
    ASSERT_NE(found, nullptr) << expect.pointer << " missing in " << answer.body;
    if (wanted == "<present>") continue;
    // Both sides are parsed and re-serialized so spacing in the expected text does not matter;
    // object keys must still appear in the same order as in the answer, since serialization keeps
    // insertion order.
    EXPECT_EQ(boost::json::serialize(*found), boost::json::serialize(boost::json::parse(wanted)))
        << expect.pointer << " in " << answer.body;
  }
}

}  // namespace sim::testing
