/*
 * Tests SharedState and the session file beside it. It covers how a token is read and trimmed, and
 * how store_session, sign_out and sign_out_session change the token and the account fields in
 * memory and on disk. It also checks that replies are stored only for the session they were
 * requested for, and that save_settings merges live values with the file without undoing other
 * writers' changes. Each sign-in and sign-out starts a new session generation, and
 * store_for_session and sign_out_session act only when given the current one. The last test covers
 * the rolling buffer of path samples.
 */
#include "state/shared_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "helpers/temp_dir.h"
#include "helpers/recording_backend.h"

namespace kavro {
namespace {

using testing::file_mode;
using testing::read_text;
using testing::RecordingBackend;
using testing::ScopedUmask;
using testing::TempDir;
using testing::write_text;

// Reads disconnect_mode before settings is moved into init, so the DNS control starts in the same
// mode the record holds.
std::unique_ptr<SharedState> make_state(const std::filesystem::path& dir, Settings settings = {},
                                        std::optional<std::string> token = std::nullopt) {
  SharedStateInit init;
  init.config_dir = dir;
  init.dns = create_dns_control(dir, settings.disconnect_mode, std::make_unique<RecordingBackend>());
  init.settings = std::move(settings);
  init.token = std::move(token);
  return std::make_unique<SharedState>(std::move(init));
}

TEST(SessionFile, ReadCases) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> token;
  };
  // Tokens are trimmed of ASCII and Unicode blanks at both ends. What remains must be non-empty,
  // valid UTF-8 and free of control characters inside, CR, LF, 0x01 and DEL alike; otherwise there
  // is no token. Other non-ASCII text is kept.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, std::nullopt},
      {"plain token", "abc.def", "abc.def"},
      {"blanks and line ends around", " \t\r\nabc.def\r\n \n", "abc.def"},
      {"unicode blanks around", "\u00a0\u3000abc\u2029", "abc"},
      {"empty", "", std::nullopt},
      {"blanks only", " \n\t\r\n ", std::nullopt},
      {"not UTF-8", "abc\xff", std::nullopt},
      {"line break inside", "abc\r\nX-Evil: 1", std::nullopt},
      {"other control character inside",
       std::string("ab\x01"
                   "c"),
       std::nullopt},
      {"DEL inside",
       "ab\x7f"
       "c",
       std::nullopt},
      {"non-ASCII kept", "t\u00f6ken", "t\u00f6ken"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.content) write_text(dir / "session", *c.content);
    EXPECT_EQ(read_session_token(dir.path()), c.token);
  }
}

TEST(SessionFile, UnreadableOrNotAFileMeansNoToken) {
  TempDir dir;
  std::filesystem::create_directory(dir / "session");
  // A folder named session gives no token rather than an error.
  EXPECT_EQ(read_session_token(dir.path()), std::nullopt);
}

TEST(SharedStateInit, UserEmailOnlyWithAToken) {
  TempDir dir;
  Settings settings;
  settings.user_email = "me@example.com";
  settings.install_id = "id";
  settings.telemetry = false;
  settings.ui_lang = "fa";
  settings.disconnect_mode = DisconnectMode::Dhcp;
  // With no token the stored email is dropped, while the other settings are taken either way.
  auto signed_out = make_state(dir.path(), settings, std::nullopt);
  EXPECT_EQ(signed_out->user_email.get(), std::nullopt);
  EXPECT_EQ(signed_out->session_token(), std::nullopt);
  auto signed_in = make_state(dir.path(), settings, "tok");
  EXPECT_EQ(signed_in->user_email.get(), "me@example.com");
  EXPECT_EQ(signed_in->session_token(), "tok");
  EXPECT_EQ(signed_in->install_id, "id");
  EXPECT_FALSE(signed_in->telemetry.get());
  EXPECT_EQ(signed_in->ui_lang.get(), "fa");
  EXPECT_EQ(disconnect_mode_of(signed_in->dns), DisconnectMode::Dhcp);
  // Fields that Settings does not hold start at fixed values: hub "ovh", window mode "default",
  // max_ips 0, and not connected.
  EXPECT_EQ(signed_in->exit_hub.get(), "ovh");
  EXPECT_EQ(signed_in->window_mode.get(), "default");
  EXPECT_EQ(signed_in->max_ips.get(), 0u);
  EXPECT_FALSE(signed_in->connected());
}

