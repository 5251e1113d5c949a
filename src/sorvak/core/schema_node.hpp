// The inside of a schema. The engine (schema_check.cpp) is the one that applies it; the JSON
// Schema exporter reads it, so that the schema operators get in their editor is the very one
// the validator checks with.
#pragma once

#include "sorvak/core/schema_check.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvak::schema {

enum class Kind {
  Any,
  Boolean,
  Truthy,
  Integer,
  Number,
  Fraction,
  Text,
  Null,
  Exactly,
  Mapping,
  KeyedMapping,
  Sequence,
  SequenceOf,
  AnyOf,
  Custom,
};

struct Node {
  Kind kind = Kind::Any;
  std::optional<double> low, high;
  std::vector<Value> choices;
  bool nullable = false;
  bool extra_keys = false;
  std::vector<Key> keys;
  std::vector<Schema> parts;  // the item of SequenceOf, the alternatives of AnyOf
  Value exact;
  std::string description;
  std::function<Value(const Value&)> convert;
};

}  // namespace sorvak::schema
