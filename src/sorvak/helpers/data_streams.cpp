/*
 * Reads data streams from the cluster and ties backing indices to them. Index names are first
 * judged by their text alone (backing_index_name, stream_in_name). data_streams_of gathers the
 * stream names found that way and asks for them in one get_data_stream request, and
 * parse_data_streams turns each answer into DataStream records. A refusal that
 * no_data_streams_here takes to mean the cluster has no data streams gives an empty result instead
 * of an error. A list that is too long, or a name that yields no stream, falls back to reading
 * every stream.
 */
#include "sorvak/helpers/data_streams.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <unordered_set>

namespace sorvak {
namespace {

const Logger& log() {
  static const Logger logger = get_logger("sorvak.helpers.data_streams");
  return logger;
}

// Every backing index name starts with this. stream_in_name strips it before looking for the
// generation and the day.
constexpr std::string_view kPrefix = ".ds-";

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// "yyyy.MM.dd"
bool day_text(std::string_view text) {
  // Only the layout is tested, not whether the month or day exist: any four digits, dot, two
  // digits, dot, two digits passes.
  return text.size() == 10 && text[4] == '.' && text[7] == '.' && all_digits(text.substr(0, 4)) &&
         all_digits(text.substr(5, 2)) && all_digits(text.substr(8, 2));
}

std::vector<DataStream> every_stream(ClusterClient& client) {
  try {
    return parse_data_streams(client.indices().get_data_stream({{"expand_wildcards", "all"}}));
  } catch (const ClusterApiError& err) {
    // Other API errors propagate. The no-endpoint case is reported as a cluster with no streams at
    // all.
    if (!no_data_streams_here(err)) throw;
    log()->debug("The cluster lists no data streams: {}", err.what());
    return {};
  }
}

}  // namespace

// A cluster without data streams has no such endpoint and says so with a 400 (or, behind some
// proxies, a 404 or 405) instead of an empty list.
bool no_data_streams_here(const ClusterApiError& err) {
  // Any 404 or 405 counts. A 400 counts only when its error text contains "no handler found", so
  // other bad requests still propagate.
  if (err.status() == 404 || err.status() == 405) return true;
  return err.status() == 400 && err.error().find("no handler found") != std::string::npos;
}

// substr clips to the name's length, so a name shorter than the prefix simply compares unequal.
bool backing_index_name(std::string_view index) { return index.substr(0, kPrefix.size()) == kPrefix; }

std::optional<std::string> stream_in_name(std::string_view index) {
  if (!backing_index_name(index)) return std::nullopt;
  std::string_view rest = index.substr(kPrefix.size());
  const size_t dash = rest.rfind('-');
  // The last dash-separated part must be all digits, which is the generation. For example,
  // ".ds-web-logs-000002" leaves rest "web-logs".
  if (dash == std::string_view::npos || !all_digits(rest.substr(dash + 1))) return std::nullopt;
  rest = rest.substr(0, dash);
  // A day part before the generation is dropped too, so ".ds-web-logs-<yyyy.MM.dd>-000002" also
  // gives "web-logs". A part that is not shaped like a day stays in the stream name.
  if (const size_t day = rest.rfind('-'); day != std::string_view::npos && day_text(rest.substr(day + 1)))
    rest = rest.substr(0, day);
  // ".ds--000001" leaves nothing and gives nullopt, as does ".ds-000001", which has no dash after
  // the prefix.
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::vector<DataStream> parse_data_streams(const Value& answer) {
  const Value* streams = find_path(answer, {"data_streams"});
  if (!streams || !streams->is_array()) throw MissingKeyError(literal(std::string_view("data_streams")));
  std::vector<DataStream> out;
  out.reserve(streams->get_array().size());
  // Each entry must have a string name. A missing indices list, non-string index_name entries and
  // a missing or non-string ilm_policy are skipped rather than refused.
  for (const Value& entry : streams->get_array()) {
    const Value* name = find_path(entry, {"name"});
    if (!name || !name->is_string()) throw MissingKeyError(literal(std::string_view("name")));
    DataStream stream;
    stream.name = std::string(name->get_string());
    if (const Value* indices = find_path(entry, {"indices"}); indices && indices->is_array()) {
      stream.indices.reserve(indices->get_array().size());
      for (const Value& backing : indices->get_array())
        if (const Value* index = find_path(backing, {"index_name"}); index && index->is_string())
          stream.indices.emplace_back(index->get_string());
    }
    if (const Value* policy = find_path(entry, {"ilm_policy"}); policy && policy->is_string())
      stream.ilm_policy = std::string(policy->get_string());
    out.push_back(std::move(stream));
  }
  return out;
}

std::optional<DataStream> get_data_stream(ClusterClient& client, std::string_view name) {
  Value answer;
  try {
    answer = client.indices().get_data_stream({{"name", name}, {"expand_wildcards", "all"}});
  } catch (const ClusterApiError& err) {
    if (!no_data_streams_here(err)) throw;
    log()->debug("No data stream {}: {}", name, err.what());
    return std::nullopt;
  }
  // Only an entry whose name equals `name` exactly is returned. Other entries of the answer are
  // passed over.
  for (auto& stream : parse_data_streams(answer))
    if (stream.name == name) return std::move(stream);
  return std::nullopt;
}

std::vector<DataStream> data_streams_of(ClusterClient& client, const std::vector<std::string>& names) {
  // carried holds each stream name once. length sums each name plus one separator character, so
  // "a" and "bc" give 5, which is compared with CHUNK_CHARACTERS.
  std::vector<std::string> carried;
  std::unordered_set<std::string> seen;
  bool any_backing = false;
  size_t length = 0;
  bool nameless = false;
  for (const auto& index : names) {
    if (!backing_index_name(index)) continue;
    any_backing = true;
    auto stream = stream_in_name(index);
    if (!stream) {
      nameless = true;
      continue;
    }
    if (seen.insert(*stream).second) {
      length += stream->size() + 1;
      carried.push_back(std::move(*stream));
    }
  }
  // When no name looks like a backing index, no request is made at all.
  if (!any_backing) return {};
  // A backing-index-like name carrying no stream name, or more stream names than one request
  // line holds: the whole list of streams answers for all of them.
  if (nameless || length > CHUNK_CHARACTERS) return every_stream(client);
  // Sorting gives the request and the log line the same order whatever the order of `names`.
  std::sort(carried.begin(), carried.end());
  log()->debug("Reading the data streams {}", literal(carried));
  try {
    return parse_data_streams(
        client.indices().get_data_stream({{"name", Value(Array(carried.begin(), carried.end()))},
                                          {"expand_wildcards", "all"}}));
  } catch (const ClusterNotFoundError& err) {
    log()->debug("Some of {} is no data stream ({}); reading every data stream", literal(carried),
                 err.what());
  } catch (const ClusterApiError& err) {
    if (!no_data_streams_here(err)) throw;
    log()->debug("The cluster lists no data streams: {}", err.what());
    return {};
  }
  // Reached only after a not-found refusal of the named request, which drops out of the try above.
  return every_stream(client);
}

}  // namespace sorvak
