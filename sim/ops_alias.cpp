// Alias operations: get, exists, delete and the atomic update of aliases.
#include "api.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace sim {

namespace {

// An alias-name expression: items with wildcards, _all, and exclusions after a wildcard.
class AliasPattern {
 public:
  // Splits the expression on commas and keeps one rule per item, in order. An item such as "-logs"
  // becomes an exclusion only after an earlier item was a wildcard or _all. Before that, it is
  // kept as a concrete name, dash included. _all is stored as the pattern "*". Only items that are
  // neither wildcards nor _all land in concrete_, the names a caller may insist on finding.
  explicit AliasPattern(const std::string& expression) {
    bool wildcard = false;
    for (const auto& item : split(expression, ',')) {
      if (item.size() > 1 && item[0] == '-' && wildcard) {
        rules_.push_back({item.substr(1), false});
        continue;
      }
      if (item == "_all" || has_wildcard(item)) wildcard = true;
      else concrete_.push_back(item);
      rules_.push_back({item == "_all" ? "*" : item, true});
    }
  }
  // True when the expression produced no rules; callers then apply no name filter at all.
  bool empty() const { return rules_.empty(); }
  // The last matching rule decides, so order matters. For "log*,-logs-old", "logs-new" is selected
  // by the first rule and untouched by the second. "logs-old" is selected and then excluded,
  // giving false. A name that no rule matches is not selected.
  bool selects(const std::string& alias) const {
    bool selected = false;
    for (const auto& rule : rules_)
      if (glob_match(rule.pattern, alias)) selected = rule.include;
    return selected;
  }
  const std::vector<std::string>& concrete() const { return concrete_; }

