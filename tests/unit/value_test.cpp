/*
 * Unit tests for core helpers: the log literal writer, which renders values with None, True and
 * single-quoted text; the exception hierarchy; the Options accessor; the nullable value readers;
 * and log capture. Each test builds values with json::parse and checks the helper's output or the
 * exception kind it throws.
 */
#include "sorvak/core/documents.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/core/value.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

TEST(LogLiteral, WritesValuesAsLogLinesShowThem) {
  struct Row {
    const char* json;
    const char* expected;
  };
  // Text uses single quotes unless it holds a single quote and no double quote, when double quotes
  // are used; with both, single quotes and an escaped \'. Whole floats keep their .0, and newlines
  // are written as \n.
  const Row rows[] = {
      {R"({"count": 2})", "{'count': 2}"},
      {R"(["a", "b"])", "['a', 'b']"},
      {R"([])", "[]"},
      {R"({})", "{}"},
      {R"(null)", "None"},
      {R"([true, false, null])", "[True, False, None]"},
      {R"(1.5)", "1.5"},
      {R"(2.0)", "2.0"},
      {R"(-7)", "-7"},
      {R"({"a": {"b": [1, "x"]}, "c": "d"})", "{'a': {'b': [1, 'x']}, 'c': 'd'}"},
      {R"("it's")", R"("it's")"},
      {R"("a'b\"c")", R"('a\'b"c')"},
      {R"("line\nbreak")", R"('line\nbreak')"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(literal(json::parse(row.json)), row.expected) << row.json;
  // A plain vector of strings is written as a list too.
  EXPECT_EQ(literal(std::vector<std::string>{"logs-1", "logs-2"}), "['logs-1', 'logs-2']");
}

TEST(ErrorKinds, FollowTheHierarchy) {
  EXPECT_THROW(throw SnapshotInProgress("x"), ActionError);
  EXPECT_THROW(throw SnapshotInProgress("x"), SorvakException);
  EXPECT_THROW(throw NoIndices("x"), SorvakException);
  EXPECT_THROW(throw ClusterNotFoundError("x", 404, "index_not_found_exception", {}),
               ClusterApiError);
  EXPECT_THROW(throw ClusterRequestError("x", 400, "y", {}), ClusterApiError);
  // The plain kinds and the client's kinds are not the program's own.
  const auto is_own = [](const Error& e) { return dynamic_cast<const SorvakException*>(&e); };
  EXPECT_FALSE(is_own(InvalidValueError("x")));
  EXPECT_FALSE(is_own(MissingKeyError("x")));
  EXPECT_FALSE(is_own(FailedValidation("x")));
  EXPECT_FALSE(is_own(ClusterTransportError("x", {"413"})));
  // A transport error built with "413" in its details reports too_large().
  EXPECT_TRUE(ClusterTransportError("x", {"413"}).too_large());
  EXPECT_STREQ(SnapshotInProgress("x").kind(), "SnapshotInProgress");

  try {
    try {
      throw ClusterRequestError("bad", 400, "illegal_argument_exception", {});
    } catch (...) {
      // FailedExecution keeps the caught exception as its cause, so the original kind can be
      // rethrown and tested.
      throw FailedExecution("wrapped", std::current_exception());
    }
  } catch (const FailedExecution& e) {
    EXPECT_EQ(std::string(e.what()), "wrapped");
    EXPECT_THROW(std::rethrow_exception(e.cause()), ClusterRequestError);
  }
}

TEST(OptionsAccessor, ReadsTypedValuesAndTreatsNullAsAbsent) {
  Options opts(json::parse(R"({"count": 3, "flag": true, "name": "x", "gone": null,
                               "many": ["a", "b"], "ratio": 1.5})").as_object());
  // A null value counts as absent: get_int returns the fallback, has is false, and required_int
  // throws MissingArgument.
  EXPECT_EQ(opts.get_int("count", 0), 3);
  EXPECT_EQ(opts.get_int("gone", 7), 7);
  EXPECT_TRUE(opts.get_bool("flag", false));
  EXPECT_EQ(opts.get_string("name", ""), "x");
  EXPECT_DOUBLE_EQ(opts.get_double("ratio", 0), 1.5);
  // An integer can be read as a double, and a single string as a one-element list.
  EXPECT_DOUBLE_EQ(opts.get_double("count", 0), 3.0);
  EXPECT_EQ(opts.get_strings("many"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(opts.get_strings("name"), (std::vector<std::string>{"x"}));
  EXPECT_FALSE(opts.has("gone"));
  EXPECT_THROW(opts.required_int("gone", "Missing value for \"gone\""), MissingArgument);
  // Text where a number is asked for throws InvalidTypeError instead of returning the fallback.
  EXPECT_THROW(opts.get_int("name", 0), InvalidTypeError);
}

TEST(OptionsAccessor, WholeNumberOutsideTheIntegerRangeIsRefusedNotCast) {
  Options opts(json::parse(R"({"whole": 4.0, "huge": 1e30, "edge": 9223372036854775808.0,
                               "low": -1e19, "half": 2.5})").as_object());
  // A double is taken as an int only when whole and within range; 9223372036854775808.0 is 2^63,
  // one past the largest signed 64-bit value, so it is refused like 1e30, -1e19 and 2.5.
  EXPECT_EQ(opts.get_int("whole", 0), 4);
  for (const char* key : {"huge", "edge", "low", "half"})
    EXPECT_THROW(opts.get_int(key, 0), InvalidTypeError) << key;
}

TEST(ValueReaders, TakeWhatALookupGivesAndRefuseOtherKinds) {
  const Value doc = json::parse(R"({"text": "a", "int": -3, "big": 18446744073709551615,
                                    "real": 2.5, "null": null, "list": [1]})");
  struct Row {
    const char* key;
    std::string text;
    std::optional<int64_t> whole;
    std::optional<double> number;
  };
  // text_or writes non-text kinds in their JSON form, so 2.5 becomes 2.5E0, and uses the fallback
  // for null and a missing key; whole_number gives nothing for a value above the int64 range,
  // while any_number still converts it to double.
  const Row rows[] = {
      {"text", "a", std::nullopt, std::nullopt},
      {"int", "-3", -3, -3.0},
      {"big", "18446744073709551615", std::nullopt, 18446744073709551615.0},
      {"real", "2.5E0", std::nullopt, 2.5},  // other kinds in their JSON form
      {"null", "fallback", std::nullopt, std::nullopt},
      {"list", "[1]", std::nullopt, std::nullopt},
      {"missing", "fallback", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    const Value* value = find_path(doc, {row.key});
    EXPECT_EQ(text_or(value, "fallback"), row.text) << row.key;
    EXPECT_EQ(whole_number(value), row.whole) << row.key;
    EXPECT_EQ(any_number(value), row.number) << row.key;
  }
}

TEST(Logging, CaptureSeesNamedLoggersAndLevels) {
  LogCapture capture;
  get_logger("sorvak.test")->debug("detail {}", 1);
  get_logger("sorvak.test")->warn("odd {}", literal(json::parse(R"({"a": 1})")));
  EXPECT_TRUE(capture.has(spdlog::level::debug, "detail 1"));
  EXPECT_TRUE(capture.has(spdlog::level::warn, "odd {'a': 1}"));
  // Records keep the logger's name, and front() is the first record captured.
  EXPECT_EQ(capture.records().front().logger, "sorvak.test");
}

}  // namespace
}  // namespace sorvak
