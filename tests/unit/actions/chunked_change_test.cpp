// The loop every chunked action shares, judged by what it sends and what it reports when the
// second of three chunks meets each kind of answer.
#include "sorvak/actions/chunked_change.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sorvak {
namespace {

ClusterNotFoundError missing_index(const std::string& name) {
  // The body names the missing index, which lets the loop tell whether the 404 concerns one of the
  // chunk's own names.
  return ClusterNotFoundError(
      "not found", 404, "index_not_found_exception",
      Value(Object{{"error", Object{{"type", "index_not_found_exception"}, {"index", name}}}}));
}

ClusterTransportError timed_out() {
  // A transport failure gives no answer, so whether the change took effect is unknown until the
  // names are read back.
  return ClusterTransportError("Unable to complete indices.close: Operation timed out",
                               {"127.0.0.1: Operation timed out"});
}

// A cluster of names with one flag each ("changed"), and one scripted answer for the first
// request that names `target`.
struct ScriptedCluster {
  // Names the fake cluster reports as changed; still_needed leaves these out, and the names in
  // gone as well.
  std::set<std::string> changed;
  std::set<std::string> gone;
  // The names of each request, in the order sent.
  std::vector<Names> sent;
  std::string target;
  // What the first request naming `target` meets: applied or not, then thrown (or nothing).
  bool apply_first = false;
  std::function<void()> answer;
  // The scripted answer is given only once, so resends and later chunks go through.
  bool answered = false;

