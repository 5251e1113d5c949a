// The element lists of the filtertypes as the manual page shows them, in scdoc, made from the
// filter vocabulary so that the page cannot say other than the validator.
#pragma once

#include "sorvak/defaults/filter_vocabulary.hpp"

#include <string>

namespace sorvak {

// The element list of one filtertype: each element's name, what it accepts, whether it is
// required or its default, and what it does.
std::string filter_manual_block(const FiltertypeSpec& spec);

// Every filtertype's block, each between the comment lines "; filters-begin NAME" and
// "; filters-end NAME" that mark it in the page.
std::string filter_manual_blocks();

}  // namespace sorvak
