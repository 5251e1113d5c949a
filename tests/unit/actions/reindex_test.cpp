/*
 * Tests for the Reindex action, run against a fake client whose handlers act as a cluster: they
 * list indices, start reindex tasks, list running tasks, poll them, and answer existence checks.
 * TaskCluster holds the state those handlers share: poll counts and descriptions per task id, and
 * the indices and aliases that exist. Each test sets its fields, builds an IndexList and a Reindex
 * on the same client, runs do_action or do_dry_run, then checks the recorded calls and the
 * captured log. fast_clock turns every wait into a counter step, and the remote tests pass a
 * ClientFactory that hands back a second fake client.
 */
#include "support/fake_client.hpp"

#include "sorvak/actions/reindex.hpp"
#include "sorvak/actions/reindex_remote.hpp"
#include "sorvak/connection/builder.hpp"
#include "sorvak/connection/unclear_outcome.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <set>

namespace sorvak {
namespace {

using testing::FakeClient;

// A cluster with a few indices that runs reindex tasks: each task reports running for
// `running_polls` polls, then completes with `total` documents and `failures`.
struct TaskCluster {
  // Every handler registered below captures this, so each one keeps reading and writing the
  // TaskCluster it was registered from.
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  // Indices the listing reports, all open; clearing it gives an empty selection.
  std::vector<std::string> names{"app-1", "app-2", "app-3"};
  // Starts empty; start adds the destination only while create_destination is true, so
  // indices.exists is true only for destinations a task created.
  std::set<std::string> existing;      // indices after the run
  std::set<std::string> aliases;       // alias names
  // A task reports not completed for its first running_polls polls. At -1 the first poll already
  // completes it, and the listing shows nothing, because a fresh task's count of 0 is not <= -1.
  int running_polls = 1;
  int64_t total = 10;
  // Copied into every completed task's response; an empty array means no document failed.
  Array failures;
  // Stays null unless a test sets it; once set, it replaces the response in every completed poll.
  Value error;                          // a top-level task error
  bool create_destination = true;
  // Its size also numbers new tasks, so the first task started is "node:1" and the third is
  // "node:3".
  std::map<std::string, int> polls;    // task id -> polls so far
  std::map<std::string, std::string> descriptions;  // task id -> what the listing says of it
  // Each start uses up one of these by throwing after the task and destination are recorded, so
  // the request takes effect but its answer never arrives.
  int lost_answers = 0;                 // reindex requests carried out whose answer is lost

  TaskCluster() {
    client->on("cat.indices", [this](const Object&) -> Value {
      Array rows;
      for (const auto& n : names) rows.push_back(Object{{"index", n}, {"status", "open"}});
      return rows;
    });
    // The source may be a single name or an array of names; start accepts either.
    client->on("reindex", [this](const Object& args) -> Value {
      const std::string dest(args.at("dest").as_object().at("index").as_string());
      return start(args.at("source").as_object().at("index"), dest);
    });
    // Running tasks, grouped by node as the cluster lists them.
    client->on("tasks.list", [this](const Object&) -> Value {
      Object tasks;
      for (const auto& [id, text] : descriptions)
        if (polls[id] <= running_polls)
          tasks[id] = Object{{"action", "indices:data/write/reindex"}, {"description", text}};
      // Tasks sit under nodes, then a node, then tasks, keyed by task id.
      return Object{{"nodes", Object{{"node", Object{{"tasks", std::move(tasks)}}}}}};
    });
    client->on("tasks.get", [this](const Object& args) -> Value {
      const std::string id(args.at("task_id").as_string());
      // With running_polls 1 the first poll raises the count to 1 and reports running, and the
      // second raises it to 2 and reports completed. Each later poll reports completed again.
      const bool done = ++polls[id] > running_polls;
      Object answer{{"completed", done},
                    {"task", Object{{"action", "indices:data/write/reindex"},
                                    {"description", "reindex"},
                                    {"running_time_in_nanos", 1000000},
                                    {"start_time_in_millis", 1700000000000}}}};
      // An error wins over the response, so a task with an error never reports a total or
      // failures.
      if (done && !error.is_null()) answer["error"] = error;
      else if (done) answer["response"] = Object{{"total", total}, {"failures", failures}};
      return answer;
    });
    client->on("indices.exists", [this](const Object& args) -> Value {
      return existing.count(std::string(args.at("index").as_string())) > 0;
    });
    client->on("indices.exists_alias", [this](const Object& args) -> Value {
      return aliases.count(std::string(args.at("name").as_string())) > 0;
    });
  }

