/*
 * Tests run(), the loop over an action file, against a FakeCluster whose connect() records the
 * configured request time-out at each connection and hands out a new FakeClient each time, so
 * tests can count connections and inspect each client's calls. The tests cover the order of action
 * IDs, the failure policy for each kind of failure and flag, time-out overrides that carry on to
 * later actions, the guard against lifecycle-managed indices and aliases, dry runs, and loader
 * refusals that end the run before any connection. ilm_action_skip and process_action are also
 * called directly on a parsed ActionsFile. Log lines are checked through LogCapture, and the
 * fake's index map shows what a real run deleted.
 */
#include "run_fixture.hpp"

#include "sorvak/actions/registry.hpp"

#include <gtest/gtest.h>

#include <iostream>

namespace sorvak::testing {
namespace {

using spdlog::level::critical;
using spdlog::level::debug;
using spdlog::level::err;
using spdlog::level::info;

// The body is indented to sit under an ID key, and the raw string starts with a newline, so "  1:"
// + kDeleteLogs gives a complete entry that keeps only indices whose names start with "logs-".
constexpr const char* kDeleteLogs = R"(
    action: delete_indices
    filters:
      - filtertype: pattern
        kind: prefix
        value: logs-
)";

// Action 1 has no filters and gets the given options inside its braces; action 2 is enabled
// explicitly and keeps only names starting with "keep-".
std::string two_actions(const std::string& first_options) {
  return "actions:\n"
         "  1:\n"
         "    action: delete_indices\n"
         "    options: {" + first_options + "}\n"
         "  2:\n"
         "    action: delete_indices\n"
         "    options: {disable_action: false}\n"
         "    filters: [{filtertype: pattern, kind: prefix, value: keep-}]\n";
}

struct RunLoopTest : ::testing::Test {
  FakeCluster cluster;
  LogCapture capture;
  // The configured request time-out of 30 is what TimeoutOverrideStaysForTheFollowingActions
  // expects to see when no override applies.
  Object configdict{{"ivantrel", Object{{"client", Object{{"request_timeout", 30}}}}}};

