/*
 * Builds DocPaths as length-prefixed step codes and looks positions up by them, falling back to
 * shorter prefixes of the path.
 */
#include "sorvak/core/text_positions.hpp"

#include <fmt/format.h>

namespace sorvak {

DocPath DocPath::key(std::string_view name) const {
  DocPath out = *this;
  // A key step is "k", the name's length, ":" and the name, so a key holding "k1:b" cannot read as
  // two steps; each step's end is kept for find.
  out.encoded_ += fmt::format("k{}:", name.size());
  out.encoded_ += name;
  out.step_ends_.push_back(out.encoded_.size());
  return out;
}

DocPath DocPath::item(size_t index) const {
  DocPath out = *this;
  out.encoded_ += fmt::format("i{};", index);
  out.step_ends_.push_back(out.encoded_.size());
  return out;
}

DocPath DocPath::then(const DocPath& rest) const {
  DocPath out = *this;
  const size_t offset = encoded_.size();
  out.encoded_ += rest.encoded_;
  for (size_t end : rest.step_ends_) out.step_ends_.push_back(offset + end);
  return out;
}

void Positions::record(const DocPath& path, TextPosition where) {
  by_path_.try_emplace(path.encoded_, where);
}

std::optional<TextPosition> Positions::find(const DocPath& path) const {
  // Tries the whole path, then each shorter prefix down to the empty root path, so a default
  // filled in under a recorded mapping takes the mapping's position.
  for (size_t steps = path.step_ends_.size() + 1; steps-- > 0;) {
    const size_t length = steps == 0 ? 0 : path.step_ends_[steps - 1];
    auto found = by_path_.find(path.encoded_.substr(0, length));
    if (found != by_path_.end()) return found->second;
  }
  return std::nullopt;
}

std::string position_suffix(const Positions* positions, const DocPath& path) {
  if (!positions) return "";
  const auto where = positions->find(path);
  if (!where) return "";
  return fmt::format(" (line {}, column {})", where->line, where->column);
}

}  // namespace sorvak
