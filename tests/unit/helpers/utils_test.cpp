/*
 * Checks the name-list helpers. `chunk_index_list` cuts a name list into chunks by the length the
 * names would have once joined with commas. `to_csv` sorts and joins. `report_failure` wraps an
 * error. `multitarget_fix` and `multitarget_match` handle comma-separated include and exclude
 * patterns, and `regex_loop` keeps names whose start matches. A final case runs the chunking,
 * joining, date parsing and pattern matching over 100000 generated names.
 */
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/utils.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <numeric>

namespace sorvak {
namespace {

using Names = std::vector<std::string>;

// Pads each decimal index on the left with 'x' up to `width`. For example, count 400 and width 9
// give "xxxxxxxx0" to "xxxxxx399".
Names numbered(size_t count, size_t width) {
  Names names;
  for (size_t i = 0; i < count; ++i) {
    std::string name = std::to_string(i);
    names.push_back(std::string(width - name.size(), 'x') + name);
  }
  return names;
}

// The length the chunk has when joined with one separator between names: n names add n - 1
// separators to their total length, and an empty chunk counts 0.
size_t joined_length(const Names& chunk) {
  size_t length = chunk.empty() ? 0 : chunk.size() - 1;
  for (const auto& name : chunk) length += name.size();
  return length;
}

// With a 3072-character threshold, 307 names of 9 characters join to 307 * 9 + 306 = 3069, which
// is still under it. The 308th name brings the chunk to 3079 and closes it, which leaves 92 names
// for the second chunk.
TEST(ChunkIndexList, FourHundredNinecharacterNamesMakeTwoChunks) {
  Names names = numbered(400, 9);
  auto chunks = chunk_index_list(names);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].size(), 308u);
  EXPECT_EQ(joined_length(chunks[0]), 3079u);
  EXPECT_EQ(chunks[1].size(), 92u);
  // Order and content are kept across the cut.
  Names rejoined = chunks[0];
  rejoined.insert(rejoined.end(), chunks[1].begin(), chunks[1].end());
  EXPECT_EQ(rejoined, names);
}

TEST(ChunkIndexList, EdgeInputs) {
  // An empty input gives one chunk that holds a single empty string, not an empty list.
  EXPECT_EQ(chunk_index_list({}), (std::vector<Names>{{""}}));
  std::string huge(5000, 'a');
  // A name longer than the threshold is never split. It fills a chunk of its own, and the next
  // name starts a new chunk.
  EXPECT_EQ(chunk_index_list({huge}), (std::vector<Names>{{huge}}));
  EXPECT_EQ(chunk_index_list({huge, "b"}), (std::vector<Names>{{huge}, {"b"}}));
  EXPECT_EQ(chunk_index_list({"a", "a"}), (std::vector<Names>{{"a", "a"}}));
}

TEST(ChunkIndexList, EveryChunkButTheLastReachesTheThreshold) {
  Names names = numbered(5000, 17);
  auto chunks = chunk_index_list(names);
  size_t total = 0;
  for (size_t i = 0; i < chunks.size(); ++i) {
    total += chunks[i].size();
    size_t length = joined_length(chunks[i]);
    if (i + 1 < chunks.size()) {
      EXPECT_GE(length, 3072u);
    }
    // A chunk closes at the first name that takes it to 3072 or more. It can therefore overshoot
    // by at most one 17-character name plus its separator.
    EXPECT_LE(length, 3072u + 17 + 1);
  }
  EXPECT_EQ(total, names.size());
}

// Sorting is by byte value, so "Logs-a" comes before "logs-a". An empty list gives no value. A
// single string is passed through unchanged, commas included.
TEST(ToCsv, SortsAndJoins) {
  EXPECT_EQ(to_csv(Names{"b", "a"}), "a,b");
  EXPECT_EQ(to_csv(Names{"logs-b", "Logs-a", "logs-a"}), "Logs-a,logs-a,logs-b");
  EXPECT_EQ(to_csv(Names{}), std::nullopt);
  EXPECT_EQ(to_csv("x,y"), "x,y");
  EXPECT_EQ(to_csv(Names{"x,y"}), "x,y");
}

TEST(ReportFailure, RaisesFailedExecutionCarryingTheError) {
  try {
    try {
      throw ClusterTransportError("connection refused", {"N/A"});
    } catch (const std::exception& err) {
      report_failure(err);
    }
  } catch (const FailedExecution& err) {
    EXPECT_STREQ(err.what(),
                 "Exception encountered.  Rerun with loglevel DEBUG and/or check Ivantrel logs "
                 "for more information. Exception: connection refused");
    EXPECT_TRUE(err.cause() != nullptr);
    return;
  }
  FAIL() << "report_failure returned";
}

