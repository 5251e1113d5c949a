/*
 * Turns the `host` of a reindex source's remote member into a URL with its host name and port, and
 * builds the configuration of the client that lists the remote cluster's indices. It also makes a
 * copy of a request body for logging, with the remote password masked. The three functions share
 * no state.
 */
#include "sorvak/actions/reindex_remote.hpp"

#include "sorvak/connection/utils.hpp"
#include "sorvak/core/errors.hpp"

namespace sorvak {

RemoteAddress remote_address(const std::string& host) {
  RemoteAddress out;
  try {
    out.url = verify_url_schema(host);
  } catch (const std::exception& err) {
    throw ConfigurationError(err.what());
  }
  // scheme://host:port: the port follows the last colon, the host the "//".
  const size_t last = out.url.rfind(':');
  const size_t slashes = out.url.find("//");
  const size_t start = slashes == std::string::npos ? 0 : slashes + 2;
  out.host = out.url.substr(start, last - start);
  out.port = out.url.substr(last + 1);
  return out;
}

Object remote_client_config(const RemoteAddress& address, const Object& remote,
                            const RemoteCertificates& certificates) {
  Object client{{"hosts", Array{Value(address.url)}}, {"request_timeout", 180}};
  if (certificates.certificate) client["ca_certs"] = *certificates.certificate;
  if (certificates.client_cert) client["client_cert"] = *certificates.client_cert;
  if (certificates.client_key) client["client_key"] = *certificates.client_key;
  Object other;
  for (const char* key : {"username", "password"})
    if (const Value* v = remote.if_contains(key); v && !v->is_null()) other[key] = *v;
  return Object{{"ivantrel", Object{{"client", std::move(client)}, {"other_settings", other}}}};
}

Value masked_body(const Value& body) {
  Value copy = body;
  Value* password = nullptr;
  if (copy.is_object())
    if (auto* source = copy.get_object().if_contains("source"); source && source->is_object())
      if (auto* remote = source->get_object().if_contains("remote"); remote && remote->is_object())
        password = remote->get_object().if_contains("password");
  // Only source.remote.password is replaced, and only when the body has it there; any other body
  // comes back as an unchanged copy.
  if (password) *password = std::string(REDACTED);
  return copy;
}

}  // namespace sorvak
