/*
 * Puts one settings mapping on indices a chunk at a time and works out which indices still lack
 * it. put_settings_in_chunks fills a ChunkChange with three callbacks and hands it to
 * for_each_chunk: send puts the settings on one chunk, still_needed reads that chunk's settings
 * back and passes them to settings_not_applied, and after runs the optional wait.
 * settings_not_applied flattens the wanted settings once and compares them with what each index
 * reports.
 */
#include "sorvak/actions/settings_change.hpp"

#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/helpers/sliced_requests.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

namespace sorvak {
namespace {

// `settings` as the dotted names the cluster reports them under: nested mappings are walked
// ({"blocks": {"write": true}} is index.blocks.write) and every name is under index.
void flatten(const Object& settings, const std::string& prefix, Object& out) {
  for (const auto& entry : settings) {
    std::string name = prefix.empty() ? std::string(entry.key())
                                      : prefix + "." + std::string(entry.key());
    if (const Object* inner = entry.value().if_object()) {
      flatten(*inner, name, out);
      continue;
    }
    // Example: {"index": {"number_of_replicas": 1}} gives index.number_of_replicas, and
    // {"refresh_interval": "5s"} gives index.refresh_interval; the prefix is added only to leaf
    // names, once the whole path is known.
    if (name.rfind("index.", 0) != 0) name = "index." + name;
    out[name] = entry.value();
  }
}

// A null wanted value asks for the setting to be absent, so absence or null meets it. Otherwise
// values are compared as text, so 1 and "1" match; with preserve_existing any value that is
// present counts.
bool holds(const Object& current, std::string_view name, const Value& wanted,
           bool preserve_existing) {
  const Value* now = current.if_contains(name);
  if (wanted.is_null()) return !now || now->is_null();
  if (!now) return false;
  return preserve_existing || to_text(*now) == to_text(wanted);
}

}  // namespace

std::vector<std::string> settings_not_applied(const std::vector<std::string>& names,
                                              const Object& current, const Object& settings,
                                              bool preserve_existing) {
  Object wanted;
  flatten(settings, "", wanted);
  std::vector<std::string> out;
  for (const auto& name : names) {
    const Value* of_index = current.if_contains(name);
    if (!of_index || !of_index->is_object()) continue;
    for (const auto& entry : wanted)
      if (!holds(of_index->get_object(), entry.key(), entry.value(), preserve_existing)) {
        out.push_back(name);
        break;
      }
  }
  return out;
}

void put_settings_in_chunks(ClusterClient& client, const std::vector<std::string>& names,
                            const SettingsRequest& request, const std::optional<ChunkWait>& wait,
                            const WaitClock& clock, const Logger& log) {
  ChunkChange change;
  change.done = request.done;
  // The lambdas capture by reference. They run only inside for_each_chunk below, while request,
  // client, wait and log are still alive.
  change.send = [&](const Names& chunk) {
    Object args = request.extra;
    args["index"] = *to_csv(chunk);
    args["settings"] = request.settings;
    const Value answer = client.indices().put_settings(args);
    if (request.log_answer) log->debug("PUT SETTINGS RESPONSE: {}", literal(answer));
    return Names{};
  };
  change.still_needed = [&](const Names& chunk) {
    return settings_not_applied(chunk, flat_settings_of(client, chunk, log), request.settings,
                                request.preserve_existing);
  };
  if (wait)
    change.after = [&](const Names& chunk) {
      log->debug(fmt::runtime(wait->line), *to_csv(chunk));
      wait_for_it(client, wait->args, clock);
    };
  for_each_chunk(names, change, log);
}

}  // namespace sorvak
