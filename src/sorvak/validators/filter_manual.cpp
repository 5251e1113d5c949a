/*
 * Builds the scdoc element lists that the manual page shows for each filtertype, using the filter
 * vocabulary. filter_manual_block takes the elements of one filtertype spec in order. It looks up
 * each element's row, picks that element's default, and writes three parts: a bold name line, a
 * tab-indented line saying what the element accepts and whether it is required or has a default,
 * and the element's doc wrapped to kWidth. Filtertypes with an age rule get the shared age
 * elements after their own. filter_manual_blocks puts each block between its marker lines.
 */
#include "sorvak/validators/filter_manual.hpp"

#include <fmt/format.h>

#include <cctype>
#include <optional>
#include <string_view>

namespace sorvak {
namespace {

// Text lines of an indented scdoc paragraph stay within this many characters after the tab.
constexpr size_t kWidth = 72;

void append_wrapped(std::string& out, std::string_view text) {
  std::string line;
  while (!text.empty()) {
    const size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    // Greedy fill. For example, a 70-character line plus a space and a 3-character word makes 74,
    // which is more than 72, so the line is flushed first. A line is only flushed when it is
    // non-empty, so a word longer than 72 characters still gets a line of its own and is never
    // broken.
    if (!line.empty() && line.size() + 1 + word.size() > kWidth) {
      out.append("\t").append(line).append("\n");
      line.clear();
    }
    if (!line.empty()) line.append(" ");
    line.append(word);
    // When there is no further blank, this is the last word, and the empty view ends the loop.
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
  }
  if (!line.empty()) out.append("\t").append(line).append("\n");
}

// "One of 'older', 'younger'. Required." or "A boolean (true or false). Default: false.":
// what the schema accepts, a null the page leaves unsaid.
std::string accepted_line(const ElementSpec& row, bool required,
                          const std::optional<Value>& fallback) {
  std::string kind = element_schema(row).describe();
  constexpr std::string_view kOrNull = " or null";
  // The size check keeps a description that is exactly " or null" from being cut to nothing.
  if (kind.size() > kOrNull.size() && kind.ends_with(kOrNull))
    kind.resize(kind.size() - kOrNull.size());
  if (!kind.empty()) kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
  kind.append(".");
  if (required) return kind.append(" Required.");
  // Only boolean and string defaults are printed. A fallback of any other kind, such as a number,
  // shows no default.
  if (fallback && fallback->is_bool())
    return kind.append(fallback->get_bool() ? " Default: true." : " Default: false.");
  if (fallback && fallback->is_string())
    return kind.append(fmt::format(" Default: \"{}\".", std::string_view(fallback->get_string())));
  return kind;
}

void append_element(std::string& out, const ElementSpec& row, bool required,
                    const std::optional<Value>& fallback, std::string_view doc) {
  // Entries are separated by a blank line, but none comes before the first entry.
  if (!out.empty()) out.append("\n");
  out.append(fmt::format("*{}*\n", row.name));
  out.append("\t").append(accepted_line(row, required, fallback)).append("\n");
  append_wrapped(out, doc);
}

}  // namespace

std::string filter_manual_block(const FiltertypeSpec& spec) {
  std::string out;
  for (const auto& element : spec.elements) {
    const ElementSpec& row = element_spec(element.id);
    // The default of exclude comes from the filtertype spec, not from the element's row.
    const std::optional<Value> fallback =
        row.name == "exclude" ? Value(spec.exclude_default) : fallback_value(row.fallback);
    append_element(out, row, row.required, fallback, element.doc);
  }
  // The age elements are appended after the filtertype's own elements, and only when the
  // filtertype has an age rule.
  if (spec.age != AgeRule::none) {
    for (const auto& element : age_elements()) {
      const ElementSpec& row = element_spec(element.id);
      // Only `source` is ever required outright; the others depend on the source.
      const bool required = row.name == "source" && spec.age == AgeRule::source_required;
      append_element(out, row, required, fallback_value(row.fallback), element.doc);
    }
  }
  // A filtertype with no elements still gets a non-empty block.
  if (out.empty()) out = "No elements of its own.\n";
  return out;
}

std::string filter_manual_blocks() {
  std::string out;
  for (const auto& spec : filtertype_specs()) {
    out.append(fmt::format("; filters-begin {}\n", spec.name));
    out.append(filter_manual_block(spec));
    out.append(fmt::format("; filters-end {}\n", spec.name));
  }
  return out;
}

}  // namespace sorvak
