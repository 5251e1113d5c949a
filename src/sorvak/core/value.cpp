/*
 * Writes document values in the quoted, Python-like form of log lines and offers small helpers
 * over boost::json values. write recurses through sequences and mappings, handing texts and keys
 * to quote and numbers with a fraction to write_number. The literal overloads each start from an
 * empty string and share quote. find_path walks nested mappings through walk.
 */
#include "sorvak/core/value.hpp"

#include <fmt/format.h>

namespace sorvak {
namespace {

void quote(std::string& out, std::string_view text) {
  // Single quotes unless the text holds one and no double quote, as the literal form does.
  const bool has_single = text.find('\'') != std::string_view::npos;
  const bool has_double = text.find('"') != std::string_view::npos;
  // it's is written as "it's" in double quotes; a text holding both kinds of quote keeps single
  // quotes and escapes each single one.
  const char q = (has_single && !has_double) ? '"' : '\'';
  out.push_back(q);
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c == q) {
          out.push_back('\\');
          out.push_back(c);
        } else if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back(q);
}

void write_number(std::string& out, double d) {
  if (std::isnan(d)) { out += "nan"; return; }
  if (std::isinf(d)) { out += d > 0 ? "inf" : "-inf"; return; }
  std::string s = fmt::format("{}", d);
  // A float always shows as one: 2.0, not 2.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  out += s;
}

void write(std::string& out, const Value& v) {
  switch (v.kind()) {
    // Null and booleans use the Python words None, True and False.
    case json::kind::null: out += "None"; break;
    case json::kind::bool_: out += v.get_bool() ? "True" : "False"; break;
    case json::kind::int64: out += std::to_string(v.get_int64()); break;
    case json::kind::uint64: out += std::to_string(v.get_uint64()); break;
    case json::kind::double_: write_number(out, v.get_double()); break;
    case json::kind::string: quote(out, v.get_string()); break;
    case json::kind::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.get_array()) {
        if (!first) out += ", ";
        first = false;
        write(out, item);
      }
      out.push_back(']');
      break;
    }
    case json::kind::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ", ";
        first = false;
        quote(out, kv.key());
        out += ": ";
        write(out, kv.value());
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string literal(const Value& value) {
  std::string out;
  write(out, value);
  return out;
}

std::string literal(const std::vector<std::string>& names) {
  std::string out = "[";
  bool first = true;
  for (const auto& n : names) {
    if (!first) out += ", ";
    first = false;
    quote(out, n);
  }
  out.push_back(']');
  return out;
}

std::string literal(std::string_view text) {
  std::string out;
  quote(out, text);
  return out;
}

Array to_array(const std::vector<std::string>& names) {
  Array a;
  a.reserve(names.size());
  for (const auto& n : names) a.emplace_back(n);
  return a;
}

std::string to_text(const Value& value) {
  // A text comes back raw, without the quotes literal would add; anything else, such as 2, comes
  // back as its JSON text.
  if (value.is_string()) return std::string(value.get_string());
  return json::serialize(value);
}

namespace {

// Walks `keys` down from `cur`; every step must be a mapping holding the key.
const Value* walk(const Value* cur, const std::string_view* key, const std::string_view* end) {
  for (; cur && key != end; ++key) {
    const auto* obj = cur->if_object();
    cur = obj ? obj->if_contains(*key) : nullptr;
  }
  return cur;
}

}  // namespace

const Value* find_path(const Value& root, std::initializer_list<std::string_view> keys) {
  return walk(&root, keys.begin(), keys.end());
}

const Value* find_path(const Object& root, std::initializer_list<std::string_view> keys) {
  // With no keys there is no element to give: the Value overload returns the root, but this one
  // returns nullptr. Otherwise the first key is looked up directly and walk continues from there.
  if (keys.size() == 0) return nullptr;
  return walk(root.if_contains(*keys.begin()), keys.begin() + 1, keys.end());
}

}  // namespace sorvak
