// Words in a schema check: values written as texts read as the numbers and booleans they
// write, and the known word nearest to a misspelt one (did_you_mean, in schema_check.hpp).
#pragma once

#include "sorvak/core/value.hpp"

#include <cstdint>
#include <optional>

namespace sorvak::schema {

// A whole number: an integer, a number written with a zero fraction (30.0), a boolean (1 or
// 0), or a text that writes one; nullopt for anything else.
std::optional<int64_t> to_whole(const Value& value);
// Any number, or a text in decimal notation that writes a finite one; nullopt otherwise.
std::optional<double> to_number(const Value& value);
// Whether a value counts as true: null false, numbers when not 0, texts as boolean words
// (boolean_word; nullopt for any other text), sequences and mappings when not empty.
std::optional<bool> to_truth(const Value& value);

}  // namespace sorvak::schema
