/*
 * Builds schemas as shared, immutable Node trees and checks a JSON value against them, returning a
 * normalized copy. The copy differs from the input where a kind converts (Boolean, Truthy,
 * Integer, Number, Custom) or a mapping key has a fallback. apply walks the value recursively,
 * pushing a Step onto one shared Path for each key or index and popping it on the way out. It
 * throws a Refusal at the first value it rejects. Schema::validate turns that refusal into
 * Invalid. SchemaCheck::result turns it into FailedValidation, naming what was tested, where, and
 * a text position. Schema modifiers copy the node, so a schema already in use never changes.
 */
#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/schema_node.hpp"
#include "sorvak/core/schema_words.hpp"

#include "sorvak/core/documents.hpp"
#include "sorvak/core/errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace sorvak {
namespace schema {

namespace {

// One step into a value: a key of a mapping, or a position in a sequence.
struct Step {
  std::string key;
  std::optional<size_t> item;
};

using Path = std::vector<Step>;

// A refusal with the path of keys and positions that leads to the refused value.
struct Refusal {
  Path path;
  std::string reason;
  // Raised about the content of a mapping that had the right kind (a missing key), rather
  // than about the kind of the value itself.
  bool about_content = false;
  // Below the refused value, the element a custom validator named as the one at fault; it
  // says where the refusal points in the text and stays out of the message.
  DocPath within;
};

// Keys are joined by dots and indices follow directly. Example: a, b, [2], c renders as
// "a.b[2].c".
std::string render_path(const Path& path) {
  std::string out;
  for (const auto& step : path) {
    if (step.item) {
      out += fmt::format("[{}]", *step.item);
      continue;
    }
    if (!out.empty()) out += '.';
    out += step.key;
  }
  return out;
}

// Extends the base document path with each step, then with the validator's within path.
DocPath doc_path(DocPath base, const Refusal& refusal) {
  for (const auto& step : refusal.path)
    base = step.item ? base.item(*step.item) : base.key(step.key);
  return base.then(refusal.within);
}

std::string message_of(const Refusal& refusal) {
  // A refusal at the top level has no key prefix.
  if (refusal.path.empty()) return refusal.reason;
  return fmt::format("key \"{}\": {}", render_path(refusal.path), refusal.reason);
}

Schema make(Kind kind) {
  auto node = std::make_shared<Node>();
  node->kind = kind;
  return Schema(std::move(node));
}

// A bound as refusals show it: whole numbers plainly, numbers with a fraction digit.
std::string bound_text(double bound, bool whole) {
  // Whole bounds are cast to integer. Otherwise 5 shows as "5.0" and 2.5 as "2.5"; bounds of 1e15
  // or more use the default format.
  if (whole) return fmt::format("{}", static_cast<int64_t>(bound));
  if (bound == std::floor(bound) && std::abs(bound) < 1e15) return fmt::format("{:.1f}", bound);
  return fmt::format("{}", bound);
}

std::string describe_node(const Node& node);

// Example: ["a", "b", "c"] gives "a, b or c"; only the last pair is joined with "or".
std::string join_alternatives(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += (i + 1 == parts.size()) ? " or " : ", ";
    out += parts[i];
  }
  return out;
}

std::string describe_choices(const std::vector<Value>& choices) {
  std::string out = "one of ";
  for (size_t i = 0; i < choices.size(); ++i) {
    if (i > 0) out += ", ";
    out += literal(choices[i]);
  }
  return out;
}

std::string describe_range(const Node& node, bool whole) {
  if (node.low && node.high)
    return fmt::format(" from {} to {}", bound_text(*node.low, whole), bound_text(*node.high, whole));
  if (node.low) return fmt::format(" of at least {}", bound_text(*node.low, whole));
  if (node.high) return fmt::format(" of at most {}", bound_text(*node.high, whole));
  return "";
}

std::string describe_kind(const Node& node) {
  // Listed choices replace the kind's own description.
  if (!node.choices.empty()) return describe_choices(node.choices);
  switch (node.kind) {
    case Kind::Any: return "any value";
    case Kind::Boolean: return "a boolean (true or false)";
    case Kind::Truthy: return "a value read as true or false";
    case Kind::Integer: return "a whole number" + describe_range(node, true);
    case Kind::Number: return "a number" + describe_range(node, false);
    case Kind::Fraction: return "a number with a fraction";
    case Kind::Text: return "a text";
    case Kind::Null: return "null";
    case Kind::Exactly: return literal(node.exact);
    case Kind::Mapping: return "a mapping";
    case Kind::KeyedMapping: {
      std::vector<std::string> names;
      for (const auto& key : node.keys) names.push_back(key.name);
      return "a mapping of " + literal(names);
    }
    case Kind::Sequence: return "a sequence";
    // sequence_of always stores exactly one part, the item schema.
    case Kind::SequenceOf: return "a sequence of " + node.parts.front().describe();
    case Kind::AnyOf: {
      std::vector<std::string> parts;
      for (const auto& part : node.parts) parts.push_back(part.describe());
      return join_alternatives(parts);
    }
    case Kind::Custom: return node.description;
  }
  return "any value";
}

std::string describe_node(const Node& node) {
  std::string kind = describe_kind(node);
  return node.nullable ? kind + " or null" : kind;
}

[[noreturn]] void refuse(const Path& path, std::string reason, DocPath within = {}) {
  throw Refusal{path, std::move(reason), false, std::move(within)};
}

// The refused value as the reason shows it, with secrets masked: a refused password must not
// reach the log through the refusal.
std::string shown(const Path& path, const Value& found) {
  // The nearest key in the path, skipping indices, lets password_filter decide by key name whether
  // to mask the value.
  std::string key;
  for (auto step = path.rbegin(); step != path.rend(); ++step)
    if (!step->item) {
      key = step->key;
      break;
    }
  Value masked = password_filter(Object{{key, found}});
  return literal(masked.at(key));
}

[[noreturn]] void refuse_value(const Node& node, const Path& path, const Value& found) {
  std::string hint;
  // When a text meets a list of text choices, the refusal ends with did_you_mean's suggestion
  // drawn from those choices.
  if (found.is_string() && !node.choices.empty()) {
    std::vector<std::string> known;
    for (const auto& choice : node.choices)
      if (choice.is_string()) known.emplace_back(choice.get_string());
    hint = did_you_mean(found.get_string(), known, true);
  }
  refuse(path, fmt::format("expected {}, found {}{}", describe_node(node), shown(path, found), hint));
}

Value apply(const Node& node, const Value& value, Path& path);

bool in_range(const Node& node, double number) {
  return (!node.low || number >= *node.low) && (!node.high || number <= *node.high);
}

Value apply_mapping(const Node& node, const Value& value, Path& path) {
  if (!value.is_object()) refuse_value(node, path, value);
  const Object& given = value.get_object();
  auto find_key = [&](std::string_view name) -> const Key* {
    for (const auto& key : node.keys)
      if (key.name == name) return &key;
    return nullptr;
  };
  // Missing required keys are checked first, so they are reported before any bad present key. A
  // required key with a fallback never counts as missing.
  for (const auto& key : node.keys)
    if (key.required && !key.fallback && !given.contains(key.name))
      throw Refusal{path, fmt::format("required key \"{}\" is missing", key.name), true, {}};
  Object out;
  out.reserve(given.size() + node.keys.size());
  // Given keys are checked in their own order; unknown keys are copied when extra keys are allowed
  // and refused with a suggestion otherwise.
  for (const auto& entry : given) {
    const Key* key = find_key(entry.key());
    path.push_back(Step{std::string(entry.key()), std::nullopt});
    if (key) {
      out[entry.key()] = apply(key->schema.node(), entry.value(), path);
    } else if (node.extra_keys) {
      out[entry.key()] = entry.value();
    } else {
      std::vector<std::string> known;
      for (const auto& candidate : node.keys) known.push_back(candidate.name);
      refuse(path, "this key is not allowed here" + did_you_mean(entry.key(), known, false));
    }
    path.pop_back();
  }
  // Fallbacks for absent keys also pass through apply, so a fallback must satisfy its own schema
  // and gets the same conversion.
  for (const auto& key : node.keys) {
    if (given.contains(key.name) || !key.fallback) continue;
    path.push_back(Step{key.name, std::nullopt});
    out[key.name] = apply(key.schema.node(), *key.fallback, path);
    path.pop_back();
  }
  return out;
}

// The first alternative that accepts the value wins, so the order of alternatives matters. Of the
// refusals, the one with the longest path is kept, and on a tie one about a mapping's content is
// preferred.
Value apply_any_of(const Node& node, const Value& value, Path& path) {
  std::optional<Refusal> deepest;
  const size_t depth = path.size();
  auto further = [](const Refusal& a, const Refusal& b) {
    if (a.path.size() != b.path.size()) return a.path.size() > b.path.size();
    return a.about_content && !b.about_content;
  };
  for (const auto& part : node.parts) {
    try {
      return apply(part.node(), value, path);
    } catch (const Refusal& refusal) {
      // A throw skips the pops, so the path is cut back to this node's depth before the next
      // alternative runs.
      path.resize(depth);
      if (!deepest || further(refusal, *deepest)) deepest = refusal;
    }
  }
  // An alternative that got into the value knows best what is wrong with it.
  if (deepest && (deepest->path.size() > depth || deepest->about_content)) throw *deepest;
  refuse_value(node, path, value);
}

Value apply_kind(const Node& node, const Value& value, Path& path) {
  switch (node.kind) {
    case Kind::Any: return value;
    case Kind::Boolean: {
      if (value.is_bool()) return value;
      if (value.is_string())
        if (auto word = boolean_word(value.get_string())) return *word;
      refuse_value(node, path, value);
    }
    case Kind::Truthy: {
      if (auto truth = to_truth(value)) return *truth;
      refuse_value(node, path, value);
    }
    case Kind::Integer: {
      auto whole = to_whole(value);
      // The range is checked on the whole number converted to double.
      if (!whole || !in_range(node, static_cast<double>(*whole))) refuse_value(node, path, value);
      return *whole;
    }
    case Kind::Number: {
      auto number = to_number(value);
      if (!number || !in_range(node, *number)) refuse_value(node, path, value);
      return *number;
    }
    case Kind::Fraction:
      if (!value.is_double()) refuse_value(node, path, value);
      return value;
    case Kind::Text:
      if (!value.is_string()) refuse_value(node, path, value);
      return value;
    case Kind::Null:
      if (!value.is_null()) refuse_value(node, path, value);
      return value;
    case Kind::Exactly:
      if (value != node.exact) refuse_value(node, path, value);
      return value;
    case Kind::Mapping:
      if (!value.is_object()) refuse_value(node, path, value);
      return value;
    case Kind::KeyedMapping: return apply_mapping(node, value, path);
    case Kind::Sequence:
      if (!value.is_array()) refuse_value(node, path, value);
      return value;
    case Kind::SequenceOf: {
      if (!value.is_array()) refuse_value(node, path, value);
      Array out;
      out.reserve(value.get_array().size());
      size_t index = 0;
      for (const auto& item : value.get_array()) {
        path.push_back(Step{{}, index++});
        out.push_back(apply(node.parts.front().node(), item, path));
        path.pop_back();
      }
      return out;
    }
    case Kind::AnyOf: return apply_any_of(node, value, path);
    case Kind::Custom:
      try {
        // An Invalid from the converter becomes a refusal at this path and keeps the element it
        // names in within.
        return node.convert(value);
      } catch (const Invalid& invalid) {
        refuse(path, invalid.what(), invalid.within());
      }
  }
  return value;
}

Value apply(const Node& node, const Value& value, Path& path) {
  // Null passes only on a nullable node; nothing else is checked for it.
  if (value.is_null() && node.nullable) return value;
  Value out = apply_kind(node, value, path);
  // Choices are checked against the converted value, while the refusal still shows the value as
  // given.
  if (!node.choices.empty() &&
      std::find(node.choices.begin(), node.choices.end(), out) == node.choices.end())
    refuse_value(node, path, value);
  return out;
}

// Only the top node is copied; child schemas stay shared with the original.
Schema modified(const std::shared_ptr<const Node>& node, const std::function<void(Node&)>& change) {
  auto copy = std::make_shared<Node>(*node);
  change(*copy);
  return Schema(std::move(copy));
}

}  // namespace

