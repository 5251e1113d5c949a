/*
 * Tests relative and absolute date ranges, the point of reference counted back from an epoch, and
 * date math rendered either by the cluster or locally. Expected values are written as dates
 * through at. Where the code accepts one, a DateClock fixed at an epoch is used as now.
 * expected_period recomputes periods with std::chrono calendar types and 128-bit integers, so a
 * randomized test can compare date_range and get_point_of_reference with it across extreme counts.
 * That test checks that every result outside the years 1 to 9999 is refused with
 * ConfigurationError. rendering_cluster fakes a cluster that puts rendered date math into its
 * not-found error, the path parse_datemath takes without a fixed clock.
 */
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/date_format.hpp"
#include "sorvak/helpers/date_math.hpp"
#include "sorvak/helpers/date_ops.hpp"

#include "support/fake_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <random>
#include <string>

namespace sorvak {
namespace {

using testing::FakeClient;

// Reads the rows' date text as UTC and returns its epoch seconds.
int64_t at(const char* text) {
  return datetime_to_epoch(parse_time(text, "%Y-%m-%d %H:%M:%S"));
}

TEST(PointOfReference, CountsUnitsBackFromTheEpoch) {
  struct Row {
    const char* unit;
    int64_t count;
    int64_t expected;
  };
  // Units are fixed spans. With reference 1706659200 (2024-01-31T00:00:00Z), days 3 subtracts
  // 3*86400 to reach 1706400000. Months 1 subtracts 30 days to reach 1704067200, and years 1
  // subtracts 365 days to reach 1675123200. A negative count moves the point forward.
  const Row rows[] = {
      {"days", 3, 1706400000},     {"days", -1, 1706745600},
      {"seconds", 5, 1706659195},  {"minutes", 2, 1706659080},
      {"hours", 1, 1706655600},    {"weeks", 1, 1706054400},
      {"months", 1, 1704067200},   {"years", 1, 1675123200},
  };
  for (const auto& row : rows)
    EXPECT_EQ(get_point_of_reference(row.unit, row.count, 1706659200), row.expected) << row.unit;
  // A reference in milliseconds is brought to seconds first.
  EXPECT_EQ(get_point_of_reference("days", 3, int64_t{1706659200123}), 1706400000);
}

TEST(PointOfReference, CountsThatLeaveTheYearsOneTo9999AreRefusedNeverWrapped) {
  constexpr int64_t big = std::numeric_limits<int64_t>::max() / 2;
  struct Row {
    const char* unit;
    int64_t count;
    const char* message;
  };
  // The first row shows the full message: the allowed counts depend on unit and reference, -7981
  // to 2024 years from 2024-01-31, and 2025 and -7982 lie one past each end. Counts near the int64
  // limits must be refused, not wrapped into a date that looks valid.
  const Row rows[] = {
      {"years", big,
       "\"unit_count\" 4611686018427387903 reaches outside the years 1 to 9999: with unit "
       "\"years\" and the point of reference 2024-01-31T00:00:00Z, \"unit_count\" must lie "
       "within -7981 to 2024"},
      {"days", -big, nullptr},
      {"seconds", std::numeric_limits<int64_t>::min(), nullptr},
      {"years", 2025, nullptr},
      {"years", -7982, nullptr},
  };
  for (const auto& row : rows) {
    try {
      get_point_of_reference(row.unit, row.count, 1706659200);
      ADD_FAILURE() << row.unit << " " << row.count << " accepted";
    } catch (const ConfigurationError& err) {
      if (row.message) {
        EXPECT_STREQ(err.what(), row.message);
      }
    }
  }
  // The last counts inside the range give the first and last second of the dates.
  EXPECT_EQ(get_point_of_reference("seconds", 1706659200 - kFirstDateEpoch, 1706659200),
            kFirstDateEpoch);
  // In seconds, a count of reference minus kLastDateEpoch, a negative number, lands exactly on
  // kLastDateEpoch, so the upper bound is inclusive.
  EXPECT_EQ(get_point_of_reference("seconds", 1706659200 - kLastDateEpoch, 1706659200),
            kLastDateEpoch);
}

TEST(PointOfReference, AbsentOrZeroEpochMeansNow) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // Both an absent epoch and 0 fall back to the current time; the two-second margin allows for the
  // clock moving during the call.
  for (std::optional<int64_t> epoch : {std::optional<int64_t>{}, std::optional<int64_t>{0}}) {
    int64_t point = get_point_of_reference("seconds", 0, epoch);
    EXPECT_GE(point, now);
    EXPECT_LE(point, now + 2);
  }
}

TEST(PointOfReference, AFixedClockIsNowUnlessTheFilterGivesAnEpoch) {
  const DateClock fixed(at("2024-02-01 00:00:00"));
  EXPECT_EQ(get_point_of_reference("days", 30, std::nullopt, fixed), at("2024-01-02 00:00:00"));
  EXPECT_EQ(get_point_of_reference("days", 30, 0, fixed), at("2024-01-02 00:00:00"));
  // The filter's own epoch is a point the operator chose: the clock does not move it.
  EXPECT_EQ(get_point_of_reference("days", 1, at("2020-01-02 00:00:00"), fixed),
            at("2020-01-01 00:00:00"));
  // With the clock fixed at 2024-02-01, months -1 to -1 covers all of January.
  EXPECT_EQ(date_range("months", -1, -1, std::nullopt, "sunday", fixed),
            (DateRange{at("2024-01-01 00:00:00"), at("2024-01-31 23:59:59")}));
}

TEST(PointOfReference, UnknownUnitFails) {
  try {
    get_point_of_reference("fortnights", 1, 1706659200);
    FAIL();
  } catch (const InvalidValueError& err) {
    EXPECT_STREQ(err.what(), "Invalid unit: fortnights.");
  }
}

TEST(DateRange, CoversWholePeriodsAroundTheReference) {
  struct Row {
    const char* unit;
    int64_t from;
    int64_t to;
    const char* reference;
    const char* week_starts_on;
    const char* start;
    const char* end;
  };
  // Start is the beginning of the unit holding the reference, moved by from units; end is the last
  // second of that unit moved by to. Months follow the calendar: one month before 2024-03-31 is
  // February 1 to 29. week_starts_on is read without regard to case. Sunday 2024-01-28 lies in the
  // Sunday week from January 28 to February 3, but in the Monday week from January 22 to 28.
  const Row rows[] = {
      {"days", -1, -1, "2024-01-31 15:20:00", "sunday", "2024-01-30 00:00:00", "2024-01-30 23:59:59"},
      {"hours", 0, 0, "2024-01-31 15:20:00", "sunday", "2024-01-31 15:00:00", "2024-01-31 15:59:59"},
      {"hours", -2, -1, "2024-01-31 00:20:00", "sunday", "2024-01-30 22:00:00", "2024-01-30 23:59:59"},
      {"months", -1, -1, "2024-01-31 15:20:00", "sunday", "2023-12-01 00:00:00", "2023-12-31 23:59:59"},
      {"months", -13, -12, "2024-01-31 15:20:00", "sunday", "2022-12-01 00:00:00", "2023-01-31 23:59:59"},
      {"months", 0, 1, "2024-12-15 00:00:00", "sunday", "2024-12-01 00:00:00", "2025-01-31 23:59:59"},
      {"months", -1, -1, "2024-03-31 00:00:00", "sunday", "2024-02-01 00:00:00", "2024-02-29 23:59:59"},
      {"years", -1, 0, "2024-06-01 00:00:00", "sunday", "2023-01-01 00:00:00", "2024-12-31 23:59:59"},
      {"weeks", 0, 0, "2024-01-28 09:00:00", "sunday", "2024-01-28 00:00:00", "2024-02-03 23:59:59"},
      {"weeks", 0, 0, "2024-01-28 09:00:00", "Monday", "2024-01-22 00:00:00", "2024-01-28 23:59:59"},
      {"weeks", -1, -1, "2024-01-31 15:20:00", "monday", "2024-01-22 00:00:00", "2024-01-28 23:59:59"},
      {"weeks", -1, -1, "2024-01-31 15:20:00", "sunday", "2024-01-21 00:00:00", "2024-01-27 23:59:59"},
  };
  for (const auto& row : rows) {
    DateRange range = date_range(row.unit, row.from, row.to, at(row.reference), row.week_starts_on);
    EXPECT_EQ(range, (DateRange{at(row.start), at(row.end)}))
        << row.unit << " " << row.from << ".." << row.to << " " << row.reference << " "
        << epoch2iso(range.start) << " " << epoch2iso(range.end);
  }
}

TEST(DateRange, LogsReferenceWeekdayStartAndEnd) {
  LogCapture capture;
  date_range("weeks", 0, 0, at("2024-01-28 09:00:00"), "sunday");
  EXPECT_TRUE(capture.has("Raw point of Reference = 2024-01-28 09:00:00"));
  // Sunday 2024-01-28 is logged as weekday 0.
  EXPECT_TRUE(capture.has("Weekday = 0"));
  EXPECT_TRUE(capture.has("Start ISO8601 = 2024-01-28T00:00:00Z"));
  EXPECT_TRUE(capture.has("End ISO8601 = 2024-02-03T23:59:59Z"));
}

TEST(DateRange, RejectsBadUnitAndInvertedRange) {
  try {
    // date_range accepts fewer units than absolute_date_range: seconds and minutes are refused
    // here.
    date_range("minutes", 0, 0, 1706659200);
    FAIL();
  } catch (const ConfigurationError& err) {
    EXPECT_STREQ(err.what(), "\"unit\" must be one of: ['hours', 'days', 'weeks', 'months', 'years']");
  }
  try {
    date_range("days", 1, -1, 1706659200);
    FAIL();
  } catch (const ConfigurationError& err) {
    EXPECT_STREQ(err.what(), "\"range_to\" must be greater than or equal to \"range_from\"");
  }
}

TEST(AbsoluteDateRange, RunsFromDateFromToTheEndOfTheUnitAtDateTo) {
  struct Row {
    const char* unit;
    const char* from;
    const char* to;
    const char* format;
    const char* start;
    const char* end;
  };
  // The end is the last second of the unit that contains date_to, so with unit seconds start and
  // end are the same second. The %Y.%W weeks here run Monday to Sunday.
  const Row rows[] = {
      {"months", "2024.01", "2024.01", "%Y.%m", "2024-01-01 00:00:00", "2024-01-31 23:59:59"},
      {"months", "2023.11", "2023.12", "%Y.%m", "2023-11-01 00:00:00", "2023-12-31 23:59:59"},
      {"days", "2024.01.01", "2024.01.31", "%Y.%m.%d", "2024-01-01 00:00:00", "2024-01-31 23:59:59"},
      {"years", "2023", "2024", "%Y", "2023-01-01 00:00:00", "2024-12-31 23:59:59"},
      {"weeks", "2024.05", "2024.05", "%Y.%W", "2024-01-29 00:00:00", "2024-02-04 23:59:59"},
      {"hours", "2024.01.31 15", "2024.01.31 15", "%Y.%m.%d %H", "2024-01-31 15:00:00", "2024-01-31 15:59:59"},
      {"seconds", "2024.01.31", "2024.01.31", "%Y.%m.%d", "2024-01-31 00:00:00", "2024-01-31 00:00:00"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(absolute_date_range(row.unit, row.from, row.to, row.format, row.format),
              (DateRange{at(row.start), at(row.end)}))
        << row.unit << " " << row.from << " " << row.to;
}

TEST(AbsoluteDateRange, ConfigurationErrorsNameTheProblem) {
  struct Row {
    const char* unit;
    const char* from;
    const char* to;
    const char* from_format;
    const char* to_format;
    const char* message;
  };
  // The date_from message is the parser's own: %m reads only the 1 of 13, leaving the 3
  // unconverted. An empty from format gets a message of its own.
  const Row rows[] = {
      {"fortnights", "2024", "2024", "%Y", "%Y",
       "\"unit\" must be one of: ['seconds', 'minutes', 'hours', 'days', 'weeks', 'months', "
       "'years']"},
      {"days", "2024", "2024", "", "%Y", "Must provide \"date_from_format\" and \"date_to_format\""},
      {"days", "2024.13", "2024", "%Y.%m", "%Y",
       "Unable to parse \"date_from\" 2024.13 and \"date_from_format\" %Y.%m. Error: "
       "unconverted data remains: 3"},
      {"days", "2024", "x", "%Y", "%Y",
       "Unable to parse \"date_to\" x and \"date_to_format\" %Y. Error: time data 'x' does not "
       "match format '%Y'"},
  };
  for (const auto& row : rows) {
    try {
      absolute_date_range(row.unit, row.from, row.to, row.from_format, row.to_format);
      ADD_FAILURE() << row.message;
    } catch (const ConfigurationError& err) {
      EXPECT_STREQ(err.what(), row.message);
    }
  }
}

// An independent account of the period and age arithmetic, from the calendar types and
// 128-bit integers alone: the first and last second, or nullopt where the result would leave
// the years 1 to 9999.
using Wide = __int128;
// Widened so that comparisons with 128-bit results cannot overflow.
constexpr Wide kFirst = kFirstDateEpoch;
constexpr Wide kLast = kLastDateEpoch;

std::optional<DateRange> expected_period(const std::string& unit, int64_t from, int64_t to,
                                         int64_t reference) {
  using namespace std::chrono;
  const sys_days day = floor<days>(sys_seconds(seconds(reference)));
  const year_month_day date{day};
  Wide start = 0;
  Wide after = 0;
  // Calendar units count an index of years, or of months as year*12 plus month-1. From 2024-01-31,
  // months -1..-1 gives here 24288, first 24287 (December 2023) and next 24288 (January 2024). The
  // range is therefore 2023-12-01 up to one second before 2024-01-01.
  if (unit == "years" || unit == "months") {
    const Wide per_year = unit == "years" ? 1 : 12;
    const Wide here = Wide{static_cast<int>(date.year())} * per_year +
                      (unit == "months" ? static_cast<unsigned>(date.month()) - 1 : 0);
    const Wide first = here + from;
    const Wide next = here + Wide{to} + 1;
    // next may equal exactly 10000 years' worth of index, since the range then ends on the last
    // second of 9999; anything beyond that, or a first index before year 1, is refused.
    if (first < per_year || next > Wide{10000} * per_year) return std::nullopt;
    const auto month_day = [&](Wide index) {
      const int y = static_cast<int>(index / per_year);
      const unsigned m = static_cast<unsigned>(index % per_year) + 1;
      return Wide{sys_days(year(y) / month(m) / 1).time_since_epoch().count()} * 86400;
    };
    start = month_day(first);
    after = month_day(next);
  } else {
    // Fixed units step from an anchor: midnight of the reference's day, moved to the start of its
    // hour for hours, or back to the preceding Sunday for weeks.
    const Wide step = unit == "hours" ? 3600 : unit == "days" ? 86400 : 604800;
    Wide anchor = Wide{day.time_since_epoch().count()} * 86400;
    // Integer division keeps only the whole hours since midnight: for reference 1706659200+3599
    // that is 0 hours, so the anchor stays at 00:00.
    if (unit == "hours") anchor += (reference - static_cast<int64_t>(anchor)) / 3600 * 3600;
    if (unit == "weeks") anchor -= Wide{weekday(day).c_encoding()} * 86400;  // Sunday
    start = anchor + Wide{from} * step;
    after = anchor + (Wide{to} + 1) * step;
  }
  // A final check in seconds, because fixed units can leave the years 1 to 9999 without any index
  // check.
  if (start < kFirst || after - 1 > kLast) return std::nullopt;
  return DateRange{static_cast<int64_t>(start), static_cast<int64_t>(after - 1)};
}

TEST(DateArithmetic, AgreesWithTheCalendarTypesAndNeverWraps) {
  // A fixed seed makes each run draw the same sequence, so a failure repeats.
  std::mt19937_64 random(20261215);
  const int64_t extremes[] = {std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::min() + 1,
                              std::numeric_limits<int64_t>::max(),
                              std::numeric_limits<int64_t>::max() / 3600,
                              -40000, 40000, -2023, 7975, 0, -1, 1};
  // Values are drawn four ways: from the extremes list, uniformly in -10000..10000, within two of
  // a given boundary, or as any 64-bit number.
  const auto pick = [&](int64_t near) -> int64_t {
    switch (random() % 4) {
      case 0: return extremes[random() % std::size(extremes)];
      case 1: return static_cast<int64_t>(random() % 20001) - 10000;
      case 2: return near + static_cast<int64_t>(random() % 5) - 2;
      default: return static_cast<int64_t>(random());
    }
  };
  // Epochs of more than ten digits are read as milliseconds, so these span what an `epoch`
  // element can say: from 1938 to 2286.
  const int64_t references[] = {1706659200, 1706659200 + 3599, 86400 * 3, 9999999999,
                                -999999999};
  for (const std::string unit : {"hours", "days", "weeks", "months", "years"}) {
    for (const int64_t reference : references) {
      // period_offsets gives the lowest and highest offsets allowed for this unit and reference.
      // Odd trials pull from toward the low end and to toward the high end, even trials the
      // reverse, and the swap keeps from no greater than to.
      const OffsetRange allowed = period_offsets(unit, reference);
      for (int trial = 0; trial < 400; ++trial) {
        int64_t from = pick(trial % 2 ? allowed.low : allowed.high);
        int64_t to = pick(trial % 2 ? allowed.high : allowed.low);
        if (from > to) std::swap(from, to);
        const auto expected = expected_period(unit, from, to, reference);
        // Both outcomes must agree: either a range equal to the expectation, or a
        // ConfigurationError exactly where expected_period gives nullopt.
        try {
          const DateRange got = date_range(unit, from, to, reference);
          ASSERT_TRUE(expected) << unit << " " << from << ".." << to << " at " << reference
                                << " gave " << got.start << ".." << got.end;
          EXPECT_EQ(got, *expected) << unit << " " << from << ".." << to << " at " << reference;
          EXPECT_LE(got.start, got.end);
        } catch (const ConfigurationError&) {
          EXPECT_FALSE(expected) << unit << " " << from << ".." << to << " at " << reference
                                 << " refused";
        }
      }
    }
  }
  for (const std::string unit : {"seconds", "minutes", "hours", "days", "weeks", "months", "years"}) {
    // The point of reference uses fixed spans, with months of 30 days and years of 365, unlike the
    // calendar periods above.
    const Wide step = unit == "seconds" ? 1 : unit == "minutes" ? 60 : unit == "hours" ? 3600
                    : unit == "days" ? 86400 : unit == "weeks" ? 604800
                    : unit == "months" ? 2592000 : 31536000;
    for (const int64_t reference : references) {
      const OffsetRange allowed = point_of_reference_counts(unit, reference);
      for (int trial = 0; trial < 400; ++trial) {
        const int64_t count = pick(trial % 2 ? allowed.low : allowed.high);
        // Computed in 128 bits, so an extreme count times a year in seconds stays exact and can be
        // compared with the bounds.
        const Wide point = Wide{reference} - Wide{count} * step;
        const bool inside = point >= kFirst && point <= kLast;
        try {
          EXPECT_EQ(get_point_of_reference(unit, count, reference), static_cast<int64_t>(point));
          EXPECT_TRUE(inside) << unit << " " << count << " at " << reference;
        } catch (const ConfigurationError&) {
          EXPECT_FALSE(inside) << unit << " " << count << " at " << reference << " refused";
        }
      }
    }
  }
}

// A lone < is not date math, but a longer name with only one of the two brackets at its ends
// throws.
TEST(IsDatemath, NeedsBothAngleBrackets) {
  EXPECT_TRUE(isdatemath("<logs-{now/d}>"));
  EXPECT_FALSE(isdatemath("logs-2024"));
  EXPECT_FALSE(isdatemath("<"));
  EXPECT_FALSE(isdatemath(""));
  EXPECT_THROW(isdatemath("<logs-{now/d}"), ConfigurationError);
  EXPECT_THROW(isdatemath("logs-{now/d}>"), ConfigurationError);
  LogCapture capture;
  isdatemath("<a>");
  // The debug line holds two spaces after "opener =".
  EXPECT_TRUE(capture.has(spdlog::level::debug, "opener =  <, closer = >"));
}

// A cluster that renders {now/d} as 2024.01.31 and answers every probe with not found.
FakeClient rendering_cluster() {
  FakeClient client;
  // Strips the angle brackets and replaces everything from the first { to the last } with
  // 2024.01.31, so nested braces collapse into the same date. It then throws not found naming the
  // result.
  client.on("indices.get", [](const Object& args) -> Value {
    std::string probe(args.at("index").as_string());
    std::string rendered = probe.substr(1, probe.size() - 2);
    auto brace = rendered.find('{');
    rendered = rendered.substr(0, brace) + "2024.01.31" + rendered.substr(rendered.rfind('}') + 1);
    throw testing::not_found(rendered);
  });
  return client;
}

TEST(ParseDatemath, LetsTheClusterRenderTheExpression) {
  FakeClient client = rendering_cluster();
  EXPECT_EQ(parse_datemath(client, "<logs-{now/d}>"), "logs-2024.01.31");
  EXPECT_EQ(parse_datemath(client, "<logs-{now/M{yyyy.MM}}-x>"), "logs-2024.01.31-x");
  EXPECT_EQ(parse_datemath(client, "<{now/d}>"), "2024.01.31");
  EXPECT_EQ(parse_datemath(client, "logs-2024"), "logs-2024");
  // Four calls but three probes: logs-2024 has no brackets and never reaches the cluster.
  ASSERT_EQ(client.count("indices.get"), 3u);
  // The probe travels as the index argument, so the client encodes it like any name.
  std::string probe(client.calls[0].args.at("index").as_string());
  EXPECT_EQ(probe.rfind("<sorvak_get_datemath_function_", 0), 0u);
  // Only the braced part goes to the cluster: the probe is the prefix, 32 more characters, a
  // hyphen and the braced expression. The literal logs- of the first name is joined back locally.
  EXPECT_EQ(probe.size(), std::string("<sorvak_get_datemath_function_").size() + 32 +
                              std::string("-{now/d}>").size());
}

TEST(ParseDatemath, AFixedClockRendersHereAndAsksTheClusterNothing) {
  FakeClient client = rendering_cluster();
  const DateClock fixed(at("2024-02-29 13:45:10"));
  // A fixed clock lets parse_datemath and parse_date_pattern render locally, including offsets
  // such as -1d from 2024-02-29.
  EXPECT_EQ(parse_datemath(client, "<logs-{now/d}>", fixed), "logs-2024.02.29");
  EXPECT_EQ(parse_date_pattern("<logs-{now/d-1d}>", fixed), "logs-2024.02.28");
  EXPECT_EQ(parse_date_pattern("snap-%Y.%m.%d", fixed), "snap-2024.02.29");
  EXPECT_EQ(client.count("indices.get"), 0u);
  // Without a fixed clock the cluster renders the date math, as before.
  EXPECT_EQ(parse_date_pattern("<logs-{now/d}>"), "<logs-{now/d}>");
}

TEST(RenderDatemath, RendersAsTheClusterWould) {
  struct Row {
    const char* text;
    const char* rendered;
  };
  // All rows render at 2024-01-31 22:30:15 UTC. /w rounds to Monday 2024-01-29, and the +02:00
  // zone moves the time past midnight into 2024-02-01. Quoted 'w' is copied as a letter, and
  // escaped braces stay literal.
  const Row rows[] = {
      {"<logs-{now/d}>", "logs-2024.01.31"},
      {"<logs-{now/d-1d}>", "logs-2024.01.30"},
      {"<logs-{now/M{yyyy.MM}}>", "logs-2024.01"},
      {"<logs-{now+1M{yyyy.MM.dd}}>", "logs-2024.02.29"},  // the last day of a shorter month
      {"<logs-{now-1y/y{yyyy}}>", "logs-2023"},
      {"<logs-{now/w}>", "logs-2024.01.29"},  // weeks start on Monday
      {"<logs-{now{yyyy.MM.dd.HH.mm.ss}}>", "logs-2024.01.31.22.30.15"},
      {"<logs-{now{yyyy.MM.dd|+02:00}}>", "logs-2024.02.01"},
      {"<logs-{now{yy'w'MM}}-x>", "logs-24w01-x"},
      {"<a\\{b\\}-{now/d}>", "a{b}-2024.01.31"},
      {"logs-2024", "logs-2024"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(render_datemath(row.text, at("2024-01-31 22:30:15")), row.rendered) << row.text;
}

TEST(RenderDatemath, RefusesWhatTheClusterWouldRefuseOrCannotBeRenderedHere) {
  // Refused here: braces that do not close or open, an anchor other than now, an unknown rounding
  // unit, a step with no number, a named zone, and a pattern letter the renderer lacks.
  for (const char* text : {"<logs-{now/d>", "<logs-}>", "<logs-{then/d}>", "<logs-{now/q}>",
                           "<logs-{now+d}>", "<logs-{now{yyyy|Europe/Paris}}>",
                           "<logs-{now{yyyy.QQ}}>"})
    EXPECT_THROW(render_datemath(text, 0), ConfigurationError) << text;
}

TEST(ParseUtcTimestamp, TakesIsoTimestampsInUtcOnly) {
  struct Row {
    const char* text;
    std::optional<int64_t> epoch;
  };
  // Fractions of a second are dropped. A date alone, a missing or non-zero offset, a space instead
  // of T, a day the calendar lacks and a bare epoch all give nullopt.
  const Row rows[] = {
      {"2024-02-01T00:00:00Z", 1706745600},
      {"2024-02-01T00:00:00.750Z", 1706745600},
      {"2024-02-01T00:00:00+00:00", 1706745600},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"2024-02-01", std::nullopt},                // no time: which moment of the day?
      {"2024-02-01T00:00:00", std::nullopt},       // no zone
      {"2024-02-01T00:00:00+01:00", std::nullopt}, // not UTC
      {"2024-02-01 00:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},      // not a day of the calendar
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"1706745600", std::nullopt},
      {"next week", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(parse_utc_timestamp(row.text), row.epoch) << row.text;
}

TEST(ParseDatemath, MalformedOrUnrenderedDateMathFails) {
  FakeClient client = rendering_cluster();
  try {
    parse_datemath(client, "<logs-now>");
    FAIL();
  } catch (const ConfigurationError& err) {
    EXPECT_STREQ(err.what(), "Value \"<logs-now>\" does not contain a valid datemath pattern.");
  }
  FakeClient answers;  // finds an index, so nothing is rendered
  // An answer that finds an index leaves no rendered name to read, so the message quotes an empty
  // name.
  answers.on("indices.get", Value(Object{}));
  try {
    get_datemath(answers, "{now/d}");
    FAIL();
  } catch (const ConfigurationError& err) {
    EXPECT_STREQ(err.what(), "The rendered index \"\" does not contain a valid date pattern or has "
                             "invalid index name characters.");
  }
}

// Failures other than not found propagate unchanged.
TEST(ParseDatemath, OtherClusterFailuresPassThrough) {
  FakeClient client;
  client.on("indices.get", [](const Object&) -> Value {
    throw ClusterRequestError("bad", 400, "illegal_argument_exception", Value());
  });
  EXPECT_THROW(get_datemath(client, "{now/d}"), ClusterRequestError);
}

}  // namespace
}  // namespace sorvak