 private:
  struct Rule {
    std::string pattern;
    bool include;
  };
  // Kept in expression order, because selects lets a later rule override an earlier one.
  std::vector<Rule> rules_;
  std::vector<std::string> concrete_;
};

// Resolves the index path parameter, falling back to _all when it is empty. The get, exists and
// delete operations all resolve through here, with all three Expand flags set.
std::vector<Index*> alias_target_indices(Call& call) {
  std::string expression = call.param("index");
  if (expression.empty()) expression = "_all";
  return call.cluster.resolve(expression, resolve_options(call, Expand{true, true, true})).indices;
}

// Lists, per index, the aliases the name expression selects. With no rules, every resolved index
// is listed, even one with no aliases. With rules, indices left without a matching alias are
// dropped. A concrete name found on no index fails the call with 404, and the partial answer still
// travels with the error.
Value indices_get_alias(Call& call) {
  std::vector<Index*> indices = alias_target_indices(call);
  AliasPattern names(call.param("name"));
  Object answer;
  std::set<std::string> found;
  for (Index* index : indices) {
    Object aliases;
    for (const auto& [alias, props] : index->aliases) {
      if (!names.empty() && !names.selects(alias)) continue;
      aliases[alias] = props;
      found.insert(alias);
    }
    if (!names.empty() && aliases.empty()) continue;
    Object entry;
    entry["aliases"] = std::move(aliases);
    answer[index->name] = std::move(entry);
  }
  // Only concrete names can be missing; a wildcard that matches nothing is not reported. For
  // missing a and b the message reads "aliases [a,b] missing", and for one name "alias [a]
  // missing".
  std::vector<std::string> missing;
  for (const auto& name : names.concrete())
    if (!found.count(name)) missing.push_back(name);
  if (!missing.empty()) {
    std::string text = fmt::format("alias{} [{}] missing", missing.size() > 1 ? "es" : "", join(missing, ","));
    throw string_error(404, text, answer);
  }
  return answer;
}

// Answers through the status alone: 200 when at least one alias matched and every concrete name
// was found, else 404. An expression without rules selects nothing, so it always gives 404.
Value indices_exists_alias(Call& call) {
  try {
    std::vector<Index*> indices = alias_target_indices(call);
    AliasPattern names(call.param("name"));
    std::set<std::string> found;
    for (Index* index : indices)
      for (const auto& [alias, props] : index->aliases)
        if (names.selects(alias)) found.insert(alias);
    bool all_there = !found.empty();
    for (const auto& name : names.concrete())
      if (!found.count(name)) all_there = false;
    call.status = all_there ? 200 : 404;
  } catch (const SimError&) {
    call.status = 404;
  }
  return nullptr;
}

// Builds the 404 for absent alias names, naming them both in the message and in the resource
// fields.
SimError aliases_not_found(const std::string& names) {
  Object extra;
  extra["resource.type"] = "aliases";
  extra["resource.id"] = names;
  return api_error(404, "aliases_not_found_exception", fmt::format("aliases [{}] missing", names), extra);
}

// Drops every alias the expression selects from each resolved index. It fails with 404 only when
// nothing at all was removed, so a partly matching expression still succeeds.
Value indices_delete_alias(Call& call) {
  Cluster& cluster = call.cluster;
  std::vector<Index*> indices = alias_target_indices(call);
  AliasPattern names(call.param("name"));
  int removed = 0;
  for (Index* index : indices) {
    // Matches are gathered first and dropped afterwards, so the index's alias map is not changed
    // while it is being iterated.
    std::vector<std::string> doomed;
    for (const auto& [alias, props] : index->aliases)
      if (names.selects(alias)) doomed.push_back(alias);
    // Only drops that report success count toward removed; zero of them is the failure case below.
    for (const auto& alias : doomed) removed += cluster.drop_alias(*index, alias) ? 1 : 0;
  }
  if (removed == 0) throw aliases_not_found(call.param("name"));
  Object answer;
  answer["acknowledged"] = true;
  return answer;
}

// ---- update_aliases ------------------------------------------------------------------------

std::vector<std::string> names_of(const Object& action, const char* one, const char* many) {
  // Collects names from the singular key (one string), then from the plural key (a comma-separated
  // string or an array). Both keys may be present; their names are concatenated, singular first.
  // Values of other types and non-string array items are skipped silently, so a malformed field
  // shows up as an empty result.
  std::vector<std::string> out;
  if (const Value* single = action.if_contains(one)) {
    if (single->is_string()) out.push_back(std::string(single->as_string()));
  }
  if (const Value* list = action.if_contains(many)) {
    if (list->is_string()) {
      for (auto& item : split(list->as_string(), ',')) out.push_back(item);
    } else if (list->is_array()) {
      for (const auto& item : list->as_array())
        if (item.is_string()) out.push_back(std::string(item.as_string()));
    }
  }
  return out;
}

// One parsed action. For add, aliases are literal names and properties holds what alias_properties
// read. For remove, aliases may be patterns, expanded per index when applied. remove_index uses
// only indices.
struct Step {
  std::string kind;  // add, remove, remove_index
  std::vector<Index*> indices;
  std::vector<std::string> aliases;
  Object properties;
};

// A remove names aliases its indices have: each of them with must_exist true, at least one
// unless must_exist is false.
void check_removed_aliases(const Step& step, const Object& action) {
  // must_exist counts only as a boolean: true sets strict, false sets lenient, and absence or any
  // other type leaves both off. Example: aliases [a, b] where only a exists on the step's indices.
  // The default and lenient cases pass, while strict throws naming b. If neither exists, the
  // default throws naming "a,b" and lenient passes.
  const Value* must_exist = action.if_contains("must_exist");
  bool strict = must_exist && must_exist->is_bool() && must_exist->as_bool();
  bool lenient = must_exist && must_exist->is_bool() && !must_exist->as_bool();
  bool any = false;
  for (const auto& alias : step.aliases) {
    // Each name is read as its own pattern, so a wildcard such as "logs-*" counts as present when
    // it matches any alias of any of the step's indices.
    AliasPattern pattern(alias);
    bool hit = false;
    for (Index* index : step.indices)
      for (const auto& [name, props] : index->aliases)
        if (pattern.selects(name)) hit = true;
    if (!hit && strict) throw aliases_not_found(alias);
    any = any || hit;
  }
  if (!any && !lenient) throw aliases_not_found(join(step.aliases, ","));
}

// One action of the body, checked against the cluster before anything changes.
Step parse_step(Cluster& cluster, const Value& entry) {
  // The action must be an object with exactly one key, and that key names the kind.
  if (!entry.is_object() || entry.as_object().size() != 1)
    throw parse_exception("each alias action must be an object with one key");
  const auto& [kind_key, body] = *entry.as_object().begin();
  std::string kind(kind_key);
  if (kind != "add" && kind != "remove" && kind != "remove_index")
    throw illegal_argument(fmt::format("[alias_action] unknown field [{}]", kind));
  if (!body.is_object()) throw parse_exception(fmt::format("[{}] must be an object", kind));
  const Object& action = body.as_object();
  Step step;
  step.kind = kind;
  std::vector<std::string> index_names = names_of(action, "index", "indices");
  if (index_names.empty()) throw validation_failed("One of [index] or [indices] is required");
  ResolveOptions options;
  options.expand = Expand{true, true, false};
  std::vector<Index*> seen;
  // Several names can resolve to the same index. The set keeps only the first occurrence, so each
  // index appears once, in the order first reached.
  std::unordered_set<const Index*> taken;
  for (const auto& name : index_names) {
    // Refuses a name that denotes an alias and no index, so remove_index never deletes indices
    // reached through an alias.
    if (kind == "remove_index" && cluster.alias_members(name) && !cluster.find(name))
      throw illegal_argument(fmt::format("The provided expression [{}] matches an alias, specify the corresponding concrete indices instead.", name));
    for (Index* index : cluster.resolve(name, options).indices)
      if (taken.insert(index).second) seen.push_back(index);
  }
  if (kind == "remove_index") refuse_write_indices(cluster, seen, "deleted");
  step.indices = std::move(seen);
  if (kind != "remove_index") {
    step.aliases = names_of(action, "alias", "aliases");
    if (step.aliases.empty()) throw validation_failed("One of [alias] or [aliases] is required");
  }
  // These checks read the cluster as it stands before the request. A name freed by a remove_index
  // in the same request therefore still clashes, since indices are deleted only after all alias
  // changes.
  if (kind == "add") {
    for (const auto& alias : step.aliases) {
      if (has_wildcard(alias)) throw validation_failed(fmt::format("wildcards not allowed in alias names: [{}]", alias));
      if (auto reason = invalid_index_name(alias))
        throw api_error(400, "invalid_alias_name_exception", fmt::format("Invalid alias name [{}]: {}", alias, *reason));
      if (cluster.find(alias) || cluster.data_stream(alias))
        throw illegal_argument(fmt::format("Invalid alias name [{}]: an index or data stream exists with the same name as the alias", alias));
    }
    refuse_backing_indices(cluster, step.indices);
    step.properties = alias_properties(action);
  }
  // Every action is parsed before any is applied, so a remove is checked against aliases as they
  // were before the request. Removing an alias that an earlier action of the same request adds,
  // and that did not exist before, fails unless must_exist is false.
  if (kind == "remove") check_removed_aliases(step, action);
  return step;
}

// Alias changes with an undo log, so that a broken write-index rule puts every alias back.
class AliasChanges {
 public:
  explicit AliasChanges(Cluster& cluster) : cluster_(cluster) {}

