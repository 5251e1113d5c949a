// Name lists in the lines a person reads: at most 100 names on an INFO line, every name on the
// DEBUG line after it, and the outline the rehearsal plan makes of a long list.
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/name_lists.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace sorvak {
namespace {

using Names = std::vector<std::string>;

// Names are zero-padded to five digits to match the form quoted writes.
Names numbered(size_t count) {
  Names names;
  for (size_t i = 0; i < count; ++i) names.push_back(fmt::format("logs-{:05}", i));
  return names;
}

// "'logs-00000', 'logs-00001', ..." for the names from `first` up to `end`, written out by hand.
std::string quoted(size_t first, size_t end) {
  std::string out;
  for (size_t i = first; i < end; ++i)
    out += fmt::format("{}'logs-{:05}'", i == first ? "" : ", ", i);
  return out;
}

TEST(ListedNames, AtMostAHundredNamesThenACount) {
  struct Row {
    size_t count;
    std::string listed;
  };
  // Up to 100 names are listed in full. Past that, the first 100 are shown and the rest are
  // counted, so 10000 names leave 10000 − 100 = 9900 more.
  const Row rows[] = {
      {0, "[]"},
      {1, "['logs-00000']"},
      {100, "[" + quoted(0, 100) + "]"},
      {101, "[" + quoted(0, 100) + "] ... and 1 more"},
      {10000, "[" + quoted(0, 100) + "] ... and 9900 more"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    EXPECT_EQ(listed_names(numbered(row.count)), row.listed);
  }
}

// Lists of other values (the actions of an alias change) are cut alike.
TEST(ListedValues, AtMostAHundredValuesThenACount) {
  Array actions;
  for (int i = 0; i < 101; ++i) actions.emplace_back(Object{{"add", Object{{"index", i}}}});
  std::string first_hundred;
  // Each value is written in the literal form, with single-quoted keys and bare numbers.
  for (int i = 0; i < 100; ++i) first_hundred += fmt::format("{}{{'add': {{'index': {}}}}}", i ? ", " : "", i);
  EXPECT_EQ(listed_values(Value(actions)), "[" + first_hundred + "] ... and 1 more");
  // Dropping the 101st value leaves exactly 100, which is not cut.
  actions.pop_back();
  EXPECT_EQ(listed_values(Value(actions)), "[" + first_hundred + "]");

  const Logger log = get_logger("sorvak.actions.alias");
  LogCapture capture;
  info_values(log, Value(actions), "alias actions",
              [](const std::string& listed) { return "Alias actions: " + listed; });
  EXPECT_EQ(capture.records().size(), 1u);  // nothing was cut: no DEBUG line
}

TEST(InfoNames, ALongListIsCutAtInfoAndWhollyAtDebug) {
  const Logger log = get_logger("sorvak.actions.delete_indices");
  // The lambda builds the message callback for one list. It captures names by reference, so each
  // list must outlive its info_names call.
  const auto line = [](const Names& names) {
    return [&names](const std::string& listed) {
      return fmt::format("Deleting {} selected indices: {}", names.size(), listed);
    };
  };
  {
    LogCapture capture;
    const Names few = {"logs-a", "logs-b"};
    info_names(log, few, "indices", line(few));
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_TRUE(capture.has(spdlog::level::info,
                            "Deleting 2 selected indices: ['logs-a', 'logs-b']"));
  }
  LogCapture capture;
  const Names many = numbered(150);
  info_names(log, many, "indices", line(many));
  // A cut list logs two records: the cut INFO line, then a DEBUG line with the count and every
  // name, comma-joined without spaces or quotes.
  ASSERT_EQ(capture.records().size(), 2u);
  EXPECT_TRUE(capture.has(spdlog::level::info,
                          "Deleting 150 selected indices: [" + quoted(0, 100) + "] ... and 50 more"));
  const LogRecord& all = capture.records()[1];
  EXPECT_EQ(all.level, spdlog::level::debug);
  // Only the start and end of the long DEBUG message are compared.
  EXPECT_EQ(all.message.substr(0, 40), "All 150 indices: logs-00000,logs-00001,l");
  EXPECT_EQ(all.message.substr(all.message.size() - 21), "logs-00148,logs-00149");

  // The pair reads back into the text around the list and every name.
  const auto cut = read_cut_listing(capture.records()[0].message, all.message);
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->before, "Deleting 150 selected indices: ");
  EXPECT_EQ(cut->after, "");
  EXPECT_EQ(cut->names, many);
  // The noun is read back from the DEBUG line's All-count prefix.
  EXPECT_EQ(cut->noun, "indices");
}

TEST(ReadCutListing, OnlyAnInfoLineCutFromTheDebugLinesNames) {
  const Names many = numbered(101);
  const std::string all = "All 101 indices: " + fmt::format("{}", fmt::join(many, ","));
  const std::string info = "Restoring indices \"" + listed_names(many) + "\" from snapshot: s1";
  struct Row {
    const char* why;
    std::string info, debug;
  };
  // Each pair fails one condition. The DEBUG line must be an All-count line whose count matches
  // its names, and its list must be longer than 100. The INFO line must hold the cut form of those
  // same names.
  const Row refused[] = {
      {"a debug line of another kind", info, "Response: True"},
      {"a count that does not match the names", info, "All 102 indices: " + all.substr(17)},
      {"a list that was never cut", info, "All 3 indices: a,b,c"},
      {"an info line without that list", "Restoring indices \"['x']\" from snapshot: s1", all},
  };
  for (const Row& row : refused) EXPECT_FALSE(read_cut_listing(row.info, row.debug)) << row.why;
  const auto cut = read_cut_listing(info, all);
  ASSERT_TRUE(cut.has_value());
  // Putting the full list back between before and after restores the INFO line as it would read
  // uncut.
  EXPECT_EQ(cut->before + literal(cut->names) + cut->after,
            "Restoring indices \"[" + quoted(0, 101) + "]\" from snapshot: s1");
}

TEST(LiteralListing, TheMemberIsWrittenAsListed) {
  const Names names = numbered(2);
  const Value arguments = Object{{"wait_for_completion", true},
                                 {"body", Object{{"indices", to_array(names)}, {"partial", false}}}};
  // A short list reads exactly as the whole value does.
  EXPECT_EQ(literal_listing(arguments, {"body", "indices"}, listed_names(names)),
            literal(arguments));
  // The member at the path is replaced, unquoted, by the given text inside the literal form of the
  // whole value.
  EXPECT_EQ(literal_listing(arguments, {"body", "indices"}, "['logs-00000'] ... and 1 more"),
            "{'wait_for_completion': True, 'body': {'indices': ['logs-00000'] ... and 1 more, "
            "'partial': False}}");
  // A path that does not exist leaves the value as literal renders it.
  EXPECT_EQ(literal_listing(arguments, {"body", "absent"}, "x"), literal(arguments));
}

TEST(OutlinedNames, FirstAndLastFiveAndTheCount) {
  struct Row {
    size_t count;
    const char* noun;
    std::string outline;
  };
  // Up to 10 names are listed whole. From 11 on, the first five and last five surround an
  // ellipsis, and the count follows with the noun and thousands separators, as in 10,000.
  const Row rows[] = {
      {10, "indices", "[" + quoted(0, 10) + "]"},
      {11, "indices", "[" + quoted(0, 5) + ", ..., " + quoted(6, 11) + "] (11 indices)"},
      {10000, "snapshots",
       "[" + quoted(0, 5) + ", ..., " + quoted(9995, 10000) + "] (10,000 snapshots)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.count);
    EXPECT_EQ(outlined_names(numbered(row.count), row.noun), row.outline);
  }
}

}  // namespace
}  // namespace sorvak
