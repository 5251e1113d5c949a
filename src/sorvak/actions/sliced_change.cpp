/*
 * Adapts a send that returns nothing to the sliced-request helper, which expects an answer per
 * slice, by answering an empty object.
 */
#include "sorvak/actions/sliced_change.hpp"

#include "sorvak/helpers/sliced_requests.hpp"

namespace sorvak {

void send_whole_or_sliced(const std::vector<std::string>& names, const SliceSend& send,
                          const Logger& log) {
  ask_whole_or_sliced(
      names,
      [&send](const std::vector<std::string>& slice) {
        send(slice);
        return Object{};
      },
      log);
}

}  // namespace sorvak
