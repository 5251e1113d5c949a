// Small shared helpers of the index actions and lists: request-sized chunks of index names,
// comma-joined name lists, the uniform failure, and include/exclude name patterns.
#pragma once

#include "sorvak/helpers/regex.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// Joined text length at which a chunk is closed.
inline constexpr size_t CHUNK_CHARACTERS = 3072;

// Cuts names into chunks whose comma-joined text is about 3 KB: a name is added while the
// chunk's text is shorter than 3072 characters. Order and duplicates are kept. An empty input
// gives one chunk holding one empty name.
std::vector<std::vector<std::string>> chunk_index_list(const std::vector<std::string>& names);

// The names sorted by character code and joined with ","; nullopt for an empty sequence.
std::optional<std::string> to_csv(const std::vector<std::string>& names);
// A single value (a name, or text already comma-joined) comes back as it is.
std::string to_csv(std::string_view name);

// Always fails with FailedExecution "Exception encountered.  Rerun with loglevel DEBUG ...
// Exception: " + the error's text, followed by `progress` (what the action had done before it
// failed) when given. When called inside a handler, the handled error is attached as the cause.
[[noreturn]] void report_failure(const std::exception& error, std::string_view progress = {});

// Names for a log line: the whole list when short, else the first and last and a count, so a
// failure over 100,000 indices stays one readable line.
std::string name_summary(const std::vector<std::string>& names);

// An empty pattern gives "*"; a pattern of exclusions only gets "*," in front of it.
std::string multitarget_fix(std::string_view pattern);

// The names, in input order, that `pattern` matches at their start.
std::vector<std::string> regex_loop(const Regex& pattern, const std::vector<std::string>& names);

// The distinct names matched by an inclusion of the comma-separated pattern and by none of its
// exclusions ("-" elements), sorted. "*" stands for any run of characters.
std::vector<std::string> multitarget_match(std::string_view pattern,
                                           const std::vector<std::string>& names);

}  // namespace sorvak
