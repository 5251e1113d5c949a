/*
 * Checks the three anchoring modes of `Regex` and the groups its matches expose. `found_in` and
 * `search` look anywhere in the subject, `matches_start` and `match` only at its start, and
 * `matches_whole` and `fullmatch` only across all of it. It also checks `substitute` with numbered
 * and named group references, compile errors surfacing as `InvalidValueError`, and copies of a
 * `Regex` matching independently of the original.
 */
#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/regex.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

TEST(Regex, SearchMatchAndFullmatchDifferInAnchoring) {
  Regex pattern(R"(\d{4})");
  EXPECT_TRUE(pattern.found_in("logs-2024"));
  EXPECT_FALSE(pattern.matches_start("logs-2024"));
  EXPECT_TRUE(pattern.matches_start("2024-logs"));
  EXPECT_FALSE(pattern.matches_whole("2024-logs"));
  EXPECT_TRUE(pattern.matches_whole("2024"));
  // The leftmost match wins. "a-2024-2025" yields "2024" at offset 2, not "2025".
  EXPECT_EQ(pattern.search("a-2024-2025")->group(0), "2024");
  EXPECT_EQ(pattern.search("a-2024-2025")->position(), 2u);
  EXPECT_FALSE(pattern.match("a-2024").has_value());
  EXPECT_FALSE(pattern.fullmatch("20245").has_value());
}

TEST(Regex, NamedAndNumberedGroups) {
  // Three capture groups are counted: the named `date`, the optional `(-(x))` and the inner `(x)`.
  // In "logs-2024" the optional part is absent, so group 2 has no value.
  Regex pattern(R"((?P<date>\d{4})(-(x))?)");
  auto found = pattern.search("logs-2024");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->group("date"), "2024");
  EXPECT_EQ(found->group(1), "2024");
  EXPECT_EQ(found->group(2), std::nullopt);  // did not take part
  EXPECT_EQ(found->group(9), std::nullopt);
  EXPECT_EQ(found->group("missing"), std::nullopt);
  EXPECT_EQ(pattern.capture_count(), 3u);
}

TEST(Regex, SubstituteWithGroupReferences) {
  struct Row {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* expected;
  };
  // An empty match such as "x*" on "ab" is replaced at offsets 0, 1 and 2, giving "-a-b-". A group
  // that did not take part is replaced by nothing: the match of "a" gives "[]" and the match of
  // "b" gives "[b]". A doubled backslash writes one backslash.
  const Row rows[] = {
      {"(.+)", "logs-1", R"(restored-\1)", "restored-logs-1"},
      {R"((\w+)-(\d+))", "logs-1", R"(\2_\1)", "1_logs"},
      {R"((?P<n>\d))", "a1b2", R"(<\g<n>>)", "a<1>b<2>"},
      {"a", "banana", "o", "bonono"},
      {"x*", "ab", "-", "-a-b-"},
      {"(a)|(b)", "ab", R"([\2])", "[][b]"},
      {"a", "a", R"(\\)", "\\"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(Regex(row.pattern).substitute(row.subject, row.replacement), row.expected)
        << row.pattern << " " << row.replacement;
  // The third argument caps the number of replacements: with 2, "aaa" becomes "bba".
  EXPECT_EQ(Regex("a").substitute("aaa", "b", 2), "bba");
  // A reference to a group number beyond the pattern's groups throws, and so does a number too
  // large to fit.
  EXPECT_THROW(Regex("(a)").substitute("a", R"(\2)"), InvalidValueError);
  EXPECT_THROW(Regex("(a)").substitute("a", R"(\g<99999999999>)"), InvalidValueError);
}

TEST(Regex, BadPatternFailsWithInvalidValue) {
  EXPECT_THROW(Regex("(unclosed"), InvalidValueError);
  EXPECT_THROW(Regex("a{2,1}"), InvalidValueError);
}

TEST(Regex, CopiesShareTheCompiledPattern) {
  Regex original("^logs-(\\d+)$");
  Regex copy = original;
  EXPECT_EQ(copy.match("logs-12")->group(1), "12");
  EXPECT_EQ(original.match("logs-7")->group(1), "7");
}

}  // namespace
}  // namespace sorvak
