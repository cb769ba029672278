/*
 * Builds the settings and clients for the service, with the build's API base URL, long timeouts,
 * the environment's proxy and a RelayResolver, and for the public-address echo, with 3 s timeouts,
 * one idle connection and no proxy.
 */
#include "api/service_clients.h"

#include "api/resolve/relay_resolver.h"

namespace kavro {

using namespace std::chrono_literals;

std::span<const std::string> service_link_hosts() {
  // The static array is built once, so the returned span stays valid for the whole run.
  static const std::string hosts[] = {build::kPanelHost, build::kSiteHost};
  return hosts;
}

HttpClientConfig service_client_config() {
  HttpClientConfig c;
  c.base_url = build::kApiBaseUrl;
  c.total_timeout = 25s;
  c.connect_timeout = 12s;
  c.user_agent = kUserAgent;
  c.use_env_proxy = true;
  c.max_body_bytes = kServiceBodyLimit;
  // Each configuration made here gets a resolver of its own, with its own stored answers.
  c.resolver = std::make_shared<RelayResolver>();
  return c;
}

HttpClientConfig public_ip_client_config() {
  HttpClientConfig c;
  c.total_timeout = 3s;
  c.connect_timeout = 3s;
  c.idle_keep = 60s;
  c.max_idle_connections = 1;
  c.use_env_proxy = false;
  c.max_body_bytes = kEchoBodyLimit;
  // The echo sample is a bare GET whose only result is its time: a
  // redirect may be followed.  The service client follows none.
  c.max_redirects = 10;
  return c;
}

std::shared_ptr<HttpClient> build_service_client(std::string base_url, std::string root_certificates) {
  auto config = service_client_config();
  if (!base_url.empty()) config.base_url = base_url;
  config.root_certificates = root_certificates;
  // Should creation fail with the full settings, a second try keeps only the base URL,
  // certificates and body limit; nullptr when that fails too.
  if (auto client = HttpClient::create(config)) return *client;
  HttpClientConfig plain;
  plain.base_url = config.base_url;
  plain.root_certificates = std::move(root_certificates);
  plain.max_body_bytes = kServiceBodyLimit;
  if (auto client = HttpClient::create(plain)) return *client;
  return nullptr;
}

std::shared_ptr<HttpClient> build_public_ip_client(std::string root_certificates) {
  auto config = public_ip_client_config();
  config.root_certificates = std::move(root_certificates);
  if (auto client = HttpClient::create(std::move(config))) return *client;
  return nullptr;
}

}  // namespace kavro
