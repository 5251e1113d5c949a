// Wraps PCRE2, with the 8-bit API chosen by the width define before pcre2.h, behind Regex and
// RegexMatch. compile builds one RegexCode holding the compiled pattern, its capture count and a
// single match block, and that RegexCode is shared by the Regex and by every RegexMatch it
// returns. search, match and fullmatch differ only in the anchoring options they pass to
// RegexCode::run, and build then copies each set group into owned strings, because the next run
// overwrites the shared block. substitute reads a replacement with backslash references (\1,
// \g<name>, \n, \t) into pieces once, then walks the subject match by match.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "sorvak/helpers/regex.hpp"

#include "sorvak/core/errors.hpp"

#include <pcre2.h>

#include <fmt/format.h>

#include <charconv>

namespace sorvak {

struct RegexCode {
  pcre2_code* code = nullptr;
  // One match block reused by every call: the program runs on one thread.
  pcre2_match_data* data = nullptr;
  // Capture groups not counting group 0, so a match holds groups + 1 slots.
  uint32_t groups = 0;

  // Runs when the last Regex or RegexMatch sharing this code is gone.
  ~RegexCode() {
    if (data) pcre2_match_data_free(data);
    if (code) pcre2_code_free(code);
  }

  // The number of a named group, or -1.
  int number_of(std::string_view name) const {
    std::string key(name);
    int n = pcre2_substring_number_from_name(code, reinterpret_cast<PCRE2_SPTR>(key.c_str()));
    // Any non-positive answer from PCRE2, such as an unknown name, comes back as -1.
    return n > 0 ? n : -1;
  }

  // The match's texts, taken out of the shared match block before the next call reuses it.
  static RegexMatch build(const std::shared_ptr<const RegexCode>& self, std::string_view subject,
                          int pairs) {
    RegexMatch m;
    m.code_ = self;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(self->data);
    m.groups_.resize(self->groups + 1);
    for (int i = 0; i < pairs && i <= static_cast<int>(self->groups); ++i) {
      // Groups that took no part in the match keep their empty slot: "(a)|(b)" on "b" leaves group
      // 1 unset and gives "b" as group 2.
      if (ovector[2 * i] == PCRE2_UNSET) continue;
      m.groups_[i] = std::string(subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]));
    }
    m.position_ = ovector[0];
    m.length_ = ovector[1] - ovector[0];
    return m;
  }

  // Runs the pattern from `start`; the count of set pairs, 0 when there is no match.
  int run(std::string_view subject, size_t start, uint32_t options) const {
    auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // pcre2_match takes the JIT path by itself whenever the options allow it.
    int rc = pcre2_match(code, text, subject.size(), start, options, data, nullptr);
    // Only "no match" is a quiet 0; every other negative code, such as a match limit, is raised
    // with PCRE2's message.
    if (rc == PCRE2_ERROR_NOMATCH) return 0;
    if (rc < 0) {
      PCRE2_UCHAR buffer[256];
      pcre2_get_error_message(rc, buffer, sizeof buffer);
      throw InvalidValueError(fmt::format("Regular expression failed on \"{}\": {}", subject,
                                          reinterpret_cast<const char*>(buffer)));
    }
    return rc;
  }
};

namespace {

std::shared_ptr<const RegexCode> compile(const std::string& pattern) {
  auto compiled = std::make_shared<RegexCode>();
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (!compiled->code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(error, buffer, sizeof buffer);
    throw InvalidValueError(fmt::format("Invalid regular expression \"{}\" at position {}: {}",
                                        pattern, offset,
                                        reinterpret_cast<const char*>(buffer)));
  }
  // Without JIT support the interpreter serves; matching stays correct, only slower.
  pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);
  pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &compiled->groups);
  // Sized from the pattern, so the ovector has a pair for every capture group.
  compiled->data = pcre2_match_data_create_from_pattern(compiled->code, nullptr);
  return compiled;
}

}  // namespace

std::optional<std::string> RegexMatch::group(size_t index) const {
  // An index in range can still give nullopt when that group did not take part in the match.
  if (index >= groups_.size()) return std::nullopt;
  return groups_[index];
}

std::optional<std::string> RegexMatch::group(std::string_view name) const {
  // A RegexMatch built without code, such as a default one, knows no names.
  if (!code_) return std::nullopt;
  int n = code_->number_of(name);
  if (n < 0) return std::nullopt;
  return group(static_cast<size_t>(n));
}

namespace {
RegexMatch make_match(const std::shared_ptr<const RegexCode>& code, std::string_view subject,
                      int pairs) {
  return RegexCode::build(code, subject, pairs);
}
}  // namespace

// An invalid pattern throws InvalidValueError here, so no Regex exists for it.
Regex::Regex(std::string_view pattern) : pattern_(pattern), code_(compile(pattern_)) {}

size_t Regex::capture_count() const { return code_->groups; }

std::optional<RegexMatch> Regex::search(std::string_view subject) const {
  int pairs = code_->run(subject, 0, 0);
  if (pairs == 0) return std::nullopt;
  return make_match(code_, subject, pairs);
}

