/*
 * Tests the helpers that turn a timestring into a regex, read the first date out of an index name,
 * parse text by a timestring, convert and normalise epochs, and render names with the current
 * date. Expected epochs are mostly written as dates through at, which reads the rows' own layout
 * as UTC. LogCapture gathers log lines while it lives, so a test can check what a call logged and
 * at which level.
 */
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/date_format.hpp"
#include "sorvak/helpers/date_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace sorvak {
namespace {

// Epoch of a UTC date and time, written as the rows read.
int64_t at(const char* text) {
  return datetime_to_epoch(parse_time(text, "%Y-%m-%d %H:%M:%S"));
}

TEST(DateRegex, TurnsTimestringDirectivesIntoDigitRuns) {
  struct Row {
    const char* timestring;
    const char* regex;
  };
  // Each directive becomes a run of digits of its width: four for %Y and %G, three for %j and two
  // for the rest. Punctuation such as . and - is escaped. %% drops one %, so %%Y still yields a
  // year, and %b, which has no digit form, keeps only its letter.
  const Row rows[] = {
      {"%Y.%m.%d", R"(\d{4}\.\d{2}\.\d{2})"},
      {"%Y-%m", R"(\d{4}\-\d{2})"},
      {"%Y%m%d", R"(\d{4}\d{2}\d{2})"},
      {"%%Y", R"(\d{4})"},
      {"%b", "b"},
      {"%G-%V", R"(\d{4}\-\d{2})"},
      {"%Y.%j", R"(\d{4}\.\d{3})"},
      {"%H:%M:%S", R"(\d{2}:\d{2}:\d{2})"},
      {"%y_%U", R"(\d{2}_\d{2})"},
  };
  for (const auto& row : rows) EXPECT_EQ(get_date_regex(row.timestring), row.regex) << row.timestring;
}

// The regex is built one character at a time, and each character is logged with its position.
TEST(DateRegex, LogsEachStep) {
  LogCapture capture;
  get_date_regex("%Y");
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Provided timestring = \"%Y\""));
  EXPECT_TRUE(capture.has("Current character: % Array position: 0"));
  EXPECT_TRUE(capture.has("Current character: Y Array position: 1"));
  EXPECT_TRUE(capture.has(R"(regex = \d{4})"));
}

TEST(TimestringSearch, ReadsTheFirstDateInAName) {
  struct Row {
    const char* timestring;
    const char* name;
    std::optional<int64_t> epoch;
  };
  // Where a name holds two dates the first wins. Week directives give the Monday of the week. %W
  // counts from the year's first Monday, so 2024 week 5 starts 2024-01-29. %U counts from the
  // first Sunday, 2024-01-07, so week 5 gives Monday 2024-02-05. ISO week 1 of 2025 starts
  // 2024-12-30, and day 060 of the leap year 2024 is February 29.
  const Row rows[] = {
      {"%Y.%m.%d", "logs-2024.01.31", 1706659200},
      {"%Y.%m.%d", "logs-current", std::nullopt},
      {"%Y.%m", "logs-2024.02", at("2024-02-01 00:00:00")},
      {"%Y.%m.%d", "a-2024.01.31-b-2023.01.01", 1706659200},
      {"%Y%m%d%H", "snap-2024013115", at("2024-01-31 15:00:00")},
      {"%Y.%W", "w-2024.05", at("2024-01-29 00:00:00")},
      {"%Y.%U", "u-2024.05", at("2024-02-05 00:00:00")},
      {"%G-%V", "iso-2025-01", at("2024-12-30 00:00:00")},
      {"%Y.%j", "doy-2024.060", at("2024-02-29 00:00:00")},
      {"%y.%m.%d", "short-24.01.31", 1706659200},
      {"%Y", "year-2024", at("2024-01-01 00:00:00")},
  };
  for (const auto& row : rows) {
    TimestringSearch search(row.timestring);
    EXPECT_EQ(search.get_epoch(row.name), row.epoch) << row.timestring << " " << row.name;
  }
}

