#include <gtest/gtest.h>

#include <cstdlib>

#include "api/service_clients.h"
#include "kavro/build_settings.h"
#include "support/api_support.h"

namespace kavro::testing {
namespace {

// The public-IP client sends no user agent and never goes through the
// environment's proxy; the service client sends its user agent.
TEST(ServiceClients, AsTheProgramBuildsThem) {
  auto service = start_fake_service();
  service->on("GET", "/ip", ScriptedReply::json(200, R"({"ip":"203.0.113.7"})"));
  auto echo = build_public_ip_client(TestPki::shared().ca_pem);
  ASSERT_NE(echo, nullptr);
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  HttpRequest req;
  req.url = service->base_url() + "/ip";
  auto out = run(echo->send(req));
  unsetenv("https_proxy");
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->status, 200);
  EXPECT_FALSE(service->requests().at(0).header("user-agent").has_value());

  auto api = build_service_client(service->base_url(), TestPki::shared().ca_pem);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->base_url(), service->base_url());
  out = run(api->send(req));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(service->requests().at(1).header("user-agent"), std::string("MQP4-Desktop/") + kavro::build::kVersion);

  // The echo endpoint answers an address: a few KiB are all it may send.
  service->on("GET", "/ip", ScriptedReply::json(200, std::string(8192, ' ') + "203.0.113.7"));
  out = run(echo->send(req));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  ASSERT_FALSE(out->body.has_value());
  EXPECT_EQ(out->body.error().text, "Reply body larger than 4 KiB");
}

TEST(ServiceClients, ReleaseSettings) {
  auto service = service_client_config();
  EXPECT_EQ(service.base_url, kavro::build::kApiBaseUrl);
  EXPECT_TRUE(service.root_certificates.empty());  // the built-in roots
  EXPECT_NE(service.resolver, nullptr);
  EXPECT_EQ(service.max_body_bytes, 4u << 20);
  auto echo = public_ip_client_config();
  EXPECT_TRUE(echo.root_certificates.empty());
  EXPECT_EQ(echo.resolver, nullptr);
  EXPECT_FALSE(echo.use_env_proxy);
  EXPECT_EQ(echo.max_body_bytes, 4u << 10);
}

}  // namespace
}  // namespace kavro::testing
