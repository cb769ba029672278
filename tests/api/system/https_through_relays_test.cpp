// Runs inside a network namespace of its own (see suite.cmake): the
// system resolver reaches nothing there, so the service client built as
// the program builds it finds the service's host only through relays
// answering DNS over TCP on port 53.
#include <gtest/gtest.h>

#include "api/request_sender.h"
#include "api/service_clients.h"
#include "helpers/fake_service/fake_relay.h"
#include "state/relay_list.h"
#include "helpers/api_support.h"

namespace kavro::testing {
namespace {

TEST(HttpsThroughRelays, ServiceHostResolvedOnlyByTheRelays) {
  LogCapture logs;
  FakeRelay silent("127.0.0.2", 53, FakeRelay::Mode::Stall);
  FakeRelay wrong("127.0.0.3", 53, FakeRelay::Mode::WrongId, {{127, 0, 0, 1}});
  FakeRelay good("127.0.0.4", 53, FakeRelay::Mode::Answer, {{10, 10, 34, 2}, {127, 0, 0, 1}});
  ASSERT_TRUE(set_relay_list({"127.0.0.2", "127.0.0.3", "127.0.0.4"}));

  auto service = start_fake_service();
  service->on("GET", "/api/client/version", ScriptedReply::json(200, R"({"version":"0.1.27"})"));
  auto client = build_service_client(service->base_url("service.test"), TestPki::shared().ca_pem);
  ASSERT_NE(client, nullptr);

  auto request = api_request(*client, "GET", "/api/client/version");
  auto out = run(send_api_request(client, request, "GET /api/client/version", std::nullopt));
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ((*out)["version"], "0.1.27");
  auto reqs = service->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("user-agent"), "MQP4-Desktop/0.1.27");
  EXPECT_EQ(good.connections(), 1u);
  EXPECT_EQ(logs.matching("dns: service.test resolved through the relays (system resolver: ").size(), 1u);
}

}  // namespace
}  // namespace kavro::testing
