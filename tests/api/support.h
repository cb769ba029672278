#pragma once
// Shared pieces of the service-client tests: one runtime, the test
// authority, a fake service and clients that trust only that authority.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "platform/log_capture.h"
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
  if (config.user_agent.empty()) config.user_agent = "MQP4-Desktop/0.1.27";
  auto client = HttpClient::create(std::move(config));
  if (!client) {
    ADD_FAILURE() << client.error();
    std::abort();
  }
  return *client;
}

// A fresh folder under the system's temporary folder.
inline std::filesystem::path temp_dir(const std::string& name) {
  std::string templ = (std::filesystem::temp_directory_path() / ("kavro-" + name + "-XXXXXX")).string();
  if (!mkdtemp(templ.data())) std::abort();
  return templ;
}

// A shared state in a fresh configuration folder, signed in with `token`
// (session file written) unless it is none.
inline std::shared_ptr<SharedState> make_state(std::shared_ptr<HttpClient> client,
                                               std::optional<std::string> token = "tok-123",
                                               std::optional<std::string> label = std::nullopt) {
  SharedStateInit init;
  init.config_dir = temp_dir("state");
  init.dns.backup_path = init.config_dir / "dns_backup.json";
  init.service_client = std::move(client);
  // The folder goes with the state.
  std::shared_ptr<SharedState> state(new SharedState(std::move(init)), [](SharedState* s) {
    auto dir = s->config_dir;
    delete s;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  });
  if (token && !state->store_session(*token, label)) std::abort();
  return state;
}

}  // namespace kavro::testing
