// The elements of one filter as the arguments of the filter method its filtertype names.
// Both working lists read their filters through it, so an element means the same to the index
// list and to the snapshot list.
#pragma once

#include "sorvak/core/value.hpp"
#include "sorvak/defaults/filter_vocabulary.hpp"
#include "sorvak/helpers/date_ops.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// Arguments of the period filter of either list, with the filter's own defaults. The snapshot
// list has no field statistics: it never reads `field`, `stats_result` or `intersect`.
struct PeriodFilterArgs {
  PeriodType period_type = PeriodType::relative;
  AgeSource source = AgeSource::name;
  std::optional<int64_t> range_from = std::nullopt;
  std::optional<int64_t> range_to = std::nullopt;
  std::optional<std::string> date_from = std::nullopt;
  std::optional<std::string> date_to = std::nullopt;
  std::optional<std::string> date_from_format = std::nullopt;
  std::optional<std::string> date_to_format = std::nullopt;
  std::optional<std::string> timestring = std::nullopt;
  std::optional<TimeUnit> unit = std::nullopt;
  std::optional<std::string> field = std::nullopt;
  StatsResult stats_result = StatsResult::min_value;
  bool intersect = false;
  WeekStart week_starts_on = WeekStart::sunday;
  std::optional<int64_t> epoch = std::nullopt;
  bool exclude = false;
};

// The period of `args`, relative or absolute; a period that cannot be computed fails as
// report_failure says.
DateRange period_of(const PeriodFilterArgs& args, const DateClock& dates);

// Reads the keys of one filter element. A null value counts as absent, so the method's own
// default applies. A value of the wrong kind fails with InvalidTypeError naming the filter
// and the element.
class FilterArgs {
 public:
  FilterArgs(const Object& element, std::string_view filtertype)
      : element_(element), filtertype_(filtertype) {}

  const Value* get(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
  std::string text(std::string_view key, std::string_view fallback) const;
  std::optional<int64_t> whole(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  bool flag(std::string_view key, bool fallback) const;
  Value value(std::string_view key) const;
  // A single value or a sequence, as texts.
  std::vector<std::string> names(std::string_view key) const;

  // An element of a closed set as the value it stands for; nullopt when absent. A text
  // outside the set fails with InvalidValueError, its message `refusal` with the element's
  // name for {0} and the text for {1}.
  template <class E>
  std::optional<E> choice(std::string_view key,
                          std::string_view refusal = "Invalid value for \"{0}\": {1}") const {
    std::optional<std::string> written = text(key);
    if (!written) return std::nullopt;
    if (std::optional<E> value = parse_choice<E>(*written)) return value;
    refuse(key, *written, refusal);
  }
  template <class E>
  E choice(std::string_view key, E fallback,
           std::string_view refusal = "Invalid value for \"{0}\": {1}") const {
    return choice<E>(key, refusal).value_or(fallback);
  }
  // The same for an element the filter cannot do without: absent, it is refused as "None".
  template <class E>
  E required_choice(std::string_view key, std::string_view refusal) const {
    if (std::optional<E> value = choice<E>(key, refusal)) return *value;
    refuse(key, "None", refusal);
  }

 private:
  [[noreturn]] void refuse(std::string_view key, const std::string& written,
                           std::string_view refusal) const;
  [[noreturn]] void wrong(std::string_view key, std::string_view expected, const Value& v) const;

  const Object& element_;
  std::string filtertype_;
};

// The `period_type` of both lists' period filters, read before any other element.
PeriodType read_period_type(const FilterArgs& a);

// The elements both lists' period filters read alike, after their own source and range ends:
// the absolute dates and their formats, the unit, the week's first day and the epoch.
void read_period_dates(const FilterArgs& a, PeriodFilterArgs& args);

}  // namespace sorvak
