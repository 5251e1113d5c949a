// The schema engine behind every check of the action file: a schema is built from small
// pieces so that the vocabulary tables read like tables,
//
//   using namespace sorvak::schema;
//   Schema replicas = mapping({required("count", integer().range(0, 10)),
//                              optional("wait_for_completion", boolean(), false)});
//
// and `SchemaCheck(data, schema, "options", where).result()` gives the data checked, converted
// and completed with the defaults, or fails with FailedValidation naming what was tested,
// where, the key path, what was expected and the value found.
#pragma once

#include "sorvak/core/text_positions.hpp"
#include "sorvak/core/value.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {
namespace schema {

// A refusal. Custom validators throw it with their reason; the check adds the key path.
class Invalid : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // `within` names the element below the checked value that is at fault (the third filter's
  // "filtertype"): the refusal points there in the text, its message stays the reason alone.
  Invalid(const std::string& reason, DocPath within)
      : std::runtime_error(reason), within_(std::move(within)) {}
  const DocPath& within() const { return within_; }

 private:
  DocPath within_;
};

struct Node;  // the inside of a schema, private to the engine

class Schema {
 public:
  // Accepts any value unchanged.
  Schema();
  explicit Schema(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

  // Whole numbers and numbers: inclusive bounds on the converted value.
  Schema range(double low, double high) const;
  Schema at_least(double low) const;
  // After conversion the value must equal one of these (compared exactly, letter case too).
  Schema choices(std::vector<Value> allowed) const;
  // Null is accepted as well and stays null.
  Schema or_null() const;
  // For a mapping with given keys: keys beyond them pass through unchecked.
  Schema allow_extra() const;

  // What the schema accepts, as refusals word it: "a whole number from 0 to 10".
  std::string describe() const;
  // The value checked and converted, with defaults filled in; throws Invalid with the key
  // path and the reason.
  Value validate(const Value& data) const;

  const Node& node() const { return *node_; }

 private:
  std::shared_ptr<const Node> node_;
};

// One key of a mapping. A missing key with a fallback gets the fallback, which is then
// checked like a written value; a missing required key without one is refused.
struct Key {
  std::string name;
  bool required = false;
  Schema schema;
  std::optional<Value> fallback;
};
Key required(std::string name, Schema schema);
Key required(std::string name, Schema schema, Value fallback);
Key optional(std::string name, Schema schema);
Key optional(std::string name, Schema schema, Value fallback);

Schema any();
// true or false, or a text of the boolean words (true, yes, on, y, 1, enable / false, no,
// off, n, 0, disable; letter case ignored, surrounding blanks allowed). Numbers are refused.
Schema boolean();
// Any value read as true or false: a text by the boolean words, anything else by its truth
// (null, 0, empty sequence or mapping are false).
Schema truthy();
// An integer; a number with a fraction only when the fraction is zero (30.0, never 30.5);
// true or false as 1 or 0; a text holding an optionally signed decimal integer, surrounding
// blanks allowed.
Schema integer();
// An integer, a number with a fraction, or a text holding a finite one; gives a number with
// a fraction.
Schema number();
// A number with a fraction as it stands; nothing is converted.
Schema fraction();
// A text; numbers, booleans and null are refused.
Schema text();
// A text that is one of `names`.
Schema text(std::initializer_list<const char*> names);
Schema null();
// Exactly this value.
Schema exactly(Value value);
// A mapping with any content.
Schema mapping();
// A mapping of these keys and no other, at this level.
Schema mapping(std::vector<Key> keys);
// A sequence with any content.
Schema sequence();
// A sequence whose every item passes `item`.
Schema sequence_of(Schema item);
// The first alternative that accepts the value decides; when none does, the refusal of the
// alternative that got deepest into the value is reported.
Schema any_of(std::vector<Schema> alternatives);
// A validator of one's own: `convert` gives the accepted value or throws Invalid with a
// reason. Any other exception passes through the check unchanged.
Schema custom(std::string description, std::function<Value(const Value&)> convert);

// "; did you mean 'older'?" with the known word nearest to a misspelt one (at most two edits
// away, one for short words), or "" when none is near enough. `quoted_as_literal` quotes it as
// values are shown ('older'), otherwise as keys are ("unit_count").
std::string did_you_mean(std::string_view written, const std::vector<std::string>& known,
                         bool quoted_as_literal);

// The boolean words: true or false for a word, nullopt for any other text.
std::optional<bool> boolean_word(std::string_view text);

}  // namespace schema

// One check of data against a schema. `test_what` names what is tested ("options") and
// `location` where (Action ID "1", action "close").
class SchemaCheck {
 public:
  SchemaCheck(Value data, schema::Schema schema, std::string test_what, std::string location);
  // The data stands at `path` of a document read with `positions`: a refusal ends with
  // " (line L, column C)" of the refused element (of the mapping, for a missing key).
  SchemaCheck& located(const Positions* positions, DocPath path);
  // The data validated, converted and completed; fails with FailedValidation.
  Value result();

 private:
  Value data_;
  schema::Schema schema_;
  std::string test_what_;
  std::string location_;
  const Positions* positions_ = nullptr;
  DocPath path_;
};

}  // namespace sorvak
