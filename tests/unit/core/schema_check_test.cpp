/*
 * Tests the schema builders, whose validate returns the converted value or throws Invalid, and
 * SchemaCheck, which runs a schema over data and turns a refusal into a FailedValidation message.
 * check reduces validate to a value or nullopt. failure_of runs SchemaCheck with the fixed label
 * options and a fixed location, so whole messages can be compared. The tests cover how each kind
 * converts, inclusive ranges, defaults that are validated in turn, unknown keys, message wording
 * with key paths, near-miss suggestions, which any_of alternative gets reported, and custom
 * checks.
 */
#include "sorvak/core/schema_check.hpp"

#include "sorvak/core/errors.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <optional>
#include <string>

namespace sorvak {
namespace {

using namespace schema;

// The value the schema gives for `input`, or nullopt when it refuses it.
std::optional<Value> check(const Schema& accepted, const char* input_json) {
  // Only Invalid counts as a refusal; any other exception propagates to the test.
  try {
    return accepted.validate(json::parse(input_json));
  } catch (const Invalid&) {
    return std::nullopt;
  }
}

// Returns the full message of the FailedValidation thrown by result(), or an empty string when the
// data is accepted.
std::string failure_of(const Schema& accepted, const Value& data) {
  try {
    SchemaCheck(data, accepted, "options", "Action ID \"1\", action \"replicas\"").result();
  } catch (const FailedValidation& e) {
    return e.what();
  }
  return "";
}

TEST(SchemaKinds, ConvertOrRefuseEachKindOfValue) {
  struct Row {
    const char* kind;
    Schema accepted;
    const char* input;
    const char* expected;  // nullptr: refused
  };
  // integer() takes whole-valued floats and booleans but refuses any fraction rather than rounding
  // it, and it refuses hex text and values past int64. number() refuses inf, nan and hex text.
  // truthy() maps empty containers, 0 and null to false, but refuses a word it does not know.
  const Row rows[] = {
      {"boolean", boolean(), "true", "true"},
      {"boolean", boolean(), R"("True")", "true"},
      {"boolean", boolean(), R"(" yes ")", "true"},
      {"boolean", boolean(), R"("OFF")", "false"},
      {"boolean", boolean(), R"("false")", "false"},
      {"boolean", boolean(), R"("maybe")", nullptr},
      {"boolean", boolean(), "1", nullptr},
      {"boolean", boolean(), "null", nullptr},
      {"whole", integer(), "3", "3"},
      {"whole", integer(), R"("3")", "3"},
      {"whole", integer(), R"(" -4 ")", "-4"},
      {"whole", integer(), R"("+7")", "7"},
      {"whole", integer(), R"("+-7")", nullptr},
      {"whole", integer(), "30.0", "30"},
      {"whole", integer(), "-2.0", "-2"},
      {"whole", integer(), "2.9", nullptr},
      {"whole", integer(), "30.5", nullptr},
      {"whole", integer(), "-2.9", nullptr},
      {"whole", integer(), "true", "1"},
      {"whole", integer(), "false", "0"},
      {"whole", integer(), R"("3.5")", nullptr},
      {"whole", integer(), R"("0x10")", nullptr},
      {"whole", integer(), R"("")", nullptr},
      {"whole", integer(), R"("99999999999999999999")", nullptr},
      {"whole", integer(), "1e30", nullptr},
      {"whole", integer(), "18446744073709551615", nullptr},
      {"whole", integer(), "[1]", nullptr},
      {"whole", integer(), "null", nullptr},
      {"number", number(), "3", "3.0"},
      {"number", number(), R"("1.5")", "1.5"},
      {"number", number(), R"(" 2e3 ")", "2000.0"},
      {"number", number(), R"("inf")", nullptr},
      {"number", number(), R"("nan")", nullptr},
      {"number", number(), R"("0x10")", nullptr},
      {"number", number(), "true", nullptr},
      {"fraction", fraction(), "1.5", "1.5"},
      {"fraction", fraction(), "1", nullptr},
      {"text", text(), R"("x")", R"("x")"},
      {"text", text(), "5", nullptr},
      {"text", text(), "true", nullptr},
      {"text", text(), "null", nullptr},
      {"text or null", text().or_null(), "null", "null"},
      {"choices", text({"older", "younger"}), R"("older")", R"("older")"},
      {"choices", text({"older", "younger"}), R"("Older")", nullptr},
      {"truthy", truthy(), R"("no")", "false"},
      {"truthy", truthy(), "5", "true"},
      {"truthy", truthy(), "0", "false"},
      {"truthy", truthy(), "null", "false"},
      {"truthy", truthy(), "[]", "false"},
      {"truthy", truthy(), R"({"a":1})", "true"},
      {"truthy", truthy(), R"("perhaps")", nullptr},
      {"exactly", exactly(-1), "-1", "-1"},
      {"exactly", exactly(-1), "1", nullptr},
      {"mapping", mapping(), "[]", nullptr},
      {"sequence", sequence(), "{}", nullptr},
      {"sequence of", sequence_of(integer()), R"(["1", 2.0])", "[1, 2]"},
      {"sequence of", sequence_of(integer()), R"(["1", 2.5])", nullptr},
      {"sequence of", sequence_of(integer()), R"([1, "x"])", nullptr},
  };
  // Both value and kind are compared, so number() must turn 3 into 3.0 and integer() must turn
  // 30.0 into 30.
  for (const auto& row : rows) {
    auto got = check(row.accepted, row.input);
    if (!row.expected) {
      // gtest builds the streamed message only when the expectation fails, which is when got holds
      // a value, so *got is never read from an empty optional.
      EXPECT_FALSE(got) << row.kind << " accepted " << row.input << " as "
                        << json::serialize(*got);
      continue;
    }
    ASSERT_TRUE(got) << row.kind << " refused " << row.input;
    Value expected = json::parse(row.expected);
    EXPECT_EQ(*got, expected) << row.kind << " " << row.input;
    EXPECT_EQ(got->kind(), expected.kind()) << row.kind << " " << row.input;
  }
}

TEST(SchemaKinds, RangesAreInclusive) {
  struct Row {
    Schema accepted;
    const char* input;
    bool accepted_it;
  };
  const Row rows[] = {
      {integer().range(0, 10), "0", true},      {integer().range(0, 10), "10", true},
      {integer().range(0, 10), "11", false},    {integer().range(0, 10), "-1", false},
      {integer().range(0, 10), R"("10")", true}, {integer().at_least(1), "0", false},
      {integer().at_least(1), "1000000", true}, {number().range(0, 3600), "3600.0", true},
      {number().range(0, 3600), "3600.5", false}, {number().range(0, 3600), R"("-0.1")", false},
  };
  // Both ends are accepted, for example 0 and 10 for range(0, 10). The text "10" is converted
  // before the range is checked.
  for (const auto& row : rows)
    EXPECT_EQ(check(row.accepted, row.input).has_value(), row.accepted_it) << row.input;
}

TEST(SchemaMapping, FillsDefaultsAndChecksThemToo) {
  Schema options = mapping({
      required("count", integer()),
      optional("delay", number(), 0),
      optional("node_filters",
               mapping({optional("permit_masters", boolean(), false),
                        optional("exclude_nodes", sequence().or_null(), Array{})}),
               Object{}),
      optional("name", text()),
  });
  // Only count is given. delay's integer default 0 is validated into the double 0.0, node_filters'
  // empty default is filled with its own defaults, and name, optional with no default, is left
  // out.
  Value got = options.validate(json::parse(R"({"count": "2"})"));
  EXPECT_EQ(got, json::parse(R"({"count": 2, "delay": 0.0,
                                 "node_filters": {"permit_masters": false, "exclude_nodes": []}})"));
  EXPECT_TRUE(got.at("delay").is_double());
}

TEST(SchemaMapping, RefusesUnknownKeysAtAnyDepthUnlessAllowed) {
  // Unknown keys are refused both at the top and inside source, and an empty object is refused for
  // lacking the required source.
  Schema body = mapping({required("source", mapping({required("index", text())}))});
  EXPECT_FALSE(check(body, R"({"source": {"index": "a"}, "extra": 1})"));
  EXPECT_FALSE(check(body, R"({"source": {"index": "a", "extra": 1}})"));
  EXPECT_FALSE(check(body, R"({})"));
  EXPECT_TRUE(check(body, R"({"source": {"index": "a"}})"));

  // allow_extra lets options through unchanged, nested content included.
  Schema open = mapping({required("action", text())}).allow_extra();
  auto got = check(open, R"({"action": "close", "options": {"x": 1}})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at("options"), json::parse(R"({"x": 1})"));
}

TEST(SchemaCheck, FailureNamesWhatWhereKeyExpectedAndFound) {
  struct Row {
    Schema accepted;
    const char* data;
    const char* message;
  };
  // Nested failures name their key path with dots for mappings and [n] for sequence positions. For
  // example, request_body.dest[1] is the second element of dest.
  Schema body = mapping({required("request_body",
                                  mapping({required("source", mapping({required("index", text())})),
                                           optional("dest", sequence_of(text()))}))});
  // Each message begins with the label and location given to SchemaCheck. Number ranges print as
  // 0.0 to 3600.0, text that was found prints in single quotes, and any_of joins its alternatives'
  // descriptions with or.
  const Row rows[] = {
      {mapping({required("count", integer().range(0, 10))}), R"({"count": 11})",
       R"(Schema error in options at Action ID "1", action "replicas": key "count": expected a whole number from 0 to 10, found 11)"},
      {mapping({required("count", integer())}), R"({})",
       R"(Schema error in options at Action ID "1", action "replicas": required key "count" is missing)"},
      {mapping({optional("delay", number().range(0, 3600))}), R"({"delay": "x"})",
       R"(Schema error in options at Action ID "1", action "replicas": key "delay": expected a number from 0.0 to 3600.0, found 'x')"},
      {body, R"({"request_body": {"source": {"index": "a", "size": 1}}})",
       R"(Schema error in options at Action ID "1", action "replicas": key "request_body.source.size": this key is not allowed here)"},
      {body, R"({"request_body": {"source": {}}})",
       R"(Schema error in options at Action ID "1", action "replicas": key "request_body.source": required key "index" is missing)"},
      {body, R"({"request_body": {"source": {"index": "a"}, "dest": ["x", 3]}})",
       R"(Schema error in options at Action ID "1", action "replicas": key "request_body.dest[1]": expected a text, found 3)"},
      {mapping({optional("w", any_of({integer(), text({"all"})}).or_null())}), R"({"w": "some"})",
       R"(Schema error in options at Action ID "1", action "replicas": key "w": expected a whole number or one of 'all' or null, found 'some')"},
  };
  for (const auto& row : rows) EXPECT_EQ(failure_of(row.accepted, json::parse(row.data)), row.message);
}

// A misspelt key or value gets the nearest known one after the refusal's own words; a word
// that is nothing like any known one gets no guess.
TEST(SchemaCheck, MisspeltKeysAndValuesGetADidYouMean) {
  Schema age = mapping({required("unit_count", integer()), optional("direction", text({"older", "younger"}))});
  struct Row {
    const char* data;
    const char* tail;
  };
  // A dropped letter (unit_cout) and a swapped pair (uint_count) both get a suggestion, while
  // colour and sideways get none.
  const Row rows[] = {
      {R"({"unit_count": 1, "unit_cout": 2})", R"(this key is not allowed here; did you mean "unit_count"?)"},
      {R"({"unit_count": 1, "uint_count": 2})", R"(this key is not allowed here; did you mean "unit_count"?)"},
      {R"({"unit_count": 1, "colour": 2})", R"(this key is not allowed here)"},
      {R"({"unit_count": 1, "direction": "oldr"})", R"(found 'oldr'; did you mean 'older'?)"},
      {R"({"unit_count": 1, "direction": "sideways"})", R"(found 'sideways')"},
  };
  for (const auto& row : rows) {
    const std::string message = failure_of(age, json::parse(row.data));
    // Only the tail of each message is compared. std::min keeps substr's start at 0 when a message
    // is shorter than the expected tail, where size minus strlen would wrap around.
    EXPECT_EQ(message.substr(message.size() - std::min(message.size(), std::strlen(row.tail))), row.tail)
        << message;
  }
}

TEST(SchemaAnyOf, ReportsTheAlternativeThatGotFurthest) {
  Schema rule = mapping({optional("allocation_type", text({"require", "include"}), "require"),
                         required("key", text())});
  // exactly(Object{}) accepts only an empty mapping. Anything else goes to the rule, which fills
  // allocation_type with require when it is missing.
  Schema post_allocation = any_of({exactly(Object{}), rule});
  EXPECT_EQ(*check(post_allocation, "{}"), Object{});
  EXPECT_EQ(*check(post_allocation, R"({"key": "zone"})"),
            json::parse(R"({"key": "zone", "allocation_type": "require"})"));
  try {
    // Both alternatives refuse this input. The reason reported is the rule's missing key, not the
    // empty-mapping mismatch.
    post_allocation.validate(json::parse(R"({"allocation_type": "include"})"));
    ADD_FAILURE() << "accepted a rule without key";
  } catch (const Invalid& e) {
    EXPECT_STREQ(e.what(), "required key \"key\" is missing");
  }
  try {
    post_allocation.validate(json::parse(R"({"key": "zone", "allocation_type": "x"})"));
    ADD_FAILURE();
  } catch (const Invalid& e) {
    // rfind from position 0 works as a starts-with check: the reason must begin with the rule's
    // key path.
    EXPECT_EQ(std::string(e.what()).rfind("key \"allocation_type\": expected one of", 0), 0u)
        << e.what();
  }
}

TEST(SchemaCustom, RefusalsBecomeFailuresAndOtherErrorsPassThrough) {
  // Refuses odd or non-integer values and otherwise returns half, so an accepted 4 comes back as
  // 2.
  Schema even = custom("an even number", [](const Value& v) -> Value {
    if (!v.is_int64() || v.get_int64() % 2 != 0) throw Invalid("must be even");
    return v.get_int64() / 2;
  });
  EXPECT_EQ(*check(mapping({required("n", even)}), R"({"n": 4})"), json::parse(R"({"n": 2})"));
  EXPECT_EQ(failure_of(mapping({required("n", even)}), json::parse(R"({"n": 3})")),
            R"(Schema error in options at Action ID "1", action "replicas": key "n": must be even)");
  Schema broken = custom("anything", [](const Value&) -> Value {
    throw ConfigurationError("Missing key \"filtertype\"");
  });
  // A ConfigurationError raised inside a custom check is not turned into a FailedValidation; it
  // reaches the caller as it is.
  EXPECT_THROW(SchemaCheck(Value(1), broken, "filters", "here").result(), ConfigurationError);
}

}  // namespace
}  // namespace sorvak
