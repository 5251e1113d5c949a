// Data streams: the listing endpoint, stream names in index expressions, rollover to a new
// generation, the write index that refuses delete and close, aliases, snapshots and the
// scenario forms that build streams.
#include "sim_fixture.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace sim::testing {
namespace {

// The shared scenario has three streams. logs-app-default has three generations seven days apart,
// metrics-sys lists its two backing indices explicitly, and hidden-stream is hidden. The snapshot
// "old" names a stream absent from the cluster, and "old-backing" holds a live metrics-sys backing
// index.
const char* kStreams = R"(
cluster: {name: ds-test, version: 8.13.4}
now: 2024-01-31T00:00:00Z
path_repo: [/mnt/backups]
behaviour: {snapshot_polls: 1, relocation_polls: 0}
nodes:
  - {name: node-1, roles: [master, data_hot, data_content]}
  - {name: node-2, roles: [data_hot, data_content]}
indices:
  - {name: plain-1, created: 2024-01-01, docs: 5}
data_streams:
  - name: logs-app-default
    generations: 3
    start: 2024-01-10
    step: 7d
    ilm_policy: logs
    template: logs-app
    docs: 100
    size: 1mb
  - name: metrics-sys
    backing:
      - {created: 2024-01-01, docs: 10}
      - {created: 2024-01-20, docs: 20}
  - {name: hidden-stream, hidden: true, generations: 1, start: 2024-01-30}
repositories:
  - name: backups
    settings: {location: /mnt/backups}
    snapshots:
      - {name: old, indices: [plain-1], data_streams: [retired-stream]}
      - {name: old-backing, indices: [plain-1, .ds-metrics-sys-2024.01.01-000001]}
)";

// The backing names join the stream name, each generation's creation date and a six-digit
// generation number. The third generation is the stream's write index.
const char* kGen1 = ".ds-logs-app-default-2024.01.10-000001";
const char* kGen2 = ".ds-logs-app-default-2024.01.17-000002";
const char* kGen3 = ".ds-logs-app-default-2024.01.24-000003";

// Every test starts from kStreams. state() reads the simulator's own dump, which lets tests check
// stream and index lists directly after each request.
class DataStreamTest : public SimFixture {
 protected:
  void SetUp() override { start(kStreams); }

  Answer state() { return get("/_sim/state"); }
};

// One request with its expected status and JSON-pointer expectations, checked against the same
// fixture state.
struct Row {
  const char* label;
  const char* method;
  const char* path;
  const char* body;
  int status;
  std::vector<Expect> expects;
};