  // Each change is logged before it is made, so every log entry holds the state just before that
  // particular change.
  void add(Index& index, const std::string& alias, const Object& properties) {
    remember(index, alias);
    cluster_.put_alias(index, alias, properties);
  }

  void remove(Index& index, const std::string& alias) {
    remember(index, alias);
    cluster_.drop_alias(index, alias);
  }

  // An alias touched here may end with one write index at most; else everything is undone.
  void check_write_indices() {
    // Only aliases this request touched are checked. For each one, the members whose alias
    // properties carry is_write_index set to true are counted.
    for (const auto& alias : touched_) {
      const auto* members = cluster_.alias_members(alias);
      if (!members) continue;
      std::vector<std::string> writers;
      for (const auto& member : *members) {
        Index* index = cluster_.find(member);
        // A member that no longer resolves to an index counts as no writer.
        const Value* flag = index ? index->aliases[alias].if_contains("is_write_index") : nullptr;
        if (flag && flag->is_bool() && flag->as_bool()) writers.push_back(member);
      }
      if (writers.size() > 1) {
        // The log is replayed newest first. When one index and alias pair changed several times,
        // the oldest snapshot, its state before the request, is written last and wins. An entry
        // with a snapshot puts those properties back; one without means the alias was absent, so
        // it is dropped.
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
          if (it->before) cluster_.put_alias(*it->index, it->alias, *it->before);
          else cluster_.drop_alias(*it->index, it->alias);
        }
        throw illegal_argument(fmt::format("alias [{}] has more than one write index [{}]", alias, join(writers, ",")));
      }
    }
  }

