// The index_settings action: applies one block of index settings to every selected index,
// chunk by chunk. Before sending anything it sorts the setting names into static ones (which
// the cluster accepts only on closed indices), dynamic ones and names it does not know, refuses
// static settings while a selected index is open (unless told to ignore unavailable indices),
// and warns about the unknown names, which it sends all the same.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <vector>
#include <string>

namespace sorvak {

// The index_settings action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& index_settings_descriptor();

class IndexList;

class IndexSettings : public Action {
 public:
  // Reads its options through index_settings_descriptor(); `index_settings` must be a
  // mapping holding only an `index` mapping.
  IndexSettings(IndexList& list, const Options& opts);

  void do_dry_run() override;
  void do_action() override;

 private:
  // Fails with ActionError on the first static setting that meets an open index.
  void check_settings();
  std::vector<std::string> open_indices();

  IndexList& index_list_;
  ClientPtr client_;
  Object body_;  // {"index": {...}}
  bool ignore_unavailable_;
  bool preserve_existing_;
  Logger loggit_;
};

}  // namespace sorvak
