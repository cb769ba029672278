#pragma once
// Shared pieces of the command tests: a runtime, a shared state over a
// recording DNS backend in a fresh folder, and command calls whose answer
// the test can wait for.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatcher.h"
#include "helpers/fake_service/fake_service.h"
#include "helpers/fake_service/test_pki.h"
#include "platform/http/http_client.h"
#include "platform/base/runtime.h"
#include "helpers/temp_dir.h"
#include "helpers/recording_backend.h"
#include "state/shared_state.h"

namespace kavro::testing {

inline Runtime& test_runtime() {
  static Runtime runtime(Runtime::Options{2, 8});
  return runtime;
}

// A client of the fake service that trusts only the test authority, with
// short limits.
inline std::shared_ptr<HttpClient> fake_service_client(const FakeService& service) {
  HttpClientConfig config;
  config.base_url = service.base_url();
  config.root_certificates = TestPki::shared().ca_pem;
  config.total_timeout = std::chrono::seconds(5);
  config.connect_timeout = std::chrono::milliseconds(1500);
  auto made = HttpClient::create(std::move(config));
  if (!made) {
    ADD_FAILURE() << made.error();
    std::abort();
  }
  return *made;
}

// A shared state in its own folder over a RecordingBackend.
struct StateBed {
  explicit StateBed(RecordingBackend::Answers answers = {}, std::shared_ptr<HttpClient> client = nullptr,
                    FileWriteHooks file_hooks = {}, std::function<void(bool on)> show_connected = {}) {
    auto backend_owned = std::make_unique<RecordingBackend>(std::move(answers));
    backend = backend_owned.get();
    SharedStateInit init;
    init.config_dir = dir.path();
    init.dns = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend_owned));
    init.service_client = std::move(client);
    init.file_hooks = std::move(file_hooks);
    init.show_connected = std::move(show_connected);
    state = std::make_shared<SharedState>(std::move(init));
  }
  TempDir dir;
  RecordingBackend* backend = nullptr;
  std::shared_ptr<SharedState> state;
};

// One answer of a command call: the value, or the error text.
struct Answer {
  bool ok = false;
  nlohmann::json value;
  std::string error;
};

// A call whose answer can be awaited.
struct PendingCall {
  CommandCall call;
  std::future<std::string> answer_text;

  // The answer, or a failed test after `limit`.
  Answer get(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (answer_text.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within " << limit.count() << " ms";
      return {};
    }
    auto json = nlohmann::json::parse(answer_text.get());
    Answer a;
    a.ok = json["ok"].get<bool>();
    if (a.ok) a.value = json["value"];
    else a.error = json["error"].get<std::string>();
    return a;
  }
  bool answered() const { return answer_text.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

inline PendingCall make_call(std::string name, nlohmann::json args, std::string window = "main") {
  auto promise = std::make_shared<std::promise<std::string>>();
  PendingCall pending;
  pending.answer_text = promise->get_future();
  auto sink = std::make_shared<CommandReply::Sink>(
      [promise](std::string text) { promise->set_value(std::move(text)); });
  pending.call = CommandCall{std::move(name), std::move(args), std::move(window), CommandReply(sink)};
  return pending;
}

// A dispatcher without windows over the bed's state; off-main work runs
// where `off_main` says (at once by default).
inline std::shared_ptr<CommandDispatcher> make_dispatcher(const StateBed& bed) {
  CommandEnv env(test_runtime());
  env.state = bed.state;
  env.off_main = [](std::function<void()> job) { job(); };
  return std::make_shared<CommandDispatcher>(std::move(env));
}

// Dispatches one call and waits for its answer.
inline Answer call(CommandDispatcher& dispatcher, const std::string& name, nlohmann::json args = nullptr,
                   const std::string& window = "main") {
  auto pending = make_call(name, std::move(args), window);
  if (!dispatcher.dispatch(nullptr, pending.call)) {
    ADD_FAILURE() << name << " was not routed";
    return {};
  }
  return pending.get();
}

}  // namespace kavro::testing