TEST(StoreSession, WritesTokenPrivatelyAndSavesTheLabel) {
  // With umask 0 nothing is masked off, so the 0600 checks below pass only if the files are
  // created with that mode explicitly.
  ScopedUmask open_umask(0);  // a careless umask must not leak the token
  TempDir dir;
  auto state = make_state(dir.path());
  ASSERT_TRUE(state->store_session("tok-1", "me@example.com"));
  EXPECT_EQ(read_text(dir / "session"), "tok-1");
  EXPECT_EQ(file_mode(dir / "session"), 0600u);
  EXPECT_EQ(state->session_token(), "tok-1");
  EXPECT_EQ(state->user_email.get(), "me@example.com");
  EXPECT_EQ(read_settings(dir.path()).user_email, "me@example.com");
  EXPECT_EQ(file_mode(dir / "settings.json"), 0600u);
  EXPECT_EQ(read_session_token(dir.path()), "tok-1");

  // Without a label the stored one is cleared, in memory and on disk.
  ASSERT_TRUE(state->store_session("tok-2", std::nullopt));
  EXPECT_EQ(state->user_email.get(), std::nullopt);
  EXPECT_EQ(read_settings(dir.path()).user_email, std::nullopt);
  EXPECT_NE(read_text(dir / "settings.json").find("\"user_email\": null"), std::string::npos);
}

// An answer to a request made for one session (an HTTP 401) signs out only
// that session: one begun while the request ran stays signed in, even with
// the same token.
TEST(SignOutSession, EndsOnlyTheSessionItWasAskedFor) {
  TempDir dir;
  auto state = make_state(dir.path(), {}, "tok");
  // Takes the generation before signing in again; store_session starts a new generation even with
  // the same token, so this one is then out of date.
  const auto asked = state->session()->generation;
  ASSERT_TRUE(state->store_session("tok", "new@example.com"));
  // Signing out with the outdated generation returns false and leaves the token, the email and the
  // session file as they were.
  EXPECT_FALSE(state->sign_out_session(asked));
  EXPECT_EQ(state->session_token(), "tok");
  EXPECT_EQ(state->user_email.get(), "new@example.com");
  EXPECT_TRUE(std::filesystem::exists(dir / "session"));

  EXPECT_TRUE(state->sign_out_session(state->session()->generation));
  EXPECT_FALSE(state->session_token().has_value());
  EXPECT_FALSE(std::filesystem::exists(dir / "session"));
  EXPECT_FALSE(state->user_email.get().has_value());
}

TEST(StoreSession, RefusesTokenWithControlCharacters) {
  TempDir dir;
  auto state = make_state(dir.path(), {}, "old");
  for (const std::string& bad :
       std::vector<std::string>{"abc\r\nX-Evil: 1", "abc\n", std::string("a\0b", 3), "a\tb"}) {
    auto stored = state->store_session(bad, "x@y");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("Could not save the session: ")) << stored.error();
  }
  EXPECT_EQ(state->session_token(), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "session"));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

TEST(StoreSession, FailedWriteChangesNothing) {
  TempDir dir;
  // The config folder does not exist, so the write fails, and the error quotes the system message
  // and names the folder.
  auto state = make_state(dir / "missing", {}, "old");
  state->user_email.set("old@x");
  auto stored = state->store_session("new", "new@x");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error(), "Could not save the session: No such file or directory (os error 2) (in " +
                                (dir / "missing").string() +
                                "). Sign in again once the program can write to that folder.");
  // A failed store keeps the old token and email in memory.
  EXPECT_EQ(state->session_token(), "old");
  EXPECT_EQ(state->user_email.get(), "old@x");
}

TEST(SignOut, ClearsAccountFieldsAndKeepsTheRest) {
  TempDir dir;
  auto state = make_state(dir.path(), {}, "tok");
  ASSERT_TRUE(state->store_session("tok", "me@x"));
  // Fills every account field and the others besides, to check which ones sign_out clears.
  state->plan.set(PlanInfo{.is_paid = true});
  state->bandwidth.set(Bandwidth{.total_bytes = 5});
  state->ips.set({IpEntry{.ip = "1.2.3.4"}});
  state->max_ips.set(3);
  state->rank.set(RankInfo{.rank = 2});
  state->notices.set({ServiceNotice{.message = "hi"}});
  state->ip_synced.set(true);
  state->ip_other_account.set(true);
  state->exit_hubs.set({ExitHub{.id = "de"}});
  state->exit_hub_can_switch.set(true);
  state->public_ip.set("5.6.7.8");
  state->exit_hub.set("de");
  state->relay_latency_ms.set(42);
  state->window_mode.set("advanced");
  state->telemetry.set(false);
  state->set_connected_flag(true);

  state->sign_out();

  EXPECT_FALSE(std::filesystem::exists(dir / "session"));
  EXPECT_EQ(state->session_token(), std::nullopt);
  EXPECT_EQ(state->user_email.get(), std::nullopt);
  EXPECT_EQ(state->plan.get(), std::nullopt);
  EXPECT_EQ(state->bandwidth.get(), std::nullopt);
  EXPECT_TRUE(state->ips.get().empty());
  EXPECT_EQ(state->max_ips.get(), 0u);
  EXPECT_EQ(state->rank.get(), std::nullopt);
  EXPECT_TRUE(state->notices.get().empty());
  EXPECT_FALSE(state->ip_synced.get());
  EXPECT_FALSE(state->ip_other_account.get());
  EXPECT_TRUE(state->exit_hubs.get().empty());
  EXPECT_FALSE(state->exit_hub_can_switch.get());
  // Left alone.
  EXPECT_EQ(state->public_ip.get(), "5.6.7.8");
  EXPECT_EQ(state->exit_hub.get(), "de");
  EXPECT_EQ(state->relay_latency_ms.get(), 42u);
  EXPECT_EQ(state->window_mode.get(), "advanced");
  EXPECT_TRUE(state->connected());
  // sign_out also saves settings: the email is written as null, and the telemetry switch held in
  // memory is written along with it.
  auto saved = read_settings(dir.path());
  EXPECT_EQ(saved.user_email, std::nullopt);
  EXPECT_FALSE(saved.telemetry);
}

