/*
 * Tests parse_yaml and get_yaml, which read YAML text or a file into a Value and raise every
 * failure as a ConfigurationError naming the source and, for text, the line and column. Plain
 * scalars are typed by YAML 1.1 rules after ${...} references are expanded, and quoted and block
 * scalars stay text. A YamlReading given as a third argument can turn expansion off and raise the
 * value cap. Further tests cover refused unset variables, canonical integer keys, merge and
 * duplicate keys, malformed forms, limits on nesting and total values, and which files get_yaml
 * will open.
 */
#include "sorvak/core/yaml.hpp"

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

#include <sys/stat.h>

namespace sorvak {
namespace {

// Places the scalar under key v. An empty written text leaves v with no value, hence the null
// expected for the empty row.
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
  // Kinds are compared as well as values, so "1e3" must be a floating 1000.0 and "42" an integer.
  // A leading 0 means octal: "017" is 15, while "09" holds a non-octal digit and stays text.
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
  // A default follows the first colon, so "a:b" is the whole default. An empty default gives null
  // unquoted but an empty text when quoted. The unquoted reference to 5 is typed as an integer and
  // the one to on as true. $$ yields a literal $, and a malformed or unclosed reference stays as
  // written.
  const Row rows[] = {
      {"${SORVAK_YAML_TEST_NUMBER}", "5"},
      {"\"${SORVAK_YAML_TEST_NUMBER}\"", "\"5\""},
      {"${SORVAK_YAML_TEST_WORD}", "true"},
      {"${SORVAK_YAML_TEST_UNSET:30}", "30"},
      {"${SORVAK_YAML_TEST_UNSET:a:b}", "\"a:b\""},
      {"${SORVAK_YAML_TEST_UNSET:}", "null"},
      {"\"${SORVAK_YAML_TEST_UNSET:}\"", "\"\""},
      {"logs-${SORVAK_YAML_TEST_NUMBER}-x", "\"logs-5-x\""},
      {"$${SORVAK_YAML_TEST_NUMBER}", "\"${SORVAK_YAML_TEST_NUMBER}\""},
      {"${not a name}", "\"${not a name}\""},
      {"${SORVAK_YAML_TEST_NUMBER", "\"${SORVAK_YAML_TEST_NUMBER\""},
  };
  for (const auto& row : rows)
    EXPECT_EQ(scalar_of(row.written), json::parse(row.expected_json)) << row.written;
}

// A simulator scenario is data captured from a cluster: a setting that holds `${...}` is a
// text there, never a variable, and a large cluster's capture holds more values than any
// action file may.
TEST(Yaml, LiteralReadingForDataKeepsDollarsAndLiftsTheValueCap) {
  ::unsetenv("SORVAK_YAML_TEST_UNSET");
  // With expansion off, both ${...} and $${...} stay exactly as written. The cap is raised to
  // 3,000,000 so that the 1,500,001-element list below fits.
  YamlReading literal;
  literal.expand_environment = false;
  literal.max_values = 3'000'000;
  EXPECT_EQ(parse_yaml("a: ${SORVAK_YAML_TEST_UNSET}\nb: $${x}\nc: 5\n", "scenario", literal),
            json::parse(R"({"a": "${SORVAK_YAML_TEST_UNSET}", "b": "$${x}", "c": 5})"));
  std::string many = "[";
  for (int i = 0; i < 1'500'000; ++i) many += "1,";
  many += "1]";
  EXPECT_EQ(parse_yaml(many, "scenario", literal).as_array().size(), 1'500'001u);
  // The same list read with the default settings is over the 1000000-value cap and is refused.
  EXPECT_THROW(parse_yaml(many, "action file"), ConfigurationError);
}

TEST(Yaml, UnsetVariableWithoutDefaultIsRefusedByName) {
  ::unsetenv("SORVAK_YAML_TEST_UNSET");
  // Read as empty, this once sent the configured credentials to the default host.
  for (const char* text : {"hosts: ${SORVAK_YAML_TEST_UNSET}\n",
                           "hosts: \"https://${SORVAK_YAML_TEST_UNSET}:9200\"\n",
                           "${SORVAK_YAML_TEST_UNSET}: 1\n"}) {
    try {
      parse_yaml(text, "config.yml");
      ADD_FAILURE() << "accepted: " << text;
    } catch (const ConfigurationError& e) {
      EXPECT_NE(std::string(e.what()).find("config.yml, line 1"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("SORVAK_YAML_TEST_UNSET is not set"), std::string::npos)
          << e.what();
    }
  }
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
      {"---\na: 1\n---\nb: 2\n", "action.yml, line 3, column 1: it holds more than one document"},
      {",Y", "action.yml, line 1, column 1"},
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

// Every form a standard YAML parser refuses is refused, with the place it was found. The
// first row is the file that once ran a delete with no filters at all: the open quote took
// the rest of the file as the description.
TEST(Yaml, MalformedFormsTheReaderMustNotSwallow) {
  struct Row {
    const char* name;
    std::string text;
    const char* fragment;  // nullptr: accepted
  };
  const Row rows[] = {
      {"unclosed double quote at the end",
       "actions:\n  1:\n    action: delete_indices\n    filters:\n    - filtertype: pattern\n"
       "    description: \"unterminated\n",
       "action.yml, line 7, column 1: found unexpected end of stream (while scanning a quoted "
       "scalar that starts at line 6, column 18)"},
      {"unclosed double quote before more keys",
       "a:\n  description: \"unterminated\n  filters: []\n", "action.yml, line 4, column 1"},
      {"unclosed single quote", "a: 'unterminated\nb: 1\n", "line 3, column 1"},
      {"unclosed flow mapping", "a: {b: 1\n", "did not find expected ',' or '}'"},
      {"unclosed flow sequence", "a: [1, 2\n", "did not find expected ',' or ']'"},
      {"tab as indentation", "a:\n\tb: 1\n", "action.yml, line 2, column 1"},
      {"tab inside indentation", "a:\n  b: 1\n\t c: 2\n", "action.yml, line 3"},
      {"NUL byte", std::string("a: b\0c\n", 7),
       "action.yml, line 1, column 5: control characters are not allowed (#x00)"},
      {"invalid UTF-8", "a: caf\xe9\n", "action.yml, line 1, column 7"},
      // A block scalar cut off by the end of the file is well-formed YAML: empty text.
      {"block scalar at the end", "a: |", nullptr},
      {"folded scalar at the end", "a: >\n", nullptr},
  };
  for (const auto& row : rows) {
    try {
      Value doc = parse_yaml(row.text, "action.yml");
      // An accepted row must give a as empty text, as block and folded scalars with no content do.
      if (row.fragment) ADD_FAILURE() << row.name << " accepted: " << json::serialize(doc);
      else EXPECT_EQ(doc.at("a"), Value("")) << row.name;
    } catch (const ConfigurationError& e) {
      if (!row.fragment) ADD_FAILURE() << row.name << " refused: " << e.what();
      else EXPECT_NE(std::string(e.what()).find(row.fragment), std::string::npos)
          << row.name << ": " << e.what();
    }
  }
}

TEST(Yaml, DuplicateKeysAreRefusedNamingBothPlaces) {
  struct Row {
    const char* text;
    const char* fragment;
  };
  // Lines and columns count from 1: in {a: 1, a: 2} the first a is at column 2 and the second at
  // column 8. 1, 0x01 and '1' all become the key "1", so they clash.
  const Row rows[] = {
      // The second `filters` once replaced the first and dropped its age filter.
      {"actions:\n  1:\n    action: delete_indices\n    filters:\n    - filtertype: age\n"
       "    filters:\n    - filtertype: pattern\n",
       "action.yml, line 6, column 5: duplicate key 'filters' (first written at line 4, column 5)"},
      {"actions:\n  1:\n    action: a\n  1:\n    action: b\n",
       "line 4, column 3: duplicate key '1' (first written at line 2, column 3)"},
      // The same ID however it is spelled.
      {"actions:\n  1: {}\n  0x01: {}\n", "duplicate key '1'"},
      {"actions:\n  1: {}\n  '1': {}\n", "duplicate key '1'"},
      {"{a: 1, a: 2}\n", "line 1, column 8: duplicate key 'a' (first written at line 1, column 2)"},
  };
  for (const auto& row : rows) {
    try {
      parse_yaml(row.text, "action.yml");
      ADD_FAILURE() << "accepted: " << row.text;
    } catch (const ConfigurationError& e) {
      EXPECT_NE(std::string(e.what()).find(row.fragment), std::string::npos) << e.what();
    }
  }
  // Keys brought in by a merge are not duplicates: the mapping's own key wins.
  EXPECT_NO_THROW(parse_yaml("base: &b {a: 1}\nm:\n  <<: *b\n  a: 2\n", "t"));
}

TEST(Yaml, HostileInputFailsCleanly) {
  // Deep nesting, within and beyond the parser's own guard.
  for (int depth : {300, 5000}) {
    // Both depths are past the guard and must be refused.
    std::string nested = std::string(depth, '[') + std::string(depth, ']');
    EXPECT_THROW(parse_yaml(nested, "t"), ConfigurationError) << depth;
  }
  // Depth is checked as the text is read: an unclosed run of brackets fails at the first
  // level too deep, not after the whole text has been taken in.
  try {
    // The guard allows 256 levels, so reading stops at the 257th bracket, column 257, without
    // needing any closing brackets.
    parse_yaml(std::string(4'000'000, '['), "t");
    ADD_FAILURE() << "deep nesting accepted";
  } catch (const ConfigurationError& e) {
    EXPECT_NE(std::string(e.what()).find("t, line 1, column 257: nesting deeper than 256 levels"),
              std::string::npos)
        << e.what();
  }
  // At 100 levels the nesting stays within the guard.
  EXPECT_NO_THROW(parse_yaml(std::string(100, '[') + std::string(100, ']'), "t"));
  // Aliases that would expand to billions of values.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char previous = 'a';
  // Each of b to j holds ten aliases of the previous name. a holds 10 values and j would expand to
  // 10^10, far over the 1000000 cap.
  for (char name = 'b'; name <= 'j'; ++name) {
    bomb += fmt::format("{0}: &{0} [*{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}, *{1}]\n",
                        name, previous);
    previous = name;
  }
  try {
    parse_yaml(bomb, "t");
    ADD_FAILURE() << "alias expansion accepted";
  } catch (const ConfigurationError& e) {
    EXPECT_NE(std::string(e.what()).find("more than 1000000 values (after expanding aliases)"),
              std::string::npos);
  }
  // Without aliases the message does not speak of them.
  std::string many = "[";
  // The loop writes 1,000,001 items and one more follows, 1,000,002 in the sequence, which is over
  // the cap.
  for (int i = 0; i < 1'000'001; ++i) many += "1,";
  many += "1]";
  try {
    parse_yaml(many, "t");
    ADD_FAILURE() << "a million values accepted";
  } catch (const ConfigurationError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("more than 1000000 values"), std::string::npos) << message;
    // No alias was used, so the message must not mention aliases.
    EXPECT_EQ(message.find("alias"), std::string::npos) << message;
  }
  // Binary bytes either parse into something or fail as a configuration error.
  const std::string binary("\x00\xff\xfe: \x01\x02\n\t\x80[{", 13);
  try {
    // Nothing is checked about the result; the test fails only if an exception other than
    // ConfigurationError escapes.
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

// Devices grew without bound or hung, and a directory failed deep inside the stream library.
TEST(Yaml, ReadsOnlyRegularFilesOfBoundedSize) {
  auto dir = std::filesystem::temp_directory_path() / "sorvak_yaml_test_bounded";
  std::filesystem::create_directories(dir);
  const auto fifo = dir / "fifo.yml";
  // A FIFO left behind at this path would make mkfifo fail, so the path is cleared first.
  std::filesystem::remove(fifo);
  // The FIFO has no writer, so opening it for reading would block. It must be refused by its type
  // before any read.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto big = dir / "big.yml";
  {
    std::ofstream out(big, std::ios::binary);
    out << "a: 1\n";
  }
  // resize_file extends the file with zero bytes to 64 MiB plus one, one byte past the limit.
  std::filesystem::resize_file(big, (uint64_t{64} << 20) + 1);
  struct Row {
    std::string path;
    const char* fragment;
  };
  // Character devices, a directory and a FIFO are all refused as not regular files, and the large
  // file is refused by size.
  const Row rows[] = {
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
      {dir.string(), "not a regular file"},
      {fifo.string(), "not a regular file"},
      {big.string(), "larger than 64 MiB"},
  };
  for (const auto& row : rows) {
    try {
      get_yaml(row.path);
      ADD_FAILURE() << "read: " << row.path;
    } catch (const ConfigurationError& e) {
      // The whole message is fixed: the path as given, followed by the reason.
      EXPECT_EQ(std::string(e.what()), fmt::format("Unable to read file {}: {}", row.path, row.fragment));
    }
  }
  // remove_all clears the directory together with the FIFO and the large file inside it.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace sorvak
