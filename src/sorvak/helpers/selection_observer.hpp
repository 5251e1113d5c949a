// Watching a working list narrow: which filter ran, what it found in and left, and, for an
// operator asking why (--explain), each item it took out with the values it compared. Both
// working lists report through it; a run without --explain has no observer, so the filters
// build no reason text at all.
#pragma once

#include "sorvak/core/value.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvak {

// Why one item left the list: a sentence in the operator's words, and the values compared.
struct Verdict {
  std::string reason;
  Object values;
};

class SelectionObserver {
 public:
  virtual ~SelectionObserver() = default;
  // A working list was built: what it searched for (`search_pattern=logs-*`,
  // `repository=backups`) and how many items it found.
  virtual void listed(std::string_view search, size_t found) = 0;
  // One filter starts; `step` is its type and deciding elements.
  virtual void step_started(std::string_view step) = 0;
  virtual void removed(const std::string& item, Verdict why) = 0;
  // The filter is done: the items that went in and came out.
  virtual void step_ended(size_t in, size_t out) = 0;
};

// A count with thousands separators: 100000 -> "100,000".
std::string grouped(size_t count);

// A filter's type and the elements that decide it, in the order they were written:
// "age source=name direction=older unit=days unit_count=30". Absent (null) elements are
// left out, `exclude` is named only when true, and `stats_result` only for field_stats ages.
std::string step_description(std::string_view filtertype, const Object& element);

// The sentence of a verdict, told from the filter's side: `fact` is what the filter found
// ("state is close"); with exclude: true the fact matched and exclusion removed it.
std::string verdict_reason(std::string fact, bool excluded);

}  // namespace sorvak
