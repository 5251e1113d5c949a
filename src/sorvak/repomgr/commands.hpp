// What the subcommands of `vn_repo_mgr` do once the command line is read: each builds its own
// version-checked client from the merged configuration and gives the command's exit status.
//
//   RepoCommand command{ctx.configdict, dry_run, std::cin, std::cout, std::cerr};
//   int status = create_repo(command, repository_kind("fs"), values);
//
// Failures that the command does not answer for (a failed listing in `show`, another failure
// of `delete` or `info`) pass up to the entry point.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/repomgr/repository_kinds.hpp"

#include <istream>
#include <ostream>
#include <string>

namespace sorvak::repomgr {

struct RepoCommand {
  const Object& configdict;
  bool dry_run = false;
  std::istream& in;
  std::ostream& out;  // the listings and the few failure lines
  std::ostream& err;  // the note of an aborted deletion
};

// A connected client, or null after printing "Exception encountered: ..." (status 1).
ClientPtr build_client(const RepoCommand& command);

// Sends snapshot.create_repository with the kind's request. 0 on success, 1 when the cluster
// refuses it or anything else fails. With dry_run only connects and logs the request.
int create_repo(const RepoCommand& command, const RepositoryKind& kind, const Object& values);

// Prints every repository name, one a line, in ascending order.
int show_repos(const RepoCommand& command);

// Asks first unless `yes`; a "no" (or end of input) ends with status 1 before any connection.
// With dry_run checks only that the repository exists.
int delete_repo(const RepoCommand& command, const std::string& name, bool yes);

// Prints the cluster's identification record, pretty-printed.
int show_info(const RepoCommand& command);

}  // namespace sorvak::repomgr
