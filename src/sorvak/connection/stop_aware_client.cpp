#include "sorvak/connection/stop_aware_client.hpp"

#include <fmt/format.h>

namespace sorvak {
namespace {

class StopAwareClient final : public ClusterClient {
 public:
  StopAwareClient(ClientPtr inner, const StopRequest& stop) : inner_(std::move(inner)), stop_(stop) {}

  Value perform(std::string_view operation, const Object& args) override {
    if (stop_.requested())
      throw Interrupted(fmt::format("Stopped by {} before sending {}", signal_name(stop_.signal()),
                                    operation));
    return inner_->perform(operation, args);
  }

  // Let through after a stop: the caller undoes its own setting change, which leaves the
  // cluster as the operator had it; refusing it would leave a change half-way instead.
  Value restore_settings(const Object& args) override { return inner_->restore_settings(args); }

 private:
  ClientPtr inner_;
  const StopRequest& stop_;
};

}  // namespace

ClientPtr stop_aware(ClientPtr client, const StopRequest& stop) {
  return std::make_shared<StopAwareClient>(std::move(client), stop);
}

}  // namespace sorvak
