#pragma once
// Shared pieces of the service-client tests: one runtime, the test
// authority, a fake service and clients that trust only that authority.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/service_clients.h"
#include "platform/log.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "support/temp_dir.h"
#include "state/shared_state.h"

#include "fake/fake_service.h"
#include "fake/test_pki.h"
#include "platform/http_client.h"
#include "platform/runtime.h"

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

// A client built like the service client, with short limits, for `base`.
inline std::shared_ptr<HttpClient> test_client(const std::string& base, HttpClientConfig config = {}) {
  config.base_url = base;
  if (config.root_certificates.empty()) config.root_certificates = TestPki::shared().ca_pem;
  if (config.total_timeout.count() == 0) config.total_timeout = std::chrono::milliseconds(3000);
  if (config.connect_timeout.count() == 0) config.connect_timeout = std::chrono::milliseconds(1500);
  if (config.user_agent.empty()) config.user_agent = kUserAgent;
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

// A shared state in a fresh configuration folder, signed in with `token`
// (session file written) unless it is none.
inline std::shared_ptr<SharedState> make_state(std::shared_ptr<HttpClient> client,
                                               std::optional<std::string> token = "tok-123",
                                               std::optional<std::string> label = std::nullopt) {
  auto dir = std::make_shared<TempDir>();
  SharedStateInit init;
  init.config_dir = dir->path();
  init.dns.backup_path = init.config_dir / "dns_backup.json";
  init.service_client = std::move(client);
  // The folder goes with the state.
  std::shared_ptr<SharedState> state(new SharedState(std::move(init)), [dir](SharedState* s) { delete s; });
  if (token && !state->store_session(*token, label)) std::abort();
  return state;
}

}  // namespace kavro::testing