// Streams are listed sorted by name. metrics-sys gives no template and so reports its own name as
// template, and having no policy it reports no ilm_policy key at all. A concrete name in a list
// that matches nothing fails the whole request with 404, whereas a wildcard that matches nothing
// gives an empty list.
TEST_F(DataStreamTest, ListingAnswersByNameWildcardAndHiddenFlag) {
  const std::vector<Row> rows = {
      {"all visible streams, sorted; hidden left out", "GET", "/_data_stream", "", 200,
       {{"/data_streams/0/name", R"("logs-app-default")"},
        {"/data_streams/0/timestamp_field", R"({"name": "@timestamp"})"},
        {"/data_streams/0/indices/0/index_name", R"(".ds-logs-app-default-2024.01.10-000001")"},
        {"/data_streams/0/indices/0/index_uuid", "<present>"},
        {"/data_streams/0/indices/2/index_name", R"(".ds-logs-app-default-2024.01.24-000003")"},
        {"/data_streams/0/generation", "3"},
        {"/data_streams/0/status", R"("GREEN")"},
        {"/data_streams/0/template", R"("logs-app")"},
        {"/data_streams/0/ilm_policy", R"("logs")"},
        {"/data_streams/0/hidden", "false"},
        {"/data_streams/0/system", "false"},
        {"/data_streams/0/allow_custom_routing", "false"},
        {"/data_streams/0/replicated", "false"},
        {"/data_streams/1/name", R"("metrics-sys")"},
        {"/data_streams/2", "<absent>"}}},
      {"one name; no policy means no ilm_policy key", "GET", "/_data_stream/metrics-sys", "", 200,
       {{"/data_streams/0/name", R"("metrics-sys")"},
        {"/data_streams/0/indices/1/index_name", R"(".ds-metrics-sys-2024.01.20-000002")"},
        {"/data_streams/0/generation", "2"},
        {"/data_streams/0/template", R"("metrics-sys")"},
        {"/data_streams/0/ilm_policy", "<absent>"},
        {"/data_streams/1", "<absent>"}}},
      {"a list", "GET", "/_data_stream/metrics-sys,logs-app-default", "", 200,
       {{"/data_streams/0/name", R"("logs-app-default")"}, {"/data_streams/1/name", R"("metrics-sys")"}}},
      {"a wildcard", "GET", "/_data_stream/logs-*", "", 200,
       {{"/data_streams/0/name", R"("logs-app-default")"}, {"/data_streams/1", "<absent>"}}},
      {"hidden stream not matched by a wildcard by default", "GET", "/_data_stream/hidden-*", "", 200,
       {{"/data_streams", "[]"}}},
      {"hidden stream with expand_wildcards=all", "GET", "/_data_stream/hidden-*?expand_wildcards=all", "", 200,
       {{"/data_streams/0/name", R"("hidden-stream")"}, {"/data_streams/0/hidden", "true"}}},
      {"hidden stream by its concrete name", "GET", "/_data_stream/hidden-stream", "", 200,
       {{"/data_streams/0/name", R"("hidden-stream")"}}},
      {"a concrete missing name is a 404", "GET", "/_data_stream/logs-app-default,nope", "", 404,
       {{"/error/type", R"("index_not_found_exception")"}}},
      {"a wildcard matching nothing is empty", "GET", "/_data_stream/nope-*", "", 200, {{"/data_streams", "[]"}}},
  };
  for (const auto& row : rows) check_answer(send(row.method, row.path, row.body), row.status, row.expects, row.label);
}

// A concrete stream name expands to its backing indices, and excluding the stream name removes
// them. A wildcard on the stream name matches nothing, because the backing names start with .ds-
// instead. index.hidden reads back as the string "true".
TEST_F(DataStreamTest, StreamNameStandsForItsBackingIndicesButWildcardsDoNotMatchIt) {
  const std::vector<Row> rows = {
      {"settings by stream name", "GET", "/logs-app-default/_settings", "", 200,
       {{"/.ds-logs-app-default-2024.01.10-000001/settings/index/hidden", R"("true")"}, {"/plain-1", "<absent>"}}},
      {"stats by stream name", "GET", "/logs-app-default/_stats", "", 200,
       {{"/indices/.ds-logs-app-default-2024.01.24-000003/primaries/docs/count", "100"},
        {"/indices/plain-1", "<absent>"}}},
      {"exists by stream name", "HEAD", "/metrics-sys", "", 200, {}},
      {"a wildcard on the stream name matches no backing index", "GET", "/logs-app*/_stats", "", 200,
       {{"/indices", "{}"}}},
      {"an exclusion of the stream name drops its backing indices", "GET", "/.ds-*,-logs-app-default/_stats", "",
       200,
       {{"/indices/.ds-metrics-sys-2024.01.01-000001", "<present>"},
        {"/indices/.ds-logs-app-default-2024.01.10-000001", "<absent>"}}},
  };
  for (const auto& row : rows) check_answer(send(row.method, row.path, row.body), row.status, row.expects, row.label);

  // Backing indices are hidden: listings without hidden expansion leave them out.
  Answer plain = get("/_cat/indices?format=json&h=index&expand_wildcards=open,closed");
  // Without hidden in expand_wildcards, no backing index is listed.
  EXPECT_EQ(plain.body.find(".ds-"), std::string::npos) << plain.body;
  Answer hidden = get("/_cat/indices?format=json&h=index&expand_wildcards=open,closed,hidden");
  EXPECT_NE(hidden.body.find(kGen2), std::string::npos) << hidden.body;
}

