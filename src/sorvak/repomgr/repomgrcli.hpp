// The `vn_repo_mgr` command: a group whose own options (connection, logging, dry-run) come
// first, then one subcommand: create <kind>, show, delete, info or show-all-options.
//
//   vn_repo_mgr --hosts http://127.0.0.1:9200 create fs --name backups --location /mnt/backups
//   vn_repo_mgr --config sorvak.yml delete --name backups --yes
#pragma once

#include <iostream>
#include <string>

namespace sorvak::repomgr {

struct Streams {
  std::istream& in = std::cin;
  std::ostream& out = std::cout;
  std::ostream& err = std::cerr;
};

// The group's help text, without the footer.
std::string help_text();

// The whole command, from the arguments to the exit status: 0 on success, 1 when a
// subcommand fails, the parser's status for a usage error. Failures that no subcommand answers
// for pass up to the entry point.
int repo_mgr_cli(int argc, const char* const* argv, Streams io = {});

}  // namespace sorvak::repomgr
