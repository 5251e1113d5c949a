/*
 * Tests the alias action against a simulated cluster. Indices are added with their aliases, two
 * IndexLists select the remove and add sides, and Alias gathers both sides before do_action or
 * do_dry_run. Assertions read the client's recorded calls, counting only those made after a mark
 * taken once the lists are built, so the lists' own listing requests are left out. LogCapture
 * checks what was logged. The cases cover one combined update, the selection limit, empty sides
 * with and without warnings, extra settings, name rendering, bad names, the dry run and a refused
 * update.
 */
#include "support/sim_client.hpp"

#include "sorvak/actions/alias.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <gtest/gtest.h>

#include <fmt/chrono.h>

#include <ctime>
#include <functional>

namespace sorvak {
namespace {

using testing::SimCluster;
using testing::SimIndex;

// A cluster whose clock stands at 2024-01-31, so that "<x-{now/d}>" renders as "x-2024.01.31".
struct AliasCluster {
  SimCluster cluster;

  // A fixed clock on the simulated cluster makes date-math alias names render the same on every
  // run.
  AliasCluster() { cluster.with("now", "2024-01-31T00:00:00Z"); }
  // With the default empty alias list, the index belongs to no alias, so a removal from any alias
  // skips it.
  void add(const std::string& name, std::vector<std::string> aliases = {}) {
    SimIndex ix;
    ix.name = name;
    ix.aliases = std::move(aliases);
    cluster.add(std::move(ix));
  }
  // The `actions` of every alias update, in order.
  std::vector<Array> updates() const {
    std::vector<Array> out;
    for (const auto& c : cluster.client->calls)
      if (c.operation == "indices.update_aliases") out.push_back(c.args.at("actions").as_array());
    return out;
  }
  // mark must be a count of this cluster's calls taken earlier; a later or foreign mark would wrap
  // the unsigned difference.
  size_t calls_since(size_t mark) const { return cluster.client->calls.size() - mark; }
};

// For example, entry("remove", "logs-1", "current") gives {"remove": {"index": "logs-1", "alias":
// "current"}}, one element of an update's actions array.
Value entry(const char* kind, const std::string& index, const std::string& alias) {
  return Object{{kind, Object{{"index", index}, {"alias", alias}}}};
}

// extra_settings is set only when given, so the default options hold the name alone.
Options named(const char* name, Object extra = {}) {
  Object opts{{"name", name}};
  if (!extra.empty()) opts["extra_settings"] = std::move(extra);
  return Options(opts);
}

TEST(Alias, MovesIndicesInOneRequestRemovesFirst) {
  AliasCluster fx;
  fx.add("logs-1", {"current"});
  fx.add("logs-2", {"current"});
  // logs-3 carries a different alias, so the remove side must drop it with a debug line rather
  // than send it.
  fx.add("logs-3", {"other"});
  fx.add("logs-4");
  IndexList removes(fx.cluster.client, "logs-1,logs-2,logs-3");
  IndexList adds(fx.cluster.client, "logs-4");
  // The mark is taken after both lists are built, so only the action's own requests are counted
  // below.
  const size_t mark = fx.cluster.client->calls.size();
  Alias alias(named("current"));
  LogCapture logs;
  alias.remove(removes);
  alias.add(adds);
  alias.do_action();
  // One listing of the aliases and one update, whatever the number of indices.
  EXPECT_EQ(fx.calls_since(mark), 2u);
  ASSERT_EQ(fx.updates().size(), 1u);
  // Removals come before the add within the single request.
  EXPECT_EQ(fx.updates()[0], (Array{entry("remove", "logs-1", "current"),
                                    entry("remove", "logs-2", "current"),
                                    entry("add", "logs-4", "current")}));
  // The first call after the mark is the alias listing. It covers open and closed indices and
  // names no index, so one request fetches every alias.
  const Object& listing = fx.cluster.client->calls[mark].args;
  EXPECT_EQ(listing.at("expand_wildcards"), (Array{"open", "closed"}));
  EXPECT_FALSE(listing.contains("index"));
  EXPECT_TRUE(logs.has(spdlog::level::debug,
                       "Can not remove: Index logs-3 is not associated with alias current"));
  EXPECT_TRUE(logs.has(spdlog::level::debug, "Removing index logs-1 from alias current"));
  EXPECT_TRUE(logs.has(spdlog::level::info, "Updating aliases..."));
}

// An index both removed and re-added is one index changed; the dry run judges as the run.
TEST(Alias, SelectionLimitCountsEachChangedIndexOnce) {
  struct Row {
    int64_t max_selected;
    bool dry_run;
    bool fails;
  };
  // Removes logs-1 and logs-2 (logs-3 has no alias to drop) and adds logs-2 and logs-3. logs-2
  // counts once, so 3 indices change: a limit of 3 passes and a limit of 2 fails, in either mode.
  const Row rows[] = {{3, false, false}, {2, false, true}, {2, true, true}, {3, true, false}};
  for (const auto& row : rows) {
    AliasCluster fx;
    fx.add("logs-1", {"current"});
    fx.add("logs-2", {"current"});
    fx.add("logs-3");
    fx.add("other");
    IndexList removes(fx.cluster.client, "logs-*");
    IndexList adds(fx.cluster.client, "logs-2,logs-3");
    Alias alias(named("current"));
    // The first two fields name the action in the error text ("Action 7 (alias)").
    alias.limit_selection({"7", "alias", row.max_selected, std::nullopt});
    alias.remove(removes);
    alias.add(adds);
    // Marked after the sides are gathered, so a refused selection is shown to send nothing at all.
    const size_t mark = fx.cluster.client->calls.size();
    const auto run = [&] { row.dry_run ? alias.do_dry_run() : alias.do_action(); };
    if (!row.fails) {
      EXPECT_NO_THROW(run()) << row.max_selected;
      EXPECT_EQ(fx.updates().size(), row.dry_run ? 0u : 1u);
      continue;
    }
    try {
      run();
      ADD_FAILURE() << "no failure at max_selected " << row.max_selected;
    } catch (const ActionError& err) {
      EXPECT_EQ(std::string(err.what()),
                "Action 7 (alias) selected 3 of 3 indices, more than max_selected 2; nothing was "
                "changed. First: logs-1, logs-2, logs-3");
    }
    EXPECT_EQ(fx.calls_since(mark), 0u);
  }
}

// What an empty side does, with and without warnings allowed, in the dry run and the real run.
TEST(Alias, EmptySides) {
  // sends means an update goes out (dry runs excepted), and no_indices means NoIndices is thrown
  // with the row's message.
  enum class Ends { sends, action_error, no_indices };
  struct Row {
    const char* name;
    bool empty_remove;
    bool empty_add;
    bool warn;
    Ends ends;
    size_t warnings;
    const char* message;  // of the error, when there is one
  };
  // With warnings allowed, an empty remove side only warns and the add still goes out. When both
  // sides are empty, each warns and the run then finds nothing.
  const Row rows[] = {
      {"empty remove side tolerated", true, false, true, Ends::sends, 1, ""},
      {"empty remove side refused", true, false, false, Ends::no_indices, 0,
       "No indices to remove from alias"},
      {"empty add side refused", false, true, false, Ends::no_indices, 0,
       "No indices to add to alias"},
      {"both empty after warnings", true, true, true, Ends::no_indices, 2,
       "No \"adds\" or \"removes\" found.  Taking no action"},
  };
  for (const bool dry_run : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (dry_run ? " (dry run)" : ""));
      AliasCluster fx;
      fx.add("logs-1", {"current"});
      fx.add("logs-2");
      fx.add("logs-3");
      // No index matches "nothing-*", so this side selects nothing.
      IndexList removes(fx.cluster.client, row.empty_remove ? "nothing-*" : "logs-1");
      IndexList adds(fx.cluster.client, row.empty_add ? "nothing-*" : "logs-2,logs-3");
      Alias alias(named("current"));
      LogCapture logs;
      // The try wraps remove and add as well as the run, so a refusal may come from any of the
      // three.
      try {
        alias.remove(removes, row.warn);
        alias.add(adds, row.warn);
        dry_run ? alias.do_dry_run() : alias.do_action();
        EXPECT_EQ(row.ends, Ends::sends);
      } catch (const NoIndices& err) {
        EXPECT_EQ(row.ends, Ends::no_indices);
        EXPECT_STREQ(err.what(), row.message);
      }
      size_t warnings = 0;
      for (const auto& r : logs.records()) warnings += r.level == spdlog::level::warn;
      EXPECT_EQ(warnings, row.warnings);
      // Only the real run of a sending row issues an update; a dry run never does.
      EXPECT_EQ(fx.updates().size(), row.ends == Ends::sends && !dry_run ? 1u : 0u);
      // The one-warning row is the tolerated empty remove side.
      if (row.warnings == 1) {
        EXPECT_TRUE(logs.has(spdlog::level::warn,
                             "No indices found after processing filters. Nothing to remove from "
                             "current"));
      }
    }
  }
}