TEST(SignOut, WithoutSessionFileStillClearsAndSaves) {
  TempDir dir;
  auto state = make_state(dir.path(), {}, "tok");
  state->max_ips.set(2);
  // With no session file to delete, sign_out still clears memory and writes settings.json.
  state->sign_out();
  EXPECT_EQ(state->session_token(), std::nullopt);
  EXPECT_EQ(state->max_ips.get(), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "settings.json"));
}

// A reply is stored only for the session it was asked for: every sign-out
// and every sign-in starts another one, the same token or not.
TEST(StoreForSession, OnlyWhileTheSessionLasts) {
  struct Case {
    const char* name;
    std::function<void(SharedState&)> meanwhile;
    bool stored;
  };
  // Every sign-in, even one with the same token, and every sign-out starts another generation, so
  // only the untouched case may run the store.
  const Case cases[] = {
      {"nothing happened", [](SharedState&) {}, true},
      {"signed out", [](SharedState& s) { s.sign_out(); }, false},
      {"signed out and in with the same token",
       [](SharedState& s) {
         s.sign_out();
         ASSERT_TRUE(s.store_session("tok", std::nullopt));
       },
       false},
      {"signed in again without signing out",
       [](SharedState& s) { ASSERT_TRUE(s.store_session("tok", std::nullopt)); }, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto state = make_state(dir.path(), {}, "tok");
    auto session = state->session();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->token, "tok");
    c.meanwhile(*state);
    // store_for_session runs the lambda only while the generation is current and returns whether
    // it ran; max_ips shows whether the store reached the state.
    bool ran = state->store_for_session(session->generation, [&] { state->max_ips.set(7); });
    EXPECT_EQ(ran, c.stored) << c.name;
    EXPECT_EQ(state->max_ips.get(), c.stored ? 7u : 0u) << c.name;
  }
  TempDir dir;
  // With no token there is no session to ask for.
  EXPECT_FALSE(make_state(dir.path())->session().has_value());
}

