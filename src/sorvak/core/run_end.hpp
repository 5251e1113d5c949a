// The reason a run ends, said where an operator looks: the log, and standard error when the
// log is kept in a file.
#pragma once

#include "sorvak/core/logging.hpp"

#include <string_view>

namespace sorvak {

// Logs `reason` once at `level` and, when the log goes to a file, also writes it on standard
// error, so that cron's mail or the terminal shows why the run failed without anyone opening
// the log. Before logging is configured the log is standard error.
void log_run_end(const Logger& log, spdlog::level::level_enum level, std::string_view reason);

// Whether log lines go to standard error (no log file configured).
bool log_on_stderr();

}  // namespace sorvak
