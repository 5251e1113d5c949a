/*
 * Defines the dry-run flag's option table: one flag with its help text.
 */
#include "sorvak/cli/dry_run.hpp"

namespace sorvak {

const OptionTable CLICK_DRYRUN = {
    {.name = "dry-run", .kind = OptionKind::Flag, .help = "Do not perform any changes."},
};

}  // namespace sorvak
