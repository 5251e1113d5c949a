/*
 * Builds the reindex action: its descriptor, the option checks that need no cluster, and the class
 * that runs one or more reindex tasks and follows them. The constructor checks request_body and
 * replaces REINDEX_SELECTION in source.index. Local sources take the names the filters selected; a
 * remote source takes the names remote_filters chooses through a client built for that remote.
 * sources() then yields one source/destination pair, or one per source name under MIGRATION.
 * run_pair starts each pair as a task, or adopts a matching task already running, then polls it
 * and checks that the destination exists.
 */
#include "sorvak/actions/reindex.hpp"

#include "sorvak/connection/builder.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/change_once.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

namespace sorvak {

namespace {

// The checks of its options that need no cluster.
void check_reindex_options(const Options& opts, std::string_view& about) {
  // The pattern is checked first; `about` then names request_body, so the errors below are
  // reported under it. The constructor repeats the MIGRATION and host checks.
  check_search_pattern(opts, about);
  about = "request_body";
  const Value body = opts.get_value("request_body");
  if (!body.is_object()) throw ConfigurationError("\"request_body\" is not of type dictionary");
  const Value* remote = find_path(body, {"source", "remote"});
  const Value* dest = find_path(body, {"dest", "index"});
  // Only the exact string counts as MIGRATION; a list holding it is taken as an ordinary
  // destination.
  const bool migration = dest && dest->is_string() && dest->get_string() == "MIGRATION";
  // Source logs-1 with prefix new- goes to new-logs-1; with neither prefix nor suffix it would go
  // to logs-1, its own name. A remote source is exempt.
  if (migration && !remote && opts.get_string("migration_prefix", "").empty() &&
      opts.get_string("migration_suffix", "").empty())
    throw ConfigurationError(
        "MIGRATION can only be used locally with one or both of migration_prefix or "
        "migration_suffix.");
  if (remote) {
    const Value* host = remote->is_object() ? remote->get_object().if_contains("host") : nullptr;
    if (!host || !host->is_string()) throw ConfigurationError("Missing remote \"host\"");
  }
  // Only a literal destination name is checked; MIGRATION names are built later from prefix and
  // suffix.
  if (dest && dest->is_string() && !migration) check_index_name("request_body.dest.index", dest->get_string());
}

}  // namespace

const ActionDescriptor& reindex_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "reindex",
      "Copies documents into another index with the cluster's reindex API, started as a "
      "task and then followed. A task from an earlier, stopped run that copies the same "
      "source into the same destination is followed instead of started twice.",
      "reindex-from-remote.yml",
      ActionInput::index_list,
      nullptr,
      {
          {o::request_body(),
           "The reindex request. *source.index* is a name, a list, or REINDEX\\_SELECTION for "
           "the indices the filters selected (with *source.remote*, those *remote_filters* "
           "selects on the remote cluster). *dest.index* is the destination, or MIGRATION for "
           "one reindex per source index into *migration_prefix* + its name + "
           "*migration_suffix*. *source.remote* (*host*, *username*, *password*, ...) reads "
           "from another cluster, which must be allowed in the destination's "
           "reindex.remote.whitelist."},
          {o::refresh(),
           "Whether the destination is refreshed once the copy is done."},
          {o::requests_per_second(),
           "A throttle on the copy's batches; -1 copies without one."},
          {o::slices(),
           "How many parts the copy is split into, to run side by side."},
          {o::timeout(),
           "Seconds each write waits for unavailable shards of the destination."},
          {o::wait_for_active_shards(1),
           "The copies of each shard that must be active before the copy writes."},
          {o::wait_for_completion(true),
           "With true the action follows the task until it ends and checks that the destination"
           " exists; with false it logs the task's id with a WARNING and is done."},
          {o::wait_interval(9),
           "Seconds between two checks of the task."},
          {o::max_wait(),
           "Seconds to wait at most before the action fails; -1 waits without end."},
          {o::remote_certificate(),
           "The file of the certificate authority that vouches for the remote cluster, for the "
           "listing of its indices."},
          {o::remote_client_cert(),
           "The client certificate file that listing presents to the remote cluster."},
          {o::remote_client_key(),
           "The key file of *remote_client_cert*."},
          {o::remote_filters(),
           "Filters, as in *filters*, that choose the remote indices for REINDEX\\_SELECTION. "
           "Left out, they select none, so a remote REINDEX\\_SELECTION needs them."},
          {o::migration_prefix(),
           "Put before each source name to make its destination when *dest.index* is MIGRATION."},
          {o::migration_suffix(),
           "Put after each source name to make its destination when *dest.index* is MIGRATION. "
           "A local MIGRATION needs a prefix or a suffix."},
      },
      check_reindex_options};
  return descriptor;
}

