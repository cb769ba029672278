// The sign-in confirmed in the browser: the start, the launcher, the poll's
// states, and a cancel or a newer start while a poll is under way.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/connection/browser_login.h"
#include "road_support.h"

namespace kavro {
namespace {

using testing::LogCapture;
using testing::make_call;
using testing::ScriptedReply;

// The address carries a space, a semicolon and a query so the launcher test can show it arrives as
// one argument, byte for byte; the reply has no expires_in or interval, so the start's answer
// shows the values it fills in when the service gives none.
constexpr const char* kStartA =
    R"({"id":"id-a","secret":"sec-a","url":"https://kavro.example/device?c=A B;x","code":"AB-12"})";
// A second start with its own id and secret, so a test can tell which pending sign-in a poll sent
// or which one is left after a newer start.
constexpr const char* kStartB =
    R"({"id":"id-b","secret":"sec-b","url":"https://kavro.example/device","code":"CD-34"})";

// Each test gets a fresh bed, an empty pending sign-in and a dispatcher whose URL opener runs a
// small shell script in place of a browser.
class BrowserLogin : public testing::RoadTest {
 protected:
  void SetUp() override {
    RoadTest::SetUp();
    make_bed();
    // pending_browser_login() is called without the bed, so it is cleared here and in TearDown to
    // keep one test's start from being polled or cancelled by the next.
    pending_browser_login().clear();
    // The launcher notes each argument it gets on a line of its own.
    launcher = bed->dir.path() / "launcher";
    opened = bed->dir.path() / "opened";
    // The script appends each argument it gets as its own line, so an address the shell split in
    // two would show up as two lines in the opened file.
    std::ofstream(launcher) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << opened.string()
                            << "'; done\n";
    // owner_all includes the execute bit; without it the opener could not run the script, as in
    // the missing-launcher test.
    std::filesystem::permissions(launcher, std::filesystem::perms::owner_all);
    use_launcher(launcher.string());
  }
  void TearDown() override { pending_browser_login().clear(); }