// The only removal is skipped because logs-1 is not in the alias, and nothing is added. The run
// therefore has no operations and fails with ActionError, not NoIndices.
TEST(Alias, NothingToDoWithoutWarningIsAnActionError) {
  AliasCluster fx;
  fx.add("logs-1", {"other"});
  IndexList removes(fx.cluster.client, "logs-1");
  Alias alias(named("current"));
  alias.remove(removes);
  try {
    alias.do_action();
    FAIL() << "no error";
  } catch (const ActionError& err) {
    EXPECT_STREQ(err.what(), "No \"add\" or \"remove\" operations");
  }
  EXPECT_TRUE(fx.updates().empty());
}

// The filter and is_write_index settings are copied into the add entry only; the remove entry
// keeps just index and alias.
TEST(Alias, ExtraSettingsGoIntoAddEntriesOnly) {
  AliasCluster fx;
  fx.add("logs-1", {"errors"});
  fx.add("logs-2");
  IndexList removes(fx.cluster.client, "logs-1");
  IndexList adds(fx.cluster.client, "logs-2");
  const Object filter{{"term", Object{{"level", "error"}}}};
  Alias alias(named("errors", Object{{"filter", filter}, {"is_write_index", true}}));
  alias.remove(removes);
  alias.add(adds);
  alias.do_action();
  const Value add = Object{{"add", Object{{"index", "logs-2"},
                                          {"alias", "errors"},
                                          {"filter", filter},
                                          {"is_write_index", true}}}};
  EXPECT_EQ(fx.updates().at(0), (Array{entry("remove", "logs-1", "errors"), add}));
}

