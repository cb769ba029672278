#pragma once
// Shared pieces of the service-client tests: the HTTPS pieces
// (http_support.h), clients built like the service client's and a signed-in
// shared state.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/service_clients.h"
#include "platform/base/log.h"
#include "helpers/log_capture.h"
#include "helpers/wait_until.h"
#include "helpers/temp_dir.h"
#include "state/shared_state.h"

#include "helpers/http_support.h"

namespace kavro::testing {

// A client built like the service client, with short limits, for `base`.
inline std::shared_ptr<HttpClient> test_client(const std::string& base, HttpClientConfig config = {}) {
  if (config.user_agent.empty()) config.user_agent = kUserAgent;
  return short_limits_client(base, std::move(config));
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
