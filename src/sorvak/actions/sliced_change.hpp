// A changing request over a chunk of names that survives a proxy (or the cluster) refusing it
// as too large: the chunk is sent again in slices of ten. Only for changes that may be repeated
// safely (close, open, flush, settings), since a refused request changed nothing.
#pragma once

#include "sorvak/core/logging.hpp"

#include <functional>
#include <string>
#include <vector>

namespace sorvak {

using SliceSend = std::function<void(const std::vector<std::string>& names)>;

// Sends `names` at once, and in slices of ten when the request is refused as too large.
void send_whole_or_sliced(const std::vector<std::string>& names, const SliceSend& send,
                          const Logger& log);

}  // namespace sorvak