namespace {

constexpr const char* kEmptySource =
    "Source index must be list of actual indices. It must not be an empty list.";

// Any value at `key` that is not a mapping is replaced by an empty mapping, so index can be
// written under source or dest even when the body lacks them.
Object& member_object(Object& parent, const char* key) {
  Value& v = parent[key];
  if (!v.is_object()) v = Object{};
  return v.get_object();
}

const Value* body_index(const Value& body, const char* side) {
  return find_path(body, {side, "index"});
}

bool is_text(const Value* v, std::string_view text) {
  return v && v->is_string() && v->get_string() == text;
}

// The source as the cluster names it in a task's description: the names comma-joined, in the
// order the request gave them.
std::string source_text(const Value& source) {
  // A single name is used as it stands. A list ["a", "b"] becomes a,b, with no spaces.
  if (!source.is_array()) return to_text(source);
  std::string joined;
  for (const auto& name : source.get_array()) {
    if (!joined.empty()) joined.push_back(',');
    joined += to_text(name);
  }
  return joined;
}

// The id of a reindex task in progress from `source` into `dest`, as its description reads
// ("reindex from [a,b] to [dest]", with the remote host before the names for a remote source);
// empty when there is none.
std::string running_reindex(ClusterClient& client, const Value& source, const std::string& dest) {
  // `detailed` is asked for because the match reads each task's description.
  const Value answer =
      client.perform("tasks.list", {{"actions", "indices:data/write/reindex"}, {"detailed", true}});
  const std::string from = "[" + source_text(source) + "]";
  const std::string to = " to [" + dest + "]";
  const Value* nodes = find_path(answer, {"nodes"});
  if (!nodes || !nodes->is_object()) return {};
  for (const auto& node : nodes->get_object()) {
    const Value* tasks = find_path(node.value(), {"tasks"});
    if (!tasks || !tasks->is_object()) continue;
    for (const auto& task : tasks->get_object()) {
      const Value* description = find_path(task.value(), {"description"});
      if (!description || !description->is_string()) continue;
      const std::string_view text(description->get_string());
      // Source [a,b] and dest d match "reindex from [a,b] to [d]". Since find is used rather than
      // an exact comparison, a description with a remote host before the names matches too. The
      // first match in the answer's order is returned.
      if (text.rfind("reindex from ", 0) == 0 && text.find(from) != text.npos &&
          text.find(to) != text.npos)
        return std::string(task.key());
    }
  }
  return {};
}

}  // namespace

