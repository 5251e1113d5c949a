// An answer over the listing's whole pattern is read record by record as it is parsed.
// Whatever such an answer holds, the list must end as it ends when the same answer is read as a
// whole document: the same records, the same selection, the same warnings in the same order,
// the same failure.
#include "sorvak/connection/http_answer.hpp"
#include "sorvak/connection/operations.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace sorvak {
namespace {

using Names = std::vector<std::string>;

constexpr int kNames = 400;  // enough names for one request over the pattern

// Pads to four digits, so 7 becomes "logs-0007" and names sort in the same order as their numbers.
std::string name_of(int i) { return fmt::format("logs-{:04}", i); }

// Answers as the HTTP client reads them, from raw bodies: the listing of kNames indices first,
// then each operation with its body in `bodies` ("{}" when none). With `whole` every answer is
// read as a document, never record by record.
class RawCluster final : public ClusterClient {
 public:
  // bodies maps an operation name to the raw text answered for it. whole picks a whole-document
  // read or a streamed read.
  RawCluster(std::map<std::string, std::string> bodies, bool whole)
      : bodies_(std::move(bodies)), whole_(whole) {}

  // Every plain request is answered 200 and read as a whole document.
  Value perform(std::string_view operation, const Object& args) override {
    return read_answer(build_request(operation, args), 200, body_for(operation));
  }

  // The only path where the two modes differ: read_answer_with hands the body to `read` as it is
  // parsed, while read_answer parses it whole.
  std::optional<Value> perform_read(std::string_view operation, const Object& args,
                                    const BodyReader& read) override {
    const HttpRequest request = build_request(operation, args);
    const std::string body = body_for(operation);
    if (whole_) return read_answer(request, 200, body);
    return read_answer_with(request, 200, body, read);
  }

 private:
  std::string body_for(std::string_view operation) {
    // Only the first listing gets the generated kNames open rows. Any later cat.indices request is
    // answered from bodies_, or with "{}".
    if (operation == "cat.indices" && !listed_) {
      listed_ = true;
      std::string rows;
      for (int i = 0; i < kNames; ++i)
        rows += fmt::format("{}{{\"index\":\"{}\",\"status\":\"open\"}}", i ? "," : "", name_of(i));
      return "[" + rows + "]";
    }
    auto it = bodies_.find(std::string(operation));
    // An operation with no configured body answers an empty mapping.
    return it == bodies_.end() ? "{}" : it->second;
  }

