// Regular expressions of the Perl family for names and user patterns: compiled once (with JIT
// where the platform has it) and then matched against many names. A Regex and its copies share
// one match block, so they serve one thread, as everything in the program does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

struct RegexCode;  // the compiled pattern, shared by a Regex, its copies and its matches

// One successful match: group 0 is the whole matched text, 1.. the capture groups.
class RegexMatch {
 public:
  // The text of group `index`; nullopt when the group did not take part or does not exist.
  std::optional<std::string> group(size_t index) const;
  // The text of the named group; nullopt when it did not take part or does not exist.
  std::optional<std::string> group(std::string_view name) const;
  // Number of groups including group 0.
  size_t size() const { return groups_.size(); }
  // Offset of the whole match in the subject, and its length.
  size_t position() const { return position_; }
  size_t length() const { return length_; }

 private:
  friend struct RegexCode;
  std::shared_ptr<const RegexCode> code_;
  std::vector<std::optional<std::string>> groups_;
  size_t position_ = 0;
  size_t length_ = 0;
};

class Regex {
 public:
  // Compiles `pattern`. A pattern the engine rejects fails with InvalidValueError naming the
  // pattern, the offset and the engine's reason.
  explicit Regex(std::string_view pattern);

  const std::string& pattern() const { return pattern_; }
  // Number of capture groups (group 0 not counted).
  size_t capture_count() const;

  // The leftmost match anywhere in `subject`.
  std::optional<RegexMatch> search(std::string_view subject) const;
  // A match that begins at the first character of `subject` (it need not reach the end).
  std::optional<RegexMatch> match(std::string_view subject) const;
  // A match that spans the whole of `subject`.
  std::optional<RegexMatch> fullmatch(std::string_view subject) const;

  // Cheap yes/no forms of the above (no texts are copied).
  bool found_in(std::string_view subject) const;
  bool matches_start(std::string_view subject) const;
  bool matches_whole(std::string_view subject) const;

  // Replaces the non-overlapping matches of the pattern in `subject` (all of them when `count`
  // is 0, else at most `count`) with `replacement`, in which \1 .. \99, \g<n> and \g<name>
  // refer to groups and \\ is a backslash. A group that did not take part gives empty text.
  // A reference to a group that does not exist fails with InvalidValueError.
  std::string substitute(std::string_view subject, std::string_view replacement,
                         size_t count = 0) const;

 private:
  std::string pattern_;
  std::shared_ptr<const RegexCode> code_;
};

}  // namespace sorvak
