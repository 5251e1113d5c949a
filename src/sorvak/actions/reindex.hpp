// The reindex action: copies documents into a destination with the cluster's reindex
// operation, driven by a request body in the cluster's own shape. In that body the source index
// "REINDEX_SELECTION" stands for the filtered indices (local, or of a remote cluster after
// `remote_filters`), and the destination index "MIGRATION" for one destination per source,
// named prefix + source + suffix.
//
// The request always goes out without waiting; the action then follows the cluster task (unless
// told not to wait) and checks that the destination exists.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/actions/reindex_remote.hpp"
#include "sorvak/connection/builder.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// The reindex action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& reindex_descriptor();

class IndexList;

class Reindex : public Action {
 public:
  // Reads its options through reindex_descriptor(); a `request_body` that is not a mapping
  // fails with ConfigurationError. All selection, remote included, happens here. `clock`
  // paces the task waits; `remote_clients` makes the client of a remote source (tests hand
  // in an in-process one).
  Reindex(IndexList& list, const Options& opts, WaitClock clock = WaitClock(),
          const ClientFactory& remote_clients = make_http_client);

  void do_dry_run() override;
  void do_action() override;

 private:
  // One reindex request: its source index (one name or several) and its destination.
  struct Pair {
    Value source;
    std::string dest;
  };

  std::vector<Pair> sources() const;
  // The body with the pair's source and destination filled in.
  Value body_for(const Pair& pair) const;
  // With `listed`, the source indices are written as that text (a list cut for a log line).
  std::string show_run_args(const Pair& pair, std::optional<std::string_view> listed = {}) const;
  void run_pair(const Pair& pair);
  void select_remote(const Object& remote, const ClientFactory& remote_clients);
  int64_t get_processed_items(const std::string& task_id);
  void post_run_quick_check(const std::string& dest, const std::string& task_id);

  IndexList& index_list_;
  // When the sources are a selection (REINDEX_SELECTION): the indices selected and how many
  // the search found, local or remote, for the limits. Sources named in the body are the
  // operator's own choice and pass unjudged.
  std::vector<std::string> selected_;
  std::optional<size_t> selected_from_;
  ClientPtr client_;
  Value body_;
  Value refresh_;
  Value requests_per_second_;
  Value slices_;
  std::string timeout_;  // "60s"
  Value wait_for_active_shards_;
  bool wfc_;
  int64_t wait_interval_;
  int64_t max_wait_;
  RemoteCertificates certificates_;
  Value remote_filters_;
  std::string mpfx_;
  std::string msfx_;
  bool remote_ = false;
  bool migration_ = false;
  RemoteAddress remote_address_;
  WaitClock clock_;
  Logger loggit_;
};

}  // namespace sorvak
