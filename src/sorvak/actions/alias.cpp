/*
 * Builds one alias update from the remove and add lists the run loop hands over, and sends it as a
 * single request. Each list first goes through prepare, which takes the list's client, keeps the
 * larger initial count for the selection limit and has the cluster render a date-math name. remove
 * then keeps only indices that carry the alias now, and add skips indices that back a data stream.
 * Both queue entries in actions_, which check_actions judges before the dry run logs them or
 * do_action moves them into the request. When change_once needs it, the aliases are read back to
 * confirm the update.
 */
#include "sorvak/actions/alias.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/change_once.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

namespace sorvak {

namespace {

// The checks of its options that need no cluster.
void check_alias_options(const Options& opts, std::string_view& about) {
  // `about` is left naming the option under check, and every check below concerns the name.
  about = "name";
  const std::string name = opts.get_string("name", "");
  if (name.empty()) throw MissingArgument("No value for \"name\" provided.");
  check_alias_name("name", name);
}

}  // namespace

const ActionDescriptor& alias_descriptor() {
  namespace o = option_defaults;
  // A function-local static, built on the first call and shared by every later caller.
  static const ActionDescriptor descriptor{
      "alias",
      "Adds the indices its *add* filters select to an alias, and removes from it those its "
      "*remove* filters select, in one request. A removal names only indices that carry the "
      "alias now. Either block may be left out.",
      "alias-monthly.yml",
      ActionInput::alias_lists,
      nullptr,
      {
          {o::name(),
           "The alias. Date directives such as %Y.%m.%d are filled in from the current date, "
           "and a date-math name in <...> is rendered by the cluster."},
          {o::warn_if_no_indices(),
           "With true, an *add* or *remove* block whose filters select nothing logs a WARNING "
           "and the other block still runs; with false it is an empty list (see "
           "*ignore_empty_list*)."},
          {o::extra_settings(),
           "Properties given to every added index's alias entry, such as *filter*, *routing* or"
           " *is_write_index*."},
      },
      check_alias_options};
  return descriptor;
}

namespace {

std::string entry_text(const Object& body, std::string_view key) {
  // An absent key gives an empty string rather than a failure, so an entry without it fails the
  // comparisons below instead of throwing.
  const Value* v = body.if_contains(key);
  return v ? to_text(*v) : std::string();
}

// Whether every add and remove of `actions` shows in the cluster's aliases now. The cluster
// applies one alias update as a whole, so all of them show or none.
bool aliases_in_place(ClusterClient& client, const Array& actions) {
  // Each alias name is listed once, whichever index it comes with: moving ten indices into one
  // alias asks about that one name.
  Array names;
  for (const auto& action : actions)
    for (const auto& side : action.get_object())
      if (const Value* alias = side.value().get_object().if_contains("alias");
          alias && std::find(names.begin(), names.end(), *alias) == names.end())
        names.push_back(*alias);
  Value answer;
  try {
    // Asks only about the named aliases; the answer is keyed by index, then "aliases", then alias
    // name.
    answer = client.indices().get_alias({{"name", names}});
  } catch (const ClusterNotFoundError& err) {
    // Some of the names carried by no index: the answer still lists those that are.
    answer = err.body();
  }
  for (const auto& action : actions) {
    for (const auto& side : action.get_object()) {
      const Object& entry = side.value().get_object();
      // An add is in place when the index carries the alias now and a remove when it does not;
      // e.g. a remove of index a from alias x fails the check while a still lists x.
      const bool carried =
          find_path(answer, {entry_text(entry, "index"), "aliases", entry_text(entry, "alias")});
      if (carried != (side.key() == "add")) return false;
    }
  }
  return true;
}

}  // namespace

Alias::Alias(const Options& opts, DateClock dates)
    : name_(opts.get_string("name", "")), dates_(dates), loggit_(get_logger("sorvak.actions.alias")) {
  if (name_.empty()) throw MissingArgument("No value for \"name\" provided.");
  // A date-math name missing one of its brackets is an action-file mistake; say so before any
  // index list is built for it.
  isdatemath(name_);
  // Rendered once here with the run's clock, so both blocks and every log line use the same name;
  // e.g. logs-%Y.%m becomes logs- followed by the clock's year and month.
  name_ = parse_date_pattern(name_, dates_);
  const Value extra = opts.get_value("extra_settings");
  // Only a dictionary or no value at all is accepted; a list or a string fails here, before any
  // request is sent.
  if (extra.is_object()) {
    extra_settings_ = extra.get_object();
  } else if (!extra.is_null()) {
    throw ConfigurationError(
        fmt::format("\"extra_settings\" must be a dictionary, not {}", literal(extra)));
  }
}

bool Alias::prepare(IndexList& list, bool warn_if_no_indices, const char* side) {
  verify_index_list(&list);
  const bool adding = std::strcmp(side, "add") == 0;
  if (loggit_->should_log(spdlog::level::debug))
    loggit_->debug("{} -> ILO = {}", adding ? "ADD" : "REMOVE", literal(list.indices()));
  // Whichever list comes first supplies the client; the second list's client is not used.
  if (!client_) client_ = list.client();
  // One search pattern serves both blocks, so the larger of their initial counts is the total the
  // selection limit is judged against.
  searched_ = std::max(searched_, list.initial_count());
  // Runs on each call; the second call is passed the name the first call produced.
  name_ = parse_datemath(*client_, name_, dates_);
  try {
    list.empty_list_check();
  } catch (const NoIndices&) {
    // With warnings allowed, the empty list only sets warn_if_no_indices_, which lets
    // check_actions tell an all-empty run from a missing block, and the other block still runs.
    if (!warn_if_no_indices) {
      throw NoIndices(adding ? "No indices to add to alias" : "No indices to remove from alias");
    }
    warn_if_no_indices_ = true;
    loggit_->warn("No indices found after processing filters. Nothing to {} {}",
                  adding ? "add to" : "remove from", name_);
    return false;
  }
  return true;
}

void Alias::remove(IndexList& list, bool warn_if_no_indices) {
  if (!prepare(list, warn_if_no_indices, "remove")) return;
  // One listing of every alias, whatever the number of selected indices.
  const Value answer = client_->indices().get_alias({{"expand_wildcards", Array{"open", "closed"}}});
  const Object empty;
  // A non-object answer counts as no index carrying any alias, so nothing is queued.
  const Object& aliases_of = answer.is_object() ? answer.get_object() : empty;
  for (const auto& index : list.indices()) {
    const Value* entry = aliases_of.if_contains(index);
    // An index missing from the listing carries no alias and is passed over.
    if (!entry) continue;
    loggit_->debug("Index {} in get_aliases output", index);
    const Value* carried = find_path(*entry, {"aliases", name_});
    if (!carried) {
      loggit_->debug("Can not remove: Index {} is not associated with alias {}", index, name_);
      continue;
    }
    loggit_->debug("Removing index {} from alias {}", index, name_);
    actions_.get_array().push_back(Object{{"remove", Object{{"index", index}, {"alias", name_}}}});
  }
}

void Alias::add(IndexList& list, bool warn_if_no_indices) {
  if (!prepare(list, warn_if_no_indices, "add")) return;
  // Rendered once for the log lines below rather than once per index.
  const std::string extra_text = literal(Value(extra_settings_));
  // The cluster refuses an alias on a backing index of a data stream, and with it the whole
  // request.
  list.get_data_streams();
  for (const auto& index : list.indices()) {
    if (const IndexInfo* record = list.info(index); record && record->data_stream) {
      loggit_->warn("Index {} backs data stream {}, and an alias cannot point at a backing index; "
                    "left out of the adds to alias {}",
                    index, *record->data_stream, name_);
      continue;
    }
    loggit_->debug("Adding index {} to alias {} with extra settings {}", index, name_, extra_text);
    Object body{{"index", index}, {"alias", name_}};
    // Each add gets its own copy of every extra setting; e.g. {is_write_index: true} turns the
    // entry into {index, alias, is_write_index: true}.
    for (const auto& setting : extra_settings_) body[setting.key()] = setting.value();
    actions_.get_array().push_back(Object{{"add", std::move(body)}});
  }
}

const Array& Alias::check_actions() const {
  // Without the warning flag an empty queue is an action mistake; with it, at least one block was
  // empty and the run takes no action.
  if (actions_.get_array().empty()) {
    if (!warn_if_no_indices_) throw ActionError("No \"add\" or \"remove\" operations");
    throw NoIndices("No \"adds\" or \"removes\" found.  Taking no action");
  }
  // The limit is judged on the distinct indices touched, not on the number of entries, against the
  // larger search count kept by prepare.
  check_selection(searched_, changed_indices());
  if (loggit_->should_log(spdlog::level::debug))
    loggit_->debug("Alias actions: {}", literal(actions_));
  return actions_.get_array();
}

std::vector<std::string> Alias::changed_indices() const {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  for (const auto& action : actions_.get_array())
    for (const auto& side : action.get_object()) {
      const std::string index = entry_text(side.value().get_object(), "index");
      // insert reports whether the name is new, so each index is kept once, in the order it was
      // first named.
      if (seen.insert(index).second) names.push_back(index);
    }
  return names;
}

void Alias::do_dry_run() {
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  // check_actions raises the same errors the real run would, so an empty queue or an exceeded
  // limit shows in the dry run too.
  for (const auto& action : check_actions()) {
    const Object& entry = action.get_object();
    if (const Value* add = entry.if_contains("add")) {
      loggit_->info("DRY-RUN: alias: adding index \"{}\" to alias \"{}\"",
                    entry_text(add->get_object(), "index"), entry_text(add->get_object(), "alias"));
    } else if (const Value* removal = entry.if_contains("remove")) {
      loggit_->info("DRY-RUN: alias: removing index \"{}\" from alias \"{}\"",
                    entry_text(removal->get_object(), "index"),
                    entry_text(removal->get_object(), "alias"));
    }
  }
}

void Alias::do_action() {
  loggit_->info("Updating aliases...");
  if (loggit_->should_log(spdlog::level::info))
    info_values(loggit_, actions_, "alias actions",
                [](const std::string& listed) { return "Alias actions: " + listed; });
  // Judged before the move below, since check_actions reads actions_.
  check_actions();
  // The request takes the collected actions over: at 100,000 entries a copy costs more than
  // building them did.
  Object request;
  request["actions"] = std::move(actions_);
  // The moved-from value is reset to an empty sequence so that actions_ stays a valid array.
  actions_ = Array{};
  try {
    // The second callback answers with an acknowledgement only when aliases_in_place finds every
    // entry in effect, and with nullopt otherwise.
    change_once(
        loggit_, fmt::format("the update of alias {}", name_),
        [&] { return client_->indices().update_aliases(request); },
        [&]() -> std::optional<Value> {
          if (!aliases_in_place(*client_, request["actions"].get_array())) return std::nullopt;
          return Value(Object{{"acknowledged", true}});
        });
  } catch (const std::exception& err) {
    // The failure goes to report_failure instead of propagating from this method.
    report_failure(err);
  }
}

}  // namespace sorvak
