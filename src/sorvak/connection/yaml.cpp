/*
 * Turns YAML text into a Value. parse_yaml drives the yaml-cpp parser over a DocumentBuilder,
 * which keeps a stack of open sequences and mappings, expands ${VAR} references in every scalar,
 * types plain scalars by YAML 1.1 rules, copies anchored values at each alias and applies <<
 * merges when a mapping closes. A nesting limit and a running value count, with aliases counted at
 * full size, bound the work. Failures surface as ConfigurationError naming the source and, where
 * known, line and column. integer_key reads back the key text written for integer keys.
 */
#include "sorvak/connection/yaml.hpp"

#include "sorvak/core/errors.hpp"

#include <fmt/format.h>
#include <yaml-cpp/anchor.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>

namespace sorvak {
namespace {

// At most this many containers may be open at once; open() refuses the next one.
constexpr size_t kMaxDepth = 256;
// Counts each scalar, null and container, plus an anchored value's full size at every alias, so
// aliases nested to double at each level stop early.
constexpr size_t kMaxValues = 1'000'000;

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words)
    if (text == word) return true;
  return false;
}

bool is_name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// ${VAR} and ${VAR:default} from the environment; $${ stays a literal ${.
std::string expand_environment(std::string_view text) {
  if (text.find('$') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    // The escape is tested first, so "$${A}" yields the literal "${A}": the "${" is copied and
    // "A}" then passes through as plain characters.
    if (text.compare(i, 3, "$${") == 0) {
      out += "${";
      i += 3;
      continue;
    }
    if (text.compare(i, 2, "${") != 0) {
      out += text[i++];
      continue;
    }
    size_t close = text.find('}', i + 2);
    std::string_view inner =
        close == std::string_view::npos ? std::string_view() : text.substr(i + 2, close - i - 2);
    // The name ends at the first ':' and the default runs to the first '}'. With A unset,
    // "${A:b:c}" gives "b:c", "${A:}" gives empty text and "${A}" gives nothing.
    std::string_view name = inner.substr(0, inner.find(':'));
    bool valid = close != std::string_view::npos && !name.empty() && is_name_start(name[0]);
    for (char c : name) valid = valid && is_name_char(c);
    // A reference with no closing brace, or with a name that is not letters, digits and
    // underscores led by a letter or underscore, is copied: its '$' is emitted and scanning goes
    // on, so "${1X}" stays as written.
    if (!valid) {
      out += text[i++];
      continue;
    }
    if (const char* found = std::getenv(std::string(name).c_str())) {
      out += found;
    } else if (name.size() < inner.size()) {
      out += inner.substr(name.size() + 1);
    }
    i = close + 1;
  }
  return out;
}

// The digits of an integer literal in `base`, underscores allowed between them. Gives an
// int64 when it fits, otherwise a number with a fraction.
std::optional<Value> integer_digits(std::string_view digits, int base, bool negative) {
  bool any_digit = false;
  uint64_t magnitude = 0;
  bool overflow = false;
  long double approximate = 0;
  // Underscores are skipped wherever they stand. Any character that is not a digit of `base`
  // rejects the whole literal, so "1e3" falls through to float reading.
  for (char c : digits) {
    if (c == '_') continue;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    if (digit >= base) return std::nullopt;
    any_digit = true;
    // approximate follows every digit. magnitude stays exact only until the next step would pass
    // the uint64 range; after that, overflow is set and magnitude stops growing.
    approximate = approximate * base + digit;
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base) overflow = true;
    else magnitude = magnitude * base + digit;
  }
  if (!any_digit) return std::nullopt;
  // 2^63 fits only when negative. "-9223372036854775808" becomes INT64_MIN directly, since
  // negating the magnitude as int64 would overflow, while "9223372036854775808" and anything
  // larger become a double.
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (!overflow && !negative && magnitude < kMinMagnitude) return Value(static_cast<int64_t>(magnitude));
  if (!overflow && negative && magnitude <= kMinMagnitude)
    return Value(magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude));
  double d = static_cast<double>(approximate);
  return Value(negative ? -d : d);
}

std::optional<Value> resolve_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  if (text.size() > 2 && text[0] == '0') {
    char marker = text[1];
    if (marker == 'x' || marker == 'X') return integer_digits(text.substr(2), 16, negative);
    if (marker == 'o' || marker == 'O') return integer_digits(text.substr(2), 8, negative);
    if (marker == 'b' || marker == 'B') return integer_digits(text.substr(2), 2, negative);
  }
  // A leading zero means octal, as in YAML 1.1: "010" is 8. "09" fails here and, lacking a dot or
  // exponent, ends up as text.
  if (text.size() > 1 && text[0] == '0') return integer_digits(text.substr(1), 8, negative);
  return integer_digits(text, 10, negative);
}

