// Repository operations: create (with its checks of kind and location), get, delete and
// verify. The snapshot operations find repositories through repository_of/repositories_of.
#include "api.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace sim {

// An unknown name throws repository_missing. The returned reference points into
// cluster.repositories and stays valid until that entry is erased.
Repository& repository_of(Cluster& cluster, const std::string& name) {
  auto it = cluster.repositories.find(name);
  if (it == cluster.repositories.end()) throw repository_missing(name);
  return it->second;
}

// Repositories named by a list with wildcards and _all; a missing concrete name is a 404.
std::vector<Repository*> repositories_of(Cluster& cluster, const std::string& expression) {
  std::vector<Repository*> out;
  // seen removes duplicates by address, so "a,a*" lists repository a once, in the order it was
  // first found.
  std::unordered_set<const Repository*> seen;
  auto keep = [&](Repository& repository) {
    if (seen.insert(&repository).second) out.push_back(&repository);
  };
  auto items = split(expression, ',');
  if (items.empty()) items.push_back("_all");
  for (const auto& item : items) {
    // "_all" becomes "*". A wildcard that matches nothing adds nothing, whereas a concrete name
    // that is missing throws through repository_of.
    if (item == "_all" || has_wildcard(item)) {
      std::string pattern = item == "_all" ? "*" : item;
      for (auto& [name, repository] : cluster.repositories)
        if (glob_match(pattern, name)) keep(repository);
      continue;
    }
    keep(repository_of(cluster, item));
  }
  return out;
}

namespace {

// "20mb", "1g", "512k", "1.5gb", "100" (bytes): a number and an optional unit, any case.
bool byte_size_setting(const std::string& text) {
  // The loop consumes digits and at most one '.'. For example, "1.5gb" stops after 3 characters
  // with unit "gb". "1.2.3" stops at the second dot and leaves ".3", which is not a unit. Empty
  // text, "-1" and ".5mb" are refused by the digits and leading-dot test.
  size_t digits = 0;
  bool point = false;
  while (digits < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits])) || (text[digits] == '.' && !point))) {
    point = point || text[digits] == '.';
    ++digits;
  }
  if (digits == 0 || text[0] == '.') return false;
  std::string unit = text.substr(digits);
  std::transform(unit.begin(), unit.end(), unit.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const std::vector<std::string> units = {"", "b", "k", "kb", "m", "mb", "g", "gb", "t", "tb", "p", "pb"};
  return std::find(units.begin(), units.end(), unit) != units.end();
}

// A filesystem location must lie under one of the node's path.repo folders.
void check_path_repo(const Cluster& cluster, const std::string& name, const std::string& location) {
  // fail only builds the error and leaves each caller to throw it.
  auto fail = [&](const std::string& reason) {
    return api_error(500, "repository_exception", fmt::format("[{}] {}", name, reason));
  };
  const auto& allowed = cluster.behaviour.path_repo;
  if (allowed.empty())
    throw fail(fmt::format("location [{}] doesn't match any of the locations specified by path.repo because this setting is empty", location));
  // A location without a leading '/' counts as inside. Otherwise, with a root "/mnt/backups", both
  // "/mnt/backups" and "/mnt/backups/a" match, but "/mnt/backupsX" does not, because the prefix
  // carries a trailing slash.
  bool inside = location[0] != '/';  // relative locations live under path.repo
  for (const auto& root : allowed) {
    std::string prefix = root.back() == '/' ? root : root + "/";
    if (location == root || location.rfind(prefix, 0) == 0) inside = true;
  }
  if (!inside) throw fail(fmt::format("location [{}] doesn't match any of the locations specified by path.repo", location));
}

// The scenario's verify_fails rules: a repository made through the API fails verification when
// its name matches a rule's name (wildcards allowed) or its location/url equals a rule's location.
bool verify_fails_by_rule(const Cluster& cluster, const Repository& repository) {
  // A missing setting reads as empty, and a rule's location is compared only when that location is
  // non-empty, so a missing setting never matches it.
  auto setting = [&](const char* key) {
    auto found = repository.settings.find(key);
    return found == repository.settings.end() ? std::string() : found->second;
  };
  for (const auto& rule : cluster.behaviour.verify_fails) {
    if (!rule.name.empty() && glob_match(rule.name, repository.name)) return true;
    if (!rule.location.empty() && (rule.location == setting("location") || rule.location == setting("url"))) return true;
  }
  return false;
}