// A pattern made only of exclusions gets "*," in front, so there is something to remove from. An
// empty pattern becomes "*". Any inclusion leaves the pattern as it is.
TEST(MultitargetFix, PrependsEverythingOnlyForPureExclusions) {
  const char* rows[][2] = {
      {"", "*"},
      {"-a*,-b*", "*,-a*,-b*"},
      {"a*,-b*", "a*,-b*"},
      {"logs-*", "logs-*"},
  };
  for (const auto& row : rows) EXPECT_EQ(multitarget_fix(row[0]), row[1]) << row[0];
  LogCapture capture;
  multitarget_fix("-a");
  EXPECT_TRUE(capture.has(spdlog::level::debug,
                          "Only negative elements in pattern. Adding '*' so there's something  "
                          "to remove"));
}

// The result is sorted and holds each name once, although "logs-a" appears twice in the input. An
// element without '*' matches only the whole name, so "logs-" matches nothing. An empty pattern
// matches every name. Parentheses, bars and brackets get no regex meaning, so "(x|y)*" and "[a]"
// match none of these names.
TEST(MultitargetMatch, IncludesMinusExcludesSortedAndDistinct) {
  const Names names{"metrics-a", "logs-b", "logs-a", "logs-a", "logs.x", "logsAx"};
  struct Row {
    const char* pattern;
    Names expected;
  };
  const Row rows[] = {
      {"logs-*,-logs-b", {"logs-a"}},
      {"-metrics-*", {"logs-a", "logs-b", "logs.x", "logsAx"}},
      {"logs-a", {"logs-a"}},
      {"logs-", {}},
      {"logs.x", {"logs.x"}},  // a dot is a dot, not any character
      {"logs-*,logs-a", {"logs-a", "logs-b"}},
      {"", {"logs-a", "logs-b", "logs.x", "logsAx", "metrics-a"}},
      {"*a", {"logs-a", "metrics-a"}},
      {"(x|y)*,[a]", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(multitarget_match(row.pattern, names), row.expected) << row.pattern;
}

TEST(MultitargetMatch, LogsItsSteps) {
  LogCapture capture;
  multitarget_match("logs-*,-logs-b", {"logs-a", "logs-b"});
  EXPECT_TRUE(capture.has("Multi-target syntax pattern: logs-*,-logs-b"));
  EXPECT_TRUE(capture.has("Individual elements of pattern: ['logs-*', '-logs-b']"));
  EXPECT_TRUE(capture.has("Included indices: ['logs-a']"));
  EXPECT_TRUE(capture.has("Excluded indices: ['logs-b']"));
}

TEST(RegexLoop, KeepsNamesMatchedAtTheirStartInOrder) {
  Regex pattern("logs-");
  // Names keep their input order. "x-logs-a" is dropped because the pattern has to match at the
  // start of the name.
  EXPECT_EQ(regex_loop(pattern, {"logs-b", "x-logs-a", "logs-a"}), (Names{"logs-b", "logs-a"}));
}

}  // namespace
}  // namespace sorvak

namespace sorvak {
namespace {

// Each generated name is 22 characters long, for example "logs-2020.01.01-000000". Every one
// carries a %Y.%m.%d date, so all 100000 get an epoch. The joined CSV text of all chunks must
// therefore exceed 20 characters per name.
TEST(HelpersScale, HundredThousandNamesStayLinear) {
  Names names;
  for (int i = 0; i < 100000; ++i)
    names.push_back(fmt::format("logs-{:04}.{:02}.{:02}-{:06}", 2020 + i % 3, 1 + i % 12, 1 + i % 28, i));
  auto chunks = chunk_index_list(names);
  size_t joined = 0;
  for (const auto& chunk : chunks) joined += to_csv(chunk)->size();
  TimestringSearch search("%Y.%m.%d");
  int64_t dated = 0;
  for (const auto& name : names) dated += search.get_epoch(name).has_value();
  auto matched = multitarget_match("logs-2020*,-logs-2020.01*", names);
  EXPECT_EQ(dated, 100000);
  EXPECT_GT(joined, names.size() * 20);
  EXPECT_FALSE(matched.empty());
  // How fast this runs is measured in bench/name_helpers_bench.cpp, not asserted here.
}

}  // namespace
}  // namespace sorvak
