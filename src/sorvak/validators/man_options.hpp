// The option tables of the sorvak-actions(5) manual page, in scdoc, made from the action
// descriptors: the page carries each between a pair of comment lines, so a script rewrites
// them and a test finds the page out of date.
#pragma once

#include "sorvak/validators/action_descriptor.hpp"

#include <string>
#include <utility>
#include <vector>

namespace sorvak {

// One table: the name of its section ("every" for the options every action takes, otherwise
// the action's name) and the scdoc text between its marker lines.
struct ManTable {
  std::string section;
  std::string text;
};

// The tables of the page, the common one first, then each action's in the catalogue's order.
std::vector<ManTable> man_option_tables(const ActionCatalogue& actions);

// The marker lines around a table of `section`.
std::string man_table_start(const std::string& section);
std::string man_table_end(const std::string& section);

}  // namespace sorvak
