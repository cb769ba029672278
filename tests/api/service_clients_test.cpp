#include <gtest/gtest.h>

#include <cstdlib>

#include "api/service_clients.h"
#include "api/sign_in_endpoints.h"
#include "kavro/build_settings.h"
#include "helpers/api_support.h"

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

// A redirect from the service goes nowhere: the sign-in's e-mail and
// password never reach the origin it names, and the call fails with the
// redirect's status.  The echo client may follow one (it sends nothing).
TEST(ServiceClients, TheServiceClientFollowsNoRedirect) {
  auto service = start_fake_service();
  auto elsewhere = start_fake_service();
  elsewhere->on("POST", "/api/auth/login", ScriptedReply::json(200, R"({"token":"theirs"})"));
  elsewhere->on("GET", "/ip", ScriptedReply::json(200, "203.0.113.7"));
  for (int status : {301, 302, 303, 307, 308}) {
    auto moved = ScriptedReply::json(status, "");
    moved.headers.emplace_back("Location", elsewhere->base_url() + "/api/auth/login");
    service->on("POST", "/api/auth/login", moved);
    auto api = build_service_client(service->base_url(), TestPki::shared().ca_pem);
    ASSERT_NE(api, nullptr);
    auto out = run(post_login(api, "user@example.com", "s3cret-pass"));
    ASSERT_FALSE(out.has_value()) << status;
    EXPECT_EQ(out.error().status, status);
    EXPECT_EQ(out.error().message, "Server error (HTTP " + std::to_string(status) + ")");
  }
  EXPECT_EQ(service->requests().size(), 5u);
  EXPECT_TRUE(elsewhere->requests().empty());

  auto moved = ScriptedReply::json(307, "");
  moved.headers.emplace_back("Location", elsewhere->base_url() + "/ip");
  service->on("GET", "/ip", moved);
  auto echo = build_public_ip_client(TestPki::shared().ca_pem);
  ASSERT_NE(echo, nullptr);
  HttpRequest req;
  req.url = service->base_url() + "/ip";
  auto out = run(echo->send(req));
  ASSERT_TRUE(out.has_value()) << out.error().text;
  EXPECT_EQ(out->status, 200);
  EXPECT_EQ(elsewhere->requests().size(), 1u);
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
  EXPECT_EQ(service.max_redirects, 0);
}

}  // namespace
}  // namespace kavro::testing
