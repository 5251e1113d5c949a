// The shared dry-run report of the index actions: what an action would do to each selected
// index, without changing anything.
#pragma once

#include "sorvak/core/value.hpp"

#include <string_view>

namespace sorvak {

class IndexList;

// Writes, at INFO, the dry-run header and one line per selected index in name order, marking
// closed indices; `arguments` are the options the action would send. Reads the open/closed
// state from the list, fetching it at most once when a selected index has no state yet.
void show_dry_run(IndexList& index_list, std::string_view action, const Object& arguments = {});

}  // namespace sorvak