  std::map<std::string, std::string> bodies_;
  bool whole_;
  bool listed_ = false;
};

// What a step gives back, beside what it leaves in the list.
using Step = std::function<std::vector<std::string>(IndexList&)>;

// failure holds the exception type and message; result is what the step returned; records holds
// one line per listed name; warnings holds the log lines at warn or above.
struct Outcome {
  std::string failure;
  std::vector<std::string> result;
  std::vector<std::string> records;
  std::vector<std::string> warnings;
};

// Each call builds its own cluster and list, so the streamed and whole runs start from identical
// listings.
Outcome run(const std::map<std::string, std::string>& bodies, bool whole, const Step& step) {
  IndexList list(std::make_shared<RawCluster>(bodies, whole));
  LogCapture logs;
  Outcome out;
  try {
    out.result = step(list);
  } catch (const std::exception& err) {
    // The type name is included, so two failures with the same message but different exception
    // types still differ.
    out.failure = fmt::format("{}: {}", typeid(err).name(), err.what());
  }
  // Walks every listed name, selected or not, recording the selection flag and every field the
  // fetches fill.
  for (const auto& n : list.all_indices()) {
    const IndexInfo& r = *list.info(n);
    out.records.push_back(fmt::format(
        "{} selected={} settings={} created={} replicas={} shards={} routing={} policy={} "
        "state={} stats={} size={} docs={} primary={} segments={}",
        n, list.contains(n), r.has_settings, r.age.creation_date, r.number_of_replicas,
        r.number_of_shards, literal(Value(r.routing)), r.lifecycle_name.value_or("-"), state_text(r.state),
        r.has_stats, r.size_in_bytes, r.docs, r.primary_size_in_bytes, r.segments));
  }
  for (const auto& line : logs.records())
    if (line.level >= spdlog::level::warn) out.warnings.push_back(line.message);
  return out;
}

// A mapping of one member per index of `order`, each written by `member`; "" leaves it out.
std::string keyed(const std::vector<int>& order, const std::function<std::string(int)>& member) {
  std::string body;
  for (int i : order) {
    const std::string value = member(i);
    // An empty member leaves the name out of the answer, as if that index had vanished.
    if (value.empty()) continue;
    body += fmt::format("{}\"{}\":{}", body.empty() ? "" : ",", name_of(i), value);
  }
  return "{" + body + "}";
}

std::vector<int> forward() {
  std::vector<int> order;
  for (int i = 0; i < kNames; ++i) order.push_back(i);
  return order;
}

// Answers are built in reverse order to check that records are still filled in the list's own
// order.
std::vector<int> backward() {
  std::vector<int> order = forward();
  return {order.rbegin(), order.rend()};
}

// Names below 5 are absent. The rest cycle by i % 7 through a bare number, index as a string, a
// null or numeric lifecycle name, replicas as a string, and a creation date as a string.
std::string settings_of(int i) {
  if (i < 5) return "";  // vanished since the listing
  switch (i % 7) {
    case 0: return "5";
    case 1: return R"({"settings":{"index":"x"}})";
    case 2: return R"({"settings":{"index":{"lifecycle":{"name":null},"creation_date":1700000000123}}})";
    case 3: return R"({"settings":{"index":{"lifecycle":{"name":7},"number_of_shards":3}}})";
    case 4: return R"({"settings":{"index":{"routing":{"allocation":{"require":{"box":"warm"}}},"number_of_replicas":"2"}}})";
    default: return R"({"settings":{"index":{"creation_date":"1700000000000","lifecycle":{"name":"hot"}}}})";
  }
}

// Names below 3 are absent; every fifth has only a total size. The rest give a total of 10i, docs
// as a string and primaries of 5i, so i = 7 gives 70, "7" and 35.
std::string stats_of(int i) {
  if (i < 3) return "";
  if (i % 5 == 0) return R"({"total":{"store":{"size_in_bytes":10}}})";  // "might be closed"
  return fmt::format(R"({{"total":{{"store":{{"size_in_bytes":{}}},"docs":{{"count":"{}"}}}},)"
                     R"("primaries":{{"store":{{"size_in_bytes":{}}}}}}})",
                     i * 10, i, i * 5);
}

// By i % 4: shard copies with numeric or string counts plus an empty shard, bare numbers among
// copies, shards as a sequence, or one copy of i segments.
std::string segments_of(int i) {
  if (i < 3) return "";  // gone, or no copy started
  switch (i % 4) {
    case 0: return R"({"shards":{"0":[{"num_search_segments":2},{"num_search_segments":"3"}],"1":[]}})";
    case 1: return R"({"shards":{"0":5,"1":[7,{"num_search_segments":4}]}})";
    case 2: return R"({"shards":[]})";
    default: return fmt::format(R"({{"shards":{{"0":[{{"num_search_segments":{}}}]}}}})", i);
  }
}

// Names below 4 are left out. Before each ninth name go a bare number, a row with no index and a
// row whose index is a number. Every third name is closed, and logs-0009 ends the rows a second
// time.
std::string rows_of(const std::vector<int>& order) {
  std::string rows;
  for (int i : order) {
    if (i < 4) continue;
    if (i % 9 == 0) rows += R"(7,{"status":"close"},{"index":3,"status":"open"},)";
    rows += fmt::format(R"({{"index":"{}","status":"{}"}},)", name_of(i), i % 3 ? "open" : "close");
  }
  rows += fmt::format(R"({{"index":"{}","status":"open"}})", name_of(9));  // a repeated row
  return "[" + rows + "]";
}

TEST(LargeAnswers, EndAsTheWholeDocumentWould) {
  // The comma operator runs the fetch and then returns an empty result.
  const Step settings = [](IndexList& l) { return l.get_index_settings(), Names(); };
  const Step state = [](IndexList& l) { return l.get_index_state(), Names(); };
  const Step stats = [](IndexList& l) { return l.get_index_stats(), Names(); };
  const Step ilm = [](IndexList& l) { return l.filter_ilm(), Names(); };
  // The only step whose returned names matter: which of the selected names still exist.
  const Step survivors = [](IndexList& l) { return l.existing(l.indices()); };
  const Step segments = [](IndexList& l) { return l.get_segment_counts(), Names(); };
  const std::string good_settings = keyed(backward(), settings_of);
  // Names 100 and 300 get non-numeric dates. The answer lists 300 first, but the list's order
  // reaches 100 first.
  const std::string bad_dates = keyed(backward(), [](int i) {
    return i == 100 || i == 300 ? fmt::format(R"({{"settings":{{"index":{{"creation_date":"day-{}"}}}}}})", i)
                                : settings_of(i);
  });
  const std::string open_rows = rows_of(forward());
  struct Row {
    const char* what;
    std::map<std::string, std::string> bodies;
    Step step;
  };
  const Row rows[] = {
      {"settings of every kind, some gone, one unknown",
       {{"indices.get_settings", good_settings.substr(0, good_settings.size() - 1) +
                                     R"(,"unknown":{"settings":{"index":{}}}})"}},
       settings},
      {"the lifecycle filter over the same settings", {{"indices.get_settings", good_settings}}, ilm},
      {"dates that are no number: the first in the list's order fails",
       {{"indices.get_settings", bad_dates}}, settings},
      {"settings cut short", {{"indices.get_settings", good_settings.substr(0, 5000)}}, settings},
      {"settings with more after them", {{"indices.get_settings", good_settings + " {}"}}, settings},
      {"settings that are a sequence", {{"indices.get_settings", "[]"}}, settings},
      {"settings that are empty", {{"indices.get_settings", ""}}, settings},
      {"which indices exist", {{"indices.get_settings", good_settings}}, survivors},
      {"rows of every kind, some gone, one repeated", {{"cat.indices", rows_of(backward())}}, state},
      {"rows that are a mapping", {{"cat.indices", R"({"logs-0001":{}})"}}, state},
      {"rows cut short", {{"cat.indices", open_rows.substr(0, 3000)}}, state},
      {"statistics, some missing fields, some gone",
       {{"cat.indices", open_rows}, {"indices.stats", R"({"_shards":{"total":1},"indices":)" +
                                                          keyed(backward(), stats_of) + "}"}},
       stats},
      {"statistics without indices", {{"cat.indices", open_rows}, {"indices.stats", "{}"}}, stats},
      {"statistics whose indices are a number",
       {{"cat.indices", open_rows}, {"indices.stats", R"({"indices":3})"}}, stats},
      {"segment counts of every kind, some indices absent",
       {{"indices.segments", R"({"_shards":{"total":1},"indices":)" + keyed(backward(), segments_of) + "}"}},
       segments},
      {"segment counts that are empty", {{"indices.segments", "{}"}}, segments},
      {"segment counts cut short", {{"indices.segments", R"({"indices":{"logs-0007":{"shards")"}},
       segments},
      {"statistics cut short",
       {{"cat.indices", open_rows}, {"indices.stats", R"({"indices":{"logs-0007":{"total")"}},
       stats},
  };
  // Records are filled in the list's order, whatever the answer's: the first bad date of the
  // list is the one that fails.
  EXPECT_NE(run(rows[2].bodies, false, settings).failure.find("day-100"), std::string::npos);
  // Each row runs twice, streamed and whole, and all four parts of the outcome must match.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome streamed = run(row.bodies, false, row.step);
    const Outcome whole = run(row.bodies, true, row.step);
    EXPECT_EQ(streamed.failure, whole.failure);
    EXPECT_EQ(streamed.result, whole.result);
    EXPECT_EQ(streamed.records, whole.records);
    EXPECT_EQ(streamed.warnings, whole.warnings);
  }
}

}  // namespace
}  // namespace sorvak

