// How each operation becomes a request: method, path, query and body.
#include "sorvak/connection/operations.hpp"
#include "sorvak/core/errors.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

// Checks build_request, which turns an operation name and its argument Object into an HttpRequest
// of method, path, query and optional body, without any network. kRows lists the expected request
// for each case. Further tests cover encode_path_part on names, how query values are encoded, and
// the InvalidValueError raised for requests that must not be sent. Arguments are sorted by role:
// path parts go into the path, parameters into the query, and body keys or an explicit 'body' into
// the body, while null arguments are left out.
struct Row {
  const char* operation;
  const char* args;    // JSON object
  const char* method;
  const char* target;  // path?query as sent
  const char* body;    // JSON, or nullptr when no body is sent
};

// One expected request per case. cat operations force format=json even over a caller's 'txt'.
// cluster.state puts routing_table in the path when no metric is given. A body may come from named
// keys such as settings, transient or conditions, or whole from 'body'. Null keys drop out of both
// path and body, and an operation given no body keys sends no body at all, as the plain
// indices.create row shows.
const Row kRows[] = {
    {"info", "{}", "GET", "/", nullptr},
    {"cat.indices",
     R"({"index": "logs-*,-.ds-*", "expand_wildcards": "open,closed", "h": "index,status", "format": "json"})",
     "GET", "/_cat/indices/logs-*,-.ds-*?expand_wildcards=open,closed&h=index,status&format=json",
     nullptr},
    // The cat family must answer JSON, whatever the caller asked for.
    {"cat.indices", R"({"index": ["a", "b"], "format": "txt"})", "GET",
     "/_cat/indices/a,b?format=json", nullptr},
    {"cat.indices", R"({"index": null})", "GET", "/_cat/indices?format=json", nullptr},
    {"cluster.health", "{}", "GET", "/_cluster/health", nullptr},
    {"cluster.state", R"({"index": "logs-1"})", "GET", "/_cluster/state/routing_table/logs-1",
     nullptr},
    {"cluster.state", R"({"index": "a", "metric": ["metadata", "routing_table"]})", "GET",
     "/_cluster/state/metadata,routing_table/a", nullptr},
    {"cluster.put_settings", R"({"transient": {"cluster.routing.allocation.enable": "all"}})",
     "PUT", "/_cluster/settings", R"({"transient": {"cluster.routing.allocation.enable": "all"}})"},
    {"cluster.put_settings", R"({"body": {"persistent": {"x": null}}})", "PUT",
     "/_cluster/settings", R"({"persistent": {"x": null}})"},
    {"indices.close", R"({"index": "a,b", "ignore_unavailable": true})", "POST",
     "/a,b/_close?ignore_unavailable=true", nullptr},
    {"indices.open", R"({"index": "a"})", "POST", "/a/_open", nullptr},
    {"indices.create",
     R"({"index": "<idx-{now/d}>", "settings": {"number_of_shards": 1}, "aliases": null, "mappings": null})",
     "PUT", "/%3Cidx-%7Bnow%2Fd%7D%3E", R"({"settings": {"number_of_shards": 1}})"},
    {"indices.create", R"({"index": "plain"})", "PUT", "/plain", nullptr},
    {"indices.delete", R"({"index": "b,a", "master_timeout": "30s"})", "DELETE",
     "/b,a?master_timeout=30s", nullptr},
    {"indices.delete_alias", R"({"index": "a,b", "name": "*"})", "DELETE", "/a,b/_alias/*",
     nullptr},
    {"indices.exists", R"({"index": "a"})", "HEAD", "/a", nullptr},
    {"indices.exists_alias", R"({"name": "logs"})", "HEAD", "/_alias/logs", nullptr},
    {"indices.exists_alias", R"({"index": "a", "name": "logs"})", "HEAD", "/a/_alias/logs",
     nullptr},
    {"indices.flush", R"({"index": "a", "ignore_unavailable": true, "force": true})", "POST",
     "/a/_flush?ignore_unavailable=true&force=true", nullptr},
    {"indices.forcemerge", R"({"index": "a", "max_num_segments": 2})", "POST",
     "/a/_forcemerge?max_num_segments=2", nullptr},
    {"indices.get", R"({"index": "<logs-{now/M{yyyy.MM}}>"})", "GET",
     "/%3Clogs-%7Bnow%2FM%7Byyyy.MM%7D%7D%3E", nullptr},
    {"indices.get_alias", "{}", "GET", "/_alias", nullptr},
    {"indices.get_alias", R"({"name": "al"})", "GET", "/_alias/al", nullptr},
    {"indices.get_alias", R"({"index": "a", "expand_wildcards": ["open", "closed"]})", "GET",
     "/a/_alias?expand_wildcards=open,closed", nullptr},
    {"indices.get_alias", R"({"index": "a,b", "name": "x,y"})", "GET", "/a,b/_alias/x,y", nullptr},
    {"indices.get_settings", R"({"index": "a,b"})", "GET", "/a,b/_settings", nullptr},
    {"indices.put_settings",
     R"({"index": "a,b", "settings": {"index.routing.allocation.require.box": "warm"}})", "PUT",
     "/a,b/_settings", R"({"index.routing.allocation.require.box": "warm"})"},
    {"indices.put_settings",
     R"({"index": "a", "body": {"index": {"refresh_interval": "5s"}}, "ignore_unavailable": false, "preserve_existing": true})",
     "PUT", "/a/_settings?ignore_unavailable=false&preserve_existing=true",
     R"({"index": {"refresh_interval": "5s"}})"},
    {"indices.recovery", R"({"index": "a", "human": true})", "GET", "/a/_recovery?human=true",
     nullptr},
    {"indices.rollover",
     R"({"alias": "logs", "new_index": null, "conditions": {"max_age": "1d"}, "settings": null, "dry_run": true, "wait_for_active_shards": "1"})",
     "POST", "/logs/_rollover?dry_run=true&wait_for_active_shards=1",
     R"({"conditions": {"max_age": "1d"}})"},
    {"indices.rollover", R"({"alias": "logs", "new_index": "<logs-{now/d}-1>"})", "POST",
     "/logs/_rollover/%3Clogs-%7Bnow%2Fd%7D-1%3E", nullptr},
    {"indices.segments", R"({"index": "a"})", "GET", "/a/_segments", nullptr},
    {"indices.shrink",
     R"({"index": "src", "target": "dst", "settings": {"index.number_of_shards": 1}, "wait_for_active_shards": 1})",
     "POST", "/src/_shrink/dst?wait_for_active_shards=1",
     R"({"settings": {"index.number_of_shards": 1}})"},
    // The metric selection is a path segment; as a parameter the cluster refuses it.
    {"indices.stats", R"({"index": "logs-1", "metric": "store,docs"})", "GET",
     "/logs-1/_stats/store,docs", nullptr},
    {"indices.stats", R"({"index": "a.b", "filter_path": "indices.a\\.b.total.store.size_in_bytes"})",
     "GET", "/a.b/_stats?filter_path=indices.a%5C.b.total.store.size_in_bytes", nullptr},
    {"indices.update_aliases", R"({"actions": [{"add": {"index": "a", "alias": "x"}}]})", "POST",
     "/_aliases", R"({"actions": [{"add": {"index": "a", "alias": "x"}}]})"},
    {"nodes.info", "{}", "GET", "/_nodes", nullptr},
    {"nodes.info", R"({"filter_path": "nodes.*.roles"})", "GET", "/_nodes?filter_path=nodes.*.roles",
     nullptr},
    {"nodes.info", R"({"metric": "_none"})", "GET", "/_nodes/_all/_none", nullptr},
    {"nodes.stats", "{}", "GET", "/_nodes/stats", nullptr},
    {"nodes.stats", R"({"metric": "fs"})", "GET", "/_nodes/stats/fs", nullptr},
    {"nodes.stats", R"({"node_id": "data:true", "metric": "fs"})", "GET",
     "/_nodes/data%3Atrue/stats/fs", nullptr},
    {"snapshot.create",
     R"({"repository": "repo", "snapshot": "<snap-{now/d}>", "indices": "a,b", "ignore_unavailable": false, "include_global_state": true, "partial": false, "wait_for_completion": false})",
     "PUT", "/_snapshot/repo/%3Csnap-%7Bnow%2Fd%7D%3E?wait_for_completion=false",
     R"({"indices": "a,b", "ignore_unavailable": false, "include_global_state": true, "partial": false})"},
    {"snapshot.create_repository",
     R"({"name": "repo", "body": {"type": "fs", "settings": {"location": "/mnt/b"}}, "verify": false})",
     "PUT", "/_snapshot/repo?verify=false", R"({"type": "fs", "settings": {"location": "/mnt/b"}})"},
    {"snapshot.delete", R"({"repository": "repo", "snapshot": "snap-1"})", "DELETE",
     "/_snapshot/repo/snap-1", nullptr},
    {"snapshot.delete_repository", R"({"name": "repo"})", "DELETE", "/_snapshot/repo", nullptr},
    {"snapshot.get", R"({"repository": "repo", "snapshot": "*"})", "GET", "/_snapshot/repo/*",
     nullptr},
    {"snapshot.get_repository", R"({"name": "*"})", "GET", "/_snapshot/*", nullptr},
    {"snapshot.get_repository", "{}", "GET", "/_snapshot", nullptr},
    {"snapshot.restore",
     R"j({"repository": "repo", "snapshot": "snap-1", "ignore_index_settings": null, "ignore_unavailable": true, "include_aliases": false, "include_global_state": false, "index_settings": null, "indices": ["a", "b"], "partial": false, "rename_pattern": "(.+)", "rename_replacement": "restored-$1", "wait_for_completion": false})j",
     "POST", "/_snapshot/repo/snap-1/_restore?wait_for_completion=false",
     R"j({"ignore_unavailable": true, "include_aliases": false, "include_global_state": false, "indices": ["a", "b"], "partial": false, "rename_pattern": "(.+)", "rename_replacement": "restored-$1"})j"},
    {"snapshot.status", "{}", "GET", "/_snapshot/_status", nullptr},
    {"snapshot.verify_repository", R"({"name": "repo"})", "POST", "/_snapshot/repo/_verify",
     nullptr},
    {"tasks.get", R"({"task_id": "aB3dE:48213"})", "GET", "/_tasks/aB3dE%3A48213", nullptr},
    {"searchable_snapshots.mount",
     R"({"repository": "repo", "snapshot": "snap", "index": "logs", "renamed_index": "partial-logs", "index_settings": {"index.routing.allocation.include._tier_preference": "data_frozen"}, "ignore_index_settings": ["index.refresh_interval"], "storage": "shared_cache", "wait_for_completion": true})",
     "POST", "/_snapshot/repo/snap/_mount?storage=shared_cache&wait_for_completion=true",
     R"({"index": "logs", "renamed_index": "partial-logs", "index_settings": {"index.routing.allocation.include._tier_preference": "data_frozen"}, "ignore_index_settings": ["index.refresh_interval"]})"},
    {"reindex",
     R"({"refresh": true, "requests_per_second": -1.0, "slices": 1, "timeout": "60s", "wait_for_active_shards": 1, "wait_for_completion": false, "source": {"index": "a"}, "dest": {"index": "b"}, "conflicts": "proceed", "max_docs": null})",
     "POST",
     "/_reindex?refresh=true&requests_per_second=-1&slices=1&timeout=60s&wait_for_active_shards=1&wait_for_completion=false",
     R"({"source": {"index": "a"}, "dest": {"index": "b"}, "conflicts": "proceed"})"},
    {"search",
     R"({"index": "a", "size": 0, "aggs": {"min": {"min": {"field": "@timestamp"}}}})", "POST",
     "/a/_search", R"({"size": 0, "aggs": {"min": {"min": {"field": "@timestamp"}}}})"},
};

