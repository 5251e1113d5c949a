/*
 * Checks that read_records, which streams a JSON answer and hands each record to a callback,
 * yields the same records as parsing the whole answer and applying pick_fields to each. Each
 * RecordShape is built by position: the keys to descend into, whether records sit in a sequence
 * rather than a mapping, the field paths to keep, and, for kSnapshots, a fourth member naming
 * top-level keys whose scalars are collected beside the records. The main test feeds one body to
 * both streamed and from_document and compares the two Seen lists. Further tests cover refused
 * bodies, kind-only fields, the scalars beside the records, and a callback that stops early.
 */
#include "sorvak/connection/record_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sorvak {
namespace {

// Builds one field path. With kind_only set, the reader keeps only the kind of value found there;
// the kind-only test shows a mapping coming back as {}.
RecordField path(std::vector<std::string> keys, bool kind_only = false) {
  return RecordField{std::move(keys), kind_only};
}

const RecordShape kSettings{{},
                            false,
                            {path({"settings", "index"}, true),
                             path({"settings", "index", "creation_date"}),
                             path({"settings", "index", "routing"}),
                             path({"settings", "index", "lifecycle", "name"})}};
const RecordShape kStats{{"indices"},
                         false,
                         {path({"total", "docs", "count"}),
                          path({"primaries", "store", "size_in_bytes"})}};
// Records are the elements of a top-level array, so each one carries an empty key.
const RecordShape kRows{{}, true, {path({"index"}), path({"status"})}};
// Rows sit in the array under snapshots. The fourth member lists next and remaining as top-level
// keys whose scalar values read_records can hand back beside the records.
const RecordShape kSnapshots{{"snapshots"},
                             true,
                             {path({"snapshot"}), path({"start_time_in_millis"}), path({"indices"})},
                             {"next", "remaining"}};

// A record as a test compares it: key, whether it is a mapping, and its fields as JSON text
// ("-" for a field the record does not have).
struct Seen {
  std::string key;
  bool mapping;
  std::vector<std::string> fields;
  bool operator==(const Seen&) const = default;
};

// Renders each picked field as JSON text, with "-" for an absent one, so that whole records
// compare as plain strings.
std::vector<std::string> shown(const std::vector<std::optional<Value>>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f ? json::serialize(*f) : "-");
  return out;
}

// Collects every record that read_records hands over, always returning true to ask for more, and
// stores the overall result through ok.
std::vector<Seen> streamed(std::string_view body, const RecordShape& shape, bool* ok) {
  std::vector<Seen> seen;
  *ok = read_records(body, shape, [&](const RecordRead& r) {
    seen.push_back({std::string(r.key), r.is_mapping, shown(r.fields)});
    return true;
  });
  return seen;
}

// What the same answer gives when parsed whole and its records picked one by one.
std::vector<Seen> from_document(std::string_view body, const RecordShape& shape) {
  const Value doc = json::parse(body);
  const Value* container = &doc;
  // Descends through the outer keys; for example, kStats reaches the mapping held under "indices".
  for (const auto& key : shape.outer) container = &container->as_object().at(key);
  std::vector<Seen> seen;
  // Rows in a sequence get an empty key here, so equality with streamed also checks that the
  // reader reports no key for them.
  if (shape.in_sequence) {
    for (const auto& row : container->as_array())
      seen.push_back({"", row.is_object(), shown(pick_fields(row, shape))});
  } else {
    for (const auto& kv : container->as_object())
      seen.push_back({std::string(kv.key()), kv.value().is_object(),
                      shown(pick_fields(kv.value(), shape))});
  }
  return seen;
}

// Builds a JSON string of 400 repeats of a 17-character piece holding three escapes. That gives
// 6800 characters between the quotes, which the reader must decode over a long text.
std::string long_text_with_escapes() {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "p\\u00e9\\\"olicy\\\\-";
  return "\"" + text + "\"";
}

