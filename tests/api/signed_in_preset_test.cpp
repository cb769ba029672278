// The fake service's signed-in preset, read by the client's own requests:
// what a person trying the client sees right after signing in.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/account_figures.h"
#include "api/json_read.h"
#include "api/reply_texts.h"
#include "api/sign_in_endpoints.h"
#include "helpers/api_support.h"
#include "helpers/fake_service/presets.h"

namespace kavro::testing {
namespace {

// Signs in with any e-mail and password, then runs the client's own account refresh against the
// preset and checks what the pages would show.
TEST(SignedInPreset, SignsInToAnAccountWithAPlanHubsAndItsAddress) {
  auto service = start_fake_service();
  auto script = preset_script("signed-in");
  ASSERT_TRUE(script.has_value());
  // install_script returns false for a script it cannot install; the last test checks this for a
  // JSON array.
  ASSERT_TRUE(install_script(*service, *script));
  auto client = test_client(service->base_url());

  auto login = run(post_login(client, "anyone@example.org", "any password"));
  ASSERT_TRUE(login.has_value()) << login.error().message;
  // The token is read whole and bounded by kMostTokenChars, so an empty result means no usable
  // session.
  const auto token = json_read::whole_text(*login, "token", reply_text::kMostTokenChars);
  ASSERT_FALSE(token.empty());
  const auto label = account_label(json_read::member(*login, "user"));
  ASSERT_TRUE(label.has_value());

  // fetch_account_figures fills the state's plan, hubs, addresses, rank and bandwidth from the
  // preset's replies; the checks below read them only after it returns.
  auto state = make_state(client, token, label);
  auto refreshed = run(fetch_account_figures(state, {}));
  ASSERT_TRUE(refreshed.has_value()) << refreshed.error().message;

  const auto plan = state->plan.get();
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE(plan->plan_name.empty());
  EXPECT_FALSE(plan->is_expired);

  const auto hubs = state->exit_hubs.get();
  EXPECT_GE(hubs.size(), 3u);
  const auto hub = state->exit_hub.get();
  // The selected hub must be one of those offered, or the hub picker would show none as chosen.
  EXPECT_TRUE(std::any_of(hubs.begin(), hubs.end(), [&](const ExitHub& h) { return h.id == hub; }))
      << hub << " is not among the hubs offered";

  const auto ips = state->ips.get();
  const auto address = state->public_ip.get();
  // This machine's public address must be registered and marked current, and ip_synced must be
  // true.
  EXPECT_TRUE(std::any_of(ips.begin(), ips.end(), [&](const IpEntry& e) { return e.is_current && e.ip == address; }))
      << "this machine's address is not the current registered one";
  EXPECT_TRUE(state->ip_synced.get());
  EXPECT_EQ(state->user_email.get(), label);
  EXPECT_TRUE(state->rank.get().has_value());
  ASSERT_TRUE(state->bandwidth.get().has_value());
  EXPECT_GT(state->bandwidth.get()->total_bytes, 0u);
}

// Every name preset_names lists must resolve to a script; an unknown name must not.
TEST(SignedInPreset, UnknownNamesAndNonObjectsAreRefused) {
  EXPECT_FALSE(preset_script("no-such-preset").has_value());
  for (const auto& name : preset_names()) EXPECT_TRUE(preset_script(name).has_value()) << name;
  auto service = start_fake_service();
  EXPECT_FALSE(install_script(*service, nlohmann::json::array()));
}

}  // namespace
}  // namespace kavro::testing
