#include "sorvak/connection/yaml.hpp"

#include "sorvak/core/errors.hpp"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>

namespace sorvak {
namespace {

constexpr size_t kMaxDepth = 256;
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
    std::string_view name = inner.substr(0, inner.find(':'));
    bool valid = close != std::string_view::npos && !name.empty() && is_name_start(name[0]);
    for (char c : name) valid = valid && is_name_char(c);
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
  for (char c : digits) {
    if (c == '_') continue;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    if (digit >= base) return std::nullopt;
    any_digit = true;
    approximate = approximate * base + digit;
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base) overflow = true;
    else magnitude = magnitude * base + digit;
  }
  if (!any_digit) return std::nullopt;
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
  if (body == text && is_one_of(body, {".nan", ".NaN", ".NAN"}))
    return Value(std::numeric_limits<double>::quiet_NaN());
  // digits [. digits] [e [sign] digits], with a dot or an exponent, and a digit before either.
  std::string cleaned;
  size_t i = 0;
  bool mantissa_digit = false, dot = false, exponent = false;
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
  if (text.empty() || is_one_of(text, {"~", "null", "Null", "NULL"})) return nullptr;
  if (is_one_of(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}))
    return true;
  if (is_one_of(text, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}))
    return false;
  if (auto whole = resolve_integer(text)) return *whole;
  if (auto number = resolve_float(text)) return *number;
  return json::string(text);
}

class Converter {
 public:
  explicit Converter(std::string_view source) : source_(source) {}

  Value convert(const YAML::Node& node, size_t depth) {
    if (depth > kMaxDepth) fail(node, fmt::format("nesting deeper than {} levels", kMaxDepth));
    if (++values_ > kMaxValues)
      fail(node, fmt::format("more than {} values (after expanding aliases)", kMaxValues));
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null: return nullptr;
      case YAML::NodeType::Scalar: return scalar(node);
      case YAML::NodeType::Sequence: {
        Array out;
        out.reserve(node.size());
        for (const auto& item : node) out.push_back(convert(item, depth + 1));
        return out;
      }
      case YAML::NodeType::Map: return mapping(node, depth);
    }
    return nullptr;
  }

 private:
  static bool is_plain(const YAML::Node& node) { return node.Tag() == "?" || node.Tag().empty(); }
  static bool is_text_tag(const YAML::Node& node) {
    return node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str";
  }

  Value scalar(const YAML::Node& node) {
    std::string text = expand_environment(node.Scalar());
    if (is_text_tag(node)) return json::string(text);
    return resolve_plain(text);
  }

  std::string key_text(const YAML::Node& key) {
    if (key.IsNull()) return key.Scalar();
    if (!key.IsScalar()) fail(key, "a mapping key must be a scalar");
    std::string text = expand_environment(key.Scalar());
    if (is_text_tag(key)) return text;
    if (auto whole = resolve_integer(text); whole && whole->is_int64())
      return std::to_string(whole->get_int64());
    return text;
  }

  Value mapping(const YAML::Node& node, size_t depth) {
    Object out;
    out.reserve(node.size());
    std::vector<Value> merges;
    for (const auto& entry : node) {
      if (entry.first.IsScalar() && entry.first.Scalar() == "<<" && is_plain(entry.first)) {
        merges.push_back(convert(entry.second, depth + 1));
        continue;
      }
      std::string key = key_text(entry.first);
      out[key] = convert(entry.second, depth + 1);
    }
    // Merged keys never override keys written in the mapping itself; earlier sources win.
    for (const auto& merge : merges) {
      auto absorb = [&](const Value& source) {
        if (!source.is_object()) fail(node, "a merge key (<<) must name a mapping");
        for (const auto& item : source.get_object())
          if (!out.contains(item.key())) out[item.key()] = item.value();
      };
      if (merge.is_array())
        for (const auto& source : merge.get_array()) absorb(source);
      else
        absorb(merge);
    }
    return out;
  }

  [[noreturn]] void fail(const YAML::Node& node, const std::string& why) {
    YAML::Mark mark = node.Mark();
    throw ConfigurationError(fmt::format("Unable to read YAML from {}, line {}, column {}: {}",
                                         source_, mark.line + 1, mark.column + 1, why));
  }

  std::string source_;
  size_t values_ = 0;
};

}  // namespace

Value parse_yaml(std::string_view text, std::string_view source_name) {
  std::vector<YAML::Node> documents;
  try {
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    throw ConfigurationError(fmt::format("Unable to read YAML from {}, line {}, column {}: {}",
                                         source_name, e.mark.line + 1, e.mark.column + 1,
                                         e.msg));
  }
  if (documents.empty()) return nullptr;
  if (documents.size() > 1)
    throw ConfigurationError(fmt::format(
        "Unable to read YAML from {}: it holds {} documents, expected one", source_name,
        documents.size()));
  return Converter(source_name).convert(documents.front(), 0);
}

Value get_yaml(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ConfigurationError(fmt::format("Unable to read file {}", path));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ConfigurationError(fmt::format("Unable to read file {}", path));
  return parse_yaml(text, path);
}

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