TEST(RecordReader, KeepsTheFieldsTheWholeDocumentHolds) {
  struct Row {
    const char* what;
    std::string body;
    const RecordShape& shape;
  };
  // Every body here also parses whole, so any difference between the two Seen lists comes from
  // what the streaming reader picked. The rows include records that are not mappings, matching
  // keys at the wrong depth, and an empty container.
  const Row rows[] = {
      {"settings of every kind of value",
       R"({"a":{"settings":{"index":{"creation_date":"1700000000000","routing":{"allocation":)"
       R"({"require":{"box":"warm"},"list":[1,[2,{"x":null}]]}},"lifecycle":{"name":"hot"}}}},)"
       R"("b":{"settings":{"index":{"creation_date":18446744073709551615,"lifecycle":{"name":-1.5e3}}}},)"
       R"("c":{"settings":{"index":{"lifecycle":{"name":null},"number_of_shards":"1"}}}})",
       kSettings},
      {"records and fields that are not mappings where a mapping is looked for",
       R"({"a":5,"b":[{"settings":{}}],"c":{"settings":[1]},"d":{"settings":{"index":"x"}},)"
       R"("e":{"settings":{"index":{"lifecycle":"x","routing":7}}},"f":{}})",
       kSettings},
      {"keys that match at the wrong depth are not fields",
       R"({"a":{"index":{"creation_date":1},"settings":{"creation_date":2,"index":{"x":)"
       R"({"creation_date":3},"creation_date":true}}}})",
       kSettings},
      {"long texts and keys in pieces",
       "{\"l\\u00e9ng-" + std::string(300, 'k') + "\":{\"settings\":{\"index\":{\"lifecycle\":{\"name\":" +
           long_text_with_escapes() + "}}}}}",
       kSettings},
      {"records under an outer key, among other keys",
       R"({"_shards":{"indices":{"x":{}}},"indices":{"a":{"total":{"docs":{"count":3}},)"
       R"("primaries":{"store":{"size_in_bytes":10}}},"b":{"total":{}}},"_all":{"indices":1}})",
       kStats},
      {"rows of a listing", R"([{"index":"a","status":"open"},{"status":"close"},7,[],{"index":3}])",
       kRows},
      {"an empty container", "[]", kRows},
      {"snapshot records among a page's cursor",
       R"({"next":"c2","snapshots":[{"snapshot":"s1","start_time_in_millis":17,"shards":)"
       R"({"total":3},"indices":["a","b"]},null,{"indices":{"x":[1]}},{"snapshot":["s2"]}],)"
       R"("remaining":1,"total":5})",
       kSnapshots},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    bool ok = false;
    const auto seen = streamed(row.body, row.shape, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(seen, from_document(row.body, row.shape));
  }
}

TEST(RecordReader, KindOnlyFieldsKeepTheKindButNotTheContent) {
  bool ok = false;
  const auto seen = streamed(R"({"a":{"settings":{"index":{"creation_date":1}}}})", kSettings, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(seen.size(), 1u);
  // Fields follow kSettings' order: the kind-only index mapping shows as {}, creation_date keeps
  // its value 1, and routing and lifecycle.name are absent.
  EXPECT_EQ(seen[0].fields, (std::vector<std::string>{"{}", "1", "-", "-"}));
}

TEST(RecordReader, RefusesWhatItCannotReadAsTheShapeSays) {
  struct Row {
    const char* what;
    const char* body;
    const RecordShape& shape;
  };
  const Row rows[] = {
      {"empty", "", kSettings},
      {"cut short", R"({"a":{"settings":{"index":{)", kSettings},
      {"more after the document", R"({"a":{}} {})", kSettings},
      {"not JSON", "<html>busy</html>", kRows},
      {"a sequence where a mapping of records belongs", "[]", kSettings},
      {"a mapping where a sequence of rows belongs", "{}", kRows},
      {"a text where the records belong", "\"x\"", kRows},
      {"no outer key", R"({"_shards":{}})", kStats},
      {"an outer key that is not a mapping", R"({"indices":[]})", kStats},
      {"the outer key holds a number", R"({"indices":4})", kStats},
      {"nested deeper than the document parser allows",
       R"({"a":{"settings":{"index":{"routing":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}}}})",
       kSettings},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // ok starts as true, so a row passes only when read_records actually returns false.
    bool ok = true;
    streamed(row.body, row.shape, &ok);
    EXPECT_FALSE(ok);
  }
}

TEST(RecordReader, KeepsTheScalarsBesideTheRecordsAtTheTopOnly) {
  struct Row {
    const char* what;
    const char* body;
    std::vector<std::string> beside;
  };
  const Row rows[] = {
      {"before and after the records", R"({"next":"c2","snapshots":[],"remaining":0})",
       {"\"c2\"", "0"}},
      {"none", R"({"snapshots":[{"next":"x"}]})", {"-", "-"}},
      {"not scalars, or deeper down", R"({"next":{"next":"x"},"x":{"remaining":1},"snapshots":[]})",
       {"-", "-"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::optional<Value>> beside;
    // The fourth argument gets one slot per key named in kSnapshots' fourth member, in that order.
    // Only scalars directly at the top count, so nested or non-scalar matches leave "-".
    EXPECT_TRUE(read_records(row.body, kSnapshots, [](const RecordRead&) { return true; }, &beside));
    EXPECT_EQ(shown(beside), row.beside);
  }
}

TEST(RecordReader, StopsWhenTheCallerGivesUp) {
  int handed = 0;
  // The callback returns true after the first record and false after the second, because 2 < 2
  // fails. Reading stops with the third record unread, and read_records reports false.
  const bool ok = read_records(R"([{"index":"a"},{"index":"b"},{"index":"c"}])", kRows,
                               [&](const RecordRead&) { return ++handed < 2; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(handed, 2);
}

}  // namespace
}  // namespace sorvak
