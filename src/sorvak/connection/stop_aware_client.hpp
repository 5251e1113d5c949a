// A cluster client that sends nothing once the run has been asked to stop: the request in
// flight finishes, the next one fails with Interrupted before it leaves. The one exception is
// `restore_settings`, by which an action puts back the index settings it changed itself.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/stop_request.hpp"

namespace sorvak {

// `client` behind the check; `stop` must outlive the returned client.
ClientPtr stop_aware(ClientPtr client, const StopRequest& stop);

// An `indices.put_settings` that puts back index settings the caller itself changed earlier in
// this run, to the values it read before changing them. It is the one request that still goes
// out after the run was asked to stop, so that a stopped run does not leave behind a change
// nobody asked to keep, such as a write block. Nothing else may travel this way: any other
// change goes through `indices().put_settings`.
Value restore_settings(ClusterClient& client, const Object& args);

}  // namespace sorvak
