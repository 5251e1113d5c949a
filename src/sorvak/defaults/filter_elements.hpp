// One schema entry per filter element: its name, whether it is required, the values it
// accepts and its default. `exclude` takes the filtertype's default; `field`, `source` and
// `timestring` take whether the filter at hand requires them; `source` also takes the action,
// whose kind decides whether "field_stats" is accepted.
#pragma once

#include "sorvak/core/schema_check.hpp"

#include <string_view>

namespace sorvak::filter_elements {

using schema::Key;

Key aliases();
Key allocation_type();
Key count();
Key date_from();
Key date_from_format();
Key date_to();
Key date_to_format();
Key direction();
Key disk_space();
Key epoch();
Key exclude(bool exclude = false);
Key field(bool required = false);
Key intersect();
Key key();
Key kind();
Key max_num_segments();
Key number_of_shards();
Key pattern();
Key period_type();
Key range_from();
Key range_to();
Key reverse();
Key shard_filter_behavior();
Key size_behavior();
Key size_threshold();
Key source(std::string_view action, bool required = false);
Key state();
Key stream_value();
Key stats_result();
Key threshold_behavior();
Key timestring(bool required = false);
Key unit();
Key unit_count();
Key unit_count_pattern();
Key use_age();
Key value();
Key week_starts_on();

}  // namespace sorvak::filter_elements