// Options are read through the descriptor, which supplies defaults; timeout is kept as text, so 30
// whole seconds become 30s.
Reindex::Reindex(IndexList& list, const Options& opts, WaitClock clock,
                 const ClientFactory& remote_clients)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      body_(opts.get_value("request_body")),
      refresh_(reindex_descriptor().value(opts, "refresh")),
      requests_per_second_(reindex_descriptor().value(opts, "requests_per_second")),
      slices_(reindex_descriptor().value(opts, "slices")),
      timeout_(fmt::format("{}s", reindex_descriptor().whole(opts, "timeout"))),
      wait_for_active_shards_(reindex_descriptor().value(opts, "wait_for_active_shards")),
      wfc_(reindex_descriptor().flag(opts, "wait_for_completion")),
      wait_interval_(reindex_descriptor().whole(opts, "wait_interval")),
      max_wait_(reindex_descriptor().whole(opts, "max_wait")),
      certificates_{opts.opt_string("remote_certificate"), opts.opt_string("remote_client_cert"),
                    opts.opt_string("remote_client_key")},
      remote_filters_(opts.get_value("remote_filters")),
      mpfx_(reindex_descriptor().text(opts, "migration_prefix")),
      msfx_(reindex_descriptor().text(opts, "migration_suffix")),
      clock_(std::move(clock)),
      loggit_(get_logger("sorvak.actions.reindex")) {
  // is_object must hold before body_.get_object() is used below.
  if (!body_.is_object())
    throw ConfigurationError("\"request_body\" is not of type dictionary");
  loggit_->debug("REQUEST_BODY = {}", literal(masked_body(body_)));

  const Value* remote = find_path(body_, {"source", "remote"});
  remote_ = remote != nullptr;
  migration_ = is_text(body_index(body_, "dest"), "MIGRATION");
  if (migration_ && !remote_ && mpfx_.empty() && msfx_.empty())
    throw ConfigurationError(
        "MIGRATION can only be used locally with one or both of migration_prefix or "
        "migration_suffix.");

  // The selection is resolved here, so the dry run and the action see the same concrete names.
  // selected_from_ stays empty when source.index was given literally, and then check_selection is
  // skipped.
  const bool selection = is_text(body_index(body_, "source"), "REINDEX_SELECTION");
  if (!remote_ && selection) {
    selected_ = index_list_.indices();
    selected_from_ = index_list_.initial_count();
    // source.index becomes the array of selected names, even an empty one, which sources() later
    // refuses with NoIndices.
    member_object(body_.get_object(), "source")["index"] = to_array(selected_);
  }
  if (remote_) {
    loggit_->debug("Remote reindex request detected");
    const Value* host = remote->is_object() ? remote->get_object().if_contains("host") : nullptr;
    if (!host || !host->is_string()) throw ConfigurationError("Missing remote \"host\"");
    // The host text is parsed once: its url is logged, and its host and port feed the whitelist
    // hint after a failed destination check.
    remote_address_ = remote_address(std::string(host->get_string()));
    // For a remote selection the local index list is not read; the names come from the remote
    // cluster.
    if (selection) select_remote(remote->get_object(), remote_clients);
  }
  loggit_->debug("Reindexing indices: {}", literal(*body_index(body_, "source")));
}

void Reindex::select_remote(const Object& remote, const ClientFactory& remote_clients) {
  loggit_->debug("Filtering indices from remote");
  loggit_->debug(
      "Remote client args: hosts={} username=REDACTED password=REDACTED certificate={} "
      "client_cert={} client_key={} request_timeout={} skip_version_test=True",
      literal(Value(Array{Value(remote_address_.url)})),
      certificates_.certificate ? *certificates_.certificate : "None",
      certificates_.client_cert ? *certificates_.client_cert : "None",
      certificates_.client_key ? *certificates_.client_key : "None", 180);
  ClientPtr remote_client;
  try {
    Builder builder(remote_client_config(remote_address_, remote, certificates_), {1, 4, 2},
                    VERSION_MAX, remote_clients);
    // Remote sources may run far older versions than the local cluster.
    builder.version_min = {1, 0, 0};
    builder.connect();
    remote_client = builder.client;
  } catch (const std::exception& err) {
    loggit_->error(
        "Unable to establish connection to remote Ivantrel with provided "
        "credentials/certificates/settings.");
    report_failure(err);
  }
  try {
    // remote_filters is applied only when it is a non-empty array, wrapped as {filters: [...]} for
    // iterate_filters. An empty result fails with FailedExecution.
    IndexList remote_list(remote_client);
    if (remote_filters_.is_array() && !remote_filters_.get_array().empty())
      remote_list.iterate_filters(Object{{"filters", remote_filters_}});
    if (remote_list.indices().empty())
      throw FailedExecution("No actionable remote indices selected after applying filters.");
    // As in the local case, the remote names replace source.index, and the remote list's initial
    // count feeds check_selection.
    selected_ = remote_list.indices();
    selected_from_ = remote_list.initial_count();
    member_object(body_.get_object(), "source")["index"] = to_array(selected_);
  } catch (const std::exception& err) {
    loggit_->error("Unable to get/filter list of remote indices.");
    report_failure(err);
  }
}

