/*
 * Tests check_selection_limit through judged, which turns its ActionError into the message text,
 * and the grouped number formatter. Each row picks max_selected, max_selected_percent or both, a
 * total and a count of generated names, and compares the whole message, or empty text when the
 * selection passes. The rows check the edges: a count equal to the limit passes, and the message
 * lists at most ten names.
 */
#include "sorvak/actions/selection_limit.hpp"
#include "sorvak/helpers/selection_observer.hpp"

#include "sorvak/core/errors.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvak {
namespace {

// Names start at logs-01; {:02} is a minimum width, so a count past 99 gives three-digit names
// such as logs-100.
std::vector<std::string> numbered(size_t count) {
  std::vector<std::string> names;
  for (size_t i = 1; i <= count; ++i) names.push_back(fmt::format("logs-{:02}", i));
  return names;
}

// The message of the failure, or empty text when the limits let the selection through.
std::string judged(std::optional<int64_t> max, std::optional<int64_t> percent, size_t total,
                   const std::vector<std::string>& names, const char* items = "indices") {
  // The action id "3" and the name "delete_indices" are fixed here, which is why every expected
  // message begins "Action 3 (delete_indices)".
  const SelectionLimits limits{"3", "delete_indices", max, percent};
  try {
    check_selection_limit(limits, total, names, items);
  } catch (const ActionError& err) {
    return err.what();
  }
  // Reached only when no ActionError was thrown, so an empty string means the limits let the
  // selection through.
  return {};
}

// When more than ten names are selected, the message lists the first ten and ends in ", ...".
// Exactly ten are listed without the ellipsis.
TEST(SelectionLimit, PassedLimitsFailWithTheirWordsAndTheFirstTenNames) {
  const std::string ten =
      "First: logs-01, logs-02, logs-03, logs-04, logs-05, logs-06, logs-07, logs-08, logs-09, "
      "logs-10";
  struct Row {
    std::optional<int64_t> max, percent;
    size_t total, count;
    std::string expected;  // empty: not passed
  };
  // Percent edges: 12 of 15 is exactly 80 percent, so 80 passes and 79 fails. 1 of 3 is about 33.3
  // percent, so 33 fails and 34 passes. A max of 0 passes an empty selection and fails a single
  // name.
  const Row rows[] = {
      {std::nullopt, std::nullopt, 15, 15, ""},
      {12, std::nullopt, 15, 12, ""},  // at the limit
      {11, std::nullopt, 15, 12,
       "Action 3 (delete_indices) selected 12 of 15 indices, more than max_selected 11; nothing "
       "was changed. " + ten + ", ..."},
      {std::nullopt, 80, 15, 12, ""},  // exactly 80 percent
      {std::nullopt, 79, 15, 12,
       "Action 3 (delete_indices) selected 12 of 15 indices, more than max_selected_percent 79; "
       "nothing was changed. " + ten + ", ..."},
      {std::nullopt, 33, 3, 1, "Action 3 (delete_indices) selected 1 of 3 indices, more than "
                               "max_selected_percent 33; nothing was changed. First: logs-01"},
      {std::nullopt, 34, 3, 1, ""},
      // Both passed: the count is named.
      {5, 10, 15, 10, "Action 3 (delete_indices) selected 10 of 15 indices, more than "
                      "max_selected 5; nothing was changed. " + ten},
      {0, std::nullopt, 10, 0, ""},
      {0, std::nullopt, 10, 1, "Action 3 (delete_indices) selected 1 of 10 indices, more than "
                               "max_selected 0; nothing was changed. First: logs-01"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(judged(row.max, row.percent, row.total, numbered(row.count)), row.expected)
        << "max " << row.max.value_or(-1) << " percent " << row.percent.value_or(-1) << ", "
        << row.count << " of " << row.total;
}

TEST(SelectionLimit, LargeNumbersCarryThousandsSeparators) {
  // Only the first 98 characters are compared, which stops before the name list.
  EXPECT_EQ(judged(500, std::nullopt, 5400, numbered(5210)).substr(0, 98),
            "Action 3 (delete_indices) selected 5,210 of 5,400 indices, more than max_selected "
            "500; nothing was");
  EXPECT_NE(judged(std::nullopt, 1, 1234567, numbered(12346), "snapshots")
                .find("selected 12,346 of 1,234,567 snapshots, more than max_selected_percent 1;"),
            std::string::npos);
  // Grouping starts only at four digits: 999 stays bare and 1000 becomes 1,000.
  const std::pair<uint64_t, const char*> rows[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {123456, "123,456"}, {1234567, "1,234,567"}};
  for (const auto& [number, text] : rows) EXPECT_EQ(grouped(number), text);
}

}  // namespace
}  // namespace sorvak
