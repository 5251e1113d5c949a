// Names as requests carry them: a comma-separated `index` argument, split back into its names.
#pragma once

#include "sorvak/core/value.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sorvak::testing {

// "a,b,c" -> {a, b, c}; an empty text is one empty name, as the request would name it.
inline std::vector<std::string> split_csv(std::string_view csv) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= csv.size()) {
    size_t comma = csv.find(',', start);
    if (comma == std::string_view::npos) comma = csv.size();
    out.emplace_back(csv.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// The names of a request's `index` argument.
inline std::vector<std::string> index_names(const Object& args) {
  return split_csv(to_text(args.at("index")));
}

}  // namespace sorvak::testing
