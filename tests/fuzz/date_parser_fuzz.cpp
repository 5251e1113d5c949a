// Feeds arbitrary bytes to the date reader: the first line is a timestring, the rest an index
// name. A name either has no date, has one, or fails with InvalidValueError; a crash, a
// foreign exception or a hang is a fault.
//
// The same bytes, read as numbers, drive the period and age arithmetic: every result is
// either refused with a ConfigurationError or an ordered period within the years 1 to 9999.
//
//   ./fuzz_date_parser -max_len=256 -timeout=5 ../tests/fuzz/corpus/dates
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/date_ops.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

int64_t number_at(std::string_view input, size_t at) {
  int64_t number = 0;
  if (input.size() >= at + sizeof number) std::memcpy(&number, input.data() + at, sizeof number);
  return number;
}

void check_arithmetic(std::string_view input) {
  static constexpr const char* kUnits[] = {"seconds", "minutes", "hours", "days",
                                           "weeks",   "months",  "years"};
  const std::string unit = kUnits[input.empty() ? 0 : static_cast<uint8_t>(input[0]) % 7];
  const int64_t first = number_at(input, 1);
  const int64_t second = number_at(input, 9);
  // Epochs as an action file can give them: seconds, or milliseconds and finer.
  const int64_t epoch = number_at(input, 17);
  const auto inside = [](int64_t moment) {
    return moment >= sorvak::kFirstDateEpoch && moment <= sorvak::kLastDateEpoch;
  };
  try {
    const sorvak::DateRange period = sorvak::date_range(unit, first, second, epoch);
    if (period.start > period.end || !inside(period.start) || !inside(period.end)) std::abort();
  } catch (const sorvak::ConfigurationError&) {
  }
  try {
    if (!inside(sorvak::get_point_of_reference(unit, first, epoch))) std::abort();
  } catch (const sorvak::ConfigurationError&) {
  } catch (const sorvak::InvalidValueError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    sorvak::configure_logging(sorvak::LogSettings{sorvak::LogLevel::critical, "", sorvak::LogFormat::plain, {}});
    return true;
  }();
  (void)quiet;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string timestring(input.substr(0, newline));
  const std::string_view name =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  try {
    const sorvak::TimestringSearch search(timestring);
    search.get_epoch(name);
  } catch (const sorvak::InvalidValueError&) {
  }
  try {
    sorvak::get_datetime(name, timestring);
  } catch (const sorvak::InvalidValueError&) {
  }
  check_arithmetic(input);
  return 0;
}
