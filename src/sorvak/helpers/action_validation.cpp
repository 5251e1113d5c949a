/*
 * Validates a whole actions document and returns a rebuilt copy. The raw data is checked for valid
 * UTF-8, then against the root schema, and then action by action. For each action: the action
 * type, its structure, the option schema, the action's own option rules, and then its filters or
 * alias blocks. Filters are checked for compatibility with the action, compiled patterns, and
 * sensible numbers. Every refusal names the action ID and, through Located, ends with the line and
 * column of the element at fault when positions are known. Later stages read values the earlier
 * schema checks have converted, so the order matters. The result keeps only checked keys.
 */
#include "sorvak/helpers/action_validation.hpp"

#include "sorvak/core/schema_check.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/documents.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/utf8.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/option_rules.hpp"
#include "sorvak/helpers/regex.hpp"
#include "sorvak/helpers/selection_rules.hpp"
#include "sorvak/validators/actions.hpp"
#include "sorvak/validators/filter_functions.hpp"
#include "sorvak/validators/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace sorvak {
namespace {

// Where the file being checked was read: refusals end with the line and column of the
// element at fault. Without positions (a document built in memory) they end as they are.
struct Located {
  // May be null; position_suffix is then expected to give an empty ending.
  const Positions* positions;
  DocPath path;