 private:
  // One undo entry; before is empty when the index had no such alias before the change.
  struct Undo {
    Index* index;
    std::string alias;
    std::optional<Object> before;
  };

  // Copies the current properties, if any, before put_alias or drop_alias modifies the map they
  // live in.
  void remember(Index& index, const std::string& alias) {
    auto it = index.aliases.find(alias);
    undo_.push_back({&index, alias, it == index.aliases.end() ? std::nullopt : std::optional<Object>(it->second)});
    touched_.insert(alias);
  }

  Cluster& cluster_;
  std::vector<Undo> undo_;
  // Every alias added or removed; each is checked once at the end, whatever the number of changes
  // to it.
  std::set<std::string> touched_;
};

// Parses and validates every action first, so an invalid action leaves the cluster untouched.
// Alias changes are then applied in request order, and the write-index rule is checked across all
// of them. Indices are deleted only if that rule holds, so a rejected request never deletes an
// index.
Value indices_update_aliases(Call& call) {
  Cluster& cluster = call.cluster;
  const Value* actions = call.body.is_object() ? call.body.as_object().if_contains("actions") : nullptr;
  if (!actions || !actions->is_array() || actions->as_array().empty())
    throw validation_failed("No action specified");
  std::vector<Step> steps;
  for (const auto& entry : actions->as_array()) steps.push_back(parse_step(cluster, entry));

  // Apply alias changes, check the write-index rule, then drop indices.
  AliasChanges changes(cluster);
  std::vector<Index*> doomed;
  for (const auto& step : steps) {
    if (step.kind == "add") {
      for (Index* index : step.indices)
        for (const auto& alias : step.aliases) changes.add(*index, alias, step.properties);
    } else if (step.kind == "remove") {
      for (Index* index : step.indices)
        for (const auto& alias : step.aliases) {
          // The pattern is expanded against the index's aliases as they are now, including ones
          // added by earlier actions of this request.
          AliasPattern pattern(alias);
          std::vector<std::string> names;
          for (const auto& [name, props] : index->aliases)
            if (pattern.selects(name)) names.push_back(name);
          for (const auto& name : names) changes.remove(*index, name);
        }
    } else {
      for (Index* index : step.indices) doomed.push_back(index);
    }
  }
  changes.check_write_indices();
  // Several remove_index actions may name the same index; sorting and dropping duplicates removes
  // each index exactly once.
  std::sort(doomed.begin(), doomed.end());
  doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
  for (Index* index : doomed) cluster.remove_index(index);
  Object answer;
  answer["acknowledged"] = true;
  return answer;
}

}  // namespace

// Get and exists share one query-parameter list, and delete and update share another. Get and
// delete are each reachable under both the _alias and _aliases spellings.
void add_alias_routes(std::vector<Route>& routes) {
  const std::vector<std::string> get = {"expand_wildcards", "ignore_unavailable", "allow_no_indices", "local",
                                        "master_timeout"};
  const std::vector<std::string> del = {"timeout", "master_timeout"};
  routes.push_back({"GET", "/_alias", "indices.get_alias", indices_get_alias, get});
  routes.push_back({"GET", "/_aliases", "indices.get_alias", indices_get_alias, get});
  routes.push_back({"GET", "/_alias/{name}", "indices.get_alias", indices_get_alias, get});
  routes.push_back({"GET", "/{index}/_alias", "indices.get_alias", indices_get_alias, get});
  routes.push_back({"GET", "/{index}/_alias/{name}", "indices.get_alias", indices_get_alias, get});
  routes.push_back({"HEAD", "/_alias/{name}", "indices.exists_alias", indices_exists_alias, get});
  routes.push_back({"HEAD", "/{index}/_alias/{name}", "indices.exists_alias", indices_exists_alias, get});
  routes.push_back({"DELETE", "/{index}/_alias/{name}", "indices.delete_alias", indices_delete_alias, del});
  routes.push_back({"DELETE", "/{index}/_aliases/{name}", "indices.delete_alias", indices_delete_alias, del});
  routes.push_back({"POST", "/_aliases", "indices.update_aliases", indices_update_aliases, del});
}

}  // namespace sim
