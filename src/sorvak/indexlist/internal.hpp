// Shared by the sources of the index list only.
#pragma once

#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/sliced_requests.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <cstdint>
#include <functional>

namespace sorvak {

// Bytes in the gigabyte of the size thresholds.
inline constexpr double GIGABYTE = 1073741824.0;

// The list's logger, "sorvak.indexlist".
const Logger& indexlist_log();


// A count as the cluster reports it: a number, or a decimal text in settings; 0 when neither.
int64_t as_int(const Value& v);

inline bool debug_on() { return indexlist_log()->should_log(spdlog::level::debug); }

}  // namespace sorvak