std::optional<RegexMatch> Regex::match(std::string_view subject) const {
  int pairs = code_->run(subject, 0, PCRE2_ANCHORED);
  if (pairs == 0) return std::nullopt;
  return make_match(code_, subject, pairs);
}

std::optional<RegexMatch> Regex::fullmatch(std::string_view subject) const {
  int pairs = code_->run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
  if (pairs == 0) return std::nullopt;
  return make_match(code_, subject, pairs);
}

// The bool tests skip build, so no group texts are copied.
bool Regex::found_in(std::string_view subject) const { return code_->run(subject, 0, 0) > 0; }

bool Regex::matches_start(std::string_view subject) const {
  return code_->run(subject, 0, PCRE2_ANCHORED) > 0;
}

bool Regex::matches_whole(std::string_view subject) const {
  return code_->run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED) > 0;
}

std::string Regex::substitute(std::string_view subject, std::string_view replacement,
                              size_t count) const {
  // The replacement is read once into pieces: literal text and group numbers.
  struct Piece {
    std::string text;
    int group = -1;
  };
  std::vector<Piece> pieces;
  auto literal = [&](std::string_view text) {
    if (pieces.empty() || pieces.back().group >= 0) pieces.push_back({});
    pieces.back().text += text;
  };
  auto reference = [&](int number) {
    if (number < 0 || static_cast<uint32_t>(number) > code_->groups)
      throw InvalidValueError(fmt::format("invalid group reference {} in replacement \"{}\"",
                                          number, replacement));
    pieces.push_back({"", number});
  };
  for (size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c != '\\' || i + 1 == replacement.size()) {
      literal(std::string_view(&replacement[i], 1));
      continue;
    }
    char next = replacement[i + 1];
    if (next >= '0' && next <= '9') {
      int number = next - '0';
      ++i;
      // At most two digits are read: "\123" means group 12 followed by a literal "3". Group 0 is
      // the whole match.
      if (i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
        number = number * 10 + (replacement[i + 1] - '0');
        ++i;
      }
      reference(number);
    } else if (next == 'g' && i + 2 < replacement.size() && replacement[i + 2] == '<') {
      size_t close = replacement.find('>', i + 3);
      if (close == std::string_view::npos)
        throw InvalidValueError(fmt::format("missing > in replacement \"{}\"", replacement));
      std::string_view name = replacement.substr(i + 3, close - i - 3);
      bool numeric = !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
      int number = numeric ? -1 : code_->number_of(name);
      // Digits past the range of int name no group either; they must not escape as out_of_range.
      if (numeric &&
          std::from_chars(name.data(), name.data() + name.size(), number).ec != std::errc())
        throw InvalidValueError(fmt::format("invalid group reference {} in replacement \"{}\"",
                                            name, replacement));
      if (!numeric && number < 0)
        throw InvalidValueError(fmt::format("unknown group name \"{}\" in replacement \"{}\"",
                                            name, replacement));
      reference(number);
      i = close;
    } else if (next == '\\') {
      literal("\\");
      ++i;
    } else if (next == 'n') {
      literal("\n");
      ++i;
    } else if (next == 't') {
      literal("\t");
      ++i;
    } else {
      // An unknown escape keeps both characters, so "\d" stays "\d".
      literal(std::string_view(&replacement[i], 2));
      ++i;
    }
  }

  std::string out;
  size_t start = 0;
  size_t done = 0;
  size_t copied = 0;
  // A count of 0 replaces every match. Allowing start to equal the size lets an empty match at the
  // very end be replaced.
  while (start <= subject.size() && (count == 0 || done < count)) {
    int pairs = code_->run(subject, start, 0);
    if (pairs == 0) break;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(code_->data);
    size_t begin = ovector[0], end = ovector[1];
    out.append(subject.substr(copied, begin - copied));
    for (const auto& piece : pieces) {
      if (piece.group < 0) {
        out += piece.text;
      } else if (piece.group < pairs && ovector[2 * piece.group] != PCRE2_UNSET) {
        out.append(subject.substr(ovector[2 * piece.group],
                                  ovector[2 * piece.group + 1] - ovector[2 * piece.group]));
      }
    }
    copied = end;
    ++done;
    // Trace "x*" on "ab" with R: empty matches at 0, 1 and 2 give "RaRbR". The step covers the
    // UTF-8 continuation bytes (10xxxxxx), so a multibyte character is never split.
    if (end == begin) {
      // An empty match: copy one character and look again after it.
      if (end >= subject.size()) break;
      size_t step = 1;
      while (end + step < subject.size() && (static_cast<unsigned char>(subject[end + step]) & 0xC0) == 0x80)
        ++step;
      out.append(subject.substr(end, step));
      copied = end + step;
      start = end + step;
    } else {
      start = end;
    }
  }
  // The text after the last match, or the whole subject when nothing matched.
  if (copied < subject.size()) out.append(subject.substr(copied));
  return out;
}

}  // namespace sorvak