Schema::Schema() : node_(std::make_shared<Node>()) {}

Schema Schema::range(double low, double high) const {
  return modified(node_, [&](Node& n) { n.low = low; n.high = high; });
}

// Sets only the lower bound; any upper bound already set stays.
Schema Schema::at_least(double low) const {
  return modified(node_, [&](Node& n) { n.low = low; });
}

Schema Schema::choices(std::vector<Value> allowed) const {
  return modified(node_, [&](Node& n) { n.choices = std::move(allowed); });
}

Schema Schema::or_null() const {
  return modified(node_, [](Node& n) { n.nullable = true; });
}

Schema Schema::allow_extra() const {
  return modified(node_, [](Node& n) { n.extra_keys = true; });
}

std::string Schema::describe() const { return describe_node(*node_); }

Value Schema::validate(const Value& data) const {
  // A fresh path for each call, so one schema can validate many values.
  Path path;
  try {
    return apply(*node_, data, path);
  } catch (const Refusal& refusal) {
    throw Invalid(message_of(refusal));
  }
}

Key required(std::string name, Schema schema) {
  return Key{std::move(name), true, std::move(schema), std::nullopt};
}
Key required(std::string name, Schema schema, Value fallback) {
  return Key{std::move(name), true, std::move(schema), std::move(fallback)};
}
Key optional(std::string name, Schema schema) {
  return Key{std::move(name), false, std::move(schema), std::nullopt};
}
Key optional(std::string name, Schema schema, Value fallback) {
  return Key{std::move(name), false, std::move(schema), std::move(fallback)};
}

