// Name handling of the simulated cluster: date math, wildcards, time and byte values, and the
// resolution of index expressions.
#include "cluster.hpp"
#include "errors.hpp"
#include "scenario.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

namespace sim {
namespace {

// Midnight of this day is 1706659200000, the value the parse_iso and generator checks below reuse.
// Rounding rows such as now/d depend on the time of day, 11:30:45.123 UTC.
const int64_t kNow = 1706700645123;  // 2024-01-31T11:30:45.123Z

// Each expression renders at kNow. now/d floors to 2024-01-31, and -1d or -1M steps back after
// rounding. A {format|zone} part formats in that offset, so +13:00 turns 11:30 into 00:30 on
// February 1. now/w floors to Monday the 29th, escaped braces stay literal, and a name without
// angle brackets passes through unchanged.
TEST(DateMath, RendersLikeTheCluster) {
  struct Row { const char* expression; const char* rendered; };
  const Row rows[] = {
      {"<logs-{now/d}>", "logs-2024.01.31"},
      {"<logs-{now/d-1d}>", "logs-2024.01.30"},
      {"<logs-{now/M{yyyy.MM}}>", "logs-2024.01"},
      {"<logs-{now/M-1M{yyyy.MM}}>", "logs-2023.12"},
      {"<logs-{now/y{yyyy}}>", "logs-2024"},
      {"<logs-{now{yyyy.MM.dd.HH}}>", "logs-2024.01.31.11"},
      {"<logs-{now/d{yyyy.MM.dd|+12:00}}>", "logs-2024.01.31"},
      {"<logs-{now{yyyy.MM.dd|+13:00}}>", "logs-2024.02.01"},
      {"<logs-{now/w}>", "logs-2024.01.29"},
      {"<static-name>", "static-name"},
      {"<logs-\\{x\\}-{now/d}>", "logs-{x}-2024.01.31"},
      {"plain-name", "plain-name"},
  };
  for (const auto& row : rows) EXPECT_EQ(render_date_math(row.expression, kNow), row.rendered) << row.expression;
}

// An unclosed brace, an anchor other than now and an unknown rounding unit must each throw
// SimError rather than render.
TEST(DateMath, MalformedExpressionsAreRefused) {
  for (const char* bad : {"<logs-{now/d>", "<logs-{yesterday}>", "<logs-{now/q}>"}) {
    EXPECT_THROW(render_date_math(bad, kNow), SimError) << bad;
  }
}

TEST(Values, TimesAndBytesAsTheClusterReadsThem) {
  EXPECT_EQ(parse_time_ms("30s"), 30000);
  EXPECT_EQ(parse_time_ms("5m"), 300000);
  EXPECT_EQ(parse_time_ms("500ms"), 500);
  // A bare -1 parses to -1, while a bare 30 yields nullopt instead of being read as milliseconds.
  EXPECT_EQ(parse_time_ms("-1"), -1);
  EXPECT_EQ(parse_time_ms("30"), std::nullopt);
  // Formatting keeps the value exact. 86400000 ms is a whole day and prints 1d, but 90000 ms is
  // 1.5 minutes, so it prints 90s rather than a fraction.
  EXPECT_EQ(format_time(86400000), "1d");
  EXPECT_EQ(format_time(90000), "90s");
  // Byte units are powers of 1024: 50 × 1073741824 = 53687091200 and 1.5 × 1024 = 1536. A plain
  // number is bytes, and an unknown word yields nullopt.
  EXPECT_EQ(parse_bytes("50gb"), 53687091200);
  EXPECT_EQ(parse_bytes("1.5kb"), 1536);
  EXPECT_EQ(parse_bytes("123"), 123);
  EXPECT_EQ(parse_bytes("lots"), std::nullopt);
  EXPECT_EQ(format_bytes(53687091200), "50gb");
  // 1288490188 / 1073741824 is just under 1.2, so human_bytes rounds to one decimal instead of
  // truncating to 1.1.
  EXPECT_EQ(human_bytes(1288490188), "1.2gb");
  // A date alone is midnight UTC, and 01:00 at +01:00 is the same instant. 2024-02-30 is rejected
  // rather than rolled over into March.
  EXPECT_EQ(parse_iso("2024-01-31"), 1706659200000);
  EXPECT_EQ(parse_iso("2024-01-31T01:00:00+01:00"), 1706659200000);
  EXPECT_EQ(parse_iso("2024-02-30"), std::nullopt);
}

TEST(Names, IndexNameRules) {
  EXPECT_EQ(invalid_index_name("logs-2024.01.01"), std::nullopt);
  // Each of these breaks a name rule: uppercase, a leading _, - or +, a space, comma, wildcard or
  // colon, or the names . and .. themselves.
  for (const char* bad : {"Logs", "_x", "-x", "+x", "a b", "a,b", "a*", "a:b", ".", ".."})
    EXPECT_NE(invalid_index_name(bad), std::nullopt) << bad;
  // A * spans dashes and dots, and a match is anchored at the start of the name.
  EXPECT_TRUE(glob_match("logs-*-2024*", "logs-app-2024.01.01"));
  EXPECT_FALSE(glob_match("logs-*", "metrics-1"));
}

// Each test gets a fresh cluster with two open dated indices, one closed, one hidden dot index and
// metrics-1. The alias current points at logs-2024.01.31 and metrics-1.
class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    load_scenario(cluster_, parse_yaml(R"(
indices:
  - {name: logs-2024.01.30}
  - {name: logs-2024.01.31, aliases: {current: {}}}
  - {name: logs-old, state: close}
  - {name: .hidden-a, hidden: true}
  - {name: metrics-1, aliases: {current: {}}}
)"), kNow);
  }
  // Returns the resolved index names in resolution order. As the rows show, the default Expand
  // yields open indices only; its second flag adds closed indices and its third adds hidden ones.
  std::vector<std::string> names(const std::string& expression, Expand expand = {true, false, false},
                                 bool ignore_unavailable = false) {
    ResolveOptions options;
    options.expand = expand;
    options.ignore_unavailable = ignore_unavailable;
    std::vector<std::string> out;
    for (Index* index : cluster_.resolve(expression, options).indices) out.push_back(index->name);
    return out;
  }
  Cluster cluster_;
};

TEST_F(Resolution, ExpressionsResolveAsOnTheCluster) {
  using V = std::vector<std::string>;
  Expand all{true, true, true};
  EXPECT_EQ(names("logs-*"), (V{"logs-2024.01.30", "logs-2024.01.31"}));
  // Adding closed indices brings logs-old in after the open matches, keeping scenario order.
  EXPECT_EQ(names("logs-*", {true, true, false}), (V{"logs-2024.01.30", "logs-2024.01.31", "logs-old"}));
  // The exclusion removes from what the preceding wildcard gathered, dropping both dated indices
  // and leaving the closed, hidden and unrelated ones.
  EXPECT_EQ(names("*,-logs-2024*", all), (V{"logs-old", ".hidden-a", "metrics-1"}));
  EXPECT_EQ(names("*"), (V{"logs-2024.01.30", "logs-2024.01.31", "metrics-1"}));
  EXPECT_EQ(names(".h*"), (V{".hidden-a"}));  // a dot pattern reaches hidden dot indices
  // An alias expands to every index it points at.
  EXPECT_EQ(names("current"), (V{"logs-2024.01.31", "metrics-1"}));
  // The date-math part renders to logs-2024.01.31, the same as the concrete name after it, and the
  // duplicate appears only once.
  EXPECT_EQ(names("<logs-{now/d}>,logs-2024.01.31"), (V{"logs-2024.01.31"}));
  EXPECT_EQ(names("logs-old"), (V{"logs-old"}));  // a concrete closed name is always named
  // With ignore_unavailable set, the missing concrete name is dropped instead of failing the call.
  EXPECT_EQ(names("nope,metrics-1", {}, true), (V{"metrics-1"}));
  // A wildcard matching nothing gives an empty result under default options; the allow_no_indices
  // case below turns this into an error.
  EXPECT_EQ(names("zzz*"), V{});
}

TEST_F(Resolution, MissingConcreteNamesAndAliasesWhereRefused) {
  ResolveOptions options;
  EXPECT_THROW(cluster_.resolve("logs-2024.01.30,nope", options), SimError);
  EXPECT_THROW(cluster_.resolve("-logs-old", options), SimError);  // no wildcard before it: a name
  options.allow_aliases = false;
  EXPECT_THROW(cluster_.resolve("current", options), SimError);
  // Options are reset between cases so that each throw comes from one changed option.
  options = {};
  options.allow_no_indices = false;
  EXPECT_THROW(cluster_.resolve("zzz*", options), SimError);
  options = {};
  // forbid_closed refuses even a concrete closed name, which default options accept.
  options.forbid_closed = true;
  EXPECT_THROW(cluster_.resolve("logs-old", options), SimError);
}

// The message must carry the path of the faulty entry, formed from the list key and the entry's
// name.
TEST(Scenario, ErrorsNameTheFaultyEntry) {
  Cluster cluster;
  try {
    load_scenario(cluster, parse_yaml("indices:\n  - {name: Bad}\n"), std::nullopt);
    FAIL() << "accepted a bad name";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("indices.Bad"), std::string::npos) << e.what();
  }
  Cluster other;
  // An unknown top-level key such as indexes is refused rather than ignored.
  EXPECT_THROW(load_scenario(other, parse_yaml("indexes: []\n"), std::nullopt), std::runtime_error);
}

