#include "sorvak/validators/man_options.hpp"

#include "sorvak/core/schema_node.hpp"
#include "sorvak/validators/options.hpp"

#include <boost/json/serialize.hpp>
#include <fmt/format.h>

#include <cctype>
#include <map>
#include <sstream>

namespace sorvak {
namespace {

// The page's text width after the tab that indents an option's description, and of its prose.
constexpr size_t kTextWidth = 72;
constexpr size_t kProseWidth = 80;

// Where the package installs the example action files.
constexpr std::string_view kExamples = "/usr/share/doc/sorvak/examples/";

// `text` with a backslash before each of `special`, which scdoc would read as markup.
std::string scdoc_escaped(std::string_view text, std::string_view special = "*\\") {
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

std::string shown_default(const Value& fallback) {
  if (fallback.is_string()) return "\"" + scdoc_escaped(fallback.get_string()) + "\"";
  return scdoc_escaped(boost::json::serialize(fallback));
}

// "A whole number from 1 to 30. Default: 3." as the schema has it.
std::string kind_line(const schema::Key& key, const std::string& default_text) {
  // Null is accepted wherever it stands for the option left out, as the page says of
  // every option at its top; the tables leave it out.
  std::string kind = key.schema.describe();
  constexpr std::string_view or_null = " or null";
  if (key.schema.node().nullable && kind.ends_with(or_null)) kind.resize(kind.size() - or_null.size());
  if (!kind.empty()) kind[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(kind[0])));
  kind += '.';
  if (!default_text.empty()) return kind + " Default: " + default_text + ".";
  if (key.required && !key.fallback) return kind + " Required.";
  if (key.fallback && !key.fallback->is_null())
    return kind + " Default: " + shown_default(*key.fallback) + ".";
  return kind;
}

// Whether scdoc would read a line that starts with `word` as the start of a table.
bool opens_a_table(const std::string& word) {
  return word.front() == '[' || word.front() == '|' || word.front() == ']';
}

// The words of `text` in lines of at most `width`, each behind `indent`; `width` 0 keeps them
// on one line.
std::string wrapped(const std::string& text, size_t width, std::string_view indent) {
  std::istringstream words(text);
  std::string out, line, word;
  while (words >> word) {
    // A term in asterisks at the start of a prose line would read as an option's entry.
    const bool term_first = indent.empty() && word.front() == '*';
    if (width > 0 && !line.empty() && line.size() + 1 + word.size() > width &&
        !opens_a_table(word) && !term_first) {
      out.append(indent).append(line).append("\n");
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) out.append(indent).append(line).append("\n");
  return out;
}

std::string indented(const std::string& text, size_t width = kTextWidth) {
  return wrapped(text, width, "\t");
}

std::string entry(const ActionOption& option, const std::string& default_text = "") {
  std::string out = "*" + option.key.name + "*\n";
  // The kind line stays whole: a default such as a filter list must not begin a line.
  out += indented(kind_line(option.key, default_text), 0);
  out += indented(option.doc);
  return out;
}

std::string joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& one : entries) {
    if (!out.empty()) out += '\n';
    out += one;
  }
  return out;
}

// "180 for close, 300 for delete_snapshots, 21600 for forcemerge, restore and snapshot, none
// for the others": the time-outs the actions bring, smallest first.
std::string timeout_defaults(const ActionCatalogue& actions) {
  std::map<int64_t, std::vector<std::string>> by_timeout;
  for (const ActionDescriptor* action : actions.descriptors())
    if (action->timeout_override.is_int64())
      by_timeout[action->timeout_override.get_int64()].push_back(action->name);
  std::string out;
  for (const auto& [seconds, names] : by_timeout) {
    std::string listed;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0) listed += (i + 1 == names.size()) ? " and " : ", ";
      listed += names[i];
    }
    out += fmt::format("{} for {}, ", seconds, listed);
  }
  return out + "none for the others";
}

}  // namespace

std::vector<ManBlock> man_blocks(const ActionCatalogue& actions) {
  std::vector<ManBlock> out;
  if (actions.descriptors().empty()) return out;
  // Every option but the time-out is the same for every action; the time-out's default is
  // each action's own, so the page lists them all.
  std::vector<std::string> common;
  for (const auto& option : common_options(*actions.descriptors().front()))
    common.push_back(option.key.name == "timeout_override"
                         ? entry(option, timeout_defaults(actions))
                         : entry(option));
  out.push_back({"options", "every", joined(common)});
  for (const ActionDescriptor* action : actions.descriptors()) {
    std::vector<std::string> entries;
    for (const auto& option : action->options) entries.push_back(entry(option));
    if (action->works_on_a_list())
      for (const auto& option : selection_limits()) entries.push_back(entry(option));
    std::string text = "## " + action->name + "\n\n" + wrapped(action->summary, kProseWidth, "") +
                       "\n" + joined(entries);
    if (!action->example.empty())
      text += "\nExample: " + scdoc_escaped(std::string(kExamples) + action->example, "*\\_") + "\n";
    out.push_back({"action", action->name, std::move(text)});
  }
  return out;
}

std::string man_block_text(const ManBlock& block) {
  return fmt::format("; {0}-begin {1}\n{2}; {0}-end {1}\n", block.kind, block.name, block.text);
}

}  // namespace sorvak
