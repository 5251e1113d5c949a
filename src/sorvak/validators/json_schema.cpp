/*
 * Turns the validator's schema objects into a draft-07 JSON Schema. to_json_schema maps each node
 * kind to a fragment and records in `unexpressed` what JSON Schema cannot state.
 * action_file_json_schema wraps the root schema around one if/then branch per action. Each branch
 * is built by action_schema and options_schema, which call filter_list for every filter list.
 * filtertype_schema asks the vocabulary for the elements of each source and use_age combination
 * and turns the differences into conditions. Options and filter elements also accept null,
 * matching the loader, which drops nulls before it checks.
 */
#include "sorvak/validators/json_schema.hpp"

#include "sorvak/core/schema_node.hpp"
#include "sorvak/defaults/filtertypes.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/validators/actions.hpp"
#include "sorvak/validators/options.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

namespace sorvak {
namespace {

using schema::Kind;
using schema::Node;

// The validator's boolean words, letter case ignored, blanks around allowed.
std::string boolean_words_pattern() {
  std::string alternatives;
  for (const char* word : {"true", "yes", "on", "y", "1", "enable", "false", "no", "off", "n",
                           "0", "disable"}) {
    if (!alternatives.empty()) alternatives += '|';
    // Each letter becomes a class of its lower and upper case, and digits stay as they are. For
    // example, "on" becomes "[oO][nN]".
    for (const char* c = word; *c; ++c) {
      if (std::isalpha(static_cast<unsigned char>(*c)))
        alternatives += fmt::format("[{}{}]", *c, static_cast<char>(std::toupper(*c)));
      else
        alternatives += *c;
    }
  }
  return "^\\s*(" + alternatives + ")\\s*$";
}

// Accepts "42", " +42 " and "-7". It refuses "4.0" and "1e3".
const char* const WHOLE_TEXT = "^\\s*(\\+?|-)[0-9]+\\s*$";
// Accepts forms such as "3.", ".5", "-2.5" and "1e3".
const char* const NUMBER_TEXT = "^\\s*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?\\s*$";

Object text_matching(const char* pattern) {
  return Object{{"type", "string"}, {"pattern", pattern}};
}

// A whole number in [low, high] after cutting toward zero, stated on the number as written.
// A whole number is refused with a fraction (30.5); 30.0 is one.
Object whole_number_range(const Node& node) {
  Object out{{"type", "integer"}};
  // The bounds are pulled inward to whole numbers. A low of 0.5 gives a minimum of 1, and a high
  // of 30.9 gives a maximum of 30.
  if (node.low) out["minimum"] = std::ceil(*node.low);
  if (node.high) out["maximum"] = std::floor(*node.high);
  return out;
}

// Both bounds are inclusive, and a missing bound leaves that side open.
bool in_range(const Node& node, double value) {
  return (!node.low || value >= *node.low) && (!node.high || value <= *node.high);
}

Value kind_schema(const Node& node, const std::string& where, std::vector<std::string>& unexpressed) {
  switch (node.kind) {
    case Kind::Any: return Object{};
    case Kind::Boolean:
      return Object{{"anyOf", Array{Object{{"type", "boolean"}},
                                    text_matching(boolean_words_pattern().c_str())}}};
    case Kind::Truthy:
      return Object{{"anyOf", Array{Object{{"not", Object{{"type", "string"}}}},
                                    text_matching(boolean_words_pattern().c_str())}}};
    case Kind::Integer: {
      Array parts{whole_number_range(node), text_matching(WHOLE_TEXT)};
      // The fragment also admits false and true, but only where 0 and 1 fall in the range. With
      // low 1, only true is added.
      for (bool truth : {false, true})
        if (in_range(node, truth ? 1 : 0)) parts.push_back(Object{{"const", truth}});
      // The pattern only checks the form of a number written as text, not its value, so the range
      // goes into `unexpressed`.
      if (node.low || node.high)
        unexpressed.push_back(where + ": the range of a whole number written as a text");
      return Object{{"anyOf", std::move(parts)}};
    }
    case Kind::Number: {
      Object number{{"type", "number"}};
      if (node.low) number["minimum"] = *node.low;
      if (node.high) number["maximum"] = *node.high;
      if (node.low || node.high)
        unexpressed.push_back(where + ": the range of a number written as a text");
      return Object{{"anyOf", Array{std::move(number), text_matching(NUMBER_TEXT)}}};
    }
    case Kind::Fraction:
      // A JSON number does not say whether it was written 1 or 1.0, so this rule can only be
      // recorded.
      unexpressed.push_back(where + ": a number written with a fraction (1.0, not 1)");
      return Object{{"type", "number"}};
    case Kind::Text: return Object{{"type", "string"}};
    case Kind::Null: return Object{{"type", "null"}};
    case Kind::Exactly: return Object{{"const", node.exact}};
    case Kind::Mapping: return Object{{"type", "object"}};
    case Kind::KeyedMapping: {
      Object properties;
      Array required;
      for (const auto& key : node.keys) {
        Value property = to_json_schema(key.schema, where + "." + key.name, unexpressed);
        // A key with a fallback gets it as "default" and is never listed as required.
        if (key.fallback && property.is_object())
          property.as_object()["default"] = *key.fallback;
        properties[key.name] = std::move(property);
        if (key.required && !key.fallback) required.emplace_back(key.name);
      }
      Object out{{"type", "object"}, {"properties", std::move(properties)}};
      if (!required.empty()) out["required"] = std::move(required);
      // The node's extra_keys flag becomes the boolean additionalProperties directly.
      out["additionalProperties"] = node.extra_keys;
      return out;
    }
    case Kind::Sequence: return Object{{"type", "array"}};
    case Kind::SequenceOf:
      return Object{{"type", "array"},
                    {"items", to_json_schema(node.parts.front(), where + "[]", unexpressed)}};
    case Kind::AnyOf: {
      Array parts;
      for (const auto& part : node.parts) parts.push_back(to_json_schema(part, where, unexpressed));
      return Object{{"anyOf", std::move(parts)}};
    }
    case Kind::Custom:
      unexpressed.push_back(where + ": " + node.description);
      // An empty object accepts anything. The custom rule's description is kept only in
      // `unexpressed`.
      return Object{};
  }
  return Object{};
}

// A property that a null may stand for: the loader drops nulls before checking.
Value or_null(Value schema) {
  // Used wherever a key may be written as null, because the loader removes the null before the
  // check.
  return Object{{"anyOf", Array{std::move(schema), Object{{"type", "null"}}}}};
}

// The options mapping, each option also accepting null.
Value filter_list(const ActionDescriptor& action, const std::string& where,
                  std::vector<std::string>& unexpressed);

// The conditions the elements of a filter depend on: its `source` (absent or one value) and
// whether its `use_age` is written true.
struct Variant {
  std::optional<std::string> source;
  bool use_age = false;
};

Object variant_config(const Variant& variant) {
  Object config;
  // Only the conditions that are set go into the config that elements_of reads.
  if (variant.source) config["source"] = *variant.source;
  if (variant.use_age) config["use_age"] = true;
  return config;
}

Value variant_condition(const Variant& variant) {
  Array all;
  // Without a source, the variant matches both a missing source and a source written as null.
  if (variant.source)
    all.push_back(Object{{"required", Array{"source"}},
                         {"properties", Object{{"source", Object{{"const", *variant.source}}}}}});
  else
    all.push_back(Object{{"anyOf", Array{Object{{"not", Object{{"required", Array{"source"}}}}},
                                         Object{{"properties",
                                                 Object{{"source", Object{{"type", "null"}}}}}}}}});
  // Written truth: anything but null, false, zero and empty counts (the text "false" too).
  Object falsy{{"enum", Array{nullptr, false, 0, "", Array{}, Object{}}}};
  Object truthy{{"required", Array{"use_age"}},
                {"properties", Object{{"use_age", Object{{"not", falsy}}}}}};
  // A false use_age variant matches use_age absent or written with a false value.
  if (variant.use_age) all.push_back(std::move(truthy));
  else all.push_back(Object{{"not", std::move(truthy)}});
  return Object{{"allOf", std::move(all)}};
}

using KeyShape = std::vector<std::pair<std::string, bool>>;  // name, required without default

KeyShape shape_of(const filtertypes::Elements& elements) {
  KeyShape out;
  for (const auto& key : elements) out.emplace_back(key.name, key.required && !key.fallback);
  // Sorting lets two variants compare equal even when they list the same elements in a different
  // order.
  std::sort(out.begin(), out.end());
  return out;
}

Value filtertype_schema(const std::string& filtertype, Lists list,
                        const std::string& where, std::vector<std::string>& unexpressed) {
  // Eight variants in all: use_age false or true, each with no source or one of the three sources.
  std::vector<Variant> variants;
  for (bool use_age : {false, true}) {
    variants.push_back({std::nullopt, use_age});
    for (const char* source : {"name", "creation_date", "field_stats"})
      variants.push_back({std::string(source), use_age});
  }
  // Every element any variant accepts, described once.
  Object properties;
  properties["filtertype"] = Object{{"const", filtertype}};
  std::vector<KeyShape> shapes;
  for (const auto& variant : variants) {
    auto elements = filtertypes::elements_of(filtertype, list, variant_config(variant));
    // If any variant cannot be resolved, the whole filtertype gets an empty schema that accepts
    // any filter.
    if (!elements) return Object{};
    shapes.push_back(shape_of(*elements));
    for (const auto& key : *elements) {
      // The first variant that offers an element gives its description. Later variants only add to
      // the set of keys.
      if (properties.contains(key.name)) continue;
      Value property = to_json_schema(key.schema, where + "." + key.name, unexpressed);
      if (key.fallback && property.is_object()) property.as_object()["default"] = *key.fallback;
      properties[key.name] = or_null(std::move(property));
    }
  }
  // Nulls are dropped before the check, so a null stands for any key.
  Object out{{"properties", properties}, {"additionalProperties", Object{{"type", "null"}}}};
  // When every variant allows the same keys with the same required ones, one plain set of
  // constraints is enough.
  const bool uniform = std::all_of(shapes.begin(), shapes.end(),
                                   [&](const KeyShape& shape) { return shape == shapes.front(); });
  // For one variant, it requires that variant's required keys and limits every other collected
  // element to null. For example, an element that only the name source offers may only be null
  // under creation_date.
  const auto then_of = [&](const KeyShape& shape) {
    Array required;
    std::set<std::string> names;
    for (const auto& [name, needed] : shape) {
      names.insert(name);
      if (needed) required.emplace_back(name);
    }
    Object forbidden;
    for (const auto& property : properties)
      if (property.key() != "filtertype" && !names.count(std::string(property.key())))
        forbidden[property.key()] = Object{{"type", "null"}};
    Object then;
    if (!required.empty()) then["required"] = std::move(required);
    if (!forbidden.empty()) then["properties"] = std::move(forbidden);
    return then;
  };
  if (uniform) {
    for (const auto& entry : then_of(shapes.front())) out[entry.key()] = entry.value();
    return out;
  }
  Array conditions;
  for (size_t i = 0; i < variants.size(); ++i)
    conditions.push_back(Object{{"if", variant_condition(variants[i])}, {"then", then_of(shapes[i])}});
  out["allOf"] = std::move(conditions);
  return out;
}

Value filter_list(const ActionDescriptor& action, const std::string& where,
                  std::vector<std::string>& unexpressed) {
  // Each filter needs a filtertype from the list's allowed names, and that filtertype's own
  // conditions then apply to it.
  const Lists list = action.filter_list();
  const auto& allowed = filtertypes_for(list);
  Array names, conditions;
  for (const auto& filtertype : allowed) {
    names.emplace_back(filtertype);
    conditions.push_back(Object{
        {"if", Object{{"properties", Object{{"filtertype", Object{{"const", filtertype}}}}}}},
        {"then", filtertype_schema(filtertype, list, "filter " + filtertype, unexpressed)}});
  }
  Object item{{"type", "object"},
              {"required", Array{"filtertype"}},
              {"properties", Object{{"filtertype", Object{{"enum", std::move(names)}}}}},
              {"allOf", std::move(conditions)}};
  return Object{{"type", "array"}, {"items", std::move(item)}};
}

// The options mapping, each option also accepting null.
Value options_schema(const ActionDescriptor& action, std::vector<std::string>& unexpressed) {
  const std::string where = "options";
  Value out = to_json_schema(get_schema(action), where, unexpressed);
  Object& properties = out.as_object()["properties"].as_object();
  // All options are wrapped before remote_filters is replaced, so remote_filters gets its own null
  // wrapper on the line after.
  for (auto& property : properties) property.value() = or_null(property.value());
  if (properties.contains("remote_filters"))
    properties["remote_filters"] =
        or_null(filter_list(action, "remote_filters", unexpressed));
  // Unknown option keys may appear only as null, which the loader drops.
  out.as_object()["additionalProperties"] = Object{{"type", "null"}};
  return out;
}

Value action_schema(const ActionDescriptor& action, std::vector<std::string>& unexpressed) {
  const std::string where = "action";
  // The action key is pinned to this action's name. Options, filters and the add and remove blocks
  // are replaced only where the structure has them.
  Value out = to_json_schema(structure(action), where, unexpressed);
  Object& properties = out.as_object()["properties"].as_object();
  properties["action"] = Object{{"const", action.name}};
  properties["options"] = options_schema(action, unexpressed);
  if (properties.contains("filters"))
    properties["filters"] = filter_list(action, where + " filters", unexpressed);
  // An add or remove block must hold a filters list and is checked as a filter list of this
  // action.
  for (const char* block : {"add", "remove"})
    if (properties.contains(block))
      properties[block] = Object{
          {"type", "object"},
          {"required", Array{"filters"}},
          {"properties",
           Object{{"filters", filter_list(action, where + " " + block, unexpressed)}}}};
  return out;
}

}  // namespace

Value to_json_schema(const schema::Schema& schema, const std::string& where,
                     std::vector<std::string>& unexpressed) {
  const Node& node = schema.node();
  Value out = kind_schema(node, where, unexpressed);
  // Choices replace the kind's fragment. A text kind becomes a plain enum. Any other kind also
  // allows any string, because a value written as text may still convert to a choice.
  if (!node.choices.empty()) {
    Array choices(node.choices.begin(), node.choices.end());
    if (node.kind == Kind::Text) {
      out = Object{{"enum", std::move(choices)}};
    } else {
      unexpressed.push_back(where + ": choices of a value written as a text");
      out = Object{{"anyOf", Array{Object{{"enum", std::move(choices)}}, Object{{"type", "string"}}}}};
    }
  }
  // The description goes inside before the null wrapper, so it stays on the value's own fragment.
  if (out.is_object() && node.kind != Kind::Custom)
    out.as_object()["description"] = schema.describe();
  if (node.nullable) out = or_null(std::move(out));
  return out;
}

JsonSchemaExport action_file_json_schema(const ActionCatalogue& actions) {
  JsonSchemaExport result;
  auto& unexpressed = result.unexpressed;
  Array names, conditions;
  for (const ActionDescriptor* action : actions.descriptors()) {
    names.emplace_back(action->name);
    conditions.push_back(Object{
        {"if", Object{{"properties", Object{{"action", Object{{"const", action->name}}}}}}},
        {"then", action_schema(*action, unexpressed)}});
  }
  Object one_action{{"type", "object"},
                    {"required", Array{"action"}},
                    {"properties", Object{{"action", Object{{"enum", std::move(names)}}}}},
                    {"allOf", std::move(conditions)}};
  // The keys of actions are free; each value must be one of the described actions.
  Value root = to_json_schema(sorvak::root(), "root", unexpressed);
  root.as_object()["properties"].as_object()["actions"] =
      Object{{"type", "object"}, {"additionalProperties", std::move(one_action)}};
  root.as_object()["$schema"] = "http://json-schema.org/draft-07/schema#";
  root.as_object()["title"] = "Sorvak action file";
  // Checks made in code after the schemas, on the whole file.
  for (const char* rule :
       {"every text: valid UTF-8",
        "action IDs: all whole numbers or all texts, never both",
        "filters: regular expressions (pattern, timestring, unit_count_pattern) must compile",
        "count filter: its pattern holds exactly one group",
        "filters: dates computed from range_from, range_to, unit_count and epoch lie within "
        "the years 1 to 9999",
        "filters: a timestring with source name holds a year (%Y, %y or %G) and no %s",
        "filters: unit_count is 0 or more (-1 only with unit_count_pattern)",
        "filters: disk_space and size_threshold are more than 0",
        "filters: a pattern value is not empty",
        "period filter: range_from <= range_to; an absolute period's dates read by their formats, "
        "date_from not later than date_to",
        "options: index, alias and snapshot names follow the cluster's naming rules",
        "options: search_pattern is not empty",
        "rollover: conditions are given",
        "restore: rename_pattern compiles and rename_replacement names only its groups",
        "cluster_routing: the value belongs to the routing_type"})
    unexpressed.emplace_back(rule);
  // The same entry can come from several places. For example, filter_list labels entries "filter
  // <filtertype>" for every action that allows that filtertype, so sorting and unique keep each
  // line once.
  std::sort(unexpressed.begin(), unexpressed.end());
  unexpressed.erase(std::unique(unexpressed.begin(), unexpressed.end()), unexpressed.end());
  // Listed in the schema itself, so an operator's tooling can tell what it does not check.
  root.as_object()["x-unexpressed-rules"] = Array(unexpressed.begin(), unexpressed.end());
  result.schema = std::move(root);
  return result;
}

}  // namespace sorvak