  int run_file(const std::string& content, bool dry_run = false) {
    ScratchFile file(content);
    // The scratch file lives until run returns and is removed when this call ends.
    return run(file.path(), dry_run, configdict, cluster.connect());
  }
};

TEST_F(RunLoopTest, ActionsRunInAscendingIdOrder) {
  cluster.indices = {{"logs-1", ""}};
  // The IDs 10, 2 and 1 come out as 1, 2, 10, which is numeric order; ordering by characters would
  // give 1, 10, 2. The dry run leaves logs-1 in place, so every action finds it.
  const int status = run_file(std::string("actions:\n  10:") + kDeleteLogs + "  2:" + kDeleteLogs +
                              "  1:" + kDeleteLogs,
                              /*dry_run=*/true);
  EXPECT_EQ(status, 0);
  std::vector<std::string> prepared;
  for (const auto& m : messages_at(capture, info))
    if (m.rfind("Preparing Action ID: ", 0) == 0) prepared.push_back(m);
  EXPECT_EQ(prepared, (std::vector<std::string>{"Preparing Action ID: 1, \"delete_indices\"",
                                                "Preparing Action ID: 2, \"delete_indices\"",
                                                "Preparing Action ID: 10, \"delete_indices\""}));
}

TEST_F(RunLoopTest, TextIdsRunInCharacterOrder) {
  cluster.indices = {{"logs-1", ""}};
  EXPECT_EQ(run_file(std::string("actions:\n  b:") + kDeleteLogs + "  a:" + kDeleteLogs, true), 0);
  std::vector<std::string> tried;
  for (const auto& m : messages_at(capture, info))
    if (m.rfind("Trying Action ID: ", 0) == 0) tried.push_back(m.substr(0, 20));
  EXPECT_EQ(tried, (std::vector<std::string>{"Trying Action ID: a,", "Trying Action ID: b,"}));
}

TEST_F(RunLoopTest, IdsThatCannotBeOrderedEndTheRunBeforeAnyAction) {
  cluster.indices = {{"logs-1", ""}};
  // Mixing a numeric ID with a text ID leaves no order to sort by, so the loader refuses the file
  // before any connection is made and before any index is deleted.
  EXPECT_THROW(run_file(std::string("actions:\n  1:") + kDeleteLogs + "  first:" + kDeleteLogs),
               ConfigurationError);
  EXPECT_TRUE(cluster.clients.empty());
  EXPECT_EQ(cluster.indices.size(), 1u);
}

TEST_F(RunLoopTest, DisabledActionConnectsToNothing) {
  const int status = run_file(
      "actions:\n  1:\n    action: delete_indices\n    options: {disable_action: true}\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(cluster.clients.empty());
  // No time-out was recorded either, which shows that connect() was never called.
  EXPECT_TRUE(cluster.timeouts.empty());
  EXPECT_TRUE(capture.has(info,
                          "Action ID: 1: \"delete_indices\" not performed because "
                          "\"disable_action\" is set to True"));
  EXPECT_TRUE(capture.has(info, "All actions completed."));
  EXPECT_FALSE(capture.contains("Preparing Action ID"));
}

// Each row lists the request time-out seen at each connection, in order, so one entry means only
// one action connected.
TEST_F(RunLoopTest, TimeoutOverrideStaysForTheFollowingActions) {
  struct Row {
    const char* name;
    std::string file;
    std::vector<Value> timeouts;  // the request time-out at each connection
  };
  const Row rows[] = {
      {"explicit override carried into action 2", two_actions("timeout_override: 600"),
       {600, 600}},
      {"no override keeps the configured time-out", two_actions(""), {30, 30}},
      {"forcemerge's own default carried on",
       "actions:\n  1:\n    action: forcemerge\n    options: {max_num_segments: 1, "
       "continue_if_exception: true}\n  2:\n    action: delete_indices\n"
       "    filters: [{filtertype: pattern, kind: prefix, value: keep-}]\n",
       {21600, 21600}},
      {"a disabled action's override is never written",
       "actions:\n  1:\n    action: delete_indices\n    options: {disable_action: true, "
       "timeout_override: 900}\n  2:\n    action: delete_indices\n"
       "    filters: [{filtertype: pattern, kind: prefix, value: keep-}]\n",
       {30}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh cluster per row keeps the recorded time-outs separate; keep-1 gives action 2
    // something to list.
    FakeCluster fresh;
    fresh.indices = {{"keep-1", ""}};
    Object config{{"ivantrel", Object{{"client", Object{{"request_timeout", 30}}}}}};
    ScratchFile file(row.file);
    EXPECT_EQ(run(file.path(), true, config, fresh.connect()), 0);
    EXPECT_EQ(fresh.timeouts, row.timeouts);
  }
}

// An empty list (NoIndices) is forgiven only by ignore_empty_list, and a failed delete only by
// continue_if_exception; every other row ends the run with status 1 before action 2. Action 2 has
// ignore_empty_list, so it completes when its list is empty.
TEST_F(RunLoopTest, FailurePolicyPerKindAndFlags) {
  struct Row {
    const char* name;
    const char* options;     // of action 1
    bool empty_cluster;      // action 1 meets an empty list
    bool delete_fails;       // the cluster refuses the delete
    int status;
    const char* logged;      // a line that must appear (level, text)
    spdlog::level::level_enum level;
    bool second_action_runs;
  };
  const Row rows[] = {
      {"empty list ends the run", "{}", true, false, 1,
       "Unable to complete action \"delete_indices\".  No actionable items in list: NoIndices",
       err, false},
      {"empty list skipped with ignore_empty_list", "{ignore_empty_list: true}", true, false, 0,
       "Skipping action \"delete_indices\" due to empty list: NoIndices", info, true},
      {"continue_if_exception does not cover an empty list", "{continue_if_exception: true}", true,
       false, 1,
       "Unable to complete action \"delete_indices\".  No actionable items in list: NoIndices",
       err, false},
      {"other failure ends the run", "{}", false, true, 1,
       "Failed to complete action: delete_indices.  FailedExecution: ", err, false},
      {"other failure passed over with continue_if_exception", "{continue_if_exception: true}",
       false, true, 0,
       "Continuing execution with next action because \"continue_if_exception\" is set to True "
       "for action delete_indices",
       info, true},
      {"ignore_empty_list does not cover other failures", "{ignore_empty_list: true}", false, true,
       1, "Failed to complete action: delete_indices.  FailedExecution: ", err, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCluster fresh;
    if (!row.empty_cluster) fresh.indices = {{"logs-1", ""}};
    if (row.delete_fails)
      fresh.delete_failure = [&fresh] {
        fresh.delete_failure = nullptr;  // only the first delete is refused
        throw ClusterApiError("cluster is read-only", 403, "cluster_block_exception", Object{});
      };
    LogCapture lines;
    // An empty configuration is enough, because the fake connect accepts it.
    Object config;
    ScratchFile file(std::string("actions:\n  1:\n    action: delete_indices\n    options: ") +
                     row.options +
                     "\n    filters: [{filtertype: pattern, kind: prefix, value: logs-}]\n"
                     "  2:\n    action: delete_indices\n    options: {ignore_empty_list: true}\n");
    EXPECT_EQ(run(file.path(), false, config, fresh.connect()), row.status);
    EXPECT_TRUE(lines.contains(row.logged)) << row.logged;
    bool found_at_level = false;
    for (const auto& m : messages_at(lines, row.level))
      if (m.find(row.logged) != std::string::npos) found_at_level = true;
    // The line must appear, and it must appear at the expected level, not only somewhere in the
    // log.
    EXPECT_TRUE(found_at_level);
    EXPECT_EQ(lines.contains("Trying Action ID: 2,"), row.second_action_runs);
    EXPECT_EQ(lines.has(info, "All actions completed."), row.status == 0);
    // A failure that was passed over still ends with the completion line of its action.
    EXPECT_EQ(lines.has(info, "Action ID: 1, \"delete_indices\" completed."), row.status == 0);
  }
}

TEST_F(RunLoopTest, ActionMissingFromThisBuildFailsLikeAnyOtherFailure) {
  std::string missing;
  for (const auto& [name, cls] : CLASS_MAP)
    if (!cls.available && cls.input == ActionInput::index_list) missing = name;
  if (missing.empty()) GTEST_SKIP() << "every index action is in this build";
  cluster.indices = {{"logs-1", ""}};
  EXPECT_EQ(run_file("actions:\n  1:\n    action: " + missing + "\n"), 1);
  EXPECT_TRUE(capture.has(err, "Failed to complete action: " + missing + ".  ActionError: action " +
                                   missing + " is not available in this build"));
  // Refused before any list was built.
  EXPECT_EQ(cluster.count("cat.indices"), 0u);
}

TEST_F(RunLoopTest, ClientExceptionWhileConnectingPrintsAndEndsWithOne) {
  cluster.indices = {{"logs-1", ""}};
  cluster.connect_failure = [] { throw ClientException("Cluster version 6.8.0 is too old"); };
  ::testing::internal::CaptureStdout();
  const int status = run_file(std::string("actions:\n  1:") + kDeleteLogs);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 1);
  // A ClientException while connecting is printed to stdout as exactly these two lines, and the
  // index is not touched.
  EXPECT_EQ(out,
            "Unable to establish client connection to Ivantrel!\n"
            "Exception: Cluster version 6.8.0 is too old\n");
  EXPECT_EQ(cluster.indices.size(), 1u);
}

// A run that ends while connecting says why in its log, where a cron user looks.
TEST_F(RunLoopTest, OtherFailureWhileConnectingIsLoggedAsAnErrorAndEndsWithOne) {
  cluster.connect_failure = [] { throw ConfigurationError("URL Schema invalid for ftp://x"); };
  ::testing::internal::CaptureStdout();
  const int status = run_file(std::string("actions:\n  1:") + kDeleteLogs);
  // Unlike a ClientException, this failure prints nothing to stdout and is only logged.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(capture.has(err, "Fatal exception encountered: ConfigurationError: URL Schema invalid for ftp://x"));
  EXPECT_FALSE(capture.contains("Trying Action ID"));
}

TEST_F(RunLoopTest, SchemaFailureIsLoggedCriticalAndEndsBeforeTheCluster) {
  try {
    // The schema refuses this count, so the run fails in the loader.
    run_file("actions:\n  1:\n    action: replicas\n    options: {count: 11}\n");
    FAIL() << "expected ConfigurationError";
  } catch (const ConfigurationError& e) {
    // The refusal carries an empty message and keeps the schema failure as its cause; the single
    // critical log line is what names the action ID and the option.
    EXPECT_STREQ(e.what(), "");
    EXPECT_TRUE(e.cause() != nullptr);
  }
  const auto criticals = messages_at(capture, critical);
  ASSERT_EQ(criticals.size(), 1u);
  EXPECT_EQ(criticals[0].rfind("Configuration Error: ", 0), 0u);
  EXPECT_NE(criticals[0].find("Action ID \"1\""), std::string::npos) << criticals[0];
  EXPECT_NE(criticals[0].find("count"), std::string::npos) << criticals[0];
  EXPECT_TRUE(cluster.clients.empty());
}

// Like a schema refusal, a rule checked after the schemas ends the run before the cluster
// and leaves its reason in the log.
TEST_F(RunLoopTest, FilterThatDoesNotFitItsActionIsLoggedCriticalAndEndsBeforeTheCluster) {
  try {
    run_file("actions:\n  1:\n    action: delete_indices\n    filters: [{filtertype: state, "
             "state: SUCCESS}]\n");
    FAIL() << "expected ConfigurationError";
  } catch (const ConfigurationError& e) {
    EXPECT_STREQ(e.what(),
                 "\"state\" filtertype is not compatible with action \"delete_indices\" "
                 "(line 4, column 16)");
  }
  EXPECT_EQ(messages_at(capture, critical),
            std::vector<std::string>{"Configuration Error: \"state\" filtertype is not "
                                     "compatible with action \"delete_indices\" (line 4, "
                                     "column 16)"});
  EXPECT_TRUE(cluster.clients.empty());
}

TEST_F(RunLoopTest, NoInputCrashesTheLoader) {
  struct Row {
    const char* name;
    std::string content;
  };
  std::string deep = "actions:\n  1:\n    action: alias\n    options:\n      name: a\n"
                     "      extra_settings: ";
  // Four hundred nested empty lists are used as the value of extra_settings.
  for (int i = 0; i < 400; ++i) deep += "[";
  for (int i = 0; i < 400; ++i) deep += "]";
  const Row rows[] = {
      {"empty file", ""},
      {"only a comment", "# nothing\n"},
      {"a list at the root", "- 1\n- 2\n"},
      {"a text at the root", "hello\n"},
      {"actions is a list", "actions: [1, 2]\n"},
      {"actions is null", "actions:\n"},
      {"an unknown root key", "actions: {}\nmore: 1\n"},
      {"malformed YAML", "actions: {1: [\n"},
      {"binary bytes", std::string("\x00\x01\xff\xfe\x80", 5)},
      {"a huge number", "actions:\n  1:\n    action: replicas\n    options: {count: "
                        "99999999999999999999999999999}\n"},
      {"a huge ID beside a small one",
       "actions:\n  99999999999999999999999:\n    action: open\n  1:\n    action: open\n"},
      {"deep nesting", deep},
      {"an action that is a list", "actions:\n  1: [a, b]\n"},
      {"an unknown action", "actions:\n  1:\n    action: explode\n"},
      {"an unknown option", "actions:\n  1:\n    action: open\n    options: {colour: red}\n"},
      {"a wrong type", "actions:\n  1:\n    action: open\n    options: {disable_action: 3}\n"},
      {"a missing required option", "actions:\n  1:\n    action: replicas\n"},
      {"a filter without filtertype", "actions:\n  1:\n    action: open\n    filters: [{kind: "
                                      "prefix}]\n"},
      {"a filter with an unknown element",
       "actions:\n  1:\n    action: open\n    filters: [{filtertype: pattern, kind: prefix, "
       "value: a, colour: red}]\n"},
      {"options present but null", "actions:\n  1:\n    action: open\n    options:\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCluster fresh;
    LogCapture lines;
    Object config;
    ScratchFile file(row.content);
    try {
      run(file.path(), false, config, fresh.connect());
      ADD_FAILURE() << "the run went on";
    } catch (const SorvakException&) {
    } catch (const std::exception& e) {
      ADD_FAILURE() << "unexpected failure kind: " << e.what();
    }
    // For every input the loader fails before any connection is made.
    EXPECT_TRUE(fresh.clients.empty());
  }
}

TEST_F(RunLoopTest, IlmGuardKeepsPolicyManagedIndicesOutOfIndexActions) {
  struct Row {
    const char* options;
    std::set<std::string> left;
  };
  const Row rows[] = {
      {"{}", {"logs-managed"}},
      {"{allow_ilm_indices: false}", {"logs-managed"}},
      {"{allow_ilm_indices: true}", {}},
  };
  // By default, and with allow_ilm_indices false, the index with a lifecycle policy (logs-managed)
  // survives while logs-plain is deleted; with true both are deleted.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    FakeCluster fresh;
    fresh.indices = {{"logs-managed", "hot-warm"}, {"logs-plain", ""}};
    Object config;
    ScratchFile file(std::string("actions:\n  1:\n    action: delete_indices\n    options: ") +
                     row.options + "\n    filters: [{filtertype: pattern, kind: prefix, value: logs-}]\n");
    EXPECT_EQ(run(file.path(), false, config, fresh.connect()), 0);
    std::set<std::string> left;
    for (const auto& [name, policy] : fresh.indices) left.insert(name);
    EXPECT_EQ(left, row.left);
  }
}

TEST_F(RunLoopTest, IlmGuardSkipsRolloverOfPolicyManagedAlias) {
  // The alias "app" points to a write index that has a lifecycle policy, so the rollover is
  // skipped.
  cluster.indices = {{"app-000001", "rollover-policy"}};
  cluster.aliases = {{"app", "app-000001"}};
  const std::string file =
      "actions:\n  1:\n    action: rollover\n    options: {name: app, conditions: {max_docs: 1}}\n";
  for (bool dry_run : {false, true}) {
    SCOPED_TRACE(dry_run ? "dry run" : "real run");
    // The capture is cleared between the two passes, so each pass is checked against its own lines
    // only.
    capture.clear();
    // Skipping still counts as success: status 0, no "Trying" line, no "completed" line for the
    // action, but the closing line is still logged.
    EXPECT_EQ(run_file(file, dry_run), 0);
    EXPECT_TRUE(capture.has(info, "Alias app is associated with ILM policy."));
    EXPECT_FALSE(capture.contains("Trying Action ID"));
    EXPECT_FALSE(capture.contains("\" completed."));
    EXPECT_TRUE(capture.has(info, "All actions completed."));
  }
}

TEST_F(RunLoopTest, RolloverRunsWhenIlmIsAllowedOrAliasUnmanaged) {
  const struct {
    const char* name;
    const char* policy;
    const char* allow;
  } rows[] = {{"allowed", "rollover-policy", "true"}, {"unmanaged", "", "false"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeCluster fresh;
    fresh.indices = {{"app-000001", row.policy}};
    fresh.aliases = {{"app", "app-000001"}};
    LogCapture lines;
    Object config;
    ScratchFile file(std::string("actions:\n  1:\n    action: rollover\n    options: {name: app, "
                                 "conditions: {max_docs: 1}, allow_ilm_indices: ") +
                     row.allow + ", continue_if_exception: true}\n");
    // With lifecycle indices allowed, or with an alias whose write index has no policy, the guard
    // does not stop the action and it is tried.
    EXPECT_EQ(run(file.path(), false, config, fresh.connect()), 0);
    EXPECT_FALSE(lines.contains("is associated with ILM policy"));
    EXPECT_TRUE(lines.contains("Trying Action ID: 1, \"rollover\": No description given"));
  }
}

TEST_F(RunLoopTest, FailureOfTheLifecycleCheckPassesUpToTheEntryPoint) {
  // The alias does not exist: the check itself fails, outside the per-action policy.
  EXPECT_THROW(run_file("actions:\n  1:\n    action: rollover\n    options: {name: missing, "
                        "conditions: {max_docs: 1}, continue_if_exception: true}\n"),
               SorvakException);
  EXPECT_FALSE(capture.contains("Trying Action ID"));
}

TEST_F(RunLoopTest, DryRunReadsAndFiltersButChangesNothing) {
  // logs-2 has a policy and "other" does not match the prefix, so only logs-1 should appear in the
  // dry-run line.
  cluster.indices = {{"logs-1", ""}, {"logs-2", "policy"}, {"other", ""}};
  EXPECT_EQ(run_file(std::string("actions:\n  1:") + kDeleteLogs, /*dry_run=*/true), 0);
  EXPECT_EQ(cluster.count("indices.delete"), 0u);
  EXPECT_EQ(cluster.indices.size(), 3u);
  EXPECT_EQ(cluster.clients.size(), 1u);
  // Reading settings shows that the lifecycle filter appended by the guard ran, even in a dry run.
  EXPECT_GE(cluster.count("indices.get_settings"), 1u);  // the lifecycle filter ran
  EXPECT_TRUE(capture.contains("DRY-RUN: delete_indices: logs-1"));
  EXPECT_FALSE(capture.contains("DRY-RUN: delete_indices: logs-2"));
  EXPECT_FALSE(capture.contains("DRY-RUN: delete_indices: other"));
  EXPECT_FALSE(capture.has(debug, "Doing the action here."));
}

TEST_F(RunLoopTest, DeleteIndicesAlwaysGetsMasterTimeoutThirty) {
  cluster.indices = {{"logs-1", ""}};
  EXPECT_EQ(run_file(std::string("actions:\n  1:") + kDeleteLogs), 0);
  ASSERT_EQ(cluster.count("indices.delete"), 1u);
  // Only the first client is looked at, since the file has a single action and so a single
  // connection.
  for (const auto& call : cluster.clients.at(0)->calls)
    if (call.operation == "indices.delete") {
      EXPECT_EQ(to_text(call.args.at("master_timeout")), "30s");
    }
  // This debug line appears in a real run; the dry-run test expects it to be absent.
  EXPECT_TRUE(capture.has(debug, "Doing the action here."));
  EXPECT_TRUE(cluster.indices.empty());
}

TEST_F(RunLoopTest, EveryActionGetsItsOwnClient) {
  cluster.indices = {{"logs-1", ""}};
  EXPECT_EQ(run_file(std::string("actions:\n  1:") + kDeleteLogs + "  2:" + kDeleteLogs, true), 0);
  ASSERT_EQ(cluster.clients.size(), 2u);
  EXPECT_NE(cluster.clients[0], cluster.clients[1]);
  // The second client did its own listing, so the second action did not reuse the first client's
  // work.
  EXPECT_GE(cluster.clients[1]->count("cat.indices"), 1u);
}

}  // namespace
}  // namespace sorvak::testing

namespace sorvak::testing {
namespace {

// ilm_action_skip returns false for every row here, and appends an ilm filter to the filters of
// index actions unless allow_ilm_indices is true; for delete_snapshots and restore the filters are
// left as they were. For create_index the expected filters are only the ilm one.
TEST(IlmActionSkipTest, AppendsTheIlmFilterToIndexActionsOnly) {
  struct Row {
    const char* action_file;
    const char* filters_after;  // literal of ActionDef::filters after the guard
  };
  const Row rows[] = {
      {"actions:\n  1:\n    action: delete_indices\n",
       "[{'filtertype': 'none'}, {'filtertype': 'ilm'}]"},
      {"actions:\n  1:\n    action: snapshot\n    options: {repository: r}\n",
       "[{'filtertype': 'none'}, {'filtertype': 'ilm'}]"},
      {"actions:\n  1:\n    action: delete_indices\n    options: {allow_ilm_indices: true}\n",
       "[{'filtertype': 'none'}]"},
      {"actions:\n  1:\n    action: delete_snapshots\n    options: {repository: r}\n",
       "[{'filtertype': 'none'}]"},
      {"actions:\n  1:\n    action: restore\n    options: {repository: r}\n",
       "[{'filtertype': 'none'}]"},
      {"actions:\n  1:\n    action: create_index\n    options: {name: x}\n",
       "[{'filtertype': 'ilm'}]"},
  };
  // One client is used for all rows, and the check at the end expects no calls on it, so the guard
  // changes filters without contacting the cluster for these actions.
  FakeCluster cluster;
  auto client = cluster.make_client();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.action_file);
    ScratchFile file(row.action_file);
    ActionsFile actions(file.path());
    // The first (ID, definition) pair of the parsed file is taken by reference, so the guard's
    // change can be read back from `def`.
    ActionDef& def = actions.actions.at(0).second;
    EXPECT_FALSE(ilm_action_skip(*client, def));
    EXPECT_EQ(literal(def.filters), row.filters_after);
  }
  EXPECT_EQ(cluster.clients.at(0)->calls.size(), 0u);
}

}  // namespace
}  // namespace sorvak::testing

namespace sorvak::testing {
namespace {

TEST(ProcessActionTest, OptionLinesShowNoPasswords) {
  ScratchFile file(
      "actions:\n  1:\n    action: reindex\n    options:\n      request_body:\n"
      "        source:\n          index: logs\n          remote:\n"
      "            host: https://other:9200\n            username: copier\n"
      "            password: s3cr3t-Pass\n        dest:\n          index: copy\n");
  FakeCluster cluster;
  LogCapture capture;
  ActionsFile actions(file.path());
  ActionDef& def = actions.actions.at(0).second;
  // Whether the reindex itself gets far against this fake does not matter: the option lines
  // are written first.
  try {
    // The exception is swallowed because only the log lines written before the reindex matter
    // here.
    process_action(cluster.make_client(), def, true);
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(capture.contains("Configuration dictionary: "));
  // The username is logged while the password is kept out of every record, whichever logger wrote
  // it.
  EXPECT_TRUE(capture.contains("copier"));
  for (const auto& r : capture.records())
    EXPECT_EQ(r.message.find("s3cr3t-Pass"), std::string::npos) << r.logger << ": " << r.message;
}

}  // namespace
}  // namespace sorvak::testing