  // Builds the dispatcher around the current bed->state, so it must be called again after each
  // make_bed. off_main runs each job straight away on the thread that hands it over.
  void use_launcher(const std::string& program) {
    CommandEnv env(testing::test_runtime());
    env.state = bed->state;
    env.off_main = [](std::function<void()> job) { job(); };
    env.url_opener = Opener({Launcher{program, {}}});
    dispatcher = std::make_shared<CommandDispatcher>(std::move(env));
  }
  // When the launcher has not run yet the file is missing, the stream fails and the result is
  // empty, which the wait_until loops rely on.
  std::vector<std::string> opened_lines() const {
    std::ifstream in(opened);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The id and secret each poll sent, in order.
  std::vector<std::string> polled() const {
    std::vector<std::string> out;
    for (auto& r : requests_to("POST", "/api/auth/app-login/poll")) out.push_back(r.body);
    return out;
  }
  // ASSERT_TRUE in a void helper returns only from the helper, so a failed start is reported but
  // the calling test goes on.
  void start(const char* reply) {
    service->on("POST", "/api/auth/app-login/start", ScriptedReply::json(200, reply));
    auto started = run("browser_login_start");
    ASSERT_TRUE(started.ok) << started.error;
  }

  std::filesystem::path launcher, opened;
};

TEST_F(BrowserLogin, StartOpensTheHttpsAddressAsOneArgument) {
  service->on("POST", "/api/auth/app-login/start", ScriptedReply::json(200, kStartA));
  auto answer = run("browser_login_start");
  ASSERT_TRUE(answer.ok) << answer.error;
  // expires_in 600 and interval 2 are not in kStartA, so they come from the start itself; the url
  // is passed back unchanged.
  EXPECT_EQ(nlohmann::ordered_json(answer.value).dump(),
            R"({"code":"AB-12","expires_in":600,"interval":2,"url":"https://kavro.example/device?c=A B;x"})");
  auto posted = requests_to("POST", "/api/auth/app-login/start");
  ASSERT_EQ(posted.size(), 1u);
  // The start sends an empty JSON object and nothing identifying the device.
  EXPECT_EQ(posted[0].body, "{}");
  // The launcher may run after the command has answered, so the test waits until the file has a
  // line.
  EXPECT_TRUE(testing::wait_until([&] { return !opened_lines().empty(); }));
  EXPECT_EQ(opened_lines(), std::vector<std::string>{"https://kavro.example/device?c=A B;x"});
}

TEST_F(BrowserLogin, StartPassesTheServiceFiguresOn) {
  struct Case {
    const char* reply;
    const char* answer;
  };
  // The first case shows a missing code answered as "" and interval 5 passed on; the second shows
  // expires_in "10m" and a null interval passed on as given, while a numeric code 7 still comes
  // back as "".
  const std::vector<Case> cases = {
      {R"({"id":"i","secret":"s","url":"https://k.example/d","interval":5})",
       R"({"code":"","expires_in":600,"interval":5,"url":"https://k.example/d"})"},
      {R"({"id":"i","secret":"s","url":"https://k.example/d","expires_in":"10m","interval":null,"code":7})",
       R"({"code":"","expires_in":"10m","interval":null,"url":"https://k.example/d"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    service->on("POST", "/api/auth/app-login/start", ScriptedReply::json(200, c.reply));
    auto answer = run("browser_login_start");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(nlohmann::ordered_json(answer.value).dump(), c.answer);
  }
}

// Nothing but an https address reaches the browser; a refused start leaves
// the pending sign-in as it was.
TEST_F(BrowserLogin, StartRefusesAnythingButHttps) {
  // A good start comes first so the refused ones can be shown to leave it pending; removing the
  // opened file means any later launch would create it again.
  start(kStartA);
  ASSERT_TRUE(testing::wait_until([&] { return !opened_lines().empty(); }));
  std::filesystem::remove(opened);
  // Each reply is refused: a scheme other than lowercase https, an address too short, text before
  // the address, a newline, a NUL or a DEL character, an empty id, a missing secret, and a body
  // that is not an object.
  for (const char* reply :
       {R"({"id":"i","secret":"s","url":"http://k.example/d"})",
        R"({"id":"i","secret":"s","url":"HTTPS://k.example/d"})", R"({"id":"i","secret":"s","url":"https:/"})",
        R"({"id":"i","secret":"s","url":"file:///etc/passwd"})",
        R"({"id":"i","secret":"s","url":"--help https://k.example"})",
        R"({"id":"i","secret":"s","url":"https://k.example/d\n--new-window evil"})",
        R"({"id":"i","secret":"s","url":"https://k.example/d\u0000x"})",
        R"({"id":"i","secret":"s","url":"https://k.example/d\u007f"})",
        R"({"id":"","secret":"s","url":"https://k.example/d"})", R"({"id":"i","url":"https://k.example/d"})",
        R"([1])"}) {
    SCOPED_TRACE(reply);
    service->on("POST", "/api/auth/app-login/start", ScriptedReply::json(200, reply));
    auto answer = run("browser_login_start");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error, "The server did not start the sign-in.");
  }
  // A non-2xx reply with an error field answers with the service's own text.
  service->on("POST", "/api/auth/app-login/start", ScriptedReply::json(503, R"({"error":"Try later"})"));
  EXPECT_EQ(run("browser_login_start").error, "Try later");
  EXPECT_FALSE(std::filesystem::exists(opened)) << "nothing was opened";
  service->on("POST", "/api/auth/app-login/poll", ScriptedReply::json(200, "{}"));
  (void)run("browser_login_poll");
  // The only poll still sends id-a and sec-a, so none of the refused starts replaced the first
  // sign-in.
  EXPECT_EQ(polled(), std::vector<std::string>{R"({"id":"id-a","secret":"sec-a"})"});
}

// With a launcher path that does not exist, the start still answers with the address and logs
// exactly one warning.
TEST_F(BrowserLogin, StartWithoutALauncherStillAnswers) {
  use_launcher("/nonexistent/launcher");
  LogCapture log;
  service->on("POST", "/api/auth/app-login/start", ScriptedReply::json(200, kStartB));
  auto answer = run("browser_login_start");
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value["url"], "https://kavro.example/device");
  EXPECT_EQ(log.matching("[WARN][desktop_lib] browser login: could not open the browser: ").size(), 1u) << log.text();
}

TEST_F(BrowserLogin, PollStates) {
  struct Case {
    const char* name;
    ScriptedReply reply;
    bool ok;
    const char* answer;  // the value, or the error text
    bool still_pending;
    bool signed_in;
  };
  // drop closes the connection without a reply, which the poll reports as offline while it keeps
  // waiting.
  auto dropped = ScriptedReply::json(200, "{}");
  dropped.drop = true;
  // Only 410 and 403 end the pending sign-in without signing in; a 500 answers with its error but
  // keeps it pending, and a token signs in with the user's email or with null when there is no
  // user.
  const std::vector<Case> cases = {
      {"not confirmed yet", ScriptedReply::json(200, R"({"status":"waiting"})"), true, R"({"status":"pending"})",
       true, false},
      {"empty token", ScriptedReply::json(200, R"({"token":""})"), true, R"({"status":"pending"})", true, false},
      {"no answer", dropped, true, R"({"offline":true,"status":"pending"})", true, false},
      {"server error", ScriptedReply::json(500, R"({"error":"Oops"})"), false, "Oops", true, false},
      {"expired", ScriptedReply::json(410, R"({"error":"The sign-in expired."})"), false, "The sign-in expired.",
       false, false},
      {"refused", ScriptedReply::json(403, R"({"error":"Denied."})"), false, "Denied.", false, false},
      {"confirmed", ScriptedReply::json(200, R"({"token":"tok-b","user":{"email":"sara@example.com"}})"), true,
       R"({"email":"sara@example.com","status":"ok"})", false, true},
      {"confirmed, no user", ScriptedReply::json(200, R"({"token":"tok-b"})"), true,
       R"({"email":null,"status":"ok"})", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_bed();
    use_launcher(launcher.string());
    start(kStartB);
    service->on("POST", "/api/auth/app-login/poll", c.reply);
    // Requests are cleared after the start so the checks below see only this case's poll.
    service->clear_requests();
    LogCapture log;
    auto answer = run("browser_login_poll");
    ASSERT_EQ(answer.ok, c.ok) << answer.error;
    if (c.ok) EXPECT_EQ(nlohmann::ordered_json(answer.value).dump(), c.answer);
    else EXPECT_EQ(answer.error, c.answer);
    // (A connection that drops unanswered may be tried again by curl.)
    for (const auto& body : polled()) EXPECT_EQ(body, R"({"id":"id-b","secret":"sec-b"})");
    // The poll carries no authorization header; only the id and secret in its body identify the
    // sign-in.
    EXPECT_FALSE(requests_to("POST", "/api/auth/app-login/poll")[0].header("authorization").has_value());
    EXPECT_EQ(pending_browser_login().copy().has_value(), c.still_pending);
    EXPECT_EQ(bed->state->session_token().has_value(), c.signed_in);
    if (c.signed_in) {
      EXPECT_EQ(log.matching("[INFO][desktop_lib] browser login: signed in, session stored").size(), 1u);
    }
    if (std::string(c.name) == "no answer") {
      EXPECT_EQ(log.matching("[INFO][desktop_lib] browser login: poll did not get through, still waiting").size(),
                1u);
    }
    // Neither the poll secret nor the session token may appear in any log line, whatever the
    // outcome.
    EXPECT_EQ(log.text().find("sec-b"), std::string::npos);
    EXPECT_EQ(log.text().find("tok-b"), std::string::npos);
  }
}

// A poll with nothing pending fails before any request, cancel answers null, and a second cancel
// with nothing pending still succeeds.
TEST_F(BrowserLogin, NothingPendingSendsNothing) {
  EXPECT_EQ(run("browser_login_poll").error, "No sign-in is in progress.");
  start(kStartA);
  auto cancelled = run("browser_login_cancel");
  ASSERT_TRUE(cancelled.ok);
  EXPECT_TRUE(cancelled.value.is_null());
  EXPECT_EQ(run("browser_login_poll").error, "No sign-in is in progress.");
  EXPECT_TRUE(polled().empty());
  EXPECT_TRUE(run("browser_login_cancel").ok) << "a cancel with nothing pending";
}

// A poll under way when the user cancels, or starts again, brings back a
// confirmation: it belongs to a sign-in that is no longer pending, and must
// neither sign the device in nor end the newer sign-in.
TEST_F(BrowserLogin, ConfirmationOfASignInNoLongerPendingIsDropped) {
  struct Case {
    const char* name;
    bool start_again;  // else cancel
  };
  for (const auto& c : {Case{"cancel during the poll", false}, Case{"a new start during the poll", true}}) {
    SCOPED_TRACE(c.name);
    make_bed();
    use_launcher(launcher.string());
    start(kStartA);
    // hold keeps the service from replying until release_held, so the poll is still in flight
    // while the cancel or the new start runs.
    auto slow = ScriptedReply::json(200, R"({"token":"tok-late","user":{"email":"late@example.com"}})");
    slow.hold = true;
    service->on("POST", "/api/auth/app-login/poll", slow);
    service->clear_requests();
    // dispatch returns once the task is handed over; poll.get() waits for its answer.
    auto poll = make_call("browser_login_poll", nullptr);
    ASSERT_TRUE(dispatcher->dispatch(nullptr, poll.call));
    // The cancel or new start must come after the poll has reached the service; earlier, the poll
    // would fail without sending anything and the case would test nothing.
    ASSERT_TRUE(testing::wait_until([&] { return !polled().empty(); }));
    if (c.start_again) start(kStartB);
    else ASSERT_TRUE(run("browser_login_cancel").ok);
    service->release_held();
    auto answer = poll.get();
    EXPECT_FALSE(answer.ok);
    // The late token is dropped, and the poll answers as if nothing had been pending.
    EXPECT_EQ(answer.error, "No sign-in is in progress.");
    EXPECT_FALSE(bed->state->session_token().has_value());
    EXPECT_FALSE(session_file());
    // After a new start the pending sign-in is the one with id-b; after a cancel there is none.
    auto still = pending_browser_login().copy();
    EXPECT_EQ(still.has_value(), c.start_again);
    if (still) {
      EXPECT_EQ(still->login.id, "id-b");
    }
  }
}

}  // namespace
}  // namespace kavro