Value repository_get(Call& call) {
  Cluster& cluster = call.cluster;
  Object answer;
  for (Repository* repository : repositories_of(cluster, call.param("repository"))) {
    Object settings;
    for (const auto& [key, value] : repository->settings) settings[key] = value;
    Object entry;
    entry["type"] = repository->type;
    entry["settings"] = std::move(settings);
    answer[repository->name] = std::move(entry);
  }
  return answer;
}

Value repository_create(Call& call) {
  Cluster& cluster = call.cluster;
  std::string name = call.param("repository");
  // A missing body, a missing type, a non-string type and an empty type all give the same "type is
  // missing".
  if (!call.body.is_object()) throw validation_failed("type is missing");
  const Object& body = call.body.as_object();
  const Value* type_value = body.if_contains("type");
  if (!type_value || !type_value->is_string() || type_value->as_string().empty()) throw validation_failed("type is missing");
  std::string type(type_value->as_string());
  std::map<std::string, Value> flat;
  if (const Value* settings = body.if_contains("settings"); settings && settings->is_object())
    flatten_settings(*settings, "", flat);
  // Null settings are dropped and non-string values are kept as serialized text, so chunk_size 100
  // becomes "100" and then passes the byte-size check.
  std::map<std::string, std::string> settings;
  for (const auto& [key, value] : flat)
    if (value.is_string()) settings[key] = std::string(value.as_string());
    else if (!value.is_null()) settings[key] = boost::json::serialize(value);
  auto fail = [&](const std::string& reason) {
    return api_error(500, "repository_exception", fmt::format("[{}] {}", name, reason));
  };
  static const std::vector<std::string> types = {"fs", "url", "source", "s3", "gcs", "azure", "hdfs"};
  if (std::find(types.begin(), types.end(), type) == types.end())
    throw fail(fmt::format("repository type [{}] does not exist", type));
  // Size settings are parsed when the repository is made; one the cluster cannot read fails
  // the whole creation, wrapped as the cluster wraps it.
  for (const char* key : {"chunk_size", "buffer_size", "max_restore_bytes_per_sec", "max_snapshot_bytes_per_sec"}) {
    // An absent key is skipped. A value such as "10xb" fails the whole creation, while "1.5GB" is
    // accepted because the unit is compared in lower case.
    auto found = settings.find(key);
    if (found == settings.end() || byte_size_setting(found->second)) continue;
    Object caused_by{{"type", "parse_exception"},
                     {"reason", fmt::format("failed to parse setting [{}] with value [{}] as a size in unit [b]", key, found->second)}};
    throw api_error(500, "repository_exception", fmt::format("[{}] failed to create repository", name),
                    Object{{"caused_by", std::move(caused_by)}});
  }
  if (type == "fs") {
    auto location = settings.find("location");
    if (location == settings.end() || location->second.empty()) throw fail("missing location");
    check_path_repo(cluster, name, location->second);
  } else if (type == "url" && !settings.count("url")) {
    throw fail("missing url");
  } else if (type == "source") {
    auto delegate = settings.find("delegate_type");
    if (delegate == settings.end()) throw fail("missing delegate_type");
    // The delegate is a repository of its own kind at the same location.
    auto location = settings.find("location");
    if (delegate->second == "fs" && location != settings.end()) check_path_repo(cluster, name, location->second);
  } else if ((type == "s3" || type == "gcs") && !settings.count("bucket")) {
    throw fail("No bucket defined for repository");
  } else if (type == "hdfs" && !settings.count("path")) {
    throw fail("No 'path' option specified in settings");
  }
  // operator[] either creates the entry or reuses an existing one. A repeated create replaces the
  // type and settings, while fields not assigned here, such as snapshots and an earlier
  // verify_fails, keep their values.
  Repository& repository = cluster.repositories[name];
  repository.name = name;
  repository.type = type;
  repository.settings = std::move(settings);
  // A matching rule only ever sets the flag and never clears it.
  if (verify_fails_by_rule(cluster, repository)) repository.verify_fails = true;
  // The repository stays registered when its verification fails, as on the cluster.
  if (call.flag("verify", true) && repository.verify_fails)
    throw api_error(500, "repository_verification_exception", fmt::format("[{}] path  is not accessible on master node", name));
  Object answer;
  answer["acknowledged"] = true;
  return answer;
}

