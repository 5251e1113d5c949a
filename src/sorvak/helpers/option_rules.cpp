#include "sorvak/helpers/option_rules.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/regex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <map>

namespace sorvak {
namespace {

constexpr std::array<std::string_view, 4> kAllocationValues = {"all", "primaries",
                                                               "new_primaries", "none"};
constexpr std::array<std::string_view, 4> kRebalanceValues = {"all", "primaries", "replicas",
                                                              "none"};

bool listed(std::string_view value, const auto& values) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

Object routing_setting(const Options& opts) {
  const std::string routing_type = opts.get_string("routing_type", "");
  const std::string setting = opts.get_string("setting", "");
  const std::string value = opts.get_string("value", "");
  if (setting != "enable")
    throw InvalidValueError(fmt::format("Invalid value for \"setting\": {}.", setting));
  if (routing_type == "allocation") {
    if (!listed(value, kAllocationValues))
      throw InvalidValueError(fmt::format("Invalid \"value\": {} with \"routing_type\":{}.",
                                          value, routing_type));
  } else if (routing_type == "rebalance") {
    if (!listed(value, kRebalanceValues))
      throw InvalidValueError(fmt::format("Invalid \"value\": {} with \"routing_type\": {}.",
                                          value, routing_type));
  } else {
    throw InvalidValueError(fmt::format("Invalid value for \"routing_type\":{}.", routing_type));
  }
  return Object{{fmt::format("cluster.routing.{}.{}", routing_type, setting), value}};
}

namespace {

// What the cluster refuses in a name, as its own rules have it.
struct NameRules {
  const char* kind;            // "index", "alias", "snapshot"
  std::string_view forbidden;  // characters it may not hold
  std::string_view no_start;   // characters it may not begin with
  bool lowercase;
};
constexpr NameRules kIndexNames{"index", "\\/*?\"<>|,# :", "-_+", true};
constexpr NameRules kAliasNames{"alias", "\\/*?\"<>|,# :", "-_+", false};
constexpr NameRules kSnapshotNames{"snapshot", ",#*/\\?\"<>| \t\n\r", "_", true};

[[noreturn]] void refuse_name(std::string_view element, std::string_view name,
                              const NameRules& rules, const std::string& reason) {
  throw ConfigurationError(fmt::format("\"{}\" {} is not a valid {} name: {}", element,
                                       literal(Value(name)), rules.kind, reason));
}

// The literal parts of a date-math name: what lies between "<" and ">" outside its braces.
std::string outside_braces(std::string_view name) {
  std::string out;
  int depth = 0;
  for (char c : name.substr(1, name.size() - 2)) {
    if (c == '{') ++depth;
    else if (c == '}') depth = std::max(0, depth - 1);
    else if (depth == 0) out.push_back(c);
  }
  return out;
}

void check_name(std::string_view element, std::string_view written, const NameRules& rules) {
  if (written.empty()) refuse_name(element, written, rules, "it is empty");
  // A date-math name is rendered by the cluster: only its literal parts are ours to check,
  // and the braces hold date formats in which capitals have a meaning.
  const bool datemath = isdatemath(written);
  const std::string name = datemath ? outside_braces(written) : parse_date_pattern(written);
  if (!datemath && (name == "." || name == ".."))
    refuse_name(element, written, rules, "\".\" and \"..\" are not names");
  if (!name.empty() && rules.no_start.find(name.front()) != std::string_view::npos)
    refuse_name(element, written, rules,
                fmt::format("it must not begin with any of {}", rules.no_start));
  if (name.size() > 255) refuse_name(element, written, rules, "it is longer than 255 bytes");
  for (char c : name) {
    if (rules.forbidden.find(c) != std::string_view::npos)
      refuse_name(element, written, rules,
                  fmt::format("it must not hold {}", c == ' ' ? std::string("a space")
                                                              : literal(Value(std::string(1, c)))));
    if (rules.lowercase && std::isupper(static_cast<unsigned char>(c)))
      refuse_name(element, written, rules, "it must be lowercase");
  }
}

}  // namespace

// An option that, when written, must not be empty: an empty search pattern lists every index.
void check_search_pattern(const Options& opts, std::string_view& about) {
  about = "search_pattern";
  if (const auto pattern = opts.opt_string("search_pattern"); pattern && pattern->empty())
    throw ConfigurationError(
        "\"search_pattern\" is empty: an empty pattern lists every index; write \"*\" when "
        "every index is meant");
}

void check_index_name_part(std::string_view element, std::string_view part) {
  NameRules inside = kIndexNames;
  inside.no_start = "";
  check_name(element, part, inside);
}

Object index_settings_block(const Options& opts) {
  const Value block = opts.get_value("index_settings");
  if (block.is_null() || (block.is_object() && block.get_object().empty()))
    throw MissingArgument("Missing value for \"index_settings\"");
  const Object* top = block.if_object();
  if (!top || top->size() != 1 || !top->contains("index") || !top->at("index").is_object())
    throw ConfigurationError(fmt::format("Bad value for \"index_settings\": {}", literal(block)));
  return *top;
}

void check_index_name(std::string_view element, std::string_view name) {
  check_name(element, name, kIndexNames);
}
void check_alias_name(std::string_view element, std::string_view name) {
  check_name(element, name, kAliasNames);
}
void check_snapshot_name(std::string_view element, std::string_view name) {
  check_name(element, name, kSnapshotNames);
}

// The cluster's replacement text in the form of the program's own substitution, so that the
// names expected afterwards are the names the cluster makes. The cluster reads "$n" with as
// many digits as name an existing group, "${name}" as a named group, and a backslash as
// taking the next character literally. Turning each "$" into a backslash would make "$10"
// group ten where the cluster sees group one and a zero, and a backslash before "$" a group
// where the cluster sees a dollar sign.
std::string local_replacement(const std::string& replacement, size_t groups) {
  std::string out;
  auto literal_char = [&out](char c) {
    if (c == '\\') out += '\\';
    out += c;
  };
  for (size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    const bool more = i + 1 < replacement.size();
    if (c == '\\' && more) {
      literal_char(replacement[++i]);
    } else if (c == '$' && more && replacement[i + 1] == '{') {
      const size_t close = replacement.find('}', i + 2);
      if (close == std::string::npos) {
        literal_char(c);
        continue;
      }
      out += "\\g<" + replacement.substr(i + 2, close - i - 2) + ">";
      i = close;
    } else if (c == '$' && more && std::isdigit(static_cast<unsigned char>(replacement[i + 1]))) {
      size_t group = static_cast<size_t>(replacement[++i] - '0');
      while (i + 1 < replacement.size() &&
             std::isdigit(static_cast<unsigned char>(replacement[i + 1])) &&
             group * 10 + static_cast<size_t>(replacement[i + 1] - '0') <= groups)
        group = group * 10 + static_cast<size_t>(replacement[++i] - '0');
      out += "\\g<" + std::to_string(group) + ">";
    } else {
      literal_char(c);
    }
  }
  return out;
}

}  // namespace sorvak
