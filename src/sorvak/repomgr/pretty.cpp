/*
 * Renders a value recursively. At each level it picks the one-line literal if it fits within the
 * width from its starting column, and one item per line if not. Children start at the parent's
 * margin plus indent.
 */
#include "sorvak/repomgr/pretty.hpp"

namespace sorvak::repomgr {
namespace {

// `margin` is the indentation of the line the value starts on, `column` where it starts.
void render(const Value& value, int margin, int column, int indent, int width, std::string& out) {
  std::string inline_text = literal(value);
  const bool nested = (value.is_object() && !value.get_object().empty()) ||
                      (value.is_array() && !value.get_array().empty());
  // Scalars and empty containers always stay inline. With width 80, a mapping starting at column
  // 12 stays inline only if its literal is at most 68 characters.
  if (!nested || column + static_cast<int>(inline_text.size()) <= width) {
    out += inline_text;
    return;
  }
  const int inner = margin + indent;
  const std::string pad(static_cast<size_t>(inner), ' ');
  const bool mapping = value.is_object();
  out += mapping ? "{\n" : "[\n";
  size_t left = mapping ? value.get_object().size() : value.get_array().size();
  auto item = [&](const std::string& prefix, const Value& element) {
    out += pad;
    out += prefix;
    render(element, inner, inner + static_cast<int>(prefix.size()), indent, width, out);
    // left counts down the items, so only the last one ends without a comma.
    out += --left ? ",\n" : "\n";
  };
  if (mapping) {
    for (const auto& kv : value.get_object()) item(literal(std::string_view(kv.key())) + ": ", kv.value());
  } else {
    for (const auto& element : value.get_array()) item("", element);
  }
  out += std::string(static_cast<size_t>(margin), ' ');
  out += mapping ? "}" : "]";
}

}  // namespace

std::string pretty(const Value& value, int indent, int width) {
  std::string out;
  render(value, 0, 0, indent, width, out);
  return out;
}

}  // namespace sorvak::repomgr
