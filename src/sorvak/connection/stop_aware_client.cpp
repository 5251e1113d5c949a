#include "sorvak/connection/stop_aware_client.hpp"

#include <fmt/format.h>

namespace sorvak {
namespace {

class StopAwareClient final : public ClusterClient {
 public:
  StopAwareClient(ClientPtr inner, const StopRequest& stop) : inner_(std::move(inner)), stop_(stop) {}

  Value perform(std::string_view operation, const Object& args) override {
    refuse_once_stopped(operation);
    return inner_->perform(operation, args);
  }

  std::optional<Value> perform_read(std::string_view operation, const Object& args,
                                    const BodyReader& read) override {
    refuse_once_stopped(operation);
    return inner_->perform_read(operation, args, read);
  }

  // Past the check: the caller undoes its own setting change, which leaves the cluster as the
  // operator had it; refusing it would leave the change half-way instead.
  Value restore_settings(const Object& args) {
    return inner_->perform("indices.put_settings", args);
  }

 private:
  void refuse_once_stopped(std::string_view operation) const {
    if (stop_.requested())
      throw Interrupted(fmt::format("Stopped by {} before sending {}", signal_name(stop_.signal()),
                                    operation));
  }

  ClientPtr inner_;
  const StopRequest& stop_;
};

}  // namespace

ClientPtr stop_aware(ClientPtr client, const StopRequest& stop) {
  return std::make_shared<StopAwareClient>(std::move(client), stop);
}

Value restore_settings(ClusterClient& client, const Object& args) {
  if (auto* aware = dynamic_cast<StopAwareClient*>(&client)) return aware->restore_settings(args);
  return client.perform("indices.put_settings", args);
}

}  // namespace sorvak