Schema any() { return make(Kind::Any); }
Schema boolean() { return make(Kind::Boolean); }
Schema truthy() { return make(Kind::Truthy); }

Schema integer() { return make(Kind::Integer); }
Schema number() { return make(Kind::Number); }
Schema fraction() { return make(Kind::Fraction); }
Schema text() { return make(Kind::Text); }
Schema null() { return make(Kind::Null); }
Schema mapping() { return make(Kind::Mapping); }
Schema sequence() { return make(Kind::Sequence); }

// A text that must be one of the given names.
Schema text(std::initializer_list<const char*> names) {
  std::vector<Value> allowed;
  for (const char* name : names) allowed.emplace_back(name);
  return text().choices(std::move(allowed));
}

Schema exactly(Value value) {
  auto node = std::make_shared<Node>();
  node->kind = Kind::Exactly;
  node->exact = std::move(value);
  return Schema(std::move(node));
}

Schema mapping(std::vector<Key> keys) {
  auto node = std::make_shared<Node>();
  node->kind = Kind::KeyedMapping;
  node->keys = std::move(keys);
  return Schema(std::move(node));
}

Schema sequence_of(Schema item) {
  auto node = std::make_shared<Node>();
  node->kind = Kind::SequenceOf;
  node->parts.push_back(std::move(item));
  return Schema(std::move(node));
}

