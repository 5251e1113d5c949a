// The dry-run flag of the commands: every action reports what it would change and changes
// nothing. Shared by `sorvak` and `vn_repo_mgr`.
#pragma once

#include "sorvak/connection/cli_options.hpp"

namespace sorvak {

// The table of the one option "dry-run", for option_wrapper(app, params)("dry-run", &CLICK_DRYRUN).
extern const OptionTable CLICK_DRYRUN;

}  // namespace sorvak