TEST(StoreIpStatus, TakesTheReplyOver) {
  TempDir dir;
  auto state = make_state(dir.path());
  state->public_ip.set("9.9.9.9");
  state->plan.set(PlanInfo{.plan_name = "old"});

  struct Case {
    const char* name;
    ClientIpStatus status;
    bool synced;
    bool other;
  };
  // The cases reuse one state, so each reply must overwrite the flags the previous one set. Synced
  // is true when the address is owned, permanent or another account's; the other-account flag is
  // true only in that last case.
  const std::vector<Case> cases = {
      {"unknown address", {}, false, false},
      {"own address", {.is_owned_by_you = true}, true, false},
      {"permanent address", {.is_permanent = true}, true, false},
      {"another account's address", {.added_by_another_user = true}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IpStatusReply reply;
    reply.client_ip_status = c.status;
    state->store_ip_status(reply);
    EXPECT_EQ(state->ip_synced.get(), c.synced);
    EXPECT_EQ(state->ip_other_account.get(), c.other);
  }
  // Empty address and hub keep the earlier ones; no plan clears the plan.
  EXPECT_EQ(state->public_ip.get(), "9.9.9.9");
  EXPECT_EQ(state->exit_hub.get(), "ovh");
  EXPECT_EQ(state->plan.get(), std::nullopt);

  IpStatusReply full;
  full.client_ip = "1.2.3.4";
  full.locked_notice = "locked";
  full.plan = PlanInfo{.is_trial = true};
  full.exit_hub = "de";
  full.exit_hubs = {ExitHub{.id = "de"}, ExitHub{.id = "nl", .paid_only = true}};
  full.exit_hub_can_switch = true;
  full.ips = {IpEntry{.ip = "1.2.3.4", .is_current = true}};
  full.max_allowed = 3;
  full.notices = {ServiceNotice{.kind = "k", .message = "m"}};
  state->store_ip_status(full);
  EXPECT_EQ(state->public_ip.get(), "1.2.3.4");
  EXPECT_EQ(state->plan.get(), full.plan);
  EXPECT_EQ(state->exit_hub.get(), "de");
  EXPECT_EQ(state->exit_hubs.get(), full.exit_hubs);
  EXPECT_TRUE(state->exit_hub_can_switch.get());
  EXPECT_EQ(state->ips.get(), full.ips);
  EXPECT_EQ(state->max_ips.get(), 3u);
  EXPECT_EQ(state->notices.get(), full.notices);
}

TEST(SaveSettings, WritesLiveUserSettingsAndKeepsTheOthers) {
  TempDir dir;
  Settings on_disk;
  on_disk.install_id = "abc";
  on_disk.notified_version = "0.3.0";
  on_disk.notifications_primed = true;
  on_disk.relays = {"10.1.1.1"};
  write_text(dir / "settings.json", settings_to_json(on_disk));

  // The live values changed below must be written, while install_id, notified_version,
  // notifications_primed and relays are kept from the file.
  auto state = make_state(dir.path(), on_disk, "tok");
  state->auto_replace_ip.set(true);
  state->user_email.set("me@x");
  // The disconnect mode lives in the DNS control rather than in a field of the state, and
  // save_settings must take it from there.
  set_disconnect_mode(state->dns, DisconnectMode::Public);
  state->telemetry.set(false);
  state->notifications.set(false);
  state->ui_lang.set("fa");
  state->desktop_pet.set(true);
  state->save_settings();

  auto saved = read_settings(dir.path());
  EXPECT_TRUE(saved.auto_replace_ip);
  EXPECT_EQ(saved.user_email, "me@x");
  EXPECT_EQ(saved.disconnect_mode, DisconnectMode::Public);
  EXPECT_FALSE(saved.telemetry);
  EXPECT_FALSE(saved.notifications);
  EXPECT_EQ(saved.ui_lang, "fa");
  EXPECT_TRUE(saved.desktop_pet);
  EXPECT_EQ(saved.install_id, "abc");
  EXPECT_EQ(saved.notified_version, "0.3.0");
  EXPECT_TRUE(saved.notifications_primed);
  EXPECT_EQ(saved.relays, on_disk.relays);
}

// A switch stored while other threads save must end up in the file: no
// writer that copied the live values earlier may write after it.
TEST(SaveSettings, NoStaleWriterUndoesAChange) {
  TempDir dir;
  Settings start;
  start.install_id = "abc";
  start.notified_version = "0";
  write_text(dir / "settings.json", settings_to_json(start));
  // Each round adds five to notified_version through update_settings, and save_settings must keep
  // the file's value. After round r the counter is therefore 5 × (r + 1), for example 10 after the
  // second round, and start carries it into the next round's state.
  for (int round = 0; round < 20; ++round) {
    auto state = make_state(dir.path(), start, "tok");
    std::atomic<bool> go{false};
    std::vector<std::thread> savers;
    for (int i = 0; i < 4; ++i) {
      savers.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int k = 0; k < 5; ++k) state->save_settings();
      });
    }
    std::thread alerts([&] {
      while (!go) std::this_thread::yield();
      for (int k = 0; k < 5; ++k)
        EXPECT_TRUE(update_settings(
            dir.path(), [](Settings& s) { s.notified_version = std::to_string(std::stoi(s.notified_version) + 1); }));
    });
    go = true;
    // The switch is set and saved while the savers run; no saver that copied telemetry before this
    // point may write after it.
    state->telemetry.set(false);
    state->save_settings();
    for (auto& t : savers) t.join();
    alerts.join();
    auto saved = read_settings(dir.path());
    ASSERT_FALSE(saved.telemetry) << "round " << round;
    ASSERT_EQ(saved.install_id, "abc");
    ASSERT_EQ(saved.notified_version, std::to_string(5 * (round + 1)));
    start.notified_version = saved.notified_version;
  }
}

TEST(PathSamplesBuffer, KeepsTheLast90AndEmptiesOnANewKey) {
  PathSamples buffer;
  // With room for 90 samples, 100 adds drop the first ten and keep 10 to 99.
  for (std::uint32_t i = 0; i < 100; ++i) buffer.add(1, i);
  ASSERT_EQ(buffer.samples.size(), 90u);
  EXPECT_EQ(buffer.samples.front(), 10u);
  EXPECT_EQ(buffer.samples.back(), 99u);
  // A different key empties the buffer before the add, and a missing sample is kept as nullopt.
  buffer.add(2, std::nullopt);
  ASSERT_EQ(buffer.samples.size(), 1u);
  EXPECT_EQ(buffer.key, 2);
  EXPECT_EQ(buffer.samples.front(), std::nullopt);
}

}  // namespace
}  // namespace kavro
