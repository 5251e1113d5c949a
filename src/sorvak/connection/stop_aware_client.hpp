// A cluster client that sends nothing once the run has been asked to stop: the request in
// flight finishes, the next one fails with Interrupted before it leaves. The one exception is
// `restore_settings`, by which an action puts back the index settings it changed itself.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/stop_request.hpp"

namespace sorvak {

// `client` behind the check; `stop` must outlive the returned client.
ClientPtr stop_aware(ClientPtr client, const StopRequest& stop);

}  // namespace sorvak
