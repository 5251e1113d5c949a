/*
 * Tests the explain report: the number grouping that counts are shown with, the cutting of long
 * lists of removed items in text mode, and how an action's block is closed. The helper explained()
 * goes through one whole action, from begin_action, listed and a step that removes `removed` items
 * down to step_ended and end_action, and returns the text written to a string stream.
 */
#include "sorvak/cli/explain.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace sorvak::testing {
namespace {

// grouped puts a comma before every third digit counted from the right, so 1234567 becomes
// "1,234,567" and 999 has no comma.
TEST(ExplainTest, CountsShowThousandsSeparators) {
  struct Row { size_t count; const char* shown; };
  const Row rows[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1203, "1,203"},
                      {100000, "100,000"}, {1234567, "1,234,567"}};
  for (const auto& row : rows) EXPECT_EQ(grouped(row.count), row.shown) << row.count;
}

// One action whose only filter removes `removed` of them, explained as text.
std::string explained(size_t removed, bool all) {
  std::ostringstream out;
  // json is off so that text is written; `all` decides whether long steps are cut.
  ExplainReport report(out, ExplainSettings{.json = false, .all = all});
  report.begin_action("1", "delete_indices");
  report.listed("search_pattern=*", removed);
  report.step_started("pattern kind=prefix value=keep-");
  // Items are named idx-1 up to idx-<removed>, so the first and last shown lines can be looked up
  // by number.
  for (size_t i = 1; i <= removed; ++i)
    report.removed("idx-" + std::to_string(i), Verdict{"name does not match prefix keep-", {}});
  report.step_ended(removed, 0);
  report.end_action();
  return out.str();
}

TEST(ExplainTest, LongStepsShowTheirFirstAndLastTwentyUnlessAllAreAsked) {
  struct Row { size_t removed; bool all; const char* more; };
  // With 40 items the first and last twenty cover them all and nothing is cut; 41 cuts one (41 -
  // 40) and 100 cuts 60, while all=true prints all 100.
  const Row rows[] = {{40, false, nullptr}, {41, false, "    ... 1 more\n"},
                      {100, false, "    ... 60 more\n"}, {100, true, nullptr}};
  for (const auto& row : rows) {
    const std::string text = explained(row.removed, row.all);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("    idx-1: name does not match"), std::string::npos);
    EXPECT_NE(text.find("    idx-" + std::to_string(row.removed) + ": "), std::string::npos);
    // The item just past the first twenty shows only when nothing is cut.
    const bool middle_shown = text.find("    idx-21: ") != std::string::npos;
    if (row.more) {
      EXPECT_NE(text.find(row.more), std::string::npos);
      EXPECT_EQ(middle_shown, false);
    } else {
      // When nothing is cut, no "more" line appears anywhere.
      EXPECT_EQ(text.find(" more\n"), std::string::npos);
      EXPECT_EQ(middle_shown, true);
    }
  }
}

TEST(ExplainTest, AFailureEndsTheActionsBlockOnce) {
  std::ostringstream out;
  // Default settings are expected to give text output, since the expected output below is text.
  ExplainReport report(out, ExplainSettings{});
  report.begin_action("2", "close");
  report.listed("search_pattern=logs-*", 0);
  report.end_action("NoIndices: IndexList object is empty. No indices to act on.");
  // The first end_action, which carries a reason, writes the "Ended:" line and the blank line
  // after it; the second call writes nothing, so each block is closed only once.
  report.end_action();  // the run loop's second word on the same action says nothing
  EXPECT_EQ(out.str(),
            "Action 2: close\n"
            "  search_pattern=logs-*: 0 found\n"
            "  Ended: NoIndices: IndexList object is empty. No indices to act on.\n"
            "\n");
}

}  // namespace
}  // namespace sorvak::testing
