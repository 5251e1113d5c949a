// The action file's schema as a JSON Schema (draft-07), made from the very schema objects the
// validator checks with, for operators' editors and for checking files outside the program.
#pragma once

#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <string>
#include <vector>

namespace sorvak {

struct JsonSchemaExport {
  Value schema;
  // The rules of the validator that the JSON Schema does not express, one line each: where
  // the rule applies and what it asks. A file may pass the JSON Schema and still fail one.
  std::vector<std::string> unexpressed;
};

// One schema as a JSON Schema fragment. Rules it cannot state are added to `unexpressed`,
// prefixed with `where`.
Value to_json_schema(const schema::Schema& schema, const std::string& where,
                     std::vector<std::string>& unexpressed);

// The whole action file: root, every action with its options and filters, every filtertype
// with its elements as they depend on the action and on the filter's `source` and `use_age`.
JsonSchemaExport action_file_json_schema(const ActionCatalogue& actions);

}  // namespace sorvak
