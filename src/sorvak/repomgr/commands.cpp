/*
 * Implements the repository-manager subcommands, each on a client built for that call.
 * build_client turns any connection or version failure into a printed line, a logged error and a
 * null client, so every command returns 1 on null before touching the cluster. Only the failures a
 * command catches become status 1; the rest propagate to its caller. In dry-run mode create_repo
 * and delete_repo read the repository instead of changing it.
 */
#include "sorvak/repomgr/commands.hpp"

#include "sorvak/connection/builder.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/run_end.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/repomgr/confirm.hpp"
#include "sorvak/repomgr/pretty.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace sorvak::repomgr {
namespace {

// Function-local statics, created on first use, so create and delete messages carry their own
// logger names.
const Logger& create_logger() {
  static const Logger log = get_logger("sorvak.repomgrcli.create_repo");
  return log;
}

const Logger& delete_logger() {
  static const Logger log = get_logger("sorvak.repomgrcli._delete");
  return log;
}

const Logger& show_logger() {
  static const Logger log = get_logger("sorvak.repomgrcli");
  return log;
}

constexpr const char* DRY_RUN_HEADER = "DRY-RUN MODE.  No changes will be made.";

std::string error_type(const ClusterApiError& error) {
  const Value* type = find_path(error.body(), {"error", "type"});
  return type && type->is_string() ? std::string(type->get_string()) : std::string();
}

}  // namespace

ClientPtr build_client(const RepoCommand& command) {
  try {
    Builder builder(command.configdict, VERSION_MIN, VERSION_MAX);
    builder.connect();
    return builder.client;
  } catch (const std::exception& failure) {
    command.out << "Exception encountered: " << failure.what() << std::endl;
    log_run_end(show_logger(), spdlog::level::err,
                fmt::format("Exception encountered: {}", failure.what()));
    return nullptr;
  }
}

int create_repo(const RepoCommand& command, const RepositoryKind& kind, const Object& values) {
  const Logger& log = create_logger();
  const Object request = create_request(kind, values);
  // A missing name becomes an empty string; verify is on only for a JSON boolean true, so the
  // string "true" leaves it off.
  const Value* name_value = values.if_contains("name");
  const std::string name = name_value ? to_text(*name_value) : std::string();
  const Value* verify_value = values.if_contains("verify");
  const bool verify = verify_value && verify_value->is_bool() && verify_value->get_bool();

  ClientPtr client = build_client(command);
  if (!client) return 1;
  log->debug("Repository {} (verify: {}): {}", name, verify, literal(Value(request)));
  if (command.dry_run) {
    log->info(DRY_RUN_HEADER);
    // Creating over an existing repository replaces its settings: worth knowing beforehand.
    try {
      // Only ClusterNotFoundError, an absent repository, is caught; any other failure of this read
      // escapes create_repo, being outside the try below.
      client->snapshot().get_repository(Object{{"name", name}});
      log->info("DRY-RUN: repository {} exists already; its settings would be replaced", name);
    } catch (const ClusterNotFoundError&) {
    }
    log->info("DRY-RUN: create_repository {} with verify {}: {}", name, verify,
              literal(Value(request)));
    return 0;
  }
  try {
    client->snapshot().create_repository(
        Object{{"name", name}, {"body", request}, {"verify", verify}});
    log->info("Created {} repository {}{}.", kind.type, name,
              verify ? ", verified by the cluster's nodes" : "");
    return 0;
  } catch (const ClusterApiError& error) {
    // Statuses of 500 and above are also logged as critical, with the body again when its type is
    // repository_exception. Every ClusterApiError prints the body and gives 1.
    if (error.status() >= 500) {
      log->critical("Server-side error!");
      if (error_type(error) == "repository_exception")
        log->critical("Repository exception: {}", literal(error.body()));
    }
    command.out << "Repository exception: " << literal(error.body()) << std::endl;
    return 1;
  } catch (const std::exception& failure) {
    log_run_end(log, spdlog::level::critical, fmt::format("Encountered exception {}", failure.what()));
    return 1;
  }
}

int show_repos(const RepoCommand& command) {
  ClientPtr client = build_client(command);
  if (!client) return 1;
  // One entry per repository keyed by name; sorting makes the listing independent of the cluster's
  // order. Failures here are not caught.
  const Object repositories = get_repository(*client, "*");
  std::vector<std::string> names;
  names.reserve(repositories.size());
  for (const auto& kv : repositories) names.emplace_back(kv.key());
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    show_logger()->debug("REPOSITORY = {}", name);
    command.out << name << '\n';
  }
  command.out << std::flush;
  return 0;
}

int delete_repo(const RepoCommand& command, const std::string& name, bool yes) {
  // Asking before build_client means declining never connects. End of input counts as no, so
  // without a terminal and without yes the deletion aborts.
  if (!yes && !confirm(command.in, command.out, "Are you sure you want to delete the repository?")) {
    const std::string reason = fmt::format("Aborted: repository {} was not deleted.", name);
    command.err << reason << std::endl;
    // Standard error has it already; a log kept elsewhere gets it too.
    if (!log_on_stderr()) delete_logger()->error("{}", reason);
    return 1;
  }
  ClientPtr client = build_client(command);
  if (!client) return 1;
  const Logger& log = delete_logger();
  try {
    if (command.dry_run) {
      // A read, so the dry run fails where the deletion would: on a repository that is not there.
      client->snapshot().get_repository(Object{{"name", name}});
      log->info(DRY_RUN_HEADER);
      log->info("DRY-RUN: delete_repository {}", name);
      return 0;
    }
    log->info("Deleting repository {}...", name);
    client->snapshot().delete_repository(Object{{"name", name}});
    return 0;
  } catch (const ClusterNotFoundError&) {
    log_run_end(log, spdlog::level::err, fmt::format("Unable to delete repository: {}  Not Found.", name));
    return 1;
  }
}

int show_info(const RepoCommand& command) {
  ClientPtr client = build_client(command);
  if (!client) return 1;
  command.out << pretty(client->info()) << std::endl;
  return 0;
}

}  // namespace sorvak::repomgr
