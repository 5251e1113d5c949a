/*
 * Helpers over index name lists: splitting them into chunks of bounded joined length, joining them
 * as sorted comma-separated text, filtering them with a regular expression or a comma-separated
 * multi-target pattern, summarising them for logs, and raising FailedExecution from a caught
 * exception. multitarget_match rewrites its pattern with multitarget_fix, splits it with
 * split_elements and compiles each element through element_regex before testing the names.
 */
#include "sorvak/helpers/utils.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sorvak {
namespace {

const Logger& log() {
  static const Logger logger = get_logger("sorvak.helpers.utils");
  return logger;
}

// There is always at least one element, and empty ones are kept: "a,,b" gives "a", "", "b", and a
// trailing comma gives a last empty element.
std::vector<std::string> split_elements(std::string_view pattern) {
  std::vector<std::string> elements;
  size_t start = 0;
  while (true) {
    size_t comma = pattern.find(',', start);
    if (comma == std::string_view::npos) {
      elements.emplace_back(pattern.substr(start));
      return elements;
    }
    elements.emplace_back(pattern.substr(start, comma - start));
    start = comma + 1;
  }
}

// One multi-target element as an expression that must match a whole name: "*" is any run of
// characters and everything else stands for itself.
std::string element_regex(std::string_view element) {
  std::string out;
  std::string literal;
  auto flush = [&] {
    if (literal.empty()) return;
    out += "\\Q";
    // \E inside quoted text would end the quote early; split it so it stays literal.
    size_t start = 0;
    for (size_t pos; (pos = literal.find("\\E", start)) != std::string::npos; start = pos + 2)
      out += literal.substr(start, pos - start) + "\\E\\\\E\\Q";
    out += literal.substr(start) + "\\E";
    literal.clear();
  };
  for (char c : element) {
    if (c == '*') {
      flush();
      // An element "logs-*" becomes \Qlogs-\E.*, and an empty element becomes an empty expression
      // that matches only an empty name.
      out += ".*";
    } else {
      literal.push_back(c);
    }
  }
  flush();
  return out;
}

}  // namespace

std::vector<std::vector<std::string>> chunk_index_list(const std::vector<std::string>& names) {
  // The joined text is kept as it grows: the 3072-character test is made on it before each
  // name is added, so a chunk ends only once it has reached that length.
  std::vector<std::vector<std::string>> chunks;
  std::vector<std::string> current;
  size_t joined = 0;
  for (const auto& name : names) {
    // The test comes before adding, so a chunk can run past the limit by one name: with the joined
    // text 2 short of it, a 10-character name is still added with its comma, leaving it 9 over,
    // and the next name starts a new chunk.
    if (joined < CHUNK_CHARACTERS) {
      joined += current.empty() ? name.size() : name.size() + 1;
      current.push_back(name);
      continue;
    }
    chunks.push_back(std::move(current));
    current.clear();
    current.push_back(name);
    joined = name.size();
  }
  // A chunk's text splits back into its names; an empty text splits into one empty name.
  if (current.empty()) current.emplace_back();
  chunks.push_back(std::move(current));
  return chunks;
}

std::optional<std::string> to_csv(const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  std::vector<std::string_view> sorted(names.begin(), names.end());
  std::sort(sorted.begin(), sorted.end());
  // The exact length is reserved: one comma between each pair of names plus their characters.
  // Duplicates are kept.
  size_t length = sorted.size() - 1;
  for (auto name : sorted) length += name.size();
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i) out.push_back(',');
    out.append(sorted[i]);
  }
  return out;
}

std::string to_csv(std::string_view name) { return std::string(name); }

void report_failure(const std::exception& error, std::string_view progress) {
  std::string text =
      std::string("Exception encountered.  Rerun with loglevel DEBUG and/or check Ivantrel logs "
                  "for more information. Exception: ") +
      error.what();
  if (!progress.empty()) text.append(" (").append(progress).append(")");
  // When this is called inside a catch block, the handled exception travels as the cause; outside
  // one, std::current_exception gives an empty pointer.
  throw FailedExecution(text, std::current_exception());
}

std::string name_summary(const std::vector<std::string>& names) {
  constexpr size_t kShown = 10;
  // Up to ten names are listed in full; more give the first and last with the count, as in first
  // ... last (26 indices).
  if (names.size() <= kShown) return literal(names);
  return fmt::format("{} ... {} ({} indices)", literal(names.front()), literal(names.back()),
                     names.size());
}

std::string multitarget_fix(std::string_view pattern) {
  if (pattern.empty()) return "*";
  bool exclusion = false;
  bool inclusion = false;
  for (const auto& element : split_elements(pattern)) {
    if (!element.empty() && element.front() == '-')
      exclusion = true;
    else
      inclusion = true;
  }
  // An empty element counts as an inclusion. With only exclusions, "-logs-*" becomes "*,-logs-*",
  // so every name except the excluded ones is kept.
  if (exclusion && !inclusion) {
    log()->debug(
        "Only negative elements in pattern. Adding '*' so there's something  to remove");
    return "*," + std::string(pattern);
  }
  return std::string(pattern);
}

std::vector<std::string> regex_loop(const Regex& pattern, const std::vector<std::string>& names) {
  std::vector<std::string> matched;
  for (const auto& name : names)
    if (pattern.matches_start(name)) matched.push_back(name);
  return matched;
}

std::vector<std::string> multitarget_match(std::string_view pattern,
                                           const std::vector<std::string>& names) {
  log()->debug("Multi-target syntax pattern: {}", pattern);
  auto elements = split_elements(multitarget_fix(pattern));
  // This is checked once, so the element and result texts are built only when they will be logged.
  const bool debug = log()->should_log(spdlog::level::debug);
  if (debug) log()->debug("Individual elements of pattern: {}", literal(elements));

  std::vector<Regex> inclusions;
  std::vector<Regex> exclusions;
  for (const auto& element : elements) {
    if (!element.empty() && element.front() == '-')
      exclusions.emplace_back(element_regex(std::string_view(element).substr(1)));
    else
      inclusions.emplace_back(element_regex(element));
  }
  auto any_of = [](const std::vector<Regex>& patterns, const std::string& name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const Regex& p) { return p.matches_whole(name); });
  };

  std::vector<std::string> included;
  std::vector<std::string> excluded;
  for (const auto& name : names) {
    // A name must match an inclusion; one that also matches an exclusion is set aside and not
    // returned.
    if (!any_of(inclusions, name)) continue;
    (any_of(exclusions, name) ? excluded : included).push_back(name);
  }
  for (auto* list : {&included, &excluded}) {
    // Both lists end sorted and free of duplicates, so the result does not keep the input order.
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  if (debug) {
    log()->debug("Included indices: {}", literal(included));
    log()->debug("Excluded indices: {}", literal(excluded));
  }
  return included;
}

}  // namespace sorvak
