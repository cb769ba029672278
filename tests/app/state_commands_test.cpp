// get_app_state and refresh_state through the dispatcher, the service
// played by the fake service over HTTPS on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state_view.h"
#include "helpers/fake_service/fake_service.h"
#include "helpers/fake_service/test_pki.h"
#include "platform/http/http_client.h"
#include "helpers/log_capture.h"
#include "state/relay_list.h"
#include "state/settings.h"
#include "support.h"

namespace kavro {
namespace {

using testing::call;
using testing::FakeService;
using testing::ScriptedReply;
using testing::StateBed;

// Each test gets its own fake service over HTTPS on loopback and one client of it, which every
// StateBed in the test shares.
class StateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // Relay probes stay on loopback (nothing listens on port 53 or 80 of
    // this address: the probe finds no relay quickly).
    ASSERT_TRUE(set_relay_list({"127.0.0.254"}));
    // The client trusts only the shared test authority's certificate, which is also the one the
    // fake service presents.
    const auto& pki = testing::TestPki::shared();
    service = std::make_unique<FakeService>(FakeService::Options{pki.cert_file.string(), pki.key_file.string()});
    HttpClientConfig config;
    config.base_url = service->base_url();
    config.root_certificates = pki.ca_pem;
    // A 3 s total and 1.5 s connect limit make a stalled exchange fail the test within seconds
    // rather than hang it.
    config.total_timeout = std::chrono::seconds(3);
    config.connect_timeout = std::chrono::milliseconds(1500);
    auto made = HttpClient::create(std::move(config));
    ASSERT_TRUE(made);
    client = *made;
  }
  std::unique_ptr<FakeService> service;
  std::shared_ptr<HttpClient> client;
};

TEST_F(StateCommands, GetAppStateAnswersTheWrittenView) {
  testing::RecordingBackend::Answers answers;
  answers.dns_on_relays = true;
  // The backend reports DNS on the relays while the public address is a private one; behind_vpn
  // still comes out true, so it follows the backend.
  StateBed bed(answers, client);
  bed.state->public_ip.set("192.168.7.7");
  auto dispatcher = testing::make_dispatcher(bed);
  auto answer = call(*dispatcher, "get_app_state");
  ASSERT_TRUE(answer.ok) << answer.error;
  // The expected view goes through dump and parse so both sides carry the same JSON types as the
  // reply text.
  EXPECT_EQ(answer.value, nlohmann::json::parse(app_state_view_json(state_snapshot(*bed.state)).dump()));
  EXPECT_EQ(answer.value["behind_vpn"], true);
  EXPECT_TRUE(bed.state->connected());
  EXPECT_TRUE(service->requests().empty()) << "the view asks the service nothing";
}

TEST_F(StateCommands, RefreshSignedOutProbesOnlyTheRelays) {
  StateBed bed({}, client);
  // A latency preset to 77 must come back as 0, showing the probe ran and found no relay.
  bed.state->relay_latency_ms.set(77);
  auto dispatcher = testing::make_dispatcher(bed);
  testing::LogCapture log;
  auto answer = call(*dispatcher, "refresh_state");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(service->requests().empty());
  EXPECT_EQ(bed.state->relay_latency_ms.get(), 0u) << "no relay answered";
  EXPECT_EQ(answer.value["ping_ms"], 0);
  EXPECT_EQ(answer.value["logged_in"], false);
  EXPECT_EQ(log.matching("[DEBUG][desktop_lib] refresh: signed_in=false relay_latency=None ms").size(), 1u)
      << log.text();
}

TEST_F(StateCommands, RefreshSignsOutOnlyWhenTheServiceRejectsTheSession) {
  struct Case {
    int status;
    bool signed_in_after;
  };
  // Only 401 signs out; 500 and 403 keep the token and the session file on disk, and the answer is
  // a success in every case.
  for (const auto& c : {Case{401, false}, Case{500, true}, Case{403, true}}) {
    SCOPED_TRACE(c.status);
    service->on("GET", "/api/dns/ips", ScriptedReply::json(c.status, R"({"error":"no"})"));
    StateBed bed({}, client);
    ASSERT_TRUE(bed.state->store_session("tok-1", std::string("sara@example.com")));
    auto dispatcher = testing::make_dispatcher(bed);
    auto answer = call(*dispatcher, "refresh_state");
    ASSERT_TRUE(answer.ok) << "the view comes in any case: " << answer.error;
    EXPECT_EQ(answer.value["logged_in"], c.signed_in_after);
    EXPECT_EQ(bed.state->session_token().has_value(), c.signed_in_after);
    EXPECT_EQ(std::filesystem::exists(bed.dir / "session"), c.signed_in_after);
    ASSERT_FALSE(service->requests().empty());
    // The refresh sends the stored token as a bearer header.
    EXPECT_EQ(service->requests().front().header("authorization"), "Bearer tok-1");
  }
}

// A new account label from the refresh is kept in settings.json at once;
// a refresh that stores none leaves the file alone.
TEST_F(StateCommands, RefreshKeepsANewAccountLabel) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    const char* me;
    std::optional<std::string> kept;
    int writes;  // of settings.json during the refresh
  };
  const char* me = R"({"user":{"email":"me@example.com"}})";
  // A missing label or a phone placeholder is replaced with one settings.json write. A known label
  // stays with none, and so does no label when the service gives none.
  const std::vector<Case> cases = {
      {"no label yet", std::nullopt, me, "me@example.com", 1},
      {"only a phone placeholder", "98912@phone.invalid", me, "me@example.com", 1},
      {"a label known", "sara@example.com", me, "sara@example.com", 0},
      {"the service has none either", std::nullopt, R"({"user":{}})", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->on("GET", "/api/dns/ips", ScriptedReply::json(200, R"({"client_ip":"203.0.113.7"})"));
    service->on("GET", "/api/auth/me", ScriptedReply::json(200, c.me));
    service->on("GET", "/api/user/bandwidth", ScriptedReply::json(200, "{}"));
    service->on("GET", "/api/user/referral-stats", ScriptedReply::json(200, "{}"));
    // Shared and atomic because the hook is copied into the bed and counts from whatever thread
    // writes the file.
    auto writes = std::make_shared<std::atomic<int>>(0);
    FileWriteHooks hooks;
    // Each write of settings.json passes through one temporary named with that prefix, so this
    // counts writes.
    hooks.before_sync = [writes](const std::filesystem::path& temporary) {
      if (temporary.filename().string().starts_with(".settings.json.")) ++*writes;
    };
    StateBed bed({}, client, hooks);
    ASSERT_TRUE(bed.state->store_session("tok-1", c.stored));
    // The count restarts after store_session, so the setup's own writes are not counted.
    writes->store(0);
    auto dispatcher = testing::make_dispatcher(bed);
    auto answer = call(*dispatcher, "refresh_state");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(bed.state->user_email.get(), c.kept);
    // The label is checked on disk as well as in memory.
    EXPECT_EQ(read_settings(bed.dir.path()).user_email, c.kept);
    EXPECT_EQ(writes->load(), c.writes);
  }
}

}  // namespace
}  // namespace kavro