  // Each step returns a new Located one level deeper; the receiver is left unchanged, so one base
  // can serve several children.
  Located at(std::string_view key) const { return {positions, path.key(key)}; }
  Located item(size_t index) const { return {positions, path.item(index)}; }
  std::string suffix() const { return position_suffix(positions, path); }
};

// The `add` or `remove` block of an alias action, reduced to its checked filters.
Object alias_block(const std::string& where, const char* block, const Value& written,
                   const Located& located) {
  // The presence of `filters` is checked first, with other keys allowed, so that the filter check
  // below can read it with at().
  std::string what = fmt::format("\"{}\" filters", block);
  std::string filters_where = where + ", \"filters\"";
  using namespace schema;
  SchemaCheck(written, mapping({required("filters", any())}).allow_extra(), what, filters_where)
      .located(located.positions, located.path)
      .result();
  const Located filters_at = located.at("filters");
  Value filters = SchemaCheck(written.at("filters"),
                              validfilters(Lists::indices, where, filters_at.positions, filters_at.path),
                              what, filters_where)
                      .located(filters_at.positions, filters_at.path)
                      .result();
  // Every other key of the block is dropped from the result.
  return Object{{"filters", std::move(filters)}};
}

const Value* present(const Object& filter, std::string_view key) {
  // A null value counts as absent, so a written `null` never reaches the checks below.
  const Value* value = filter.if_contains(key);
  return value && !value->is_null() ? value : nullptr;
}

const Logger& log() {
  static const Logger logger = get_logger("sorvak.helpers.action_validation");
  return logger;
}

// A timestring dates names: without a year every name is dated to 1900 and looks ancient.
void check_timestring(const std::string& timestring) {
  bool year = false;
  // Stops one short of the end, so a trailing lone '%' is ignored, and `++i` makes "%%" consume
  // its second percent sign. For example, "%Y.%m.%d" passes and "%m-%d" is refused for lacking a
  // year.
  for (size_t i = 0; i + 1 < timestring.size(); ++i) {
    if (timestring[i] != '%') continue;
    const char directive = timestring[++i];
    if (directive == 's')
      throw ConfigurationError(fmt::format(
          "\"timestring\" {} holds %s: seconds since 1970 are not a date a name can be "
          "matched by; use %Y, %m, %d and the like",
          literal(Value(timestring))));
    year = year || directive == 'Y' || directive == 'y' || directive == 'G';
  }
  if (!year)
    throw ConfigurationError(fmt::format(
        "\"timestring\" {} holds no year (%Y, %y or %G): every name would be dated to the "
        "year 1900",
        literal(Value(timestring))));
}

// Whether a check passes. A probe only decides which element the refusal of the real check
// points at; the real check still gives the refusal's words.
template <typename Check>
bool passes(Check&& check) {
  // Any std::exception counts as failure, whatever its message.
  try {
    check();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The filter's numbers, checked for what they can mean before anything is computed from them.
// `element` is kept on the element each check is about, for the refusal to point at.
void check_filter_values(const std::string& filtertype, const Object& filter,
                         std::string_view& element) {
  // `element` is set before each check, so that whatever throws next is attributed to it.
  element = "timestring";
  // A timestring is checked this way only when the filter dates names from its `source`.
  if (text_or(present(filter, "source"), "") == "name")
    if (const Value* timestring = present(filter, "timestring")) check_timestring(to_text(*timestring));

  std::optional<int64_t> epoch = whole_number(present(filter, "epoch"));
  const std::string unit = text_or(present(filter, "unit"), "");
  if (filtertype == "age") {
    // `unit_count` is blamed unless an epoch is given and the unit–epoch pair itself fails, in
    // which case `epoch` is blamed.
    element = !epoch || passes([&] { point_of_reference_counts(unit, epoch); }) ? "unit_count"
                                                                                 : "epoch";
    const int64_t count = whole_number(present(filter, "unit_count")).value_or(0);
    // -1 has a meaning with a pattern: no fallback for names the pattern does not match.
    const bool no_fallback = count == -1 && present(filter, "unit_count_pattern");
    if (count < 0 && !no_fallback)
      throw ConfigurationError(fmt::format(
          "\"unit_count\" {} is negative: an age counts back from now, so it must be 0 or "
          "more (-1 only with \"unit_count_pattern\", for names the pattern does not match)",
          count));
    // Runs only for its refusal; the computed point is discarded.
    get_point_of_reference(unit, count, epoch);
  }
  if (filtertype == "period") {
    if (text_or(present(filter, "period_type"), "") == "absolute") {
      const std::string from = text_or(present(filter, "date_from"), "");
      const std::string to = text_or(present(filter, "date_to"), "");
      const std::string from_format = text_or(present(filter, "date_from_format"), "");
      const std::string to_format = text_or(present(filter, "date_to_format"), "");
      // An empty element makes the refusal point at the filter itself, since no single element is
      // at fault.
      element = "";
      if (from.empty() || to.empty() || from_format.empty() || to_format.empty())
        throw ConfigurationError(
            "Must provide \"date_from\", \"date_to\", \"date_from_format\", and "
            "\"date_to_format\" with absolute period_type");
      // `date_to` is blamed only when `date_from` parses and `date_to` does not; every other
      // failure points at `date_from`.
      const bool to_at_fault = passes([&] { get_datetime(from, from_format); }) &&
                               !passes([&] { get_datetime(to, to_format); });
      element = to_at_fault ? "date_to" : "date_from";
      // Rerun as the real check, so its own message is the one thrown.
      absolute_date_range(unit, from, to, from_format, to_format);
    } else {
      const auto from = whole_number(present(filter, "range_from"));
      const auto to = whole_number(present(filter, "range_to"));
      element = "";
      // A missing or non-whole bound is refused before any date arithmetic.
      if (!from || !to)
        throw ConfigurationError("\"range_from\" and \"range_to\" must be integer values");
      const std::string week_starts_on = text_or(present(filter, "week_starts_on"), "");
      // An empty or missing week_starts_on is read as sunday.
      const std::string_view week = week_starts_on.empty() ? "sunday" : week_starts_on;
      OffsetRange allowed;
      // When the offsets themselves cannot be computed, `epoch` is blamed if given and `unit`
      // otherwise. Otherwise `range_to` is blamed when it lies below `range_from` or above the
      // allowed high end; for example, from -1 to -3 blames range_to.
      if (!passes([&] { allowed = period_offsets(unit, epoch, week); }))
        element = epoch ? "epoch" : "unit";
      else
        element = *to < *from || *to > allowed.high ? "range_to" : "range_from";
      date_range(unit, *from, *to, epoch, week);
    }
  }
  // A share of disk or a size of nothing or less selects every index.
  for (const char* key : {"disk_space", "size_threshold"}) {
    element = key;
    // Written as `!(x > 0)`, so NaN is refused along with 0 and negatives.
    if (auto amount = any_number(present(filter, key)); amount && !(*amount > 0))
      throw ConfigurationError(fmt::format(
          "\"{}\" {} must be more than 0 (gigabytes)", key, *amount));
  }
}

// Compiles every expression one filter will use, so that a bad pattern in a late action stops
// the run before an early one has changed anything. `element` as above.
void check_filter_patterns(const std::string& filtertype, const Object& filter,
                           const std::string& where, std::string_view& element) {
  if (filtertype == "pattern") {
    element = "value";
    const Value* kind = present(filter, "kind");
    const Value* value = present(filter, "value");
    // A missing value, an empty text and `false` are all refused; 0 and `true` pass.
    const bool empty = !value || (value->is_string() && value->get_string().empty()) ||
                       (value->is_bool() && !value->get_bool());
    if (empty)
      throw ConfigurationError(
          "Invalid None value for \"value\". Cannot be \"None\" type, empty, or False");
    // Only kinds listed in regex_map are compiled here. An empty-string match gives a warning, not
    // a refusal.
    if (kind && regex_map().count(to_text(*kind)) > 0) {
      const Regex regex = pattern_filter_regex(to_text(*kind), *value, "");
      if (regex.found_in(""))
        log()->warn("{}: the regular expression {} matches the empty string, so it matches "
                    "every name",
                    where, literal(Value(regex.pattern())));
    }
  }
  element = "timestring";
  if (const Value* timestring = present(filter, "timestring"))
    TimestringSearch{to_text(*timestring)};
  element = "unit_count_pattern";
  if (const Value* pattern = present(filter, "unit_count_pattern")) Regex{to_text(*pattern)};
  element = "pattern";
  if (filtertype == "count")
    if (const Value* pattern = present(filter, "pattern")) {
      const std::string written = to_text(*pattern);
      // The compile error is wrapped so the message quotes the pattern as written.
      try {
        count_pattern_regex(written);
      } catch (const std::exception& err) {
        throw ConfigurationError(
            fmt::format("Unable to process pattern: \"{}\". Error: {}", written, err.what()));
      }
    }
}

void check_patterns(const std::string& where, const Value& filters, const Located& located) {
  // Non-arrays and non-object entries are skipped; the schema check has already run on them.
  if (!filters.is_array()) return;
  const Array& list = filters.get_array();
  for (size_t number = 0; number < list.size(); ++number) {
    if (!list[number].is_object()) continue;
    const Object& filter = list[number].get_object();
    const std::string filtertype = text_or(present(filter, "filtertype"), "");
    // Filters are numbered from 0, matching the index used for the position suffix.
    const std::string here = fmt::format("{}, filter #{}", where, number);
    std::string_view element;
    // Patterns run before values; `element` carries the last element touched into the handler.
    try {
      check_filter_patterns(filtertype, filter, fmt::format("{} ({})", here, filtertype), element);
      check_filter_values(filtertype, filter, element);
    } catch (const Error& failure) {
      const Located filter_at = located.item(number);
      throw ConfigurationError(fmt::format(
          "{}: {}{}", here, failure.what(),
          (element.empty() ? filter_at : filter_at.at(element)).suffix()));
    }
  }
}

// The compatibility check of validate_filters, pointing at the misfit's filtertype.
void check_compatible(const ActionDescriptor& action, const Value& filters,
                      const Located& located) {
  // Each filter is checked on its own, so a refusal can point at the filtertype of exactly that
  // filter.
  if (!filters.is_array()) return;
  const Array& list = filters.get_array();
  for (size_t number = 0; number < list.size(); ++number) {
    try {
      validate_filters(action, Array{list[number]});
    } catch (const ConfigurationError& failure) {
      throw ConfigurationError(failure.what() +
                               located.item(number).at("filtertype").suffix());
    }
  }
}

// Names and patterns go to the cluster and into log lines that promise UTF-8; the reader
// refuses invalid bytes in the file, but an environment variable can still bring some in.
void check_utf8(const Value& value, const std::string& path, const Located& located) {
  // Invalid bytes are replaced before quoting, so the message itself stays valid UTF-8.
  const auto refuse = [&](std::string_view text, const Located& at) {
    throw ConfigurationError(fmt::format("{}: invalid UTF-8 in {}{}", path,
                                         literal(Value(replace_invalid_utf8(text))),
                                         at.suffix()));
  };
  if (value.is_string()) {
    if (first_invalid_utf8(value.get_string())) refuse(value.get_string(), located);
  } else if (value.is_array()) {
    size_t number = 0;
    for (const auto& item : value.get_array()) {
      check_utf8(item, fmt::format("{}[{}]", path, number), located.item(number));
      ++number;
    }
  } else if (value.is_object()) {
    for (const auto& item : value.get_object()) {
      // An object key is checked before its value, and both point at the same key's position.
      if (first_invalid_utf8(item.key())) refuse(item.key(), located.at(item.key()));
      check_utf8(item.value(), fmt::format("{}, \"{}\"", path, std::string(item.key())),
                 located.at(item.key()));
    }
  }
}

Object validate_action(const ActionCatalogue& actions, std::string_view id, const Value& written,
                       const Located& located) {
  std::string where = fmt::format("Action ID \"{}\"", id);
  // The action type is checked first, so the `action` read below is a text.
  SchemaCheck(written, valid_action(actions), "action type", where)
      .located(located.positions, located.path)
      .result();
  std::string action(written.at("action").get_string());
  const ActionDescriptor& descriptor = *actions.find(action);
  Object checked = SchemaCheck(written, structure(descriptor), "structure", where)
                       .located(located.positions, located.path)
                       .result()
                       .as_object();
  where += fmt::format(", action \"{}\"", action);

  const Located options_at = located.at("options");
  const Object& written_options = checked.at("options").as_object();
  // Options are checked with prune_nones applied to the written block, and the result replaces the
  // written options.
  Value options = SchemaCheck(prune_nones(written_options), get_schema(descriptor), "options",
                              where)
                      .located(options_at.positions, options_at.path)
                      .result();
  // Checked only when the action has the option and the file writes it; the checked list then
  // replaces what the option schema produced.
  if (descriptor.option("remote_filters"))
    if (const Value* remote_filters = written_options.if_contains("remote_filters")) {
      const Located remote_at = options_at.at("remote_filters");
      Value filters = SchemaCheck(*remote_filters,
                                  validfilters(Lists::indices, where, remote_at.positions, remote_at.path),
                                  "remote_filters", where + ", \"remote_filters\"")
                          .located(remote_at.positions, remote_at.path)
                          .result();
      check_compatible(descriptor, filters, remote_at);
      check_patterns(where + ", \"remote_filters\"", filters, remote_at);
      options.as_object()["remote_filters"] = std::move(filters);
    }

  // Like `element` above: check_options sets it to the option at fault, and an empty one points at
  // the options block.
  std::string_view option;
  try {
    if (descriptor.check_options)
      descriptor.check_options(Options(prune_nones(options.as_object())), option);
  } catch (const Error& failure) {
    throw ConfigurationError(fmt::format(
        "{}: {}{}", where, failure.what(),
        (option.empty() ? options_at : options_at.at(option)).suffix()));
  }

  // Only these keys, plus filters or alias blocks, reach the result; anything else written is
  // dropped.
  Object clean{{"action", action},
               {"description", checked.at("description")},
               {"options", std::move(options)}};
  // `add` and `remove` are each optional. Their patterns are checked on the already cleaned
  // filters.
  if (descriptor.input == ActionInput::alias_lists) {
    for (const char* block : {"add", "remove"})
      if (const Value* written_block = checked.if_contains(block)) {
        const Located block_at = located.at(block);
        clean[block] = alias_block(where, block, *written_block, block_at);
        check_patterns(fmt::format("{}, \"{}\"", where, block), clean[block].at("filters"),
                       block_at.at("filters"));
      }
  } else if (descriptor.takes_filters()) {
    const Located filters_at = located.at("filters");
    // Filters are checked against the list the action works on, either indices or snapshots.
    Value filters = SchemaCheck(checked.at("filters"),
                                validfilters(descriptor.filter_list(), where, filters_at.positions,
                                             filters_at.path),
                                "filters", where + ", \"filters\"")
                        .located(filters_at.positions, filters_at.path)
                        .result();
    check_compatible(descriptor, filters, filters_at);
    check_patterns(where, filters, filters_at);
    clean["filters"] = std::move(filters);
  }
  return clean;
}

}  // namespace

Value validate_actions(const ActionCatalogue& actions, const Value& data,
                       const Positions* positions) {
  const Located root_at{positions, DocPath()};
  // Runs on the raw data before any schema check, so byte faults are reported before shape faults.
  check_utf8(data, "Actions File", root_at);
  Value document = SchemaCheck(data, root(), "Actions File", "root")
                       .located(positions, DocPath())
                       .result();
  Object checked;
  const Located actions_at = root_at.at("actions");
  // The first action that fails throws, so later actions are not checked in that run.
  for (const auto& entry : document.at("actions").as_object())
    checked[entry.key()] =
        validate_action(actions, entry.key(), entry.value(), actions_at.at(entry.key()));
  return Object{{"actions", std::move(checked)}};
}

const Value& validate_filters(const ActionDescriptor& action, const Value& filters) {
  const auto& allowed = filtertypes_for(action.filter_list());
  // A non-array is returned as is; elements that are not objects give an empty filtertype.
  if (!filters.is_array()) return filters;
  for (const auto& filter : filters.get_array()) {
    const Value* name = filter.is_object() ? filter.get_object().if_contains("filtertype") : nullptr;
    // A non-text filtertype is turned into text, so the refusal can quote it.
    std::string filtertype = name && name->is_string() ? std::string(name->get_string())
                                                       : (name ? to_text(*name) : "");
    if (std::find(allowed.begin(), allowed.end(), filtertype) == allowed.end())
      throw ConfigurationError(fmt::format(
          "\"{}\" filtertype is not compatible with action \"{}\"", filtertype, action.name));
  }
  return filters;
}

}  // namespace sorvak
