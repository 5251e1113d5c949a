/*
 * Builds the text an --explain observer shows: counts with thousands separators, a one-line
 * description of a filter step, and the sentence of a verdict. The three functions hold no state
 * and do not depend on one another.
 */
#include "sorvak/helpers/selection_observer.hpp"

#include <fmt/format.h>

namespace sorvak {

std::string grouped(size_t count) {
  std::string digits = std::to_string(count);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before digit i when the digits left from i are a multiple of three: for 1234567
    // (seven digits) that holds at i=1 and i=4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string step_description(std::string_view filtertype, const Object& element) {
  std::string out(filtertype);
  const Value* source = element.if_contains("source");
  // The schema fills in stats_result for every age source; it decides only field_stats ages.
  const bool by_field_stats = source && source->is_string() && source->get_string() == "field_stats";
  for (const auto& kv : element) {
    const Value& v = kv.value();
    if (v.is_null()) continue;
    // Only an exclude that is the boolean true is shown; false or a non-boolean value is skipped.
    if (kv.key() == "exclude" && !(v.is_bool() && v.get_bool())) continue;
    if (kv.key() == "stats_result" && !by_field_stats) continue;
    out += fmt::format(" {}={}", std::string_view(kv.key()),
                       v.is_string() ? std::string(v.get_string())
                                     : v.is_bool() ? std::string(v.get_bool() ? "true" : "false")
                                                   : to_text(v));
  }
  return out;
}

std::string verdict_reason(std::string fact, bool excluded) {
  if (!excluded) return fact;
  return fact + " (exclude: true removes what matches)";
}

}  // namespace sorvak