std::optional<Value> resolve_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (is_one_of(body, {".inf", ".Inf", ".INF"}))
    return Value(negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity());
  // NaN is read only without a sign, while infinity takes either sign, so "-.nan" becomes text.
  if (body == text && is_one_of(body, {".nan", ".NaN", ".NAN"}))
    return Value(std::numeric_limits<double>::quiet_NaN());
  // digits [. digits] [e [sign] digits], with a dot or an exponent, and a digit before either.
  std::string cleaned;
  size_t i = 0;
  bool mantissa_digit = false, dot = false, exponent = false;
  // cleaned collects the literal without underscores for strtod. A digit on either side of the dot
  // counts, so ".5" gives 0.5 and "5." gives 5.0.
  for (; i < body.size() && (std::isdigit(static_cast<unsigned char>(body[i])) || body[i] == '_'); ++i)
    if (body[i] != '_') cleaned += body[i], mantissa_digit = true;
  if (i < body.size() && body[i] == '.') {
    dot = true;
    cleaned += body[i++];
    for (; i < body.size() && (std::isdigit(static_cast<unsigned char>(body[i])) || body[i] == '_'); ++i)
      if (body[i] != '_') cleaned += body[i], mantissa_digit = true;
  }
  if (!mantissa_digit) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    exponent = true;
    cleaned += body[i++];
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) cleaned += body[i++];
    size_t digits_start = i;
    for (; i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])); ++i) cleaned += body[i];
    if (i == digits_start) return std::nullopt;
  }
  if (i != body.size() || (!dot && !exponent)) return std::nullopt;
  double d = std::strtod(cleaned.c_str(), nullptr);
  return Value(negative ? -d : d);
}

// A plain scalar typed by the YAML 1.1 rules.
Value resolve_plain(std::string_view text) {
  // Example: "on" gives true, "0x1F" gives 31, "1_000" gives 1000, "1.5e3" gives 1500.0 and
  // "1.2.3" stays text.
  if (text.empty() || is_one_of(text, {"~", "null", "Null", "NULL"})) return nullptr;
  if (is_one_of(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}))
    return true;
  if (is_one_of(text, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}))
    return false;
  if (auto whole = resolve_integer(text)) return *whole;
  if (auto number = resolve_float(text)) return *number;
  return json::string(text);
}

std::string where(std::string_view source, const YAML::Mark& mark) {
  if (mark.is_null()) return std::string(source);
  return fmt::format("{}, line {}, column {}", source, mark.line + 1, mark.column + 1);
}

// Scalars with either tag are kept as text, untyped. Every other scalar goes through
// resolve_plain.
bool is_text_tag(const std::string& tag) {
  return tag == "!" || tag == "tag:yaml.org,2002:str";
}

// Builds the document value straight from the parser's events, so that nesting, alias
// expansion and keys are under this reader's control rather than the parser's node graph.
class DocumentBuilder : public YAML::EventHandler {
 public:
  explicit DocumentBuilder(std::string_view source) : source_(source) {}

  Value take_root() { return std::move(root_); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  // An empty node becomes null; used as a key, it is named "null".
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    count(mark, 1);
    add(mark, nullptr, anchor, std::string("null"));
  }

