#include "sorvak/actions/settings_change.hpp"

#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/actions/sliced_change.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

#include <exception>

namespace sorvak {
namespace {

[[noreturn]] void settle_failure(const std::exception_ptr& unsettled, size_t count) {
  try {
    std::rethrow_exception(unsettled);
  } catch (const std::exception& err) {
    report_failure(err, fmt::format("{} of {} selected indices updated; the wait after the last "
                                    "chunk did not complete",
                                    count, count));
  }
}

}  // namespace

void put_settings_in_chunks(ClusterClient& client, const std::vector<std::string>& names,
                            const Object& settings, const std::optional<ChunkWait>& wait,
                            const WaitClock& clock, const Logger& log) {
  std::exception_ptr unsettled;
  for_each_chunk(names, "updated", [&](const std::vector<std::string>& chunk) {
    if (unsettled) std::rethrow_exception(unsettled);
    send_whole_or_sliced(
        chunk,
        [&](const std::vector<std::string>& slice) {
          client.indices().put_settings({{"index", *to_csv(slice)}, {"settings", settings}});
        },
        log);
    if (wait) {
      log->debug(fmt::runtime(wait->line), *to_csv(chunk));
      try {
        wait_for_it(client, wait->args, clock);
      } catch (const std::exception&) {
        unsettled = std::current_exception();
      }
    }
    return std::vector<std::string>{};
  });
  if (unsettled) settle_failure(unsettled, names.size());
}

}  // namespace sorvak
