/*
 * Implements change_once. A send whose answer is lost is checked with read_back, and at most two
 * sendings are made before the lost answer's error is raised.
 */
#include "sorvak/helpers/change_once.hpp"

#include "sorvak/connection/unclear_outcome.hpp"
#include "sorvak/core/errors.hpp"

namespace sorvak {

Value change_once(const Logger& log, std::string_view what, const std::function<Value()>& send,
                  const std::function<std::optional<Value>()>& read_back) {
  constexpr int kSendings = 2;
  for (int sending = 1;; ++sending) {
    try {
      return send();
    } catch (const ClusterUnclearOutcome& err) {
      log->info("Asking the cluster whether {} was carried out", what);
      if (std::optional<Value> found = read_back()) {
        log->info("The cluster shows {} carried out, although its answer was lost", what);
        return std::move(*found);
      }
      // Rethrows the second unclear outcome itself. Any other exception of send leaves at once,
      // without a read_back.
      if (sending >= kSendings) throw;
      log->warn("The cluster shows {} not carried out; sending it again", what);
    }
  }
}

}  // namespace sorvak
