// The cluster's date math in names (<logs-{now/d}>), rendered here instead of by the cluster:
// a run whose clock is fixed (--now) must not let the cluster put its own "now" into a name.
// The rules are the cluster's: <static{math{format|zone}}static>, math "now" followed by
// +N / -N of a unit (y M w d h H m s) and /unit to round down, format letters of the Java
// kind (yyyy.MM.dd by default), `\` escaping a brace.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvak {

// `text` with its date math rendered at the instant `now` (epoch seconds, UTC); text without
// date math comes back unchanged. An expression the cluster would refuse, or a named time
// zone other than UTC (only UTC and fixed offsets such as +01:00 are known here), fails with
// ConfigurationError.
std::string render_datemath(std::string_view text, int64_t now);

}  // namespace sorvak
