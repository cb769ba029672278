#pragma once
// The two HTTP clients that setup builds: the service client (its host
// looked up through the relays when the system resolver fails) and the
// short-limited client of the public-IP echo endpoint.
#include <memory>
#include <string>

#include "platform/http_client.h"

namespace kavro {

inline constexpr const char* kUserAgent = "MQP4-Desktop/0.1.27";

// Settings of the service client: total 25 s, connect 12 s, the user
// agent, the environment's proxies, a new RelayResolver.
HttpClientConfig service_client_config();
// Settings of the public-IP client: total 3 s, connect 3 s, idle
// connections kept 60 s and at most one, no proxy, no user agent, the
// system's resolver.
HttpClientConfig public_ip_client_config();

// The service client; when it cannot be built, a client with every
// default (no hook, no user agent, no time-outs).  The base URL and the
// roots are the program's own; only tests pass others.
std::shared_ptr<HttpClient> build_service_client(std::string base_url = {}, std::string root_certificates = {});
// The public-IP client, or null when it cannot be built.
std::shared_ptr<HttpClient> build_public_ip_client(std::string root_certificates = {});

}  // namespace kavro
