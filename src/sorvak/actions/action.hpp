// What every action offers the run loop: a dry run that only reports, and the real thing.
// Both take no arguments, return nothing and report failure by throwing an error kind.
#pragma once

#include "sorvak/connection/client.hpp"

namespace sorvak {

class Action {
 public:
  virtual ~Action() = default;
  virtual void do_dry_run() = 0;
  virtual void do_action() = 0;
};

}  // namespace sorvak