TEST(TimestringSearch, ImpossibleDateInANameFails) {
  TimestringSearch search("%Y.%m.%d");
  // Month 13 and February 29 of a year that is not a leap year are both refused rather than rolled
  // over.
  EXPECT_THROW(search.get_epoch("logs-2024.13.01"), InvalidValueError);
  EXPECT_THROW(search.get_epoch("logs-2023.02.29"), InvalidValueError);
  // Among thousands of indices the message names the one at fault.
  try {
    search.get_epoch("logs-2023.02.30-000001");
    ADD_FAILURE() << "an impossible date was read";
  } catch (const InvalidValueError& e) {
    // rfind at position 0 tests only that the message starts with this text, leaving the parser's
    // own reason after the colon free.
    EXPECT_EQ(std::string(e.what()).rfind("Index logs-2023.02.30-000001 holds \"2023.02.30\", "
                                          "which is not a valid date for timestring %Y.%m.%d: ",
                                          0),
              0u)
        << e.what();
  }
}

TEST(GetDatetime, CompletesWeekAndMonthOnlyTimestrings) {
  struct Row {
    const char* text;
    const char* timestring;
    const char* expected;
  };
  const Row rows[] = {
      {"2024.05", "%Y.%W", "2024-01-29 00:00:00"},
      {"2024.05", "%Y.%U", "2024-02-05 00:00:00"},
      {"2024.02", "%Y.%m", "2024-02-01 00:00:00"},
      {"2024", "%Y", "2024-01-01 00:00:00"},
      // week 0 before the year's first Monday lies in the year before
      {"2023.00", "%Y.%W", "2022-12-26 00:00:00"},
      {"2024-01", "%G-%V", "2024-01-01 00:00:00"},
      {"2025-01", "%G-%V", "2024-12-30 00:00:00"},
      {"2025-02", "%G-%V", "2025-01-06 00:00:00"},
      {"2026-01", "%G-%V", "2025-12-29 00:00:00"},
      {"2020-53", "%G-%V", "2020-12-28 00:00:00"},
      {"2024.01.31 15:20:07", "%Y.%m.%d %H:%M:%S", "2024-01-31 15:20:07"},
      {"31-jan-2024", "%d-%b-%Y", "2024-01-31 00:00:00"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(datetime_to_epoch(get_datetime(row.text, row.timestring)), at(row.expected))
        << row.timestring << " " << row.text;
}

TEST(GetDatetime, TextThatDoesNotFitFails) {
  // Refused here: text left over after the date, a day 32, %V without %G for its year, a directive
  // the parser lacks, and a lone % at the end.
  const char* rows[][2] = {
      {"2024.13", "%Y.%m"},        {"2024.01.31x", "%Y.%m.%d"}, {"abcd", "%Y"},
      {"2024.01.32", "%Y.%m.%d"},  {"2024-01", "%Y-%V"},       {"2024", "%Y%q"},
      {"2024", "%Y%"},
  };
  for (const auto& row : rows)
    EXPECT_THROW(get_datetime(row[0], row[1]), InvalidValueError) << row[1] << " " << row[0];
}

TEST(EpochConversions, DatetimeEpochAndIsoText) {
  EXPECT_EQ(datetime_to_epoch(DateTime{}), 0);
  EXPECT_EQ(epoch2iso(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(epoch2iso(1706659200), "2024-01-31T00:00:00Z");
  // A fractional epoch keeps six digits of microseconds in the text.
  EXPECT_EQ(epoch2iso(1706659200.25), "2024-01-31T00:00:00.250000Z");
}

TEST(FixEpoch, BringsFinerUnitsToSeconds) {
  struct Row {
    Value epoch;
    int64_t expected;
  };
  // The digit count picks the unit: 13 digits are milliseconds, 16 microseconds and 19
  // nanoseconds, each cut down to whole seconds. Strings are trimmed before reading and fractions
  // are dropped, so 1706659200123.7 gives 1706659200.
  const Row rows[] = {
      {1706659200, 1706659200},
      {Value(1706659200123), 1706659200},
      {Value(1706659200123456), 1706659200},
      {Value(1706659200123456789), 1706659200},
      {Value("1706659200000"), 1706659200},
      {Value(" 1706659200 "), 1706659200},
      {0, 0},
      {Value(1706659200123.7), 1706659200},
      {Value(1706659200.9), 1706659200},
      {Value(12345678901), 12345678},  // eleven digits count as milliseconds
  };
  for (const auto& row : rows) EXPECT_EQ(fix_epoch(row.epoch), row.expected) << literal(row.epoch);
  EXPECT_EQ(fix_epoch(int64_t{1706659200123}), 1706659200);
}

TEST(FixEpoch, NonNumbersFailWithTheValueInTheMessage) {
  // A decimal string is refused although a decimal number is accepted; null, an empty array and
  // NaN fail too, and each message begins the same way.
  const Value rows[] = {Value("abc"), Value("1706659200.5"), Value(nullptr), Value(Array{}),
                        Value(std::nan(""))};
  for (const auto& row : rows) {
    try {
      fix_epoch(row);
      ADD_FAILURE() << literal(row);
    } catch (const InvalidValueError& err) {
      EXPECT_EQ(std::string(err.what()).rfind("Bad epoch value. Unable to convert ", 0), 0u);
    }
  }
  try {
    fix_epoch(Value("abc"));
  } catch (const InvalidValueError& err) {
    EXPECT_STREQ(err.what(), "Bad epoch value. Unable to convert abc to int. invalid literal for "
                             "int() with base 10: 'abc'");
  }
}

TEST(UnitCountFromName, ReadsTheFirstGroupAsAWholeNumber) {
  // Only a pattern whose first group captures digits yields a count: no match, no pattern, no
  // group and a group of letters all give nullopt.
  Regex pattern(R"(^logs-(\d+)d-)");
  Regex no_group(R"(^logs-)");
  Regex word(R"(^logs-(\w+)-)");
  EXPECT_EQ(get_unit_count_from_name("logs-30d-2024", &pattern), 30);
  EXPECT_EQ(get_unit_count_from_name("metrics-30d-2024", &pattern), std::nullopt);
  EXPECT_EQ(get_unit_count_from_name("logs-30d-2024", nullptr), std::nullopt);
  EXPECT_EQ(get_unit_count_from_name("logs-30d-2024", &no_group), std::nullopt);
  EXPECT_EQ(get_unit_count_from_name("logs-abc-2024", &word), std::nullopt);
}

TEST(ParseDatePattern, RendersDirectivesWithTheCurrentDate) {
  const int64_t now = at("2024-01-31 15:20:07");
  struct Row {
    const char* name;
    const char* rendered;
  };
  // The clock is fixed at 2024-01-31 15:20:07, so %j renders the day of year 031 and %H%M renders
  // 1520.
  const Row rows[] = {
      {"snap-%Y", "snap-2024"},
      {"snap-%Y.%m.%d", "snap-2024.01.31"},
      {"snap-%j-%H%M", "snap-031-1520"},
      {"Snap-%q", "Snap-q"},  // a letter outside the directives loses its %
      {"<logs-{now/d}>", "<logs-{now/d}>"},
      {"logs-%Y-<x>", "logs-%Y-<x>"},  // date math anywhere keeps the whole name
      {"plain", "plain"},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_date_pattern(row.name, now), row.rendered);
}

TEST(ParseDatePattern, DateMathNameIsLoggedAtInfo) {
  LogCapture capture;
  parse_date_pattern("<logs-{now/d}>", 0);
  // A name in angle brackets is left for the cluster to render; this is logged at info level
  // together with the unchanged name.
  EXPECT_TRUE(capture.has(spdlog::level::info,
                          "\"<logs-{now/d}>\" is probably using Ivantrel date math."));
  EXPECT_TRUE(capture.has("Fully rendered name: <logs-{now/d}>"));
}

TEST(ParseDatePattern, UsesTheCurrentYearByDefault) {
  // The default time is the system clock, so the expected year is read from the same clock.
  auto year = format_time(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()),
                          "%Y");
  EXPECT_EQ(parse_date_pattern("snap-%Y"), "snap-" + year);
}

}  // namespace
}  // namespace sorvak
