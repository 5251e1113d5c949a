/*
 * Builds the create_index action. The descriptor's check requires a valid name. The constructor
 * renders the name's date codes once and keeps only the creation parts of extra_settings as the
 * request body. do_action sends one create through change_once, together with a read-back that
 * reports success whenever the index exists. An "already exists" refusal becomes a warning or a
 * failure depending on ignore_existing.
 */
#include "sorvak/actions/create_index.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/change_once.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

namespace sorvak {

namespace {

// The checks of its options that need no cluster.
void check_create_index_options(const Options& opts, std::string_view& about) {
  // Records, through the caller's reference, which option the following checks concern.
  about = "name";
  const std::string name = opts.get_string("name", "");
  // An empty or absent name fails here, before check_index_name sees it.
  if (name.empty()) throw ConfigurationError("Value for \"name\" not provided.");
  check_index_name("name", name);
}

}  // namespace

const ActionDescriptor& create_index_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "create_index",
      "Creates one index. It takes no filters.",
      "create_index-daily.yml",
      ActionInput::client,
      nullptr,
      {
          {o::name(),
           "The index name. Date directives such as %Y.%m.%d are filled in from the current "
           "date, and a date-math name in <...> is rendered by the cluster."},
          {o::ignore_existing(),
           "With true, an index of that name that already exists is a WARNING; with false the "
           "action fails."},
          {o::extra_settings(),
           "The new index's *settings*, *mappings* and *aliases*, each under that key."},
      },
      check_create_index_options};
  return descriptor;
}

namespace {

// Both names the cluster has used for "that index is already there".
bool already_exists(const std::string& type) {
  return type == "resource_already_exists_exception" || type == "index_already_exists_exception";
}

std::string rendered_name(const Options& opts, const DateClock& dates) {
  const std::string name = opts.get_string("name", "");
  // The constructor repeats the check rather than relying on the descriptor's. The name is
  // rendered once, so the dry run and the real run show and use the same name.
  if (name.empty()) throw ConfigurationError("Value for \"name\" not provided.");
  return parse_date_pattern(name, dates);
}

}  // namespace

CreateIndex::CreateIndex(ClientPtr client, const Options& opts, DateClock dates)
    : client_((verify_client_object(client), std::move(client))),
      name_(rendered_name(opts, dates)),
      ignore_existing_(create_index_descriptor().flag(opts, "ignore_existing")),
      loggit_(get_logger("sorvak.actions.create_index")) {
  const Value extra = opts.get_value("extra_settings");
  if (extra.is_object()) {
    extra_settings_ = extra.get_object();
  } else if (!extra.is_null()) {
    throw ConfigurationError(
        fmt::format("\"extra_settings\" must be a dictionary, not {}", literal(extra)));
  }
  // A part that is present but null is left out. For example, {"settings": null, "mappings":
  // {...}} gives a body holding only "mappings".
  for (const char* part : {"aliases", "mappings", "settings"})
    if (const Value* value = extra_settings_.if_contains(part); value && !value->is_null())
      body_[part] = *value;
}

void CreateIndex::do_dry_run() {
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  loggit_->info("DRY-RUN: create_index \"{}\" with arguments: {}", name_,
                literal(Value(extra_settings_)));
}

void CreateIndex::do_action() {
  loggit_->info("Creating index \"{}\" with settings: {}", name_, literal(Value(extra_settings_)));
  // Works on a copy so body_ stays without the "index" key, which this request alone needs.
  Object args = body_;
  args["index"] = name_;
  try {
    change_once(
        loggit_, fmt::format("the creation of index {}", name_),
        [&] { return client_->indices().create(args); },
        [&]() -> std::optional<Value> {
          // The read-back: a missing index means the create is not done; an existing one is
          // answered as an acknowledged creation.
          if (!client_->indices().exists({{"index", name_}})) return std::nullopt;
          return Value(Object{{"acknowledged", true}, {"index", name_}});
        });
  } catch (const ClusterRequestError& err) {
    // Any error type other than the two "already exists" ones fails, naming the cluster's error
    // type.
    if (!already_exists(err.error()))
      throw FailedExecution(
          fmt::format("Unable to create index \"{}\". Error: {}", name_, err.error()));
    if (!ignore_existing_) throw FailedExecution(fmt::format("Index {} already exists.", name_));
    loggit_->warn("Index {} already exists.", name_);
  } catch (const std::exception& err) {
    // Errors that are not cluster request errors go to report_failure.
    report_failure(err);
  }
}

}  // namespace sorvak
