/*
 * Builds the schema entry of each action option: whether it is optional or required, the kind of
 * value it accepts with its range or choices, and the fallback that validation fills in. Every
 * boolean option goes through one helper, and nested bodies (the reindex request, node filters,
 * post-allocation rules) are mappings of further keys built the same way. Each function builds a
 * new Key on every call, so an action's table can call them in any order. Where a default varies
 * by action, the caller passes it as a parameter. Time bounds share one hundred-year limit.
 */
#include "sorvak/defaults/option_defaults.hpp"

#include <utility>

namespace sorvak::option_defaults {

// The longest time any option may give, in seconds: a hundred years. Waits and time-outs are
// turned into milliseconds and added to clocks; anything beyond this could only overflow.
constexpr double kLongestSeconds = 3153600000;

namespace {

using namespace schema;

// Shared by allocation_type and post_allocation, so a top-level rule and a post-allocation rule
// accept the same three choices.
Schema allocation_types() { return text({"require", "include", "exclude"}); }

// Every boolean option is optional, and a missing one takes `fallback`; required booleans are
// never built here.
Key flag(const char* option, bool fallback) { return optional(option, boolean(), fallback); }

// The reindex body, checked key by key at every level.
Schema reindex_body() {
  // All six connection entries, the two time-outs included, are plain texts and none is required.
  Schema remote = mapping({optional("host", text()), optional("username", text()),
                           optional("password", text()), optional("socket_timeout", text()),
                           optional("connect_timeout", text()), optional("headers", text())});
  // The source index may be one name or a sequence of names; `_source` takes any truthy value
  // rather than only a boolean.
  Schema source = mapping({required("index", any_of({text(), sequence()})),
                           optional("query", mapping()), optional("remote", remote),
                           optional("size", integer()), optional("_source", truthy())});
  // Only the destination index is required; version_type is limited to four choices, while op_type
  // and pipeline take any text.
  Schema dest = mapping(
      {required("index", text()),
       optional("version_type", text({"internal", "external", "external_gt", "external_gte"})),
       optional("op_type", text()), optional("pipeline", text())});
  // The script's `source` is optional, and `lang` is limited to the four listed languages.
  Schema script = mapping({optional("source", text()),
                           optional("lang", text({"painless", "expression", "mustache", "java"}))});
  // At the top level only `source` and `dest` are required; `conflicts` is either proceed or
  // abort.
  return mapping({optional("conflicts", text({"proceed", "abort"})),
                  optional("max_docs", integer()), required("source", source),
                  required("dest", dest), optional("script", script)});
}

}  // namespace

// All five run-control flags default to false, matching the block that default_options builds.
Key allow_ilm_indices() { return flag("allow_ilm_indices", false); }
Key continue_if_exception() { return flag("continue_if_exception", false); }
Key disable_action() { return flag("disable_action", false); }
Key ignore_empty_list() { return flag("ignore_empty_list", false); }
Key include_hidden() { return flag("include_hidden", false); }

Key timeout_override(Value fallback) {
  // 0 leaves the request time-out as it is; below that no time-out makes sense, and letting
  // it through only failed later under the name of request_timeout.
  return optional("timeout_override", integer().range(0, kLongestSeconds).or_null(), fallback);
}

// A rule written without allocation_type is read as "require".
Key allocation_type() { return optional("allocation_type", allocation_types(), "require"); }

// Ages and sizes are texts with units, document counts whole numbers. The minimum conditions
// and the per-shard ones are those of newer clusters; the cluster itself refuses them where it
// does not know them.
Key conditions() {
  // Passed without a fallback, and every condition inside is optional, so an empty mapping passes
  // as well.
  return optional("conditions",
                  mapping({optional("max_age", text()), optional("max_docs", integer()),
                           optional("max_size", text()), optional("max_primary_shard_size", text()),
                           optional("max_primary_shard_docs", integer()),
                           optional("min_age", text()), optional("min_docs", integer()),
                           optional("min_size", text()), optional("min_primary_shard_size", text()),
                           optional("min_primary_shard_docs", integer())}));
}

Key copy_aliases() { return flag("copy_aliases", false); }
// Required and whole, from 0 through 10 inclusive.
Key count() { return required("count", integer().range(0, 10)); }
// A number rather than an integer, so fractional seconds such as 1.5 pass; the range is 0 to 3600
// and the default is 0.
Key delay() { return optional("delay", number().range(0.0, 3600.0), 0); }
Key delete_after() { return flag("delete_after", true); }
Key delete_aliases() { return flag("delete_aliases", false); }
// The default is an empty object, so the action always sees a mapping.
Key extra_settings() { return optional("extra_settings", mapping(), Object{}); }
Key ignore_existing() { return flag("ignore_existing", false); }

Key ignore_index_settings() {
  // Leaving the option out ignores index.refresh_interval. Null is accepted too.
  return optional("ignore_index_settings", sequence().or_null(),
                  Array{"index.refresh_interval"});
}

Key ignore_unavailable() { return flag("ignore_unavailable", false); }
Key include_aliases() { return flag("include_aliases", false); }

Key include_global_state(bool fallback) { return flag("include_global_state", fallback); }

Key index_settings() {
  // Required, and its `index` entry, when present, must itself be a mapping.
  return required("index_settings", mapping({optional("index", mapping())}));
}

Key optional_index_settings() {
  // Unlike index_settings this is optional, and both null and a missing key end up as null.
  return optional("index_settings", mapping().or_null(), nullptr);
}

Key indices() { return optional("indices", sequence().or_null(), nullptr); }
Key key() { return required("key", text()); }
// Required; 1 through 32768 segments.
Key max_num_segments() { return required("max_num_segments", integer().range(1, 32768)); }
// Any whole number of 0 or more, with no upper bound; null is also accepted.
Key max_selected() { return optional("max_selected", integer().at_least(0).or_null()); }

Key max_selected_percent() {
  // A whole percentage from 1 through 100, so 0 % cannot be written.
  return optional("max_selected_percent", integer().range(1, 100).or_null());
}

// -1 waits without end; any other negative wait would give up before the first check.
Key max_wait() { return optional("max_wait", integer().range(-1, kLongestSeconds).or_null(), -1); }
// Both migration affixes default to the empty text and accept null.
Key migration_prefix() { return optional("migration_prefix", text().or_null(), ""); }
Key migration_suffix() { return optional("migration_suffix", text().or_null(), ""); }

Key name() { return required("name", text()); }
Key optional_name() { return optional("name", text()); }
// The caller's text becomes the fallback, unlike the two overloads above, which have none.
Key optional_name(std::string fallback) { return optional("name", text(), Value(fallback)); }

Key new_index() { return optional("new_index", text().or_null(), nullptr); }

Key node_filters() {
  // The outer default is an empty object; inside it permit_masters falls back to false and
  // exclude_nodes to an empty list.
  return optional("node_filters",
                  mapping({optional("permit_masters", boolean(), false),
                           optional("exclude_nodes", sequence().or_null(), Array{})}),
                  Object{});
}

// Replicas range from 0 through 10 and shards from 1 through 99; both default to 1.
Key number_of_replicas() { return optional("number_of_replicas", integer().range(0, 10), 1); }
Key number_of_shards() { return optional("number_of_shards", integer().range(1, 99), 1); }
Key partial() { return flag("partial", false); }

Key post_allocation() {
  // One rule: `key` is required, `value` may be null, and allocation_type defaults to "require" as
  // at the top level.
  Schema rule = mapping({optional("allocation_type", allocation_types(), "require"),
                         required("key", text()),
                         optional("value", text().or_null(), nullptr)});
  // Either exactly an empty object, which is also the default, or one complete rule; a partly
  // written rule matches neither.
  return optional("post_allocation", any_of({exactly(Object{}), rule}), Object{});
}

Key preserve_existing() { return flag("preserve_existing", false); }
Key refresh() { return flag("refresh", true); }
Key remote_certificate() { return optional("remote_certificate", text().or_null(), nullptr); }
Key remote_client_cert() { return optional("remote_client_cert", text().or_null(), nullptr); }
Key remote_client_key() { return optional("remote_client_key", text().or_null(), nullptr); }

Key remote_filters() {
  // By default a remote reindex selects nothing until the operator says which indices.
  Array remove_everything{
      Object{{"filtertype", "pattern"}, {"kind", "regex"}, {"value", ".*"}, {"exclude", true}}};
  // The regex ".*" matches every name and `exclude` true removes all of them, so the default list
  // keeps nothing.
  return optional("remote_filters", sequence().or_null(), std::move(remove_everything));
}

Key rename_pattern() { return optional("rename_pattern", text()); }
Key rename_replacement() { return optional("rename_replacement", text()); }
Key repository() { return required("repository", text()); }
Key request_body() { return required("request_body", reindex_body()); }
// No range is set, so any whole number or null passes; the default is -1.
Key requests_per_second() { return optional("requests_per_second", integer().or_null(), -1); }
// Retries run from 0 through 100 (default 3); the interval between them runs from 1 through 600
// (default 120).
Key retry_count() { return optional("retry_count", integer().range(0, 100), 3); }
Key retry_interval() { return optional("retry_interval", integer().range(1, 600), 120); }
// Required, and only one of the two routing kinds.
Key routing_type() { return required("routing_type", text({"allocation", "rebalance"})); }
Key search_pattern() { return optional("search_pattern", text(), "*"); }
// Only "enable" is accepted.
Key setting() { return required("setting", text({"enable"})); }
Key shrink_node() { return required("shrink_node", text()); }
Key shrink_prefix() { return optional("shrink_prefix", text().or_null(), ""); }
// The suffix defaults to "-shrink" and the prefix to the empty text; both accept null.
Key shrink_suffix() { return optional("shrink_suffix", text().or_null(), "-shrink"); }
Key skip_flush() { return flag("skip_flush", false); }
// Unlike most flags here, this one defaults to true.
Key skip_repo_fs_check() { return flag("skip_repo_fs_check", true); }
// From 1 through 500 slices, or null; the default is 1.
Key slices() { return optional("slices", integer().range(1, 500).or_null(), 1); }
// Bounded like the other times by kLongestSeconds; the default is 60.
Key timeout() { return optional("timeout", integer().range(0, kLongestSeconds).or_null(), 60); }

// Required, yet null passes, so the key must be written even when its value is null.
Key value() { return required("value", text().or_null(), nullptr); }

Key routing_value() {
  // Shares the name "value" with value() but is a required choice among five texts, and null is
  // refused.
  return required("value", text({"all", "primaries", "none", "new_primaries", "replicas"}));
}

Key wait_for_active_shards(Value fallback) {
  // Any whole number or the text "all", or null; the default comes from the action.
  return optional("wait_for_active_shards", any_of({integer(), text({"all"})}).or_null(),
                  fallback);
}

Key wait_for_completion(bool fallback) { return flag("wait_for_completion", fallback); }

Key wait_for_rebalance() { return flag("wait_for_rebalance", true); }

Key wait_interval(int fallback) {
  // 1 through 30, or null; each action passes its own fallback.
  return optional("wait_interval", integer().range(1, 30).or_null(), fallback);
}

Key warn_if_no_indices() { return flag("warn_if_no_indices", false); }

}  // namespace sorvak::option_defaults