  ChunkChange change() {
    ChunkChange c;
    c.done = "closed";
    // With apply_first, the whole request is marked changed before the throw, like a change that
    // took effect although its answer was lost. Without it, the throw leaves the names unchanged.
    c.send = [this](const Names& names) {
      sent.push_back(names);
      const bool hit = std::find(names.begin(), names.end(), target) != names.end();
      if (hit && !answered && answer) {
        answered = true;
        if (apply_first)
          for (const auto& n : names) changed.insert(n);
        answer();
      }
      for (const auto& n : names) changed.insert(n);
      return Names{};
    };
    // The read-back: of the given names, those not yet changed or gone.
    c.still_needed = [this](const Names& names) {
      Names out;
      for (const auto& n : names)
        if (!changed.count(n) && !gone.count(n)) out.push_back(n);
      return out;
    };
    return c;
  }
};

// For example, names_of(4, 4) gives logs-104 to logs-107, the middle chunk holding the target
// logs-105.
Names names_of(int first, int count) {
  Names out;
  for (int i = first; i < first + count; ++i) out.push_back("logs-" + std::to_string(100 + i));
  return out;
}

TEST(ChunkedChange, EachAnswerToTheMiddleChunkDecidesWhetherTheLastIsSent) {
  struct Row {
    const char* name;
    bool apply_first;
    std::function<void()> answer;
    bool fails;
    size_t requests;        // sent, the last chunk's included when it goes
    const char* progress;   // in the failure's text
  };
  const std::string vanished = "logs-105";
  // A failure stops before the third chunk, after 2 requests, with only the first chunk's 4
  // counted. A 404 naming logs-105 resends the chunk without it (4 requests). An applied time-out
  // or 502 is confirmed by the read-back and the run goes on (3 requests).
  const Row rows[] = {
      {"500 refused", false, [] { throw ClusterApiError("boom", 500, "illegal_state_exception", {}); },
       true, 2, "4 of 12 selected indices closed; not closed: "},
      {"503 after the resends", false,
       [] { throw ClusterApiError("busy", 503, "master_not_discovered_exception", {}); }, true, 2,
       "4 of 12 selected indices closed"},
      {"400 refused", false, [] { throw ClusterRequestError("bad", 400, "illegal_argument_exception", {}); },
       true, 2, "4 of 12 selected indices closed"},
      {"the action's own check refuses the answer", false,
       [] { throw FailedExecution("The cluster refused to change these indices: ['logs-105']"); },
       true, 2, "4 of 12 selected indices closed"},
      {"404 naming one of the chunk's names", false, [vanished] { throw missing_index(vanished); },
       false, 4, ""},
      {"404 naming another index", false, [] { throw missing_index("other"); }, true, 2,
       "4 of 12 selected indices closed"},
      {"time-out, applied", true, [] { throw timed_out(); }, false, 3, ""},
      {"time-out, not applied", false, [] { throw timed_out(); }, true, 2,
       "4 of 12 selected indices closed"},
      {"502 after the resends, applied", true,
       [] { throw ClusterApiError("gateway", 502, "", {}); }, false, 3, ""},
      {"504 after the resends, not applied", false,
       [] { throw ClusterApiError("gateway", 504, "", {}); }, true, 2,
       "4 of 12 selected indices closed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ScriptedCluster cluster;
    cluster.target = vanished;
    cluster.apply_first = row.apply_first;
    cluster.answer = row.answer;
    const Names all = names_of(0, 12);
    const std::vector<Names> chunks = {names_of(0, 4), names_of(4, 4), names_of(8, 4)};
    std::optional<std::string> failure;
    try {
      change_in_chunks(all, chunks, cluster.change(), get_logger("test"));
    } catch (const FailedExecution& err) {
      failure = err.what();
    }
    EXPECT_EQ(failure.has_value(), row.fails);
    EXPECT_EQ(cluster.sent.size(), row.requests);
    // The last chunk is the only one starting with logs-108.
    const bool last_sent = std::any_of(cluster.sent.begin(), cluster.sent.end(),
                                       [](const Names& n) { return n.front() == "logs-108"; });
    EXPECT_EQ(last_sent, !row.fails);
    if (failure) {
      // rfind at position 0 returning 0 means the message starts with this prefix.
      EXPECT_EQ(failure->rfind("Exception encountered.  Rerun with loglevel DEBUG and/or check "
                               "Ivantrel logs for more information. Exception: ",
                               0),
                0u)
          << *failure;
      EXPECT_NE(failure->find(row.progress), std::string::npos) << *failure;
    }
  }
}

TEST(ChunkedChange, VanishedNameLeavesItsChunkAndIsCountedApart) {
  ScriptedCluster cluster;
  cluster.target = "logs-105";
  cluster.answer = [] { throw missing_index("logs-105"); };
  ChunkChange change = cluster.change();
  ChunkTally tally;
  // Only the middle chunk is run: the refused request, then a resend of the other three names.
  change_chunk(names_of(4, 4), change, tally, get_logger("test"));
  ASSERT_EQ(cluster.sent.size(), 2u);
  EXPECT_EQ(cluster.sent[1], (Names{"logs-104", "logs-106", "logs-107"}));
  EXPECT_EQ(tally.vanished, Names{"logs-105"});
  EXPECT_EQ(tally.changed.size(), 3u);
  // logs-105 is counted as vanished and left out of the not-closed list, which holds the eight
  // names of the chunks never run.
  EXPECT_EQ(chunk_progress(names_of(0, 12), tally.changed, "closed", "indices", tally.vanished),
            "3 of 12 selected indices closed; 1 vanished; not closed: ['logs-100', 'logs-101', "
            "'logs-102', 'logs-103', 'logs-108', 'logs-109', 'logs-110', 'logs-111']");
}

// The count after an unclear outcome is what the cluster reports, not what was answered.
TEST(ChunkedChange, ProgressCountsWhatTheReadBackConfirms) {
  ScriptedCluster cluster;
  cluster.target = "logs-100";
  cluster.answer = [] { throw timed_out(); };
  ChunkChange change = cluster.change();
  // Half the chunk took effect before the answer was lost.
  change.send = [&cluster, inner = change.send](const Names& names) {
    if (names.front() == "logs-100" && !cluster.answered) {
      cluster.changed.insert({"logs-100", "logs-101"});
      cluster.answered = true;
      throw timed_out();
    }
    return inner(names);
  };
  try {
    change_in_chunks(names_of(0, 8), {names_of(0, 4), names_of(4, 4)}, change, get_logger("test"));
    FAIL() << "no error";
  } catch (const FailedExecution& err) {
    // The read-back finds logs-102 and logs-103 still unchanged, so only 2 count, and the run
    // stops before the second chunk.
    EXPECT_NE(std::string(err.what()).find("(2 of 8 selected indices closed; not closed: "),
              std::string::npos)
        << err.what();
  }
}

TEST(ChunkedChange, TooLargeIsSentInSlicesOfTenThenOneByOne) {
  std::vector<size_t> sizes;
  ChunkChange change;
  change.done = "opened";
  change.send = [&sizes](const Names& names) {
    sizes.push_back(names.size());
    // Any request of more than 10 names is refused, and so is any request of several names
    // starting at logs-110.
    if (names.size() > 1 && (names.size() > 10 || names.front() == "logs-110"))
      throw ClusterTransportError("too large", {"413"});
    return Names{};
  };
  ChunkTally tally;
  change_chunk(names_of(0, 25), change, tally, get_logger("test"));
  // The whole, then 10, 10 (refused: one by one), 5.
  EXPECT_EQ(sizes, (std::vector<size_t>{25, 10, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5}));
  EXPECT_EQ(tally.changed.size(), 25u);
}

}  // namespace
}  // namespace sorvak