// Every repository is checked before any is erased, so one busy repository deletes none of them.
// An expression that resolves to nothing is a 404.
Value repository_delete(Call& call) {
  Cluster& cluster = call.cluster;
  std::vector<Repository*> doomed = repositories_of(cluster, call.param("repository"));
  if (doomed.empty()) throw repository_missing(call.param("repository"));
  for (Repository* repository : doomed) {
    bool busy = std::any_of(repository->snapshots.begin(), repository->snapshots.end(),
                            [](const Snapshot& s) { return s.state == "IN_PROGRESS"; });
    // A repository also counts as busy when any index records it as the repository its snapshot
    // store comes from.
    cluster.for_each_index([&](Index& index) {
      if (index.setting("index.store.snapshot.repository_name") == repository->name) busy = true;
    });
    if (busy)
      throw illegal_argument(fmt::format("trying to modify or unregister repository [{}] that is currently used", repository->name));
  }
  std::vector<std::string> names;
  // The names are copied first, because erasing an entry destroys the Repository that its pointer
  // refers to.
  for (Repository* repository : doomed) names.push_back(repository->name);
  for (const auto& name : names) cluster.repositories.erase(name);
  Object answer;
  answer["acknowledged"] = true;
  return answer;
}

Value repository_verify(Call& call) {
  Cluster& cluster = call.cluster;
  Repository& repository = repository_of(cluster, call.param("repository"));
  // A repository marked verify_fails is reported with the first node's id and name, or empty text
  // when the cluster has no nodes.
  if (repository.verify_fails)
    throw api_error(500, "repository_verification_exception",
                    fmt::format("[{}] [[{}, 'RemoteTransportException[[{}][internal:admin/repository/verify]]; nested: "
                                "RepositoryVerificationException[[{}] store location is not accessible on the node]']]",
                                repository.name, cluster.nodes.empty() ? "" : cluster.nodes[0].id,
                                cluster.nodes.empty() ? "" : cluster.nodes[0].name, repository.name));
  Object nodes;
  for (const auto& node : cluster.nodes) {
    // Only data nodes and nodes with the master role are listed in the answer.
    if (!node.is_data() && !node.has_role("master")) continue;
    Object entry;
    entry["name"] = node.name;
    nodes[node.id] = std::move(entry);
  }
  Object answer;
  answer["nodes"] = std::move(nodes);
  return answer;
}

}  // namespace

void add_repository_routes(std::vector<Route>& routes) {
  const std::vector<std::string> repo_get = {"local", "master_timeout"};
  const std::vector<std::string> repo_put = {"verify", "timeout", "master_timeout"};
  const std::vector<std::string> repo_del = {"timeout", "master_timeout"};
  routes.push_back({"GET", "/_snapshot", "snapshot.get_repository", repository_get, repo_get});
  routes.push_back({"GET", "/_snapshot/{repository}", "snapshot.get_repository", repository_get, repo_get});
  routes.push_back({"PUT", "/_snapshot/{repository}", "snapshot.create_repository", repository_create, repo_put});
  routes.push_back({"POST", "/_snapshot/{repository}", "snapshot.create_repository", repository_create, repo_put});
  routes.push_back({"DELETE", "/_snapshot/{repository}", "snapshot.delete_repository", repository_delete, repo_del});
  // The verify route takes the same parameters as the delete route.
  routes.push_back({"POST", "/_snapshot/{repository}/_verify", "snapshot.verify_repository", repository_verify, repo_del});
}

}  // namespace sim
