// The schemas of filters: one filter as the action file must write it, the looser structure
// a list checks again when it applies a filter, and the check of a whole filter list.
#pragma once

#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/defaults/filter_vocabulary.hpp"

#include <string>
#include <string_view>

namespace sorvak {

// "filtertype must be one of ['age', 'alias', ...]" with every filtertype name, sorted.
std::string filtertype_message();

// The required `filtertype` key: one of the filtertype names, refused with the message above.
schema::Key filtertype();

// The structural schema: `filtertype` and every filter element with its looser rule, each
// optional; no other key.
schema::Schema filterstructure();

// One filter of `action`, as written (null elements removed): `filtertype` plus the elements
// of that filtertype for the action, with their defaults; no other key.
schema::Schema singlefilter(Lists list, const Object& filter);

// The filter-list check: a sequence of filters, each checked with `singlefilter` at the
// location `location`, ", filter #n: " and the filter as written (n counted from 0), and
// replaced by its checked form. A filter without `filtertype` fails with ConfigurationError
// 'Missing key "filtertype"'; a single filter's failure is FailedValidation of that filter.
// With `positions`, the list stands at `path` of the document read with them, and every
// refusal ends with the line and column of the element at fault.
schema::Schema validfilters(Lists list, std::string location,
                            const Positions* positions = nullptr, DocPath path = {});

}  // namespace sorvak