std::vector<Reindex::Pair> Reindex::sources() const {
  const std::string dest = to_text(*body_index(body_, "dest"));
  const Value* source = body_index(body_, "source");
  // A missing source counts as an empty list and is refused with NoIndices.
  const Array source_list = source ? ensure_list(*source) : Array{};
  loggit_->debug("source_list: {}", literal(Value(source_list)));
  if (source_list.empty() ||
      (source_list.size() == 1 && is_text(&source_list[0], "REINDEX_SELECTED")))
    throw NoIndices(kEmptySource);
  // Outside MIGRATION one pair carries the source value unchanged, a name or a list, into the
  // literal destination. Under MIGRATION, sources [a, b] with prefix m- and suffix -2 give the
  // pairs a→m-a-2 and b→m-b-2.
  if (!migration_) return {Pair{*source, dest}};
  std::vector<Pair> pairs;
  pairs.reserve(source_list.size());
  for (const auto& name : source_list)
    pairs.push_back(Pair{name, mpfx_ + to_text(name) + msfx_});
  return pairs;
}

// Copies the whole body and overwrites only source.index and dest.index, so every pair keeps the
// rest of request_body.
Value Reindex::body_for(const Pair& pair) const {
  Value body = body_;
  member_object(body.get_object(), "source")["index"] = pair.source;
  member_object(body.get_object(), "dest")["index"] = pair.dest;
  return body;
}

// Shared by the dry-run line and the debug line before each request. `listed`, when given, is the
// text info_values made for the source names and takes their place in the shown body.
std::string Reindex::show_run_args(const Pair& pair, std::optional<std::string_view> listed) const {
  const Value body = masked_body(body_for(pair));
  return fmt::format(
      "request body: {} with arguments: refresh={} requests_per_second={} slices={} timeout={} "
      "wait_for_active_shards={} wait_for_completion={}",
      listed ? literal_listing(body, {"source", "index"}, *listed) : literal(body),
      literal(refresh_), literal(requests_per_second_),
      literal(slices_), timeout_, literal(wait_for_active_shards_), literal(Value(wfc_)));
}

// The selection check runs here as it does in do_action, so a dry run meets the same selection
// problems. Then one DRY-RUN line is logged per pair and nothing is sent.
void Reindex::do_dry_run() {
  if (selected_from_) check_selection(*selected_from_, selected_);
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  for (const auto& pair : sources())
    info_values(loggit_, pair.source, "source indices", [&](const std::string& listed) {
      return "DRY-RUN: REINDEX: " + show_run_args(pair, listed);
    });
}

void Reindex::do_action() {
  if (selected_from_) check_selection(*selected_from_, selected_);
  std::vector<Pair> pairs;
  try {
    pairs = sources();
  } catch (const NoIndices&) {
    throw NoIndices(kEmptySource);
  }
  // `done` counts the pairs that came before the failing one: if the third of five MIGRATION pairs
  // fails, the message reads 2 of 5. A failure on the first pair adds no message.
  size_t done = 0;
  for (const auto& pair : pairs) {
    try {
      run_pair(pair);
    } catch (const std::exception& err) {
      report_failure(err, done == 0 ? std::string()
                                    : fmt::format("{} of {} reindex requests completed before "
                                                  "this one; the rest were not sent",
                                                  done, pairs.size()));
    }
    ++done;
  }
}

