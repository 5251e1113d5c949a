/*
 * Tests parse_yaml and get_yaml, which turn YAML text or a file into a Value and report every
 * failure as a ConfigurationError that names the source. Plain scalars are typed by YAML 1.1 rules
 * after environment references are expanded, while quoted and block scalars stay text. Other tests
 * cover integer keys and integer_key, merge keys, empty input, messages that give a line and
 * column, limits on nesting and alias expansion, and reading from disk. Most scalar cases go
 * through scalar_of, which places one written scalar under key v.
 */
#include "sorvak/connection/yaml.hpp"

#include "sorvak/core/errors.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace sorvak {
namespace {

// An empty written text leaves "v: " with no value, which is why the empty row expects null.
Value scalar_of(const std::string& written) {
  Value doc = parse_yaml("v: " + written + "\n", "test.yml");
  return doc.as_object().at("v");
}

TEST(Yaml, TypesPlainScalarsTheYaml11Way) {
  struct Row {
    const char* written;
    const char* expected_json;
  };
  const Row rows[] = {
      {"yes", "true"},       {"Yes", "true"},      {"YES", "true"},      {"y", "true"},
      {"Y", "true"},         {"on", "true"},       {"ON", "true"},       {"True", "true"},
      {"no", "false"},       {"N", "false"},       {"off", "false"},     {"Off", "false"},
      {"FALSE", "false"},    {"~", "null"},        {"null", "null"},     {"NULL", "null"},
      {"", "null"},          {"42", "42"},         {"-17", "-17"},       {"+5", "5"},
      {"1_000", "1000"},     {"0x1A", "26"},       {"0x_ff", "255"},     {"017", "15"},
      {"0o17", "15"},        {"0b101", "5"},       {"0", "0"},           {"1.5", "1.5"},
      {".5", "0.5"},         {"-2.5e-1", "-0.25"}, {"1e3", "1000.0"},    {"1.", "1.0"},
      {"09", "\"09\""},      {"yEs", "\"yEs\""},   {"1.2.3", "\"1.2.3\""},
      {"0x", "\"0x\""},      {"logs-", "\"logs-\""},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
  };
  // Kinds are compared as well as values, so "1e3" must come back as a floating 1000.0 and "42" as
  // an integer. A leading 0 means octal: "017" is 15, while "09" holds a non-octal digit and stays
  // text.
  for (const auto& row : rows) {
    Value expected = json::parse(row.expected_json);
    Value got = scalar_of(row.written);
    EXPECT_EQ(got, expected) << row.written << " gave " << json::serialize(got);
    EXPECT_EQ(got.kind(), expected.kind()) << row.written;
  }
}

TEST(Yaml, SpecialFloatsAndHugeIntegers) {
  EXPECT_EQ(scalar_of(".inf").as_double(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(scalar_of("-.Inf").as_double(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(scalar_of(".NaN").as_double()));
  // Beyond the 64-bit range an integer becomes a number with a fraction, never a wrapped one.
  Value huge = scalar_of("99999999999999999999");
  ASSERT_TRUE(huge.is_double());
  EXPECT_NEAR(huge.as_double(), 1e20, 1e6);
  EXPECT_TRUE(scalar_of("-9223372036854775809").is_double());
  EXPECT_TRUE(scalar_of("0xFFFFFFFFFFFFFFFFFF").is_double());
}

TEST(Yaml, QuotedAndBlockScalarsStayText) {
  struct Row {
    const char* written;
    const char* expected;
  };
  const Row rows[] = {
      {"\"yes\"", "yes"}, {"'123'", "123"}, {"\"null\"", "null"}, {"''", ""},
      {"!!str 42", "42"}, {"\"0x1A\"", "0x1A"},
  };
  // The !!str tag keeps 42 as text, just as quoting does.
  for (const auto& row : rows) EXPECT_EQ(scalar_of(row.written), Value(row.expected)) << row.written;
  // A literal block keeps its final line break, so the value is 123 followed by a newline, still
  // text.
  Value block = parse_yaml("v: |\n  123\n", "t");
  EXPECT_EQ(block.at("v"), Value("123\n"));
}

TEST(Yaml, ExpandsEnvironmentBeforeTyping) {
  ::setenv("SORVAK_YAML_TEST_NUMBER", "5", 1);
  ::setenv("SORVAK_YAML_TEST_WORD", "on", 1);
  ::unsetenv("SORVAK_YAML_TEST_UNSET");
  struct Row {
    const char* written;
    const char* expected_json;
  };
  // Expansion happens before typing: the unquoted reference to 5 becomes an integer and the one to
  // on becomes true, while the quoted reference stays text. A default follows the first colon, so
  // "a:b" is the whole default, and an unset variable with no default gives null. $$ yields a
  // literal $, and a reference that is malformed or unclosed stays as written.
  const Row rows[] = {
      {"${SORVAK_YAML_TEST_NUMBER}", "5"},
      {"\"${SORVAK_YAML_TEST_NUMBER}\"", "\"5\""},
      {"${SORVAK_YAML_TEST_WORD}", "true"},
      {"${SORVAK_YAML_TEST_UNSET:30}", "30"},
      {"${SORVAK_YAML_TEST_UNSET:a:b}", "\"a:b\""},
      {"${SORVAK_YAML_TEST_UNSET}", "null"},
      {"logs-${SORVAK_YAML_TEST_NUMBER}-x", "\"logs-5-x\""},
      {"$${SORVAK_YAML_TEST_NUMBER}", "\"${SORVAK_YAML_TEST_NUMBER}\""},
      {"${not a name}", "\"${not a name}\""},
      {"${SORVAK_YAML_TEST_NUMBER", "\"${SORVAK_YAML_TEST_NUMBER\""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(scalar_of(row.written), json::parse(row.expected_json)) << row.written;
}

TEST(Yaml, IntegerKeysAreStoredCanonicallyAndToldApart) {
  // 0x0A is stored as "10" and 02 as "2", while the quoted '01' stays "01". The expected list also
  // shows that keys keep the order they were written in.
  Value doc = parse_yaml("actions:\n  1: a\n  0x0A: b\n  'x': c\n  02: d\n  '01': e\n", "t");
  const Object& actions = doc.at("actions").as_object();
  std::vector<std::string> keys;
  for (const auto& entry : actions) keys.emplace_back(entry.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "x", "2", "01"}));

  struct Row {
    const char* key;
    std::optional<int64_t> id;
  };
  // integer_key accepts only canonical decimal text. A leading zero, a plus sign, -0, a fraction,
  // or a value past int64 each give nullopt.
  const Row rows[] = {{"1", 1},           {"10", 10},          {"-3", -3},
                      {"0", 0},           {"01", std::nullopt}, {"+1", std::nullopt},
                      {"-0", std::nullopt}, {"x", std::nullopt}, {"", std::nullopt},
                      {"1.5", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& row : rows) EXPECT_EQ(integer_key(row.key), row.id) << row.key;
}

TEST(Yaml, MergeKeysFillWithoutOverriding) {
  Value doc = parse_yaml(
      "base: &base {exclude: true, kind: prefix}\n"
      "other: &other {value: x, kind: regex}\n"
      "filter:\n  <<: [*base, *other]\n  kind: suffix\n",
      "t");
  // filter's own kind wins over both merged mappings, while exclude comes in from base and value
  // from other.
  EXPECT_EQ(doc.at("filter"), json::parse(R"({"kind":"suffix","exclude":true,"value":"x"})"));
}

TEST(Yaml, EmptyInputReadsAsNull) {
  EXPECT_TRUE(parse_yaml("", "t").is_null());
  EXPECT_TRUE(parse_yaml("# only a comment\n\n", "t").is_null());
  // A lone document marker with nothing after it also reads as null.
  EXPECT_TRUE(parse_yaml("---\n", "t").is_null());
}

TEST(Yaml, MalformedInputFailsWithSourceLineAndColumn) {
  struct Row {
    const char* text;
    const char* fragment;
  };
  const Row rows[] = {
      {"actions:\n  1: [a, b\n  2: c\n", "action.yml, line 3"},
      {"a: b\n c: d\n", "action.yml, line 2"},
      {"a: {b: c\n", "action.yml, line"},
      {"a: %Y.%m.%d\n", "action.yml, line 1, column 4"},
      {"---\na: 1\n---\nb: 2\n", "more than one document"},
      {",Y", "more than one document"},
      {"? [a, b]\n: c\n", "a mapping key must be a scalar"},
      {"a: *unknown\n", "action.yml, line 1"},
  };
  // Only ConfigurationError is caught, so an exception of any other type escapes and fails the
  // test.
  for (const auto& row : rows) {
    try {
      parse_yaml(row.text, "action.yml");
      ADD_FAILURE() << "accepted: " << row.text;
    } catch (const ConfigurationError& e) {
      EXPECT_NE(std::string(e.what()).find(row.fragment), std::string::npos) << e.what();
    }
  }
}

TEST(Yaml, HostileInputFailsCleanly) {
  // Deep nesting, within and beyond the parser's own guard.
  for (int depth : {300, 5000}) {
    // Both depths throw while 100 levels pass below, so the limit lies between 100 and 300.
    std::string nested = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_THROW(parse_yaml(nested, "t"), ConfigurationError) << depth;
  }
  EXPECT_NO_THROW(parse_yaml(std::string(100, '[') + std::string(100, ']'), "t"));
  // Aliases that would expand to billions of values.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char previous = 'a';
  // Each of b to j holds ten aliases of the previous name. a holds 10 values and j would expand to
  // 10^10, far over the 1000000 cap that the message names.
  for (char name = 'b'; name <= 'j'; ++name) {
    bomb += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n",
                        name, previous);
    previous = name;
  }
  try {
    parse_yaml(bomb, "t");
    ADD_FAILURE() << "alias expansion accepted";
  } catch (const ConfigurationError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 1000000 values"), std::string::npos);
  }
  // Binary bytes either parse into something or fail as a configuration error.
  const std::string binary("\x00\xff\xfe: \x01\x02\n\t\x80[{", 13);
  // Nothing is checked about the result; the test fails only if an exception other than
  // ConfigurationError escapes.
  try {
    parse_yaml(binary, "t");
  } catch (const ConfigurationError&) {
  }
}

TEST(Yaml, ReadsFilesAndRefusesUnreadableOnes) {
  auto dir = std::filesystem::temp_directory_path();
  auto path = dir / "sorvak_yaml_test_read.yml";
  {
    std::ofstream out(path);
    out << "actions:\n  1:\n    action: delete_indices\n";
  }
  Value doc = get_yaml(path.string());
  EXPECT_EQ(doc.at("actions").at("1").at("action"), Value("delete_indices"));
  {
    // Opening with trunc empties the file, and an empty file reads as null, just like empty text.
    std::ofstream out(path, std::ios::trunc);
  }
  EXPECT_TRUE(get_yaml(path.string()).is_null());
  std::filesystem::remove(path);
  // A missing file is reported as a ConfigurationError, the same as other read failures.
  EXPECT_THROW(get_yaml((dir / "sorvak_no_such_file.yml").string()), ConfigurationError);
}

}  // namespace
}  // namespace sorvak