Schema any_of(std::vector<Schema> alternatives) {
  auto node = std::make_shared<Node>();
  node->kind = Kind::AnyOf;
  node->parts = std::move(alternatives);
  return Schema(std::move(node));
}

Schema custom(std::string description, std::function<Value(const Value&)> convert) {
  auto node = std::make_shared<Node>();
  node->kind = Kind::Custom;
  node->description = std::move(description);
  node->convert = std::move(convert);
  return Schema(std::move(node));
}

}  // namespace schema

SchemaCheck::SchemaCheck(Value data, schema::Schema schema, std::string test_what,
                         std::string location)
    : data_(std::move(data)),
      schema_(std::move(schema)),
      test_what_(std::move(test_what)),
      location_(std::move(location)) {}

// Returns the check itself so the call can be chained before result().
SchemaCheck& SchemaCheck::located(const Positions* positions, DocPath path) {
  positions_ = positions;
  path_ = std::move(path);
  return *this;
}

Value SchemaCheck::result() {
  schema::Path path;
  try {
    return schema::apply(schema_.node(), data_, path);
  } catch (const schema::Refusal& refusal) {
    // The error reads "Schema error in {what} at {location}: key "x": reason", followed by the
    // suffix position_suffix builds from the document path.
    const std::string where = position_suffix(positions_, schema::doc_path(path_, refusal));
    throw FailedValidation(fmt::format("Schema error in {} at {}: {}{}", test_what_, location_,
                                       schema::message_of(refusal), where));
  }
}

}  // namespace sorvak
