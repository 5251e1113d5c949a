/*
 * Implements the choices both working lists share: a pattern filter's regular expression built
 * from its kind's template, sorting by age or by name, and grouping names into families by the
 * single capture group of a count pattern. Age sorting reads names through AgedName's pointers, so
 * the strings they point at must outlive the sort.
 */
#include "sorvak/helpers/selection_rules.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/regex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace sorvak {
namespace {

// A pattern value as it goes into the expression: numbers and truth values as they read.
std::string value_text(const Value& value) {
  if (value.is_string()) return std::string(value.get_string());
  if (value.is_bool()) return value.get_bool() ? "True" : "False";
  return literal(value);
}

bool is_none_value(const Value& value) {
  if (value.is_null()) return true;
  if (value.is_string()) return value.get_string().empty();
  if (value.is_bool()) return !value.get_bool();
  return false;  // numbers, 0 among them, are accepted
}

std::string fill_template(std::string_view templ, std::string_view value) {
  std::string out;
  for (size_t i = 0; i < templ.size(); ++i) {
    // Each "{0}" becomes the value, and i += 2 with the loop's ++i skips the rest of it; every
    // other character, other braces included, is copied: "^{0}-" with "logs" gives "^logs-".
    if (templ.compare(i, 3, "{0}") == 0) {
      out += value;
      i += 2;
    } else {
      out.push_back(templ[i]);
    }
  }
  return out;
}

}  // namespace

Regex pattern_filter_regex(std::string_view kind, const Value& value,
                           const std::string& empty_value_message) {
  const auto& kinds = regex_map();
  auto templ = kinds.find(kind);
  // The kind is checked before the value, so an unknown kind with an empty value reports the kind.
  if (templ == kinds.end()) throw InvalidValueError(fmt::format("{}: Invalid value for kind", kind));
  if (is_none_value(value)) throw InvalidValueError(empty_value_message);
  std::string fragment = value_text(value);
  if (kind == "timestring") fragment = get_date_regex(fragment);
  return Regex(fill_template(templ->second, fragment));
}

void order_by_age(std::vector<AgedName>& aged, bool reverse) {
  std::sort(aged.begin(), aged.end(), [reverse](const AgedName& a, const AgedName& b) {
    // Ties on age are broken by name, so the result does not depend on the input order.
    if (a.age != b.age) return reverse ? a.age > b.age : a.age < b.age;
    return reverse ? *a.name > *b.name : *a.name < *b.name;
  });
}

void order_by_age_as_listed(std::vector<AgedName>& aged, bool reverse) {
  std::stable_sort(aged.begin(), aged.end(), [reverse](const AgedName& a, const AgedName& b) {
    return reverse ? a.age > b.age : a.age < b.age;
  });
}

std::vector<std::string> order_by_name(std::vector<std::string> names, bool reverse) {
  if (reverse)
    std::sort(names.begin(), names.end(), std::greater<>());
  else
    std::sort(names.begin(), names.end());
  return names;
}

Regex count_pattern_regex(const std::string& pattern) {
  Regex regex(pattern);
  // An expression the engine rejects has already thrown InvalidValueError in the constructor,
  // before the group count is checked.
  if (regex.capture_count() == 0)
    throw ActionError("No regular expression group found in " + pattern);
  if (regex.capture_count() > 1)
    throw ActionError("More than 1 regular expression group found in " + pattern);
  return regex;
}

PatternFamilies families_of(const std::vector<std::string>& names, const std::string& pattern) {
  const Regex regex = count_pattern_regex(pattern);
  PatternFamilies out;
  std::vector<std::pair<std::string, const std::string*>> keyed;  // family text, name
  for (const auto& name : names) {
    // match() anchors at the first character but need not reach the end of the name.
    auto m = regex.match(name);
    if (!m) {
      out.unmatched.push_back(name);
      continue;
    }
    auto family = m->group(1);
    // An optional group that took no part in this match leaves no family text, and that fails the
    // whole call.
    if (!family)
      throw ActionError(
          fmt::format("the group of {} takes no part in the match of {}", pattern, name));
    keyed.emplace_back(std::move(*family), &name);
  }
  // Stable sorting by family text keeps input order within a family: for names a-2, b-1, a-1 and a
  // pattern capturing the first letter, the families are [a-2, a-1] then [b-1].
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < keyed.size(); ++i) {
    if (i == 0 || keyed[i].first != keyed[i - 1].first) out.families.emplace_back();
    out.families.back().push_back(*keyed[i].second);
  }
  return out;
}

}  // namespace sorvak
