// The remote side of the reindex action: reading the remote host address, the configuration of
// the second client that lists the remote cluster's indices, and the masked copy of a request
// body for log lines.
#pragma once

#include "sorvak/core/value.hpp"

#include <optional>
#include <string>

namespace sorvak {

// The remote cluster's address: the normalised URL and its host name and port.
struct RemoteAddress {
  std::string url;   // scheme://host:port
  std::string host;  // host name alone
  std::string port;
};

// Normalises the `host` of a reindex source's `remote` member through the client builder's
// check; a bad address fails with ConfigurationError carrying the builder's message.
RemoteAddress remote_address(const std::string& host);

// Certificate files of the remote connection; each is left out of the configuration when unset.
struct RemoteCertificates {
  std::optional<std::string> certificate;
  std::optional<std::string> client_cert;
  std::optional<std::string> client_key;
};

// The configuration mapping of the client that lists the remote cluster's indices:
// ivantrel.client (hosts, certificate files, request_timeout 180) and
// ivantrel.other_settings (username and password from `remote`, when present).
Object remote_client_config(const RemoteAddress& address, const Object& remote,
                            const RemoteCertificates& certificates);

// A copy of a reindex body for log lines, the remote password masked.
Value masked_body(const Value& body);

}  // namespace sorvak