// Builds a Cluster straight from a scenario without a server. From 7.11 the first backing name
// carries its creation date; earlier versions use only the generation number. Backing indices are
// hidden in every version. The doubled braces escape literal braces in fmt::format.
TEST(DataStreamNames, BackingNamesCarryTheCreationDateFromVersion7_11) {
  struct NameRow {
    const char* version;
    const char* first_backing;
  };
  const NameRow rows[] = {{"8.13.4", ".ds-s-2024.01.10-000001"},
                          {"7.11.0", ".ds-s-2024.01.10-000001"},
                          {"7.10.2", ".ds-s-000001"},
                          {"7.9.0", ".ds-s-000001"}};
  for (const auto& row : rows) {
    Cluster cluster;
    load_scenario(cluster,
                  parse_yaml(fmt::format("cluster: {{version: {}}}\nnow: 2024-01-31\n"
                                         "data_streams: {{s: {{generations: 2, start: 2024-01-10}}}}\n",
                                         row.version)),
                  std::nullopt);
    const DataStream* stream = cluster.data_stream("s");
    ASSERT_NE(stream, nullptr) << row.version;
    EXPECT_EQ(stream->indices.front(), row.first_backing) << row.version;
    const Index* index = cluster.find(row.first_backing);
    ASSERT_NE(index, nullptr) << row.version;
    EXPECT_TRUE(index->hidden()) << row.version;
  }
}

// Each bad scenario must throw runtime_error. Its message is matched only as a substring, so each
// row gives just the leading text, which names the offending entry as data_streams.<name> or, for
// a backing entry, with its index.
TEST(DataStreamNames, BadEntriesAreRefusedNamingTheEntry) {
  struct BadRow {
    const char* yaml;
    const char* message;
  };
  const BadRow rows[] = {
      {"cluster: {version: 7.8.1}\ndata_streams: [{name: s}]\n", "data_streams.s: data streams need cluster version 7.9"},
      {"data_streams: [{name: s, repeat: 3}]\n", "data_streams.s: repeat needs {n}"},
      {"data_streams: [{name: s, generations: 2, backing: [{docs: 1}]}]\n", "data_streams.s: give either"},
      {"data_streams: [{name: s, backing: [{aliases: {a: {}}}]}]\n", "data_streams.s.backing[0]: aliases cannot"},
      {"data_streams: [{name: s, colour: red}]\n", "data_streams.s: unknown key colour"},
      {"indices: [{name: s}]\ndata_streams: [{name: s}]\n", "data_streams.s: an index or alias has the same name"},
      {"data_streams: [{name: S}]\n", "data_streams.S:"},
  };
  for (const auto& row : rows) {
    Cluster cluster;
    try {
      load_scenario(cluster, parse_yaml(row.yaml), std::nullopt);
      ADD_FAILURE() << "accepted: " << row.yaml;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(row.message), std::string::npos) << error.what();
    }
  }
}

// Before 7.9 the listing endpoint has no handler, so the request is answered 400 with the standard
// no-handler message.
TEST(DataStreamNames, EndpointIsUnknownBefore7_9) {
  SimServer server(parse_yaml("cluster: {version: 7.8.1}\n"), {});
  HttpRequest request;
  request.method = "GET";
  request.target = "/_data_stream";
  HttpResponse response = server.handle(request);
  EXPECT_EQ(response.status, 400);
  EXPECT_NE(response.body.find("no handler found for uri [/_data_stream]"), std::string::npos) << response.body;
}

