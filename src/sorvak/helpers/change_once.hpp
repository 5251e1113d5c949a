// Sending a change whose repetition would do harm (a second rollover, a second reindex task, a
// snapshot or an index made twice) so that a lost answer never makes it happen twice.
#pragma once

#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"

#include <functional>
#include <optional>
#include <string_view>

namespace sorvak {

// Sends the change with `send`. When its answer is lost (ClusterUnclearOutcome), `read_back`
// asks the cluster what became of it: a value means the change is in place and stands for the
// lost answer; nothing means it is not, and the change is sent once more, since now the
// cluster itself says it was not made. When the second answer is lost too and the change is
// still not there, that failure is raised. Errors of `read_back` pass to the caller.
Value change_once(const Logger& log, std::string_view what, const std::function<Value()>& send,
                  const std::function<std::optional<Value>()>& read_back);

}  // namespace sorvak
