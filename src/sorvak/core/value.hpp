// The one document value of the program: action files, configuration, options and every
// cluster answer are boost::json values.
#pragma once

#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

namespace json = boost::json;
using Value = json::value;
using Object = json::object;
using Array = json::array;

// Writes a value the way log lines show mappings and sequences:
// {'count': 2}, ['a', 'b'], 'text', True, False, None, 1.5
std::string literal(const Value& value);
std::string literal(const std::vector<std::string>& names);
std::string literal(std::string_view text);

// A sequence of texts as a document value.
Array to_array(const std::vector<std::string>& names);

// The text of a value when it is a string, otherwise its JSON serialisation.
std::string to_text(const Value& value);

// Looks up a nested key path (a/b/c) in mappings; nullptr when any step is missing or not a mapping.
const Value* find_path(const Value& root, std::initializer_list<std::string_view> keys);
const Value* find_path(const Object& root, std::initializer_list<std::string_view> keys);
// A temporary would leave the result dangling.
const Value* find_path(Value&& root, std::initializer_list<std::string_view> keys) = delete;

}  // namespace sorvak
