// Feeds arbitrary bytes to the date reader: the first line is a timestring, the rest an index
// name. A name either has no date, has one, or fails with InvalidValueError; a crash, a
// foreign exception or a hang is a fault.
//
//   ./fuzz_date_parser -max_len=256 -timeout=5 ../tests/fuzz/corpus/dates
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/date_ops.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    sorvak::configure_logging(sorvak::LogSettings{"CRITICAL", "", "default", {}});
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
  return 0;
}
