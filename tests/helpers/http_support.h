#pragma once
// Shared pieces of the HTTPS tests: one runtime, the test authority, a
// fake service and clients that trust only that authority.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "helpers/fake_service/fake_service.h"
#include "helpers/fake_service/test_pki.h"
#include "platform/http/http_client.h"
#include "platform/base/runtime.h"

namespace kavro::testing {

inline Runtime& test_runtime() {
  static Runtime runtime(Runtime::Options{4, 16});
  return runtime;
}

template <class T>
T run(Task<T> task) {
  auto r = test_runtime().block_on(std::move(task));
  if (!r) {
    ADD_FAILURE() << "task failed: " << r.error();
    std::abort();
  }
  return std::move(*r);
}

inline std::unique_ptr<FakeService> start_fake_service() {
  const auto& pki = TestPki::shared();
  return std::make_unique<FakeService>(FakeService::Options{pki.cert_file.string(), pki.key_file.string()});
}

// A client with short limits for `base` that trusts the test authority.
inline std::shared_ptr<HttpClient> short_limits_client(const std::string& base, HttpClientConfig config = {}) {
  config.base_url = base;
  if (config.root_certificates.empty()) config.root_certificates = TestPki::shared().ca_pem;
  if (config.total_timeout.count() == 0) config.total_timeout = std::chrono::milliseconds(3000);
  if (config.connect_timeout.count() == 0) config.connect_timeout = std::chrono::milliseconds(1500);
  auto client = HttpClient::create(std::move(config));
  if (!client) {
    ADD_FAILURE() << client.error();
    std::abort();
  }
  return *client;
}

// Whether the service has read a request to that path.
inline bool has_request(const FakeService& service, const std::string& method, const std::string& path) {
  for (const auto& r : service.requests())
    if (r.method == method && r.target == path) return true;
  return false;
}

}  // namespace kavro::testing
