// The elements of one filter as the arguments of the filter method its filtertype names.
// Both working lists read their filters through it, so an element means the same to the index
// list and to the snapshot list.
#pragma once

#include "sorvak/core/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// Reads the keys of one filter element. A null value counts as absent, so the method's own
// default applies. A value of the wrong kind fails with InvalidTypeError naming the filter
// and the element.
class FilterArgs {
 public:
  FilterArgs(const Object& element, std::string_view filtertype)
      : element_(element), filtertype_(filtertype) {}

  const Value* get(std::string_view key) const;
  std::optional<std::string> text(std::string_view key) const;
  std::string text(std::string_view key, std::string_view fallback) const;
  std::optional<int64_t> whole(std::string_view key) const;
  std::optional<double> number(std::string_view key) const;
  bool flag(std::string_view key, bool fallback) const;
  Value value(std::string_view key) const;
  // A single value or a sequence, as texts.
  std::vector<std::string> names(std::string_view key) const;

 private:
  [[noreturn]] void wrong(std::string_view key, std::string_view expected, const Value& v) const;

  const Object& element_;
  std::string filtertype_;
};

}  // namespace sorvak
