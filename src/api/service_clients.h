#pragma once
// The two HTTP clients that setup builds: the service client (its host
// looked up through the relays when the system resolver fails) and the
// short-limited client of the public-IP echo endpoint.
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "kavro/build_settings.h"
#include "platform/http/http_client.h"

namespace kavro {

// "MQP4-Desktop/" and the version of this build.
inline const std::string kUserAgent = std::string("MQP4-Desktop/") + build::kVersion;

// The hosts of the service's own sites (the build's panel and site
// addresses): the links of the service that the client keeps are on these.
std::span<const std::string> service_link_hosts();

// Largest reply bodies taken: the service's JSON replies, and the echo
// endpoint's address in plain text.
inline constexpr std::size_t kServiceBodyLimit = 4u << 20;
inline constexpr std::size_t kEchoBodyLimit = 4u << 10;

// Settings of the service client: total 25 s, connect 12 s, the user
// agent, the environment's proxies, a new RelayResolver, bodies up to
// kServiceBodyLimit.
HttpClientConfig service_client_config();
// Settings of the public-IP client: total 3 s, connect 3 s, idle
// connections kept 60 s and at most one, no proxy, no user agent, the
// system's resolver, bodies up to kEchoBodyLimit.
HttpClientConfig public_ip_client_config();

// The service client; when it cannot be built, a client with every
// default (no hook, no user agent, no time-outs) but the body limit.  The base URL and the
// roots are the program's own; only tests pass others.
std::shared_ptr<HttpClient> build_service_client(std::string base_url = {}, std::string root_certificates = {});
// The public-IP client, or null when it cannot be built.
std::shared_ptr<HttpClient> build_public_ip_client(std::string root_certificates = {});

}  // namespace kavro
