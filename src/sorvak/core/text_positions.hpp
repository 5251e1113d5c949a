// Where the elements of a YAML document stand in its text, so that a refusal can send the
// operator to the line to fix. The reader records them beside the document value instead of
// in it: the value stays the plain document every other part of the program passes around.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvak {

// The way from a document's root to one element: keys of mappings (as stored, so a key
// written 0x0A is "10") and positions in sequences (from 0).
class DocPath {
 public:
  DocPath key(std::string_view name) const;
  DocPath item(size_t index) const;
  // This path followed by the steps of `rest`.
  DocPath then(const DocPath& rest) const;

 private:
  friend class Positions;
  // Each step is written with its length, so no key text can pass for another path.
  std::string encoded_;
  std::vector<size_t> step_ends_;
};

struct TextPosition {
  size_t line = 0;  // from 1
  size_t column = 0;
};

class Positions {
 public:
  // The first position recorded for a path stays.
  void record(const DocPath& path, TextPosition where);

  // Where the element at `path` stands: the position of its key in a mapping, of its first
  // character in a sequence or as the root. An element the text does not hold itself (a
  // default filled in, a part of an aliased value) takes the position of the nearest element
  // that holds it.
  std::optional<TextPosition> find(const DocPath& path) const;

 private:
  std::unordered_map<std::string, TextPosition> by_path_;
};

// " (line L, column C)" for the element at `path`, or "" when `positions` is null or knows
// nothing on the way to it.
std::string position_suffix(const Positions* positions, const DocPath& path);

}  // namespace sorvak