TEST(Alias, NamesRenderedAtConstructionOrByTheCluster) {
  struct Row {
    const char* written;
    std::function<std::string()> rendered;
  };
  // The %Y form is rendered from the machine's current UTC year at construction, so the
  // expectation follows the real clock.
  const auto year = [] { return fmt::format("{:%Y}", fmt::gmtime(std::time(nullptr))); };
  const Row rows[] = {
      {"plain", [] { return std::string("plain"); }},
      {"monthly-%Y", [&] { return "monthly-" + year(); }},
      {"<daily-{now/d}>", [] { return std::string("daily-2024.01.31"); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.written);
    AliasCluster fx;
    fx.add("logs-1");
    IndexList adds(fx.cluster.client, "logs-1");
    Alias alias(named(row.written));
    alias.add(adds);
    alias.do_action();
    EXPECT_EQ(fx.updates().at(0), (Array{entry("add", "logs-1", row.rendered())}));
  }
}

// A missing or empty name, or unbalanced angle brackets, fails in the constructor before any
// request.
TEST(Alias, BadNamesFailAtConstruction) {
  EXPECT_THROW(Alias(Options(Object{})), MissingArgument);
  EXPECT_THROW(Alias(named("")), MissingArgument);
  EXPECT_THROW(Alias(named("<logs-{now/d}")), ConfigurationError);
  EXPECT_THROW(Alias(named("logs-{now/d}>")), ConfigurationError);
}

TEST(Alias, DryRunReportsEachEntryAndSendsNothing) {
  AliasCluster fx;
  fx.add("logs-1", {"current"});
  fx.add("logs-2");
  IndexList removes(fx.cluster.client, "logs-1");
  IndexList adds(fx.cluster.client, "logs-2");
  Alias alias(named("current"));
  alias.remove(removes);
  alias.add(adds);
  LogCapture logs;
  alias.do_dry_run();
  EXPECT_TRUE(logs.has(spdlog::level::info, "DRY-RUN MODE.  No changes will be made."));
  EXPECT_TRUE(logs.has(spdlog::level::info,
                       "DRY-RUN: alias: removing index \"logs-1\" from alias \"current\""));
  EXPECT_TRUE(logs.has(spdlog::level::info,
                       "DRY-RUN: alias: adding index \"logs-2\" to alias \"current\""));
  EXPECT_TRUE(fx.updates().empty());
}

TEST(Alias, RefusedUpdateIsAFailedExecution) {
  AliasCluster fx;
  fx.add("logs-1");
  IndexList adds(fx.cluster.client, "logs-1");
  // The injected 404 answers only indices.update_aliases, so the listing succeeds and the update
  // itself is refused.
  fx.cluster.fault(R"({"op": "indices.update_aliases", "status": 404,
                       "type": "index_not_found_exception", "reason": "no such index [logs-1]"})");
  Alias alias(named("current"));
  alias.add(adds);
  // The cluster's refusal of the update surfaces as FailedExecution.
  EXPECT_THROW(alias.do_action(), FailedExecution);
}

}  // namespace
}  // namespace sorvak
