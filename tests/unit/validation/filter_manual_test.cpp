/*
 * Keeps the filter sections of the sorvak-actions(5) page in step with the filter vocabulary. The
 * page is read whole, each filtertype's text is cut out between its "; filters-begin" and ";
 * filters-end" marker lines, and that text must equal what filter_manual_block makes from the
 * filtertype's spec. A second test checks pieces of the made blocks and the width of their wrapped
 * lines.
 */
#include "sorvak/defaults/filter_vocabulary.hpp"
#include "sorvak/validators/filter_manual.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace sorvak {
namespace {

std::string manual_page() {
  // An unreadable path leaves the stream failed and the result empty, which the first test's
  // ASSERT_FALSE catches.
  std::ifstream in(SORVAK_TEST_DATA "/../../docs/man/sorvak-actions.5.scd");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the page holds between the marker lines of `filtertype`; nullopt without both markers.
std::optional<std::string> block_in(const std::string& page, std::string_view filtertype) {
  const std::string begin = fmt::format("; filters-begin {}\n", filtertype);
  const std::string end = fmt::format("; filters-end {}\n", filtertype);
  const size_t from = page.find(begin);
  if (from == std::string::npos) return std::nullopt;
  // The end marker is searched for from the begin marker onward, so an end marker placed earlier
  // in the page is not taken.
  const size_t to = page.find(end, from);
  if (to == std::string::npos) return std::nullopt;
  // Both marker lines, newlines included, are left out of the result.
  return page.substr(from + begin.size(), to - from - begin.size());
}

TEST(FilterManual, PageSaysWhatTheVocabularySays) {
  const std::string page = manual_page();
  ASSERT_FALSE(page.empty());
  for (const auto& spec : filtertype_specs()) {
    SCOPED_TRACE(spec.name);
    const auto block = block_in(page, spec.name);
    ASSERT_TRUE(block) << "no generated block; run scripts/gen-docs.sh";
    EXPECT_EQ(*block, filter_manual_block(spec)) << "stale block; run scripts/gen-docs.sh";
  }
}

TEST(FilterManual, BlockStatesKindRequirednessAndDefaults) {
  struct Row {
    const char* filtertype;
    const char* expected;  // a piece of the block
  };
  const Row rows[] = {
      {"age", "*direction*\n\tOne of 'older', 'younger'. Required.\n"},
      {"age", "*source*\n\tOne of 'name', 'creation_date', 'field_stats'. Required.\n"},
      {"count", "*source*\n\tOne of 'name', 'creation_date', 'field_stats'.\n"},
      {"count", "*exclude*\n\tA boolean (true or false). Default: true.\n"},
      {"empty", "*exclude*\n\tA boolean (true or false). Default: false.\n"},
      {"period", "*week_starts_on*\n\tOne of 'Sunday', 'sunday', 'SUNDAY', 'Monday', 'monday', "
                 "'MONDAY'. Default: \"sunday\".\n"},
      {"period", "*epoch*\n\tA whole number.\n"},
      {"forcemerged", "*max_num_segments*\n\tA whole number of at least 1. Required.\n"},
      {"none", "No elements of its own.\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.filtertype);
    // find_filtertype is dereferenced at once, so each row must name a filtertype the vocabulary
    // knows.
    EXPECT_NE(filter_manual_block(*find_filtertype(row.filtertype)).find(row.expected),
              std::string::npos);
  }
  // Long texts wrap onto tab-indented lines.
  for (const auto& spec : filtertype_specs()) {
    std::istringstream lines(filter_manual_block(spec));
    for (std::string line; std::getline(lines, line);) {
      // Only tab-indented lines are measured, and lines listing choices are exempt. size counts
      // the tab as one character, so 72 characters may follow it.
      if (!line.starts_with("\t") || line.starts_with("\tOne of")) continue;
      EXPECT_LE(line.size(), 73u) << spec.name << ": " << line;
    }
  }
}

}  // namespace
}  // namespace sorvak
