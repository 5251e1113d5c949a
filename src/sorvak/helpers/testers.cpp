/*
 * Answers yes/no questions about index settings, aliases, data streams, repositories and snapshots
 * by calling the cluster client and reading fixed paths in its answers, and guards against null
 * clients and lists. Each function treats lookup failures its own way: some give false, some are
 * rethrown, and some are wrapped in FailedExecution or RepositoryException. rollable_alias is
 * rollover_target reduced to yes or no.
 */
#include "sorvak/helpers/testers.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/data_streams.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

#include <cctype>
#include <exception>

namespace sorvak {
namespace {

const Logger& log() {
  // The logger is made on the first call and shared afterwards.
  static const Logger logger = get_logger("sorvak.helpers.testers");
  return logger;
}

// A setting's truth as the cluster writes it: true, or the text "true" in any case.
bool truthy(const Value& value) {
  if (value.is_bool()) return value.get_bool();
  if (value.is_string()) {
    std::string text(value.get_string());
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text == "true";
  }
  // A nonzero integer also counts as true; doubles, objects and anything else count as false.
  if (value.is_int64()) return value.get_int64() != 0;
  return false;
}

[[noreturn]] void wrong_type(std::string_view what, std::string_view kind) {
  std::string message = fmt::format("Not a valid {} object. Type: {} was passed", what, kind);
  log()->error("{}", message);
  throw InvalidTypeError(message);
}

}  // namespace

bool has_lifecycle_name(const Object& idx_settings) {
  const auto* lifecycle = idx_settings.if_contains("lifecycle");
  // A lifecycle that is not an object gives false, as does one without name.
  return lifecycle && lifecycle->is_object() && lifecycle->get_object().contains("name");
}

bool is_idx_partial(const Object& idx_settings) {
  const auto* store = idx_settings.if_contains("store");
  const Value* snapshot = store ? find_path(*store, {"snapshot"}) : nullptr;
  // Only a missing store or store.snapshot throws; a present snapshot without partial, or with a
  // false partial, gives false.
  if (!snapshot) throw SearchableSnapshotException("Index not a mounted searchable snapshot");
  const Value* partial = find_path(*snapshot, {"partial"});
  return partial && truthy(*partial);
}

bool ilm_policy_check(ClusterClient& client, std::string_view alias) {
  std::optional<std::string> write_index;
  try {
    write_index = get_write_index(client, alias);
  } catch (const std::exception&) {
    // A data stream's name resolves to its backing indices, none flagged as the write index:
    // the stream's own record names its policy. When that cannot be learnt either, the
    // alias lookup's failure is the one to report.
    const std::exception_ptr alias_failure = std::current_exception();
    std::optional<DataStream> stream;
    try {
      stream = get_data_stream(client, alias);
    } catch (const std::exception& err) {
      log()->debug("No data stream lookup for {}: {}", alias, err.what());
    }
    if (!stream) std::rethrow_exception(alias_failure);
    if (!stream->ilm_policy) log()->debug("No ILM policies associated with {}", alias);
    return stream->ilm_policy.has_value();
  }
  // When the alias has no write index, the answer is false without a settings request.
  if (!write_index) return false;
  Value answer = client.indices().get_settings({{"index", *write_index}});
  // The settings answer is keyed by index name, so the write index name is the first step of the
  // path.
  const Value* lifecycle = find_path(answer, {*write_index, "settings", "index", "lifecycle"});
  if (!lifecycle) {
    log()->debug("No ILM policies associated with {}", alias);
    return false;
  }
  // A lifecycle block without name counts as no policy.
  return find_path(*lifecycle, {"name"}) != nullptr;
}

bool repository_exists(ClusterClient& client, std::string_view repository) {
  // This check sits outside the try, so MissingArgument reaches the caller instead of becoming
  // false.
  if (repository.empty()) throw MissingArgument("No value for \"repository\" provided");
  try {
    if (get_repository(client, repository).contains(repository)) {
      log()->debug("Repository {} exists.", repository);
      return true;
    }
    log()->debug("Repository {} not found...", repository);
    return false;
  } catch (const std::exception& err) {
    log()->debug("Unable to find repository \"{}\": Error: {}", repository, err.what());
    // Every exception of the lookup is logged and gives false.
    return false;
  }
}

bool rollable_alias(ClusterClient& client, std::string_view alias) {
  return rollover_target(client, alias) != RolloverTarget::none;
}

RolloverTarget rollover_target(ClusterClient& client, std::string_view alias) {
  Value answer;
  try {
    answer = client.indices().get_alias({{"name", alias}});
  } catch (const ClusterNotFoundError&) {
    // A failure of this data stream lookup is not caught here and reaches the caller.
    if (get_data_stream(client, alias)) {
      log()->debug("\"{}\" is a data stream", alias);
      return RolloverTarget::data_stream;
    }
    log()->error("Alias \"{}\" not found.", alias);
    return RolloverTarget::none;
  }
  if (!answer.is_object() || answer.get_object().empty()) return RolloverTarget::none;
  const Object& indices = answer.get_object();
  for (const auto& entry : indices) {
    const Value* properties = find_path(entry.value(), {"aliases", alias});
    if (!properties) throw MissingKeyError(literal(alias));
    const Value* flag = find_path(*properties, {"is_write_index"});
    // The first index flagged as write index decides, however many indices the alias has.
    if (flag && flag->is_bool() && flag->get_bool()) return RolloverTarget::alias;
  }
  // Without a write flag, an alias over several indices is answered none.
  if (indices.size() > 1) {
    log()->error("\"alias\" must only reference one index, but points to {}", literal(answer));
    return RolloverTarget::none;
  }
  // The cluster derives the next name by counting up a number at the end of the old one.
  std::string_view name = indices.begin()->key();
  if (name.size() < 2) return RolloverTarget::none;
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  char last = name[name.size() - 1];
  char before = name[name.size() - 2];
  // The last character must be a digit and the one before it a digit or '-': "logs-000001" and
  // "logs-1" pass, "logs1" does not.
  return digit(last) && (digit(before) || before == '-') ? RolloverTarget::alias
                                                         : RolloverTarget::none;
}

bool snapshot_running(ClusterClient& client) {
  try {
    Value answer = client.snapshot().status();
    const Value* snapshots = find_path(answer, {"snapshots"});
    if (!snapshots || !snapshots->is_array())
      throw MissingKeyError(literal(std::string_view("snapshots")));
    return !snapshots->get_array().empty();
  } catch (const std::exception& err) {
    // report_failure always throws FailedExecution, so no path leaves this function without a
    // return value or an exception.
    report_failure(err);
  }
}

void verify_repository(ClusterClient& client, std::string_view repository) {
  try {
    Value answer = client.snapshot().verify_repository({{"name", repository}});
    const Value* nodes = find_path(answer, {"nodes"});
    // This MissingKeyError is caught just below and wrapped like a cluster error.
    if (!nodes) throw MissingKeyError(literal(std::string_view("nodes")));
    log()->debug("All nodes can write to the repository");
    log()->debug("Nodes with verified repository access: {}", literal(*nodes));
  } catch (const std::exception& err) {
    std::string detail;
    // Cluster API errors report their status and error text, with a not-found message for 404;
    // other exceptions give only their what() text.
    if (const auto* api = dynamic_cast<const ClusterApiError*>(&err)) {
      detail = api->status() == 404
                   ? fmt::format("--- Repository \"{}\" not found. Error: {}, {}", repository,
                                 api->status(), api->error())
                   : fmt::format("--- Got a {} response from Ivantrel.  Error message: {}",
                                 api->status(), api->error());
    } else {
      detail = fmt::format("--- Error message: {}", err.what());
    }
    // The caught exception goes along as the cause.
    throw RepositoryException("Failed to verify all nodes have repository access: " + detail,
                              std::current_exception());
  }
}

// The shared pointer overload checks the pointer it holds.
void verify_client_object(const ClientPtr& client) { verify_client_object(client.get()); }

void verify_client_object(const ClusterClient* client) {
  if (!client) wrong_type("client", "null");
}

void verify_index_list(const IndexList* index_list) {
  if (!index_list) wrong_type("IndexList", "null");
}

void verify_snapshot_list(const SnapshotList* snapshot_list) {
  if (!snapshot_list) wrong_type("SnapshotList", "null");
}

}  // namespace sorvak
