/*
 * Turns one filter element's values into the typed arguments the filter methods read. Every typed
 * reader goes through get, so a missing key and a null value both yield nullopt or the caller's
 * fallback. A present value of the wrong kind ends in wrong(), which throws. The period helpers
 * read period_type first, then the shared date elements into a PeriodFilterArgs, which period_of
 * turns into a date range.
 */
#include "sorvak/helpers/filter_args.hpp"

#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace sorvak {

DateRange period_of(const PeriodFilterArgs& args, const DateClock& dates) {
  const std::string_view unit = name_or_none(args.unit);
  try {
    // Relative periods use the range ends, the epoch and the week start; absolute ones use the two
    // dates and their formats. Both dereference their optionals, so the caller must have set the
    // ones its period type needs.
    if (args.period_type == PeriodType::relative)
      return date_range(unit, *args.range_from, *args.range_to, args.epoch,
                        name_of(args.week_starts_on), dates);
    return absolute_date_range(unit, *args.date_from, *args.date_to, *args.date_from_format,
                               *args.date_to_format);
  } catch (const std::exception& err) {
    report_failure(err);
  }
}

const Value* FilterArgs::get(std::string_view key) const {
  const Value* v = element_.if_contains(key);
  return v && !v->is_null() ? v : nullptr;
}

std::optional<std::string> FilterArgs::text(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return std::nullopt;
  return to_text(*v);
}

std::string FilterArgs::text(std::string_view key, std::string_view fallback) const {
  return text(key).value_or(std::string(fallback));
}

std::optional<int64_t> FilterArgs::whole(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64()) return static_cast<int64_t>(v->get_uint64());
  // Range first: casting a double beyond int64 (or NaN) is undefined.
  if (v->is_double() && std::fabs(v->get_double()) < 9.2e18 &&
      v->get_double() == std::trunc(v->get_double()))
    return static_cast<int64_t>(v->get_double());
  if (v->is_string()) {
    const auto& s = v->get_string();
    int64_t out = 0;
    // from_chars takes no leading whitespace or plus sign, and the whole text must be consumed:
    // "30" gives 30, while " 30" and "30x" fall through to wrong.
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc() && ptr == s.data() + s.size()) return out;
  }
  wrong(key, "a whole number", *v);
}

std::optional<double> FilterArgs::number(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return std::nullopt;
  if (v->is_double()) return v->get_double();
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  if (v->is_string()) {
    try {
      size_t used = 0;
      const std::string s(v->get_string());
      // stod skips leading whitespace and accepts forms such as "1e3". Trailing text leaves used
      // short of the size ("1.5x" stops at 3 of 4). Unparsable or out-of-range text throws, and
      // both cases end in wrong.
      double d = std::stod(s, &used);
      if (used == s.size()) return d;
    } catch (const std::exception&) {
    }
  }
  wrong(key, "a number", *v);
}

bool FilterArgs::flag(std::string_view key, bool fallback) const {
  const Value* v = get(key);
  if (!v) return fallback;
  if (v->is_bool()) return v->get_bool();
  if (v->is_int64()) return v->get_int64() != 0;
  if (v->is_uint64()) return v->get_uint64() != 0;
  if (v->is_double()) return v->get_double() != 0;
  if (v->is_string()) {
    // A recognised word gives its own truth value; any other text is true when non-empty.
    if (auto word = schema::boolean_word(v->get_string())) return *word;
    return !v->get_string().empty();
  }
  if (v->is_array()) return !v->get_array().empty();
  // Anything left is treated as a mapping, true when it has members.
  return !v->get_object().empty();
}

Value FilterArgs::value(std::string_view key) const {
  const Value* v = get(key);
  return v ? *v : Value();
}

std::vector<std::string> FilterArgs::names(std::string_view key) const {
  std::vector<std::string> out;
  const Value* v = get(key);
  if (!v) return out;
  if (!v->is_array()) {
    // A lone value becomes a one-element list.
    out.push_back(to_text(*v));
    return out;
  }
  for (const auto& item : v->get_array()) out.push_back(to_text(item));
  return out;
}

void FilterArgs::refuse(std::string_view key, const std::string& written,
                        std::string_view refusal) const {
  // fmt::runtime lets the message come from the caller; the key fills {0} and the written text
  // {1}.
  throw InvalidValueError(fmt::format(fmt::runtime(refusal), key, written));
}

void FilterArgs::wrong(std::string_view key, std::string_view expected, const Value& v) const {
  throw InvalidTypeError(fmt::format("Filter \"{}\": \"{}\" must be {}, not {}", filtertype_,
                                     key, expected, literal(v)));
}

PeriodType read_period_type(const FilterArgs& a) {
  return a.choice<PeriodType>("period_type", PeriodFilterArgs{}.period_type,
                              "Unacceptable value: {1} -- \"period_type\" must be either "
                              "\"absolute\" or \"relative\".");
}

void read_period_dates(const FilterArgs& a, PeriodFilterArgs& args) {
  args.date_from = a.text("date_from");
  args.date_to = a.text("date_to");
  args.date_from_format = a.text("date_from_format");
  args.date_to_format = a.text("date_to_format");
  args.unit = a.choice<TimeUnit>("unit", "Invalid unit: {1}.");
  // The current value, Sunday from the struct's default, stays when the element is absent.
  args.week_starts_on = a.choice<WeekStart>("week_starts_on", args.week_starts_on);
  args.epoch = a.whole("epoch");
}

}  // namespace sorvak