// count 31 with repeat 2 gives 62 indices. {n} changes per repeat, so app2-2024.01.31 is the last
// day of the second run.
TEST(Scenario, GeneratorSpreadsNamesDatesAndSizes) {
  Cluster cluster;
  load_scenario(cluster, parse_yaml(R"(
generate:
  - {name: "app{n}-%Y.%m.%d", start: 2024-01-01, step: 1d, count: 31, repeat: 2, docs: [10, 20], size: [1kb, 2kb], closed_every: 10}
)"), kNow);
  ASSERT_EQ(cluster.index_count(), 62u);
  const Index* index = cluster.find("app2-2024.01.31");
  ASSERT_NE(index, nullptr);
  // Creation time is midnight of the date in the name.
  EXPECT_EQ(index->created_ms, 1706659200000);
  EXPECT_GE(index->docs, 10);
  EXPECT_LE(index->docs, 20);
  EXPECT_GE(index->pri_bytes, 1024);
  EXPECT_LE(index->pri_bytes, 2048);
  ASSERT_TRUE(index->date_fields.at("@timestamp"));
  // The generated @timestamp range ends one millisecond before the next midnight.
  EXPECT_EQ(index->date_fields.at("@timestamp")->second, 1706659200000 + 86400000 - 1);
  int closed = 0;
  cluster.for_each_index([&](Index& i) { closed += i.open ? 0 : 1; });
  // closed_every 10 closes 6 of the 62 generated indices.
  EXPECT_EQ(closed, 6);
}

}  // namespace
}  // namespace sim