void Reindex::run_pair(const Pair& pair) {
  loggit_->info("Commencing reindex operation");
  loggit_->debug("REINDEX: {}", show_run_args(pair));
  // wait_for_completion is always false in the request, so the cluster answers with a task id at
  // once; wfc_ only decides whether this code then follows the task.
  Object args{{"refresh", refresh_},
              {"requests_per_second", requests_per_second_},
              {"slices", slices_},
              {"timeout", timeout_},
              {"wait_for_active_shards", wait_for_active_shards_},
              {"wait_for_completion", false}};
  const Value body = body_for(pair);
  // Only these keys of request_body are passed on as request arguments; any other key in the body
  // is not sent.
  for (const char* key : {"dest", "source", "conflicts", "max_docs", "size", "_source", "script"})
    if (const Value* v = body.get_object().if_contains(key)) args[key] = *v;
  // A task of an earlier run that was stopped may still be copying the same documents into
  // the same destination: it is followed instead of started twice.
  Value answer;
  if (std::string earlier = running_reindex(*client_, pair.source, pair.dest); !earlier.empty()) {
    loggit_->warn(
        "A reindex from {} to {} is already in progress as task \"{}\", started by an earlier "
        "run: following it instead of starting another",
        literal(pair.source), pair.dest, earlier);
    answer = Object{{"task", earlier}};
  } else {
    // The second function is change_once's read-back. A running task for this pair found after the
    // call is taken as the answer {task: id}; none found gives nullopt.
    answer = change_once(
        loggit_, fmt::format("the reindex into {}", pair.dest), [&] { return client_->reindex(args); },
        [&]() -> std::optional<Value> {
          std::string started = running_reindex(*client_, pair.source, pair.dest);
          if (started.empty()) return std::nullopt;
          return Value(Object{{"task", std::move(started)}});
        });
  }
  // Both paths should yield an object with a string task id; anything else raises MissingKeyError.
  const Value* task = find_path(answer, {"task"});
  if (!task || !task->is_string())
    throw MissingKeyError(fmt::format("no task id in the reindex answer: {}", literal(answer)));
  const std::string task_id(task->get_string());
  loggit_->debug("TASK ID = {}", task_id);
  // Returning here also skips wait_for_it and the destination check.
  if (!wfc_) {
    loggit_->warn(
        "\"wait_for_completion\" set to {}.  Remember to check task_id \"{}\" for successful "
        "completion manually.",
        literal(Value(wfc_)), task_id);
    return;
  }
  WaitArgs wait;
  wait.action = "reindex";
  wait.task_id = task_id;
  wait.wait_interval = wait_interval_;
  wait.max_wait = max_wait_;
  // Polls the task every wait_interval seconds for at most max_wait (-1 waits without end) on the
  // action's clock, then checks the destination.
  wait_for_it(*client_, wait, clock_);
  post_run_quick_check(pair.dest, task_id);
}

// Returns -1 when the answer is not for a reindex task or has no numeric response.total, and
// otherwise that total. A failure to fetch the task becomes SorvakException with the cause
// attached; a task that reports an error becomes FailedReindex.
int64_t Reindex::get_processed_items(const std::string& task_id) {
  Value answer;
  try {
    answer = client_->tasks().get({{"task_id", task_id}});
  } catch (const std::exception& err) {
    throw SorvakException(
        fmt::format("Unable to obtain task information for task_id \"{}\". Exception {}",
                    task_id, err.what()),
        std::current_exception());
  }
  // A task that ended in an error copied nothing it could vouch for, whatever exists now.
  if (const Value* error = find_path(answer, {"error"}); error && !error->is_null())
    throw FailedReindex(
        fmt::format("Reindex task \"{}\" ended with an error: {}", task_id, literal(*error)));
  int64_t processed = -1;
  if (is_text(find_path(answer, {"task", "action"}), "indices:data/write/reindex")) {
    loggit_->debug("It's a REINDEX TASK'");
    loggit_->debug("TASK_DATA: {}", literal(answer));
    std::vector<std::string> keys;
    if (answer.is_object())
      for (const auto& entry : answer.get_object()) keys.emplace_back(entry.key());
    loggit_->debug("TASK_DATA keys: {}", literal(keys));
    if (const Value* total = find_path(answer, {"response", "total"});
        total && total->is_number()) {
      processed = total->to_number<int64_t>();
      loggit_->debug("total_processed_items = {}", processed);
    }
  }
  return processed;
}

void Reindex::post_run_quick_check(const std::string& dest, const std::string& task_id) {
  // Only an exact 0 skips the check; -1, an unknown count, still checks the destination.
  if (get_processed_items(task_id) == 0) {
    loggit_->info("No items were processed. Will not check if target index \"{}\" exists", dest);
    return;
  }
  // The destination may exist as an index or as an alias; either one passes.
  if (client_->indices().exists({{"index", dest}})) return;
  if (client_->indices().exists_alias({{"name", dest}})) return;
  loggit_->error(
      "The index described as \"{}\" was not found after the reindex operation. Check Ivantrel "
      "logs for more information.",
      dest);
  // For a remote source the hint names the host and port parsed from source.remote.host.
  if (remote_)
    loggit_->error(
        "Did you forget to add \"reindex.remote.whitelist: {}:{}\" to the ivantrel.yml file on "
        "the \"dest\" node?",
        remote_address_.host, remote_address_.port);
  throw FailedExecution(
      fmt::format("Reindex failed. The index or alias identified by \"{}\" was not found.", dest));
}

}  // namespace sorvak
