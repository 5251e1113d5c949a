// The simulator must never be the bottleneck: 100,000 indices held and listed, and a chunk of
// names resolved by hash. The times are recorded as test properties; the benchmark in bench/
// is where they are judged, not here.
#include "sim_fixture.hpp"

#include <fmt/format.h>

#include <chrono>

namespace sim::testing {
namespace {

// 1000 daily names times 100 repeats gives 100,000 indices, starting 2021-04-07. The counts
// asserted below depend on this generator line.
class Scale : public SimFixture {
 protected:
  void SetUp() override {
    start(R"(
now: 2024-01-31T00:00:00Z
generate:
  - {name: "app{n}-logs-%Y.%m.%d", start: 2021-04-07, step: 1d, count: 1000, repeat: 100, docs: [100, 100000], size: [1mb, 5gb]}
)");
  }
};

// Uses the steady clock, so wall-clock changes do not distort the measured fractional
// milliseconds.
double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Scale, HundredThousandIndicesAreListedWellUnderASecond) {
  auto start = std::chrono::steady_clock::now();
  // The measurement includes the HTTP round trip and JSON parsing. The .ds- exclusion matches no
  // generated name, so all 100,000 must still be listed.
  Answer answer = get("/_cat/indices/*,-.ds-*?format=json&h=index,status&expand_wildcards=open,closed");
  double elapsed = millis_since(start);
  ASSERT_EQ(answer.status, 200);
  ASSERT_EQ(answer.json.as_array().size(), 100000u);
  RecordProperty("listing_ms", std::to_string(elapsed));

  // This second measurement calls handle directly, leaving out HTTP transport to isolate the
  // server's own cost.
  HttpRequest request;
  request.method = "GET";
  request.target = "/_cat/indices?format=json&h=index,status";
  start = std::chrono::steady_clock::now();
  ASSERT_EQ(server_->handle(request).status, 200);
  double inside = millis_since(start);
  RecordProperty("server_listing_ms", std::to_string(inside));
}

TEST_F(Scale, ChunkOfNamesAnswersInAboutAMillisecond) {
  std::string names;
  // Grows a comma list until it reaches 3000 bytes. day % 100 + 1 cycles app1 to app100 and day %
  // 28 + 1 picks days 01 to 28. May 2023 lies inside the 1000 generated days, so every name
  // exists.
  for (int day = 1; names.size() < 3000; ++day)
    names += (names.empty() ? "" : ",") + fmt::format("app{}-logs-2023.05.{:02}", day % 100 + 1, day % 28 + 1);
  httplib::Client client("127.0.0.1", port_);
  // Commas go out unencoded, so the path keeps the byte length it was built with.
  client.set_url_encode(false);
  // A warm-up request that is kept out of the timing.
  ASSERT_EQ(client.Get(("/" + names + "/_settings").c_str())->status, 200);
  const int rounds = 50;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    ASSERT_EQ(client.Get(("/" + names + "/_settings").c_str())->status, 200);
    ASSERT_EQ(client.Get(("/" + names + "/_stats/store,docs").c_str())->status, 200);
  }
  // Each round sends two requests, so the total is divided by twice the round count.
  double per_request = millis_since(start) / (2 * rounds);
  RecordProperty("chunk_ms", std::to_string(per_request));
}

TEST_F(Scale, ChunkAnswerCostsAboutAMillisecondInsideTheServer) {
  std::string names;
  for (int day = 1; names.size() < 3000; ++day)
    names += (names.empty() ? "" : ",") + fmt::format("app{}-logs-2023.05.{:02}", day % 100 + 1, day % 28 + 1);
  HttpRequest request;
  request.method = "GET";
  request.target = "/" + names + "/_settings";
  // 13 covers "GET " and " HTTP/1.1", so line_bytes equals the length of the request line a client
  // would send.
  request.line_bytes = request.target.size() + 13;
  const int rounds = 200;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) ASSERT_EQ(server_->handle(request).status, 200);
  double per_request = millis_since(start) / rounds;
  RecordProperty("server_chunk_ms", std::to_string(per_request));
}

TEST_F(Scale, DeletingInChunksStaysFast) {
  auto start = std::chrono::steady_clock::now();
  // 100 chunks of 100 names delete 10,000 indices. chunk / 28 + 1 and chunk % 28 + 1 give each
  // chunk a distinct 2022 date, so no name repeats, and 90,000 must remain.
  for (int chunk = 0; chunk < 100; ++chunk) {
    std::string names;
    for (int n = 1; n <= 100; ++n) {
      if (!names.empty()) names += ",";
      names += fmt::format("app{}-logs-2022.{:02}.{:02}", n, chunk / 28 + 1, chunk % 28 + 1);
    }
    ASSERT_EQ(send("DELETE", "/" + names).status, 200);
  }
  RecordProperty("delete_chunks_ms", std::to_string(millis_since(start)));
  check_answer(get("/_sim/state?index=none"), 200, {{"/index_count", "90000"}}, "count");
}

}  // namespace
}  // namespace sim::testing
