// Data streams in the working list: which selected indices back one, the guard that keeps
// write indices away from actions the cluster refuses on them, and the data_stream filter.
#include "sorvak/core/wildcard.hpp"
#include "sorvak/helpers/data_streams.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/indexlist/internal.hpp"

#include <fmt/format.h>

namespace sorvak {
namespace {

const Logger& log() { return indexlist_log(); }

}  // namespace

// Reads stream membership once per list, since streams_read_ stops repeat requests. It asks about
// every selected name, and for each stream it labels the selected backing indices with the
// stream's name. Indices a stream lists that are not selected are skipped. backs_streams_ becomes
// true only if at least one selected index backs a stream.
void IndexList::get_data_streams() {
  if (streams_read_) return;
  const std::vector<DataStream> streams = data_streams_of(*client_, indices_.names());
  // The flag is set only after the request returns, so a request that throws leaves it false and a
  // later call asks again.
  streams_read_ = true;
  for (const auto& stream : streams) {
    for (size_t i = 0; i < stream.indices.size(); ++i) {
      const std::string& index = stream.indices[i];
      if (!indices_.contains(index)) continue;
      IndexInfo& r = record(index);
      r.data_stream = stream.name;
      // Only the last index of the stream's list counts as its write index: for a stream listing
      // [a, b, c], only c gets write_index, since i + 1 == 3 only at i = 2.
      r.write_index = i + 1 == stream.indices.size();
      backs_streams_ = true;
    }
  }
}

// Removes every selected write index and records it in left_out_ with a reason, so reports can
// show why it was not acted on. It returns before any request on an empty list, and does nothing
// when no selected index backs a stream.
void IndexList::leave_out_write_indices() {
  if (indices_.empty()) return;
  get_data_streams();
  if (!backs_streams_) return;
  for (const auto& index : working_list()) {
    const IndexInfo* r = info(index);
    if (!r || !r->write_index) continue;
    log()->warn("Index {} is the write index of data stream {}; roll the stream over first", index,
                *r->data_stream);
    left_out_.emplace_back(index, fmt::format("the write index of data stream {}", *r->data_stream));
    indices_.remove(index);
  }
}

// An index matches when it backs a stream and, if value is given, the stream's name matches value
// as a glob pattern; with no value, any backing index matches. Example: value "logs-*" and stream
// "logs-app" give a match. excludify then keeps or drops the index by exclude.
void IndexList::filter_data_stream(const std::optional<std::string>& value, bool exclude) {
  log()->debug("Filtering backing indices of data streams");
  if (indices_.empty()) {
    log()->debug("Empty working list. No backing indices to filter.");
    return;
  }
  get_data_streams();
  for (const auto& index : working_list()) {
    // When no selected index backs a stream, the record lookup is skipped and every index counts
    // as backing none.
    const IndexInfo* r = backs_streams_ ? info(index) : nullptr;
    const bool backing = r && r->data_stream;
    const bool matches = backing && (!value || glob_match(*value, *r->data_stream));
    std::string msg;
    if (debug_on())
      msg = backing ? fmt::format("{} backs data stream {}", index, *r->data_stream)
                    : fmt::format("{} backs no data stream", index);
    // The verdict names the stream, or says that none is backed; when a value was given but did
    // not match, it says so.
    excludify(matches, exclude, index, msg, [&](bool) {
      if (!backing)
        return Verdict{"backs no data stream", Object{{"data_stream", nullptr}}};
      return Verdict{value && !matches
                         ? fmt::format("backs data stream {}, which does not match {}",
                                       *r->data_stream, *value)
                         : fmt::format("backs data stream {}", *r->data_stream),
                     Object{{"data_stream", *r->data_stream}}};
    });
  }
}

}  // namespace sorvak
