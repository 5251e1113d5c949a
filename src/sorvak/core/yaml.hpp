// The YAML reader of the action file and the configuration file.
//
// Plain scalars are typed the YAML 1.1 way:
//   null     ~, null, Null, NULL, and the empty scalar
//   boolean  y Y yes Yes YES n N no No NO true True TRUE false False FALSE on On ON off Off OFF
//   integer  decimal (1_000), 0x hex, 0o or leading-0 octal, 0b binary, optionally signed;
//            an integer beyond the 64-bit range becomes a number with a fraction
//   number   1.5, .5, 1e3, -2.5E-3, .inf, -.inf, .nan (any of the three usual letter cases)
// Quoted scalars (and block scalars) always stay text. `${VAR}` and `${VAR:default}` are
// replaced from the environment in every scalar before it is typed; an unset variable without
// a default is an error naming it (`${VAR:}` gives an empty default). `$${` writes a literal
// `${`. A `<<` key merges the mapping (or sequence of mappings) it names into its own
// mapping without overriding keys written there.
//
// Mapping keys. Document mappings have text keys, so every key is stored as text. A plain key
// that reads as an integer is stored in canonical decimal form (`0x0A:` and `10:` both become
// "10"); every other key keeps its text. The action file's IDs are therefore told apart by
// `integer_key`: a key whose text is a canonical decimal integer ("1", "-3", "10", but not
// "01" or "+1") is an integer ID and orders numerically; any other key is a text ID. A quoted
// "1" reads as the integer ID 1 as well, which keeps IDs comparable whenever they look alike.
//
// The text is read by libyaml, the reference parser, one event at a time: whatever it refuses
// (an unclosed quote or flow collection, a tab used for indentation, control characters,
// invalid UTF-8) is refused here. Failures are ConfigurationError naming the source, line and
// column (both from 1): malformed YAML, more than one document, a key that is not a scalar, a
// key written twice in one mapping (both positions named), an unset environment variable,
// nesting deeper than 256 levels (checked as the text is read), or more than 1,000,000 values
// after anchors are expanded.
#pragma once

#include "sorvak/core/text_positions.hpp"
#include "sorvak/core/value.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

// How a text is read. The action file and the configuration file are read with the defaults.
// The simulator's scenarios are data captured from clusters: read literally (a `${` in an index
// setting is a text, not a variable) and as large as the cluster they describe.
struct YamlReading {
  bool expand_environment = true;
  size_t max_values = 1'000'000;
};

// The content of the file at `path`; an empty file (or one of only comments) reads as null.
// Only a regular file of at most 64 MiB is read; anything else (a device, a directory, a
// FIFO, a larger file, an unreadable one) fails with ConfigurationError.
Value get_yaml(const std::string& path);

// The content of one YAML document; `source_name` names it in error messages.
Value parse_yaml(std::string_view text, std::string_view source_name,
                 const YamlReading& reading = {});

// A document with where each of its elements stands in the text, for the files whose
// refusals point at a line: the action file and the configuration file.
struct YamlDocument {
  Value value;
  Positions positions;
};
YamlDocument get_yaml_document(const std::string& path);
YamlDocument parse_yaml_document(std::string_view text, std::string_view source_name);

// The integer an ID key stands for, or nullopt for a text key (see above).
std::optional<int64_t> integer_key(std::string_view key);

}  // namespace sorvak