// Builds each row's request and compares the method, target() (path plus query), and the body.
// Bodies are compared as parsed JSON, so key order and spacing in the built body do not matter.
TEST(HttpOperations, EveryOperationBuildsItsRequest) {
  for (const auto& row : kRows) {
    SCOPED_TRACE(std::string(row.operation) + " " + row.args);
    // The args text becomes the Object that build_request takes.
    const HttpRequest request = build_request(row.operation, json::parse(row.args).as_object());
    EXPECT_EQ(request.method, row.method);
    EXPECT_EQ(request.target(), row.target);
    if (row.body == nullptr) {
      // The text after << is only evaluated when the check fails, which is when a body exists, so
      // the dereference never meets an empty optional.
      EXPECT_FALSE(request.body.has_value()) << *request.body;
    } else {
      // ASSERT ends this test before the dereference below if no body was built.
      ASSERT_TRUE(request.body.has_value());
      EXPECT_EQ(json::parse(*request.body), json::parse(row.body)) << *request.body;
    }
  }
}

// Names are percent-encoded so they cannot leave their segment. '/', '?', '#' and '&' are escaped,
// as are '%' itself, '+', '|', spaces and quotes, and a non-ASCII character such as 'ü' is escaped
// per UTF-8 byte. Letters, '-', '.' and '*' pass through unchanged, so a wildcard like .hidden-*
// still works, but a name that is exactly '.' or '..' becomes %2E or %2E%2E.
TEST(HttpOperations, NamesCannotLeaveTheirPathSegment) {
  struct Case {
    const char* name;
    const char* encoded;
  };
  const Case cases[] = {
      {"a?b=1", "a%3Fb%3D1"},
      {"a#frag", "a%23frag"},
      {"x/../_all", "x%2F..%2F_all"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"a&b", "a%26b"},
      {"now+1d|UTC", "now%2B1d%7CUTC"},
      {"100%", "100%25"},
      {"sp ace\\\"^`", "sp%20ace%5C%22%5E%60"},
      {"ü", "%C3%BC"},
      {".hidden-*", ".hidden-*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // encode_path_part takes a Value, so plain strings and lists pass through the same function.
    EXPECT_EQ(encode_path_part(Value(c.name)), c.encoded);
    const auto request = build_request("indices.close", Object{{"index", c.name}});
    // The encoded name lands between '/' and '/_close' in the real path, and nothing spills into
    // the query.
    EXPECT_EQ(request.path, std::string("/") + c.encoded + "/_close");
    EXPECT_TRUE(request.query.empty());
  }
  // Each list item is encoded on its own; the commas between them stay.
  EXPECT_EQ(encode_path_part(json::parse(R"(["a/b", "<c-{now/d}>", 7])")),
            "a%2Fb,%3Cc-%7Bnow%2Fd%7D%3E,7");
  // The '..' rule applies to each comma-separated item on its own, so '..,a' has its first item
  // encoded even though the whole string is not '..'.
  EXPECT_EQ(encode_path_part(Value("..,a")), "%2E%2E,a");
}

// Query values are encoded too. A space becomes %20, '&' and '=' are escaped so they cannot start
// a new parameter, and '#' so it cannot end the query. Lists are joined with plain commas, and
// numbers and booleans are written as text. The format=json that cat adds comes after the caller's
// keys, which keep the order they were given in.
TEST(HttpOperations, QueryValuesAreFormEncoded) {
  const auto request = build_request(
      "cat.indices", json::parse(R"({"h": "a b&c=d", "s": ["x#", "y"], "bytes": 5, "pri": false})")
                         .as_object());
  EXPECT_EQ(request.query, "h=a%20b%26c%3Dd&s=x%23,y&bytes=5&pri=false&format=json");
}

// Requests that could act more widely than named are refused before anything is sent. These
// include an unknown operation, a missing required name (absent, empty string, empty list or
// null), a wildcard or _all in a delete, an unknown argument that holds an object, and a 'body'
// that is a list given together with named body keys.
TEST(HttpOperations, RequestsThatCannotBeSentSafelyAreRefused) {
  struct Case {
    const char* operation;
    const char* args;
  };
  // A changing request without its names would reach a cluster-wide endpoint, and a
  // removal of a wildcard would reach every match.
  const Case cases[] = {
      {"indices.frobnicate", "{}"},
      {"indices.delete", "{}"},
      {"indices.delete", R"({"index": ""})"},
      {"indices.delete", R"({"index": []})"},
      {"indices.close", R"({"index": null, "ignore_unavailable": true})"},
      {"indices.put_settings", R"({"settings": {"a": 1}})"},
      {"snapshot.delete", R"({"repository": "repo"})"},
      {"snapshot.get", R"({"snapshot": "*"})"},
      {"indices.delete", R"({"index": "a,logs-*"})"},
      {"indices.delete", R"({"index": ["a", "_all"]})"},
      {"snapshot.delete", R"({"repository": "repo", "snapshot": "*"})"},
      {"indices.get", R"({"index": "a", "x": {"nested": 1}})"},
      {"indices.create", R"({"index": "a", "body": [1], "settings": {}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + c.args);
    // Each case must raise InvalidValueError in particular; any other exception type fails the
    // check.
    EXPECT_THROW(build_request(c.operation, json::parse(c.args).as_object()), InvalidValueError);
  }
}

}  // namespace
}  // namespace sorvak