namespace sorvak {
namespace {

struct SnapshotOutcome {
  std::string failure;
  std::string records;
  std::vector<std::string> selected;
};

// The repository answer names "backups" so the list can be built for it; `body` answers the
// snapshot request.
SnapshotOutcome list_snapshots(const std::string& body, bool whole) {
  const std::map<std::string, std::string> bodies{
      {"snapshot.get_repository", R"({"backups":{"type":"fs"}})"}, {"snapshot.get", body}};
  SnapshotOutcome out;
  try {
    SnapshotList list(std::make_shared<RawCluster>(bodies, whole), "backups");
    // Serialized so that the streamed and whole records compare as one string.
    out.records = json::serialize(Value(list.all_snapshots()));
    out.selected = list.snapshots();
  } catch (const std::exception& err) {
    out.failure = fmt::format("{}: {}", typeid(err).name(), err.what());
  }
  return out;
}

TEST(LargeAnswers, SnapshotListingsEndAsTheWholeDocumentWould) {
  // Records: one full snapshot, a bare number, one without a name, one whose name is a number, one
  // with a string start time, and s1 a second time.
  const std::string records =
      R"([{"snapshot":"s1","state":"SUCCESS","start_time_in_millis":1700000000000,)"
      R"("indices":["a","b"],"shards":{"total":2,"failed":0},"failures":[],"metadata":{"k":[1]}},)"
      R"(7,{"state":"FAILED"},{"snapshot":3},{"snapshot":"s2","start_time_in_millis":"17"},)"
      R"({"snapshot":"s1","state":"PARTIAL"}])";
  struct Row {
    const char* what;
    std::string body;
    size_t listed;  // records the streamed listing holds (0: it fails)
  };
  const Row rows[] = {
      {"records of every kind, one name twice", R"({"snapshots":)" + records + "}", 6},
      {"a page naming the next (the same page again ends the walk)",
       R"({"next":"c2","snapshots":)" + records + R"(,"remaining":6})", 12},
      {"a cursor with nothing remaining", R"({"snapshots":)" + records + R"(,"next":"c2","remaining":0})",
       6},
      {"the per-repository shape",
       R"({"responses":[{"repository":"backups","snapshots":)" + records + "}]}", 6},
      {"the per-repository shape with an error",
       R"({"responses":[{"repository":"backups","error":{"type":"x"}}]})", 0},
      {"no records", R"({"snapshots":[]})", 0},
      {"no snapshots key", R"({"total":0})", 0},
      {"snapshots that are a mapping", R"({"snapshots":{"s1":{}}})", 0},
      {"cut short", R"({"snapshots":)" + records.substr(0, 90), 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const SnapshotOutcome streamed = list_snapshots(row.body, false);
    const SnapshotOutcome whole = list_snapshots(row.body, true);
    EXPECT_EQ(streamed.failure, whole.failure);
    EXPECT_EQ(streamed.records, whole.records);
    EXPECT_EQ(streamed.selected, whole.selected);
    // A failure is expected exactly in the rows where listed is 0.
    EXPECT_EQ(streamed.failure.empty(), row.listed > 0);
    if (row.listed) {
      EXPECT_EQ(json::parse(streamed.records).as_array().size(), row.listed);
    }
  }
  // Only the fields the list and its actions read are kept of a record; one that is not a
  // mapping still counts as listed.
  const Value kept = json::parse(list_snapshots(R"({"snapshots":)" + records + "}", false).records);
  // Only snapshot, state, start time and indices survive; shards, failures and metadata are
  // dropped.
  EXPECT_EQ(json::serialize(kept.as_array()[0]),
            R"({"snapshot":"s1","state":"SUCCESS","start_time_in_millis":1700000000000,"indices":["a","b"]})");
  // The bare number 7 is kept in place as null.
  EXPECT_TRUE(kept.as_array()[1].is_null());
}

}  // namespace
}  // namespace sorvak