// The rows run in order on one cluster, and each row that does not roll must leave the generation
// at 3 with no fourth backing index. The final row rolls because its conditions are met if any one
// of them holds: the write index is 7 days old against max_age 5d, even though its 100 docs fall
// short of max_docs 1000. The dry run and the unmet row still report the name the next generation
// would get.
TEST_F(DataStreamTest, RolloverAddsTheNextGenerationOnlyWhenConditionsAllow) {
  const std::string next = ".ds-logs-app-default-2024.01.31-000004";
  struct RollRow {
    const char* label;
    const char* path;
    const char* body;
    int status;
    bool rolled;
  };
  const RollRow rows[] = {
      {"max_docs not met", "/logs-app-default/_rollover", R"({"conditions": {"max_docs": 1000}})", 200, false},
      {"dry run", "/logs-app-default/_rollover?dry_run=true", "", 200, false},
      {"a new index name is refused", "/logs-app-default/_rollover/logs-new", "", 400, false},
      {"settings are refused", "/logs-app-default/_rollover", R"({"settings": {"index.number_of_shards": 2}})", 400,
       false},
      {"max_age met (the write index is 7 days old)", "/logs-app-default/_rollover",
       R"({"conditions": {"max_age": "5d", "max_docs": 1000}})", 200, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    Answer answer = send("POST", row.path, row.body);
    ASSERT_EQ(answer.status, row.status) << answer.body;
    if (row.status != 200) {
      check_answer(answer, 400, {{"/error/type", R"("illegal_argument_exception")"}}, row.label);
    } else {
      check_answer(answer, 200,
                   {{"/old_index", R"(".ds-logs-app-default-2024.01.24-000003")"},
                    {"/new_index", ("\"" + next + "\"").c_str()},
                    {"/rolled_over", row.rolled ? "true" : "false"}},
                   row.label);
    }
    check_answer(state(), 200,
                 {{"/data_streams/logs-app-default/generation", row.rolled ? "4" : "3"},
                  {"/data_streams/logs-app-default/indices/3", row.rolled ? ("\"" + next + "\"").c_str() : "<absent>"}},
                 row.label);
  }
  // The new write index is a hidden backing index under the stream's lifecycle policy.
  std::string pointer = "/indices/" + next;
  check_answer(state(), 200,
               {{(pointer + "/hidden").c_str(), "true"},
                {(pointer + "/settings/index.lifecycle.name").c_str(), R"("logs")"}},
               "new backing index");
  // The old write index is now an ordinary backing index and may go.
  check_answer(send("DELETE", std::string("/") + kGen3), 200, {}, "old write index deleted");
  check_answer(state(), 200, {{"/data_streams/logs-app-default/indices/2", ("\"" + next + "\"").c_str()}},
               "after delete");
}

// Each refusal fails the whole request, even one that also names an older backing index or
// plain-1. The state check after each row shows that nothing was deleted or closed. Deleting by
// stream name is refused with the same write-index reason.
TEST_F(DataStreamTest, WriteIndexRefusesDeleteAndCloseAndTheWholeRequestFails) {
  const std::string deleted = std::string("index [") + kGen3 +
                              "] is the write index for data stream [logs-app-default] and cannot be deleted";
  const std::string closed = std::string("index [") + kGen3 +
                             "] is the write index for data stream [logs-app-default] and cannot be closed";
  struct RefuseRow {
    const char* method;
    std::string path;
    std::string reason;
  };
  const RefuseRow rows[] = {
      {"DELETE", std::string("/") + kGen3, deleted},
      {"DELETE", std::string("/") + kGen1 + "," + kGen3, deleted},
      {"DELETE", "/logs-app-default", deleted},
      {"POST", std::string("/") + kGen3 + "/_close", closed},
      {"POST", std::string("/plain-1,") + kGen1 + "," + kGen3 + "/_close", closed},
  };
  for (const auto& row : rows) {
    // Expectations are JSON literals, so the reason text is wrapped in quotes.
    std::string reason = "\"" + row.reason + "\"";
    check_answer(send(row.method, row.path), 400,
                 {{"/error/type", R"("illegal_argument_exception")"}, {"/error/reason", reason.c_str()}},
                 row.method + (" " + row.path));
    check_answer(state(), 200,
                 {{"/data_streams/logs-app-default/indices/0", ("\"" + std::string(kGen1) + "\"").c_str()},
                  {"/data_streams/logs-app-default/indices/2", "<present>"},
                  {(std::string("/indices/") + kGen1 + "/state").c_str(), R"("open")"},
                  {"/indices/plain-1/state", R"("open")"}},
                 "nothing changed after " + row.path);
  }
  // A remove_index alias action on the write index is refused with the delete reason.
  std::string remove = std::string(R"({"actions": [{"remove_index": {"index": ")") + kGen3 + R"("}}]})";
  check_answer(send("POST", "/_aliases", remove), 400, {{"/error/reason", ("\"" + deleted + "\"").c_str()}},
               "remove_index action");
  check_answer(state(), 200, {{"/data_streams/logs-app-default/indices/2", "<present>"}}, "after remove_index");
}

// Older generations can be closed and deleted. Deleting one shifts the list, but generation stays
// 3, because it counts generations made, not indices held.
TEST_F(DataStreamTest, OlderBackingIndicesCloseAndDeleteLikeOrdinaryOnes) {
  check_answer(send("POST", std::string("/") + kGen2 + "/_close"), 200, {}, "close gen 2");
  check_answer(send("DELETE", std::string("/") + kGen1), 200, {}, "delete gen 1");
  check_answer(get("/_data_stream/logs-app-default"), 200,
               {{"/data_streams/0/indices/0/index_name", ("\"" + std::string(kGen2) + "\"").c_str()},
                {"/data_streams/0/indices/1/index_name", ("\"" + std::string(kGen3) + "\"").c_str()},
                {"/data_streams/0/indices/2", "<absent>"},
                {"/data_streams/0/generation", "3"}},
               "stream after delete");
  check_answer(state(), 200, {{(std::string("/indices/") + kGen2 + "/state").c_str(), R"("close")"}}, "closed");
}

// The diff compares against the loaded scenario. After one rollover and one delete, only
// logs-app-default is listed, with its full before and after backing lists, and the created and
// deleted indices appear separately.
TEST_F(DataStreamTest, DiffShowsTheChangedBackingListOfEachStream) {
  check_answer(get("/_sim/diff"), 200, {{"/data_streams/changed", "[]"}}, "nothing changed yet");
  check_answer(send("POST", "/logs-app-default/_rollover"), 200, {{"/rolled_over", "true"}}, "rollover");
  check_answer(send("DELETE", std::string("/") + kGen1), 200, {}, "delete gen 1");
  const std::string after = std::string(R"([")") + kGen2 + R"(", ")" + kGen3 +
                            R"(", ".ds-logs-app-default-2024.01.31-000004"])";
  check_answer(get("/_sim/diff"), 200,
               {{"/data_streams/changed/0/name", R"("logs-app-default")"},
                {"/data_streams/changed/0/before/2", ("\"" + std::string(kGen3) + "\"").c_str()},
                {"/data_streams/changed/0/after", after.c_str()},
                {"/data_streams/changed/1", "<absent>"},
                {"/indices/created", R"([".ds-logs-app-default-2024.01.31-000004"])"},
                {"/indices/deleted", R"([".ds-logs-app-default-2024.01.10-000001"])"}},
               "after rollover and delete");
}

