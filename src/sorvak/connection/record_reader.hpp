// Large answers (an index listing, the settings or statistics of every index) hold one record
// per index. They are read in one pass straight into the few fields the caller keeps of each
// record, never into a whole document: the settings of 100,000 indices are some 13 MB of text
// and would be four times that as a tree.
#pragma once

#include "sorvak/core/value.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// One field of a record, by its keys below the record. A `kind_only` field keeps only what
// kind of value is there (a mapping or a sequence reads as an empty one), and the fields
// below it are still read.
struct RecordField {
  std::vector<std::string> keys;
  bool kind_only = false;
};

// Where the records of an answer are and what is kept of each.
struct RecordShape {
  // Keys from the top of the answer down to the container of the records; none when the
  // answer is that container.
  std::vector<std::string> outer;
  // The records are the elements of a sequence; otherwise the members of a mapping.
  bool in_sequence = false;
  std::vector<RecordField> fields;
  // Keys at the top of the answer, beside the records, whose values are kept too when they
  // are scalars: the cursor of a paged answer.
  std::vector<std::string> beside = {};
};

// One record: its key (empty in a sequence), whether it is a mapping, and the fields in the
// order of the shape, nullopt where the record has none.
struct RecordRead {
  std::string_view key;
  bool is_mapping = false;
  std::vector<std::optional<Value>>& fields;
};

using RecordSink = std::function<bool(const RecordRead&)>;

// Reads `body`, handing each record to `each` in the answer's order. False when the body is
// not JSON, when the container of the records is missing or not of the kind the shape says,
// or when `each` returns false: the caller then reads the answer as a whole document, as it
// reads any other, and forgets what `each` was handed. When `beside` is given it receives the
// values of the shape's `beside` keys, in their order, nullopt where the answer has none.
bool read_records(std::string_view body, const RecordShape& shape, const RecordSink& each,
                  std::vector<std::optional<Value>>* beside = nullptr);

// The fields of `shape` taken from a record read as a whole document, just as read_records
// would have kept them.
std::vector<std::optional<Value>> pick_fields(const Value& record, const RecordShape& shape);

}  // namespace sorvak
