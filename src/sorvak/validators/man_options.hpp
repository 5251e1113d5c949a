// The generated parts of the sorvak-actions(5) manual page, in scdoc, made from the action
// descriptors: the page carries each between a pair of comment lines, so a script rewrites
// them and a test finds the page out of date.
#pragma once

#include "sorvak/validators/action_descriptor.hpp"

#include <string>
#include <vector>

namespace sorvak {

// One generated block, between the lines "; KIND-begin NAME" and "; KIND-end NAME": the table
// of the options every action takes (kind "options", name "every"), or the whole section of
// one action (kind "action", its name): heading, summary, option table and example.
struct ManBlock {
  std::string kind;
  std::string name;
  std::string text;
};

// The blocks of the page: the common table first, then each action's section in the
// catalogue's order.
std::vector<ManBlock> man_blocks(const ActionCatalogue& actions);

// A block with its marker lines, as scripts/gen-docs.sh splices it into the page.
std::string man_block_text(const ManBlock& block);

}  // namespace sorvak