// Adding an alias to a backing index, or to the stream name, is refused. In both cases the error
// names the stream and its first backing index, and no alias is left behind.
TEST_F(DataStreamTest, AliasesCannotPointAtBackingIndices) {
  for (const char* index : {kGen1, "logs-app-default"}) {
    std::string body = std::string(R"({"actions": [{"add": {"index": ")") + index + R"(", "alias": "al"}}]})";
    Answer answer = send("POST", "/_aliases", body);
    check_answer(answer, 400, {{"/error/type", R"("illegal_argument_exception")"}}, index);
    EXPECT_NE(answer.body.find("data stream [logs-app-default]"), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find(kGen1), std::string::npos) << answer.body;
  }
  check_answer(get("/_alias/al"), 404, {}, "no alias was made");
}

// A snapshot lists the streams whose backing indices it holds, whether they were asked for by
// stream name or by backing index. Restoring over a closed backing index reopens it and keeps it
// at its place in the stream. Scenario snapshots keep a declared stream name even when that stream
// is absent, and derive metrics-sys from its backing index.
TEST_F(DataStreamTest, SnapshotsListTheStreamsOfTheirBackingIndices) {
  struct SnapRow {
    const char* snapshot;
    const char* indices;
    const char* streams;
  };
  const SnapRow rows[] = {
      {"by-stream-name", "logs-app-default,plain-1", R"(["logs-app-default"])"},
      {"by-backing-index", ".ds-metrics-sys-2024.01.01-000001", R"(["metrics-sys"])"},
      {"no-streams", "plain-1", "[]"},
  };
  for (const auto& row : rows) {
    std::string body = std::string(R"({"indices": ")") + row.indices + R"("})";
    Answer created = send("PUT", std::string("/_snapshot/backups/") + row.snapshot + "?wait_for_completion=true", body);
    check_answer(created, 200, {{"/snapshot/data_streams", row.streams}}, row.snapshot);
  }
  // By stream name the snapshot holds three backing indices plus plain-1, so position 2 exists.
  check_answer(get("/_snapshot/backups/by-stream-name"), 200,
               {{"/snapshots/0/indices/2", "<present>"}, {"/snapshots/0/data_streams", R"(["logs-app-default"])"}},
               "get after create");
  // Restoring over a closed backing index replaces it in place: the stream keeps it.
  check_answer(send("POST", std::string("/") + kGen1 + "/_close"), 200, {}, "close gen 1");
  std::string restore = std::string(R"({"indices": ")") + kGen1 + R"("})";
  check_answer(send("POST", "/_snapshot/backups/by-stream-name/_restore?wait_for_completion=true", restore), 200, {},
               "restore gen 1");
  check_answer(state(), 200,
               {{"/data_streams/logs-app-default/indices/0", ("\"" + std::string(kGen1) + "\"").c_str()},
                {"/data_streams/logs-app-default/indices/2", "<present>"},
                {(std::string("/indices/") + kGen1 + "/state").c_str(), R"("open")"}},
               "stream after restore");
  check_answer(get("/_snapshot/backups/old?verbose=false"), 200, {{"/snapshots/0/data_streams", R"(["retired-stream"])"}},
               "scenario snapshot");
  check_answer(get("/_snapshot/backups/old-backing"), 200, {{"/snapshots/0/data_streams", R"(["metrics-sys"])"}},
               "scenario snapshot of a live backing index");
}

// With repeat 100, {n} is replaced to give 100 streams. Each has 100 generations a day apart, so
// the hundredth backing index is dated 99 days after the start, and the cluster holds 100 × 100 =
// 10000 indices.
TEST(DataStreamScenario, RepeatGeneratesManyStreamsOfManyGenerations) {
  SimServer server(parse_yaml(R"(
cluster: {version: 8.13.4}
now: 2024-12-31T00:00:00Z
data_streams:
  - {name: "logs-app{n}", repeat: 100, generations: 100, start: 2024-01-01, step: 1d, docs: [10, 1000], replicas: 0}
)"),
                   {});
  // Sends a GET, expects 200, and returns the parsed JSON body.
  auto ask = [&](const std::string& target) {
    HttpRequest request;
    request.method = "GET";
    request.target = target;
    HttpResponse response = server.handle(request);
    EXPECT_EQ(response.status, 200) << target << ": " << response.body;
    return boost::json::parse(response.body);
  };
  // filter_path keeps the listing of 100 streams to names and generations.
  Value listing = ask("/_data_stream?filter_path=data_streams.name,data_streams.generation");
  ASSERT_EQ(listing.at("data_streams").as_array().size(), 100u);
  Value one = ask("/_data_stream/logs-app57");
  const auto& stream = one.at("data_streams").as_array().at(0);
  EXPECT_EQ(stream.at("generation").as_int64(), 100);
  EXPECT_EQ(stream.at("indices").as_array().at(0).at("index_name").as_string(), ".ds-logs-app57-2024.01.01-000001");
  EXPECT_EQ(stream.at("indices").as_array().at(99).at("index_name").as_string(), ".ds-logs-app57-2024.04.09-000100");
  EXPECT_EQ(ask("/logs-app57/_settings/index.hidden").as_object().size(), 100u);
  EXPECT_EQ(ask("/_sim/state?index=none").at("index_count").as_int64(), 10000);
}

}  // namespace
}  // namespace sim::testing
