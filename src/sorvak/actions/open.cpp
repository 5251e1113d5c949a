#include "sorvak/actions/open.hpp"

#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/actions/sliced_change.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"

namespace sorvak {

Open::Open(IndexList& list, const Options&)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      loggit_(get_logger("sorvak.actions.open")) {}

void Open::do_dry_run() { show_dry_run(index_list_, "open"); }

void Open::do_action() {
  index_list_.empty_list_check();
  const std::vector<std::string> names = index_list_.indices();
  loggit_->info("Opening {} selected indices: {}", names.size(), literal(names));
  for_each_chunk(names, "opened", [this](const std::vector<std::string>& chunk) {
    send_whole_or_sliced(
        chunk,
        [this](const std::vector<std::string>& names) {
          client_->indices().open({{"index", *to_csv(names)}});
        },
        loggit_);
    return std::vector<std::string>{};
  });
}

}  // namespace sorvak
