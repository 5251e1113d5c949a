#include "sorvak/actions/delete_indices.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

namespace sorvak {
namespace {

const char* kind_name(const Value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "boolean";
    case json::kind::int64:
    case json::kind::uint64: return "integer";
    case json::kind::double_: return "number with a fraction";
    case json::kind::string: return "text";
    case json::kind::array: return "sequence";
    case json::kind::object: return "mapping";
  }
  return "unknown";
}

std::string read_master_timeout(const Options& opts) {
  const Value* v = opts.get("master_timeout");
  if (!v) return "30s";
  if (v->is_int64()) return fmt::format("{}s", v->get_int64());
  if (v->is_uint64()) return fmt::format("{}s", v->get_uint64());
  throw InvalidTypeError(fmt::format(
      "Incorrect type for \"master_timeout\": {}. Should be integer value.", kind_name(*v)));
}

// A delete names concrete indices only: never an empty name, a pattern or everything.
void refuse_unsafe_names(const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (n.empty() || n == "_all" || n.front() == '-' ||
        n.find_first_of("*?,") != std::string::npos)
      throw ActionError(
          fmt::format("Refusing to delete {}: not the name of one index", literal(n)));
}

}  // namespace

DeleteIndices::DeleteIndices(IndexList& ilo, const Options& opts)
    : index_list(ilo), loggit(get_logger("sorvak.actions.delete_indices")) {
  verify_index_list(&ilo);
  client = ilo.client();
  master_timeout = read_master_timeout(opts);
  loggit->debug("master_timeout value: {}", master_timeout);
}

void DeleteIndices::do_dry_run() { show_dry_run(index_list, "delete_indices"); }

bool DeleteIndices::_verify_result(const std::vector<std::string>& result, int count) {
  if (result.empty()) {
    loggit->debug("Successfully deleted all indices on try #{}", count);
    return true;
  }
  loggit->error("The following indices failed to delete on try #{}:", count);
  for (const auto& index : result) loggit->error("---{}", index);
  return false;
}

std::vector<std::string> DeleteIndices::survivors(const std::vector<std::string>& names) {
  // Asking for the chunk's own names keeps this check the size of the chunk, and finds hidden
  // indices too, which a listing by pattern would miss.
  std::unordered_set<std::string> present;
  auto ask = [&](std::vector<std::string> asked) {
    while (!asked.empty()) {
      try {
        Value answer = client->indices().get_settings(
            {{"index", *to_csv(asked)}, {"ignore_unavailable", true}});
        if (const auto* obj = answer.if_object())
          for (const auto& kv : *obj) present.emplace(kv.key());
        return;
      } catch (const ClusterNotFoundError& err) {
        // A cluster that reports a missing name instead of leaving it out: that one is gone.
        const Value* gone = find_path(err.body(), {"error", "index"});
        auto it = gone && gone->is_string()
                      ? std::find(asked.begin(), asked.end(), std::string_view(gone->get_string()))
                      : asked.end();
        if (it == asked.end()) throw;
        asked.erase(it);
      }
    }
  };
  try {
    ask(names);
  } catch (const ClusterTransportError& err) {
    if (!err.too_large()) throw;
    for (size_t i = 0; i < names.size(); i += 10)
      ask(std::vector<std::string>(names.begin() + i,
                                   names.begin() + std::min(names.size(), i + 10)));
  }
  std::vector<std::string> left;
  for (const auto& n : names)
    if (present.count(n)) left.push_back(n);
  return left;
}

void DeleteIndices::delete_chunk(std::vector<std::string> chunk) {
  std::vector<std::string> working = std::move(chunk);
  for (int count = 1; count <= 3; ++count) {
    for (const auto& index : working) loggit->info("---deleting index {}", index);
    refuse_unsafe_names(working);
    client->indices().delete_({{"index", *to_csv(working)}, {"master_timeout", master_timeout}});
    std::vector<std::string> remaining = survivors(working);
    if (_verify_result(remaining, count)) return;
    working = std::move(remaining);
  }
  loggit->error("Unable to delete the following indices after 3 attempts: {}", literal(working));
}

void DeleteIndices::do_action() {
  index_list.empty_list_check();
  const std::vector<std::string> names = index_list.indices();
  loggit->info("Deleting {} selected indices: {}", names.size(), literal(names));
  try {
    for (auto& chunk : chunk_index_list(names)) delete_chunk(std::move(chunk));
  } catch (const std::exception& err) {
    report_failure(err);
  }
}

}  // namespace sorvak