  // Starts a task, as a reindex request (or an earlier run) does.
  Value start(const Value& source, const std::string& dest) {
    // Calling start directly before the action runs models a task left by an earlier run; it takes
    // "node:1" just as a request would.
    const std::string id = fmt::format("node:{}", polls.size() + 1);
    polls[id] = 0;
    std::string from;
    // Names are joined with commas: ["app-1", "app-2"] with dest "copy" gives "reindex from
    // [app-1,app-2] to [copy]", the text the listing shows.
    for (const auto& name : source.is_array() ? source.as_array() : Array{source})
      from += (from.empty() ? "" : ",") + std::string(name.as_string());
    descriptions[id] = fmt::format("reindex from [{}] to [{}]", from, dest);
    // The destination and the task exist before the lost-answer throw below, as they would after a
    // request the cluster carried out.
    if (create_destination) existing.insert(dest);
    if (lost_answers > 0) {
      --lost_answers;
      throw ClusterUnclearOutcome("The outcome of reindex is unknown", {"dropped"});
    }
    return Object{{"task", id}};
  }

  // Pointers into the client's call record, only for reindex requests, in the order they were
  // sent.
  std::vector<const FakeClient::Call*> reindexes() const {
    std::vector<const FakeClient::Call*> out;
    for (const auto& c : client->calls)
      if (c.operation == "reindex") out.push_back(&c);
    return out;
  }
};

// REINDEX_SELECTION and MIGRATION are placeholders the action resolves: the first into the listed
// indices, the second into one destination per source index.
Object body(Value source_index, Value dest_index) {
  return Object{{"source", Object{{"index", std::move(source_index)}}},
                {"dest", Object{{"index", std::move(dest_index)}}}};
}

// wait_interval 1 makes each wait advance fast_clock by one second; keys in extra overwrite the
// defaults.
Options with(Object body_value, Object extra = {}) {
  Object opts{{"request_body", std::move(body_value)}, {"wait_interval", 1}};
  for (const auto& kv : extra) opts[kv.key()] = kv.value();
  return Options(std::move(opts));
}

// Both functions share one counter: reading returns it, and sleeping adds the seconds to it
// without blocking. A max_wait deadline is therefore reached only by counting waits.
WaitClock fast_clock() {
  auto now = std::make_shared<double>(0);
  return WaitClock([now] { return *now; }, [now](int64_t s) { *now += s; });
}

// Each row must throw ConfigurationError from the constructor alone, with the exact message,
// before any reindex call.
TEST(Reindex, ConstructionRefusesBadInputBeforeAnyRequest) {
  struct Row {
    const char* name;
    Options options;
    const char* message;
  };
  // An ftp scheme gets past the missing-host check but is rejected when the remote client would be
  // built.
  Object remote_bad = body("REINDEX_SELECTION", "dest");
  remote_bad["source"].as_object()["remote"] = Object{{"host", "ftp://old:9200"}};
  Object remote_no_host = body("REINDEX_SELECTION", "dest");
  remote_no_host["source"].as_object()["remote"] = Object{{"username", "u"}};
  const Row rows[] = {
      {"body not a mapping", Options(Object{{"request_body", "text"}}),
       "\"request_body\" is not of type dictionary"},
      {"local migration without prefix or suffix", with(body("REINDEX_SELECTION", "MIGRATION")),
       "MIGRATION can only be used locally with one or both of migration_prefix or "
       "migration_suffix."},
      {"remote without host", with(remote_no_host), "Missing remote \"host\""},
      {"remote host the builder rejects", with(remote_bad), "URL Schema invalid for ftp://old:9200"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TaskCluster cluster;
    IndexList list(cluster.client);
    try {
      // The temporary Reindex is never run, so any error must come from construction.
      Reindex(list, row.options);
      ADD_FAILURE() << "no error";
    } catch (const ConfigurationError& err) {
      EXPECT_STREQ(err.what(), row.message);
    }
    EXPECT_EQ(cluster.client->calls.size(), 1u);  // the listing only
  }
}

// Selection mode sends one request for all listed indices. MIGRATION sends one request per index,
// with the destination built from the prefix or suffix: app-2 with suffix "-new" becomes
// "app-2-new".
TEST(Reindex, SelectionGoesInOneRequestAndMigrationInOnePerIndex) {
  struct Row {
    const char* name;
    Object body;
    Object extra;
    std::vector<std::string> dests;
  };
  const Row rows[] = {
      {"one destination", body("REINDEX_SELECTION", "all-apps"), {}, {"all-apps"}},
      {"migration with a suffix", body("REINDEX_SELECTION", "MIGRATION"),
       Object{{"migration_suffix", "-new"}}, {"app-1-new", "app-2-new", "app-3-new"}},
      {"migration with a prefix", body("REINDEX_SELECTION", "MIGRATION"),
       Object{{"migration_prefix", "v2-"}}, {"v2-app-1", "v2-app-2", "v2-app-3"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TaskCluster cluster;
    IndexList list(cluster.client);
    Reindex action(list, with(row.body, row.extra), fast_clock());
    action.do_action();
    const auto sent = cluster.reindexes();
    ASSERT_EQ(sent.size(), row.dests.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i]->args.at("dest").as_object().at("index"), Value(row.dests[i]));
      // The request never asks the cluster to hold the answer.
      EXPECT_EQ(sent[i]->args.at("wait_for_completion"), false);
      EXPECT_EQ(sent[i]->args.at("timeout"), "60s");
    }
    // One destination means the whole listing goes as an array source; otherwise the second
    // request copies only "app-2".
    if (row.dests.size() == 1)
      EXPECT_EQ(sent[0]->args.at("source").as_object().at("index"),
                Value(Array{"app-1", "app-2", "app-3"}));
    else
      EXPECT_EQ(sent[1]->args.at("source").as_object().at("index"), "app-2");
    // Each task looked up, followed until completed, then read once more for its count.
    EXPECT_EQ(cluster.client->count("tasks.get"), row.dests.size() * 3);
  }
}

// Each row sets up one kind of task outcome. exists_checks counts indices.exists plus
// indices.exists_alias calls together, which shows how far the check of the destination went.
TEST(Reindex, OutcomeOfTheTaskDecidesTheRun) {
  struct Row {
    const char* name;
    int64_t total;
    bool failures;
    bool task_error;
    bool create_destination;
    bool alias_only;
    int64_t max_wait;
    const char* carries;  // nullptr: success
    // Rows with total 0, failures or an error make no check. A missing index leads to an alias
    // check, so both "alias only" and "missing" make 2 calls.
    size_t exists_checks;
  };
  const Row rows[] = {
      {"completed, destination there", 10, false, false, true, false, -1, nullptr, 1},
      {"nothing processed: no existence check", 0, false, false, false, false, -1, nullptr, 0},
      {"destination only an alias", 10, false, false, false, true, -1, nullptr, 2},
      {"failures listed", 10, true, false, true, false, -1, "Failures found in reindex response",
       0},
      {"task ended in an error", 10, false, true, false, false, -1, "ended with an error", 0},
      {"destination missing", 10, false, false, false, false, -1,
       "Reindex failed. The index or alias identified by \"copy\" was not found.", 2},
      {"still running at max_wait", 10, false, false, true, false, 0,
       "failed to complete in the max_wait period of 0 seconds", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TaskCluster cluster;
    cluster.total = row.total;
    if (row.failures) cluster.failures.push_back(Object{{"id", "doc-1"}, {"status", 400}});
    if (row.task_error) cluster.error = Object{{"type", "illegal_state_exception"}};
    cluster.create_destination = row.create_destination;
    if (row.alias_only) cluster.aliases.insert("copy");
    // Only the max_wait 0 row keeps the task running; its 100 polls outlast a deadline that has
    // already passed.
    if (row.max_wait == 0) cluster.running_polls = 100;
    IndexList list(cluster.client);
    Reindex action(list, with(body("app-1", "copy"), Object{{"max_wait", row.max_wait}}),
                   fast_clock());
    if (!row.carries) {
      EXPECT_NO_THROW(action.do_action());
    } else {
      try {
        action.do_action();
        ADD_FAILURE() << "no error";
      } catch (const FailedExecution& err) {
        // A substring match, because the message may carry more detail around the expected phrase.
        EXPECT_NE(std::string(err.what()).find(row.carries), std::string::npos) << err.what();
      }
    }
    EXPECT_EQ(cluster.client->count("indices.exists") + cluster.client->count("indices.exists_alias"),
              row.exists_checks);
  }
}

// With wait_for_completion false, the action only starts tasks: no task is polled and no
// destination is checked.
TEST(Reindex, WithoutWaitingItWarnsWithTheTaskIdAndPollsNothing) {
  TaskCluster cluster;
  IndexList list(cluster.client);
  Reindex action(list, with(body("REINDEX_SELECTION", "MIGRATION"),
                            Object{{"migration_suffix", "-x"}, {"wait_for_completion", false}}));
  LogCapture logs;
  action.do_action();
  EXPECT_EQ(cluster.client->count("tasks.get"), 0u);
  EXPECT_EQ(cluster.client->count("indices.exists"), 0u);
  // "node:2" is the id the fake gives the second of the three migration tasks.
  EXPECT_TRUE(logs.has(spdlog::level::warn,
                       "\"wait_for_completion\" set to False.  Remember to check task_id "
                       "\"node:2\" for successful completion manually."));
}

// One task per pair, whatever happened before: a task an earlier run left running is followed,
// and a request whose answer was lost is looked for among the running tasks before anything
// is sent again.
TEST(Reindex, NeverStartsASecondTaskIntoTheSameDestination) {
  // Rows: an earlier run's task is found in the listing and followed without a request. A lost
  // answer is found running and followed after one request. With running_polls -1 the listing
  // never shows a task, so two lost answers mean two requests and then FailedExecution.
  struct Row {
    const char* name;
    bool earlier_task;  // a stopped run left a task copying app-1,app-2,app-3 into dest
    int lost_answers;
    size_t requests;    // reindex requests sent
    const char* followed;
  };
  const Row rows[] = {
      {"earlier run's task is followed", true, 0, 0, "node:1"},
      {"answer lost, task found running", false, 1, 1, "node:1"},
      {"no task and no answer twice", false, 2, 2, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TaskCluster cluster;
    // Creates "node:1" with the description the action would send for this selection, plus the
    // "dest" index, before anything runs.
    if (row.earlier_task) cluster.start(Array{"app-1", "app-2", "app-3"}, "dest");
    cluster.lost_answers = row.lost_answers;
    // The last row's tasks end before anyone looks: the listing cannot find them.
    if (!row.followed) cluster.running_polls = -1;
    IndexList list(cluster.client);
    Reindex action(list, with(body("REINDEX_SELECTION", "dest")), fast_clock());
    LogCapture logs;
    if (row.followed) {
      action.do_action();
      EXPECT_GT(cluster.client->count("tasks.get"), 0u);
      // Every poll names the followed task, so no second task was started and followed.
      for (const auto& call : cluster.client->calls) {
        if (call.operation == "tasks.get") {
          EXPECT_EQ(call.args.at("task_id"), row.followed);
        }
      }
    } else {
      EXPECT_THROW(action.do_action(), FailedExecution);
    }
    EXPECT_EQ(cluster.reindexes().size(), row.requests);
    // Only a task found before any request is logged as already in progress; finding a lost
    // answer's task is not.
    EXPECT_EQ(logs.contains("already in progress as task \"node:1\""), row.earlier_task);
  }
}

// Construction succeeds with no indices listed; the NoIndices error comes from both run modes, and
// no reindex is ever sent.
TEST(Reindex, EmptySelectionIsNoIndicesInBothModes) {
  TaskCluster cluster;
  cluster.names.clear();
  IndexList list(cluster.client);
  Reindex action(list, with(body("REINDEX_SELECTION", "dest")));
  for (bool dry : {true, false}) {
    try {
      dry ? action.do_dry_run() : action.do_action();
      ADD_FAILURE() << "no error";
    } catch (const NoIndices& err) {
      EXPECT_STREQ(err.what(),
                   "Source index must be list of actual indices. It must not be an empty list.");
    }
  }
  EXPECT_EQ(cluster.client->count("reindex"), 0u);
}

// remote_address lowercases the host, adds 443 for https when no port is given, and drops a
// trailing slash, as the rows show.
TEST(Reindex, RemoteAddressAndClientOptions) {
  struct Row {
    const char* given;
    const char* url;
    const char* host;
    const char* port;
  };
  const Row rows[] = {
      {"http://old-cluster:9200", "http://old-cluster:9200", "old-cluster", "9200"},
      {"https://Old.Example", "https://old.example:443", "old.example", "443"},
      {"http://10.0.0.5:9201/", "http://10.0.0.5:9201", "10.0.0.5", "9201"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.given);
    const RemoteAddress address = remote_address(row.given);
    EXPECT_EQ(address.url, row.url);
    EXPECT_EQ(address.host, row.host);
    EXPECT_EQ(address.port, row.port);
  }
  // The client settings get the normalized URL as their only host, a 180-second timeout, and the
  // certificate paths given. The nullopt certificate is left out, while username and password go
  // in the other settings.
  const Object config = remote_client_config(
      remote_address("http://old:9200"), Object{{"host", "http://old:9200"}, {"username", "u"},
                                               {"password", "p"}},
      RemoteCertificates{"/ca.pem", std::nullopt, "/key.pem"});
  EXPECT_EQ(config.at("ivantrel").at("client"),
            Value(Object{{"hosts", Array{"http://old:9200"}},
                         {"request_timeout", 180},
                         {"ca_certs", "/ca.pem"},
                         {"client_key", "/key.pem"}}));
  EXPECT_EQ(config.at("ivantrel").at("other_settings"),
            Value(Object{{"username", "u"}, {"password", "p"}}));
}

// The remote fake lists three indices, and the prefix filter keeps orders-1 and orders-2. A remote
// MIGRATION needs no prefix or suffix, so each destination has its source's name.
TEST(Reindex, RemoteSelectionUsesItsOwnClientAndFiltersAndNeverLogsThePassword) {
  auto remote = std::make_shared<FakeClient>();
  remote->on("info", Value(Object{{"version", Object{{"number", "6.8.0"}}}}));
  remote->on("cat.indices", Value(Array{Object{{"index", "orders-1"}, {"status", "open"}},
                                         Object{{"index", "users"}, {"status", "open"}},
                                         Object{{"index", "orders-2"}, {"status", "open"}}}));
  ClientSettings seen;
  // The factory stands in for connecting to the remote: it records the settings and returns the
  // remote fake.
  const ClientFactory remote_clients = [&](const ClientSettings& settings) {
    seen = settings;
    return remote;
  };
  TaskCluster cluster;
  IndexList list(cluster.client);
  Object b = body("REINDEX_SELECTION", "MIGRATION");
  b["source"].as_object()["remote"] =
      Object{{"host", "http://old:9200"}, {"username", "reader"}, {"password", "s3cret"}};
  LogCapture logs;
  Reindex action(list,
                 with(b, Object{{"remote_filters",
                                 Array{Object{{"filtertype", "pattern"},
                                              {"kind", "prefix"},
                                              {"value", "orders-"}}}}}),
                 fast_clock(), remote_clients);
  // The same action runs a dry run and then a real run, so the dry run must send no reindex for
  // the count of two to hold.
  action.do_dry_run();
  action.do_action();
  const auto sent = cluster.reindexes();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]->args.at("dest").as_object().at("index"), "orders-1");
  EXPECT_EQ(sent[1]->args.at("dest").as_object().at("index"), "orders-2");
  // The password goes to the local cluster inside the request, and nowhere in the log.
  EXPECT_EQ(sent[0]->args.at("source").as_object().at("remote").as_object().at("password"), "s3cret");
  for (const auto& record : logs.records())
    EXPECT_EQ(record.message.find("s3cret"), std::string::npos) << record.message;
  // The log shows the remote settings with the password replaced, not left out.
  EXPECT_TRUE(logs.contains("'password': 'REDACTED'"));
}

// Both failures come from the constructor, which logs an error and throws FailedExecution before
// any reindex is sent.
TEST(Reindex, RemoteFailuresEndAsFailedExecution) {
  struct Row {
    const char* name;
    bool connects;
    Value filters;
    const char* logged;
  };
  const Row rows[] = {
      {"connection fails", false, Value(),
       "Unable to establish connection to remote Ivantrel with provided "
       "credentials/certificates/settings."},
      {"filters leave nothing", true,
       Value(Array{Object{{"filtertype", "pattern"}, {"kind", "regex"}, {"value", ".*"},
                          {"exclude", true}}}),
       "Unable to get/filter list of remote indices."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto remote = std::make_shared<FakeClient>();
    // Without an "info" answer the connection check fails; with one, the exclude-everything regex
    // leaves no remote index.
    if (row.connects) remote->on("info", Value(Object{{"version", Object{{"number", "8.1.0"}}}}));
    remote->on("cat.indices", Value(Array{Object{{"index", "orders-1"}, {"status", "open"}}}));
    const ClientFactory remote_clients = [&](const ClientSettings&) { return remote; };
    TaskCluster cluster;
    IndexList list(cluster.client);
    Object b = body("REINDEX_SELECTION", "dest");
    b["source"].as_object()["remote"] = Object{{"host", "http://old:9200"}};
    Object extra;
    if (!row.filters.is_null()) extra["remote_filters"] = row.filters;
    LogCapture logs;
    // A default WaitClock is enough, because construction throws before any wait.
    EXPECT_THROW(Reindex(list, with(b, extra), WaitClock(), remote_clients), FailedExecution);
    EXPECT_TRUE(logs.has(spdlog::level::err, row.logged));
    EXPECT_EQ(cluster.client->count("reindex"), 0u);
  }
}

// When a remote reindex leaves no destination, the logged error names the remote's host and port
// from the request body.
TEST(Reindex, MissingRemoteDestinationNamesTheWhitelistSetting) {
  TaskCluster cluster;
  cluster.create_destination = false;
  IndexList list(cluster.client);
  Object b = body("orders-1", "copy");
  b["source"].as_object()["remote"] = Object{{"host", "http://old-cluster:9201"}};
  Reindex action(list, with(b), fast_clock());
  LogCapture logs;
  EXPECT_THROW(action.do_action(), FailedExecution);
  EXPECT_TRUE(logs.has(spdlog::level::err,
                       "Did you forget to add \"reindex.remote.whitelist: old-cluster:9201\" to "
                       "the ivantrel.yml file on the \"dest\" node?"));
}

}  // namespace
}  // namespace sorvak