  // An alias inserts a copy of the anchored value and counts its full size again. Only a primitive
  // copy carries a key form, so an alias of a sequence or mapping used as a key fails in place().
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto found = anchors_.find(anchor);
    if (found == anchors_.end()) fail(mark, "unknown alias");
    count(mark, found->second.values);
    const Value& value = found->second.value;
    std::optional<std::string> key_form;
    if (value.is_primitive()) key_form = value.is_string() ? std::string(value.get_string())
                                                           : to_text(value);
    add(mark, value, 0, key_form);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& written) override {
    count(mark, 1);
    std::string text = expand_environment(written);
    bool plain = !is_text_tag(tag);
    // Only a plain, unexpanded "<<" in key position is a merge key. A quoted "<<", or one produced
    // by a ${...} reference, is an ordinary key.
    if (plain && text == "<<" && written == "<<" && expecting_key()) {
      stack_.back().merge_pending = true;
      return;
    }
    std::string key_form = text;
    // Plain integer keys are written in canonical decimal, so "0x10" and "16" both become key
    // "16", and the later one replaces the earlier. Other scalars keep their expanded text, so
    // "yes" stays "yes".
    if (plain)
      if (auto whole = resolve_integer(text); whole && whole->is_int64())
        key_form = std::to_string(whole->get_int64());
    Value value = plain ? resolve_plain(text) : Value(json::string(text));
    add(mark, std::move(value), anchor, std::move(key_form));
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, anchor, Array{});
  }
  void OnSequenceEnd() override { close(); }

  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, anchor, Object{});
  }
  void OnMapEnd() override { close(); }

 private:
  // One open sequence or mapping. In a mapping, key holds the key awaiting its value,
  // merge_pending marks the next value as a << source, and merges holds those sources until
  // close().
  struct Frame {
    Value container;
    YAML::anchor_t anchor;
    YAML::Mark mark;
    size_t values_before;
    std::optional<std::string> key;
    bool merge_pending = false;
    std::vector<Value> merges;
  };

  bool expecting_key() const {
    return !stack_.empty() && stack_.back().container.is_object() && !stack_.back().key &&
           !stack_.back().merge_pending;
  }

  void count(const YAML::Mark& mark, size_t values) {
    values_ += values;
    if (values_ > kMaxValues)
      fail(mark, fmt::format("more than {} values (after expanding aliases)", kMaxValues));
  }

  void open(const YAML::Mark& mark, YAML::anchor_t anchor, Value container) {
    if (stack_.size() >= kMaxDepth)
      fail(mark, fmt::format("nesting deeper than {} levels", kMaxDepth));
    count(mark, 1);
    // values_before is taken after the container counts itself, so close() includes it: "&a [1,
    // 2]" spans 3 values, and each *a later adds 3.
    stack_.push_back(Frame{std::move(container), anchor, mark, values_ - 1, {}, false, {}});
  }

  // Merges are applied before the anchor is recorded, so aliases copy the merged mapping. Popping
  // first lets the container land in its parent.
  void close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.container.is_object()) apply_merges(frame);
    remember(frame.anchor, frame.container, values_ - frame.values_before);
    if (expecting_key()) fail(frame.mark, "a mapping key must be a scalar");
    place(frame.mark, std::move(frame.container), std::nullopt);
  }

  // Merged keys never override keys written in the mapping itself; earlier sources win.
  void apply_merges(Frame& frame) {
    Object& out = frame.container.as_object();
    auto absorb = [&](const Value& source) {
      if (!source.is_object()) fail(frame.mark, "a merge key (<<) must name a mapping");
      for (const auto& item : source.get_object())
        if (!out.contains(item.key())) out[item.key()] = item.value();
    };
    // Merges run after every written key is placed, so written keys win wherever they stand. Among
    // sources, the first to bring a key keeps it. A source that is not a mapping fails.
    for (const auto& merge : frame.merges) {
      if (merge.is_array())
        for (const auto& source : merge.get_array()) absorb(source);
      else
        absorb(merge);
    }
  }

  void remember(YAML::anchor_t anchor, const Value& value, size_t values) {
    if (anchor != 0) anchors_[anchor] = Anchored{value, values};
  }

  void add(const YAML::Mark& mark, Value value, YAML::anchor_t anchor,
           std::optional<std::string> key_form) {
    remember(anchor, value, 1);
    place(mark, std::move(value), std::move(key_form));
  }

  void place(const YAML::Mark& mark, Value value, std::optional<std::string> key_form) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    if (top.container.is_array()) {
      top.container.get_array().push_back(std::move(value));
    } else if (top.merge_pending) {
      top.merges.push_back(std::move(value));
      top.merge_pending = false;
    } else if (!top.key) {
      if (!key_form) fail(mark, "a mapping key must be a scalar");
      top.key = std::move(key_form);
    } else {
      top.container.get_object()[*top.key] = std::move(value);
      top.key.reset();
    }
  }

  [[noreturn]] void fail(const YAML::Mark& mark, const std::string& why) const {
    throw ConfigurationError(
        fmt::format("Unable to read YAML from {}: {}", where(source_, mark), why));
  }

  struct Anchored {
    Value value;
    size_t values;
  };

  std::string source_;
  std::vector<Frame> stack_;
  std::map<YAML::anchor_t, Anchored> anchors_;
  Value root_;
  size_t values_ = 0;
};

}  // namespace

Value parse_yaml(std::string_view text, std::string_view source_name) {
  std::istringstream input{std::string(text)};
  try {
    YAML::Parser parser(input);
    DocumentBuilder document(source_name);
    // When the parser finds no document, the result is null.
    if (!parser.HandleNextDocument(document)) return nullptr;
    // One more step tells a second document apart; the parser is not asked for more, as it
    // can repeat an empty document forever on some malformed input.
    DocumentBuilder next(source_name);
    if (parser.HandleNextDocument(next))
      throw ConfigurationError(fmt::format(
          "Unable to read YAML from {}: it holds more than one document", source_name));
    return document.take_root();
  } catch (const YAML::Exception& e) {
    throw ConfigurationError(
        fmt::format("Unable to read YAML from {}: {}", where(source_name, e.mark), e.msg));
  }
}

Value get_yaml(const std::string& path) {
  // The file is read as binary so the parser gets it byte for byte. Failing to open it and failing
  // to read it both give the same error.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigurationError(fmt::format("Unable to read file {}", path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ConfigurationError(fmt::format("Unable to read file {}", path));
  return parse_yaml(text, path);
}

// Accepts exactly the texts std::to_string prints for an int64, which is the form OnScalar writes
// for integer keys. "42" and "-7" pass; "007", "+1", "-0" and "9223372036854775808" give nullopt.
std::optional<int64_t> integer_key(std::string_view key) {
  std::string_view digits = key;
  if (!digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
  if (key == "-0") return std::nullopt;
  int64_t out = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), out);
  if (ec != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return out;
}

}  // namespace sorvak
