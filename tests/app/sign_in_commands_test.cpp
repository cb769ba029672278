// Signing in by password and phone code, and signing out, against the fake
// service.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "road_support.h"

namespace kavro {
namespace {

using testing::LogCapture;
using testing::RecordingBackend;
using testing::ScriptedReply;

class SignIn : public testing::RoadTest {
 protected:
  void SetUp() override {
    // A fresh bed is built before each test body; tests that loop rebuild it per case so each case
    // starts with no stored session and its own backend answers.
    RoadTest::SetUp();
    make_bed();
  }
};

// The texts that go on to the service have a length limit each, counted in
// characters; one over it is refused before anything is sent.
TEST_F(SignIn, TextsForTheServiceHaveALengthLimit) {
  // The three sign-in routes answer with refusals, so a text within its limit still reaches the
  // service and fails there with the service's wording instead of the length message.
  service->on("POST", "/api/auth/login", ScriptedReply::json(401, R"({"error":"Wrong password"})"));
  service->on("POST", "/api/auth/phone/send", ScriptedReply::json(200, "{}"));
  service->on("POST", "/api/auth/phone/verify", ScriptedReply::json(401, R"({"error":"Wrong code"})"));
  // Builds n copies of `unit`; the limit counts characters, not bytes. With the Persian digit, the
  // code's 16 + 1 = 17 copies are 34 bytes and refused, while 16 copies are 32 bytes and accepted.
  // That split holds only if characters are counted.
  auto text = [](std::size_t n, const std::string& unit = "a") {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  const std::string persian_digit = "\u06f1";  // two bytes, one character
  struct Case {
    const char* command;
    std::string key;
    std::size_t limit;
    std::string unit;
    const char* error;
  };
  // Each row trips one argument. The phone is tried with a multi-byte digit through send and with
  // ASCII digits through verify, so both counting paths meet the same 32.
  const Case cases[] = {
      {"login_user", "email", 254, "a", "The e-mail address is too long: at most 254 characters."},
      {"login_user", "password", 1024, "p", "The password is too long: at most 1024 characters."},
      {"phone_login_send", "phone", 32, persian_digit, "The phone number is too long: at most 32 characters."},
      {"phone_login_verify", "phone", 32, "1", "The phone number is too long: at most 32 characters."},
      {"phone_login_verify", "code", 16, persian_digit, "The code is too long: at most 16 characters."},
      {"switch_exit_hub", "hub", 64, "h", "The exit hub's name is too long: at most 64 characters."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.key);
    // Every argument starts valid and short, so only the key under test can reach its limit.
    nlohmann::json args = {
        {"email", "a@b.c"}, {"password", "pw"}, {"phone", "0912"}, {"code", "1234"}, {"hub", "ovh"}};
    // Requests are cleared per case, so the empty and one-request checks see only this case's
    // traffic.
    service->clear_requests();
    // One character over: the exact length message is expected, and the request list must stay
    // empty, so the check runs before anything is sent.
    args[c.key] = text(c.limit + 1, c.unit);
    auto over = run(c.command, args);
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error, c.error);
    EXPECT_TRUE(service->requests().empty());
    // Exactly at the limit, the length message must not appear; the call may still fail on the
    // scripted refusal.
    args[c.key] = text(c.limit, c.unit);
    auto at = run(c.command, args);
    EXPECT_NE(at.error, c.error);
    // For switch_exit_hub only the length rule is checked; each sign-in command must send exactly
    // one request once within its limit.
    if (std::string(c.command) != "switch_exit_hub") {
      EXPECT_EQ(service->requests().size(), 1u);
    }
  }
}

TEST_F(SignIn, LoginTrimsTheAddressNotThePasswordAndSendsNoToken) {
  service->on("POST", "/api/auth/login",
              ScriptedReply::json(200, R"({"token":"tok-new","user":{"email":"Sara@Example.com"}})"));
  sign_in("tok-old");  // another session in force: the new one replaces it
  LogCapture log;
  // The address carries a leading space, a no-break space and a trailing newline, and all three
  // are stripped before posting. The password's inner and outer spaces reach the service
  // untouched.
  auto answer = run("login_user", {{"email", " \u00a0sara@example.com\n"}, {"password", "  p w  "}});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(nlohmann::ordered_json(answer.value).dump(), R"({"email":"Sara@Example.com","success":true})");
  auto posted = requests_to("POST", "/api/auth/login");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].body, R"({"email":"sara@example.com","password":"  p w  "})");
  // The login goes out without an authorization header, although a session was in force.
  EXPECT_FALSE(posted[0].header("authorization").has_value());
  EXPECT_EQ(bed->state->session_token(), "tok-new");
  EXPECT_EQ(bed->state->user_email.get(), "Sara@Example.com");
  EXPECT_EQ(requests_to("GET", "/api/dns/ips").size(), 1u) << "the account is refreshed";
  EXPECT_EQ(log.matching("[INFO][desktop_lib] login: signed in, session stored").size(), 1u);
  // Neither the password nor the new token appears anywhere in the log.
  EXPECT_EQ(log.text().find("p w"), std::string::npos);
  EXPECT_EQ(log.text().find("tok-new"), std::string::npos);
}

TEST_F(SignIn, LoginLabelsAndRepliesWithoutASession) {
  struct Case {
    const char* reply;
    bool ok;
    const char* email;  // the answer's, and the stored label
  };
  // Rows 1 to 3 sign in: an email member in the reply, even an empty one, is the label; otherwise
  // the typed address, trimmed of its trailing space, is used. Rows 4 to 6 (empty token, numeric
  // token, array body) are all refused with one message.
  const std::vector<Case> cases = {
      {R"({"token":"t","user":{"email":""}})", true, ""},
      {R"({"token":"t","user":{"name":"Sara"}})", true, "sara@example.com"},
      {R"({"token":"t"})", true, "sara@example.com"},
      {R"({"token":"","user":{"email":"x@y.z"}})", false, nullptr},
      {R"({"token":5})", false, nullptr},
      {R"([{"token":"t"}])", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    service->on("POST", "/api/auth/login", ScriptedReply::json(200, c.reply));
    make_bed();
    auto answer = run("login_user", {{"email", "sara@example.com "}, {"password", "pw"}});
    EXPECT_EQ(answer.ok, c.ok) << answer.error;
    if (c.ok) {
      EXPECT_EQ(answer.value["email"], c.email);
      EXPECT_EQ(bed->state->user_email.get(), std::optional<std::string>(c.email));
    } else {
      EXPECT_EQ(answer.error, "The server did not return a session.");
      // A refused reply leaves no session file and no token in memory.
      EXPECT_FALSE(session_file());
      EXPECT_FALSE(bed->state->session_token().has_value());
    }
  }
}

TEST_F(SignIn, RefusedPasswordShowsTheServiceTextAndKeepsTheSession) {
  // A 401 refusal shows the service's error text as it stands, and the earlier token stays in
  // force.
  service->on("POST", "/api/auth/login", ScriptedReply::json(401, R"({"error":"Wrong e-mail or password."})"));
  sign_in("tok-old");
  auto answer = run("login_user", {{"email", "sara@example.com"}, {"password", "bad"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "Wrong e-mail or password.");
  EXPECT_EQ(bed->state->session_token(), "tok-old");
}

// The configuration folder cannot take the session file (ways that stop
// root too): the answer, which the page shows alone, says which folder and
// why; the log says the same.
TEST_F(SignIn, SessionThatCannotBeSavedIsNoSignIn) {
  // A token alone is enough for the login to succeed, so each failure below comes from storing the
  // session.
  service->on("POST", "/api/auth/login", ScriptedReply::json(200, R"({"token":"t"})"));
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& config)> spoil;
    const char* why;
  };
  const Case cases[] = {
      // The rename onto a folder fails.
      {"a folder where the session file belongs",
       [](const std::filesystem::path& config) { std::filesystem::create_directory(config / "session"); },
       "Is a directory (os error 21)"},
      // No temporary file can be made in it.
      {"the folder is a file",
       [](const std::filesystem::path& config) {
         // The folder is replaced by a plain file at the same path, so nothing can be created
         // inside it.
         std::filesystem::remove_all(config);
         std::ofstream(config) << "not a folder";
       },
       "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make_bed();
    // The path is read before spoiling, because the error text names it.
    const auto config = bed->state->config_dir;
    c.spoil(config);
    service->clear_requests();
    LogCapture log;
    auto answer = run("login_user", {{"email", "sara@example.com"}, {"password", "pw"}});
    EXPECT_FALSE(answer.ok);
    // For the first row this reads "Could not save the session: Is a directory (os error 21) (in
    // <config>). Sign in again once the program can write to that folder."
    const std::string said = std::string("Could not save the session: ") + c.why + " (in " + config.string() +
                             "). Sign in again once the program can write to that folder.";
    EXPECT_EQ(answer.error, said);
    // The same text is logged once at ERROR level under the login prefix.
    EXPECT_EQ(log.matching("[ERROR][desktop_lib] login: " + said).size(), 1u) << log.text();
    EXPECT_FALSE(bed->state->session_token().has_value());
    // A session that could not be saved is followed by no account refresh.
    EXPECT_TRUE(requests_to("GET", "/api/dns/ips").empty());
  }
}

// The refresh right after a sign-in answers 401: signed out again, and the
// DNS that an earlier session left on the relays goes back first.
TEST_F(SignIn, RejectedRightAfterSignInSignsOutAndHandsTheDnsBack) {
  // A null user still signs in, because a token is present; the refresh that follows is what
  // rejects it.
  service->on("POST", "/api/auth/phone/verify", ScriptedReply::json(200, R"({"token":"t","user":null})"));
  service->on("GET", "/api/dns/ips", ScriptedReply::json(401, R"({"error":"Unauthorized"})"));
  RecordingBackend::Answers answers;
  answers.dns_on_relays = true;
  make_bed(answers);
  auto answer = run("phone_login_verify", {{"phone", "0912"}, {"code", "1"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error, "Your session has expired. Please sign in again.");
  EXPECT_FALSE(session_file());
  EXPECT_FALSE(bed->state->session_token().has_value());
  // The hand-back is the only DNS change, recorded as "disable Previous".
  EXPECT_EQ(dns_changes(), std::vector<std::string>{"disable Previous"});
}

// The page gets only the fields it shows, each of its type.
TEST_F(SignIn, PhoneSendPassesOnWhatThePageShows) {
  const std::string long_phone(33, '9');
  // A very long body: the three shown fields, then an array of 100000 objects, which the page must
  // never see.
  std::string wide = R"({"phone":"+98912","expires_in":120,"resend_in":60,"extra":[0)";
  for (int i = 0; i < 100000; ++i) wide += R"(,{"a":null})";
  wide += "]}";
  struct Case {
    const char* name;
    std::string reply;
    const char* answer;
  };
  // The expected answers are compared as JSON values. JSON equality compares numbers by value, so
  // 120.0 also matches 120.
  const Case cases[] = {
      {"the three fields", R"({"phone":"+98912","expires_in":120,"resend_in":60.5})",
       R"({"phone":"+98912","expires_in":120.0,"resend_in":60.5})"},
      {"other members dropped", wide, R"({"phone":"+98912","expires_in":120.0,"resend_in":60.0})"},
      {"other types dropped", R"({"phone":912,"expires_in":"120","resend_in":null})", "{}"},
      {"a number too long to be one", R"({"phone":")" + long_phone + R"(","expires_in":90})",
       R"({"expires_in":90.0})"},
      {"an array", "[1,2]", "{}"},
      {"an empty body", "", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service->on("POST", "/api/auth/phone/send", ScriptedReply::json(200, c.reply));
    auto answer = run("phone_login_send", {{"phone", " 0912 123 "}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, nlohmann::json::parse(c.answer));
  }
  auto posted = requests_to("POST", "/api/auth/phone/send");
  ASSERT_FALSE(posted.empty());
  // The first request is from the first case; the phone keeps its inner space and loses its outer
  // ones.
  EXPECT_EQ(posted[0].body, R"({"phone":"0912 123"})");
  EXPECT_FALSE(bed->state->session_token().has_value()) << "nothing is stored";

  // A 429 refusal reaches the page as the service's own text.
  service->on("POST", "/api/auth/phone/send", ScriptedReply::json(429, R"({"error":"Try again in a minute."})"));
  auto refused = run("phone_login_send", {{"phone", "0912"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "Try again in a minute.");
}

TEST_F(SignIn, PhoneVerifyLabelAndNewAccount) {
  struct Case {
    const char* reply;
    const char* email;
    bool is_new;
  };
  // A real email is the label. A phone.invalid placeholder with a phone gives the phone. A null
  // user or an empty email gives the typed phone, trimmed. is_new counts only when the user's
  // member is boolean true: the numeric 1 and the top-level member both give false.
  const std::vector<Case> cases = {
      {R"({"token":"t","user":{"email":"a@b.c","is_new":true}})", "a@b.c", true},
      {R"({"token":"t","user":{"email":"u1@phone.invalid","phone":"+98912","is_new":1}})", "+98912", false},
      {R"({"token":"t","is_new":true,"user":null})", "0912", false},
      {R"({"token":"t","user":{"email":"","is_new":false}})", "0912", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    service->on("POST", "/api/auth/phone/verify", ScriptedReply::json(200, c.reply));
    make_bed();
    service->clear_requests();
    // The phone loses its tab and trailing space and the code its spaces before posting, as the
    // body check shows.
    auto answer = run("phone_login_verify", {{"phone", "\t0912 "}, {"code", " 4321 "}});
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(nlohmann::ordered_json(answer.value).dump(),
              nlohmann::ordered_json({{"email", c.email}, {"is_new", c.is_new}, {"success", true}}).dump());
    auto posted = requests_to("POST", "/api/auth/phone/verify");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].body, R"({"phone":"0912","code":"4321"})");
  }
}

TEST_F(SignIn, LogoutHandsTheDnsBackFirst) {
  struct Case {
    const char* name;
    bool signed_in;
    bool on_relays;
    bool backup_file;
    Result<std::string> disable;
    std::vector<std::string> changes;
    nlohmann::json dns_error;
    // Only the last-but-one row sets it, to check that a leftover want is cleared by signing out.
    bool relays_wanted = false;  // as after a connect whose switch failed
  };
  // A hand-back happens when the machine is on the relays or a backup file was left. A failed
  // hand-back still signs out, reporting the backend's text in dns_error rather than failing the
  // call.
  const std::vector<Case> cases = {
      {"on the relays", true, true, false, std::string("DNS handed back"), {"disable Previous"}, nullptr},
      {"a backup left, off the relays",
       true,
       false,
       true,
       std::string("DNS handed back"),
       {"disable Previous"},
       nullptr},
      {"hand-back fails",
       true,
       true,
       false,
       fail("Could not hand the DNS back"),
       {"disable Previous"},
       "Could not hand the DNS back"},
      {"nothing to hand back", true, false, false, std::string("unused"), {}, nullptr},
      {"nothing to hand back, the relays wanted", true, false, false, std::string("unused"), {}, nullptr, true},
      {"nobody signed in", false, false, false, std::string("unused"), {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingBackend::Answers answers;
    answers.dns_on_relays = c.on_relays;
    answers.disable = c.disable;
    make_bed(answers);
    if (c.signed_in) sign_in();
    if (c.backup_file) leave_backup_file();
    if (c.relays_wanted) set_wants_relays(bed->state->dns, true);
    auto answer = run("logout_user");
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(nlohmann::ordered_json(answer.value).dump(),
              nlohmann::ordered_json({{"dns_error", c.dns_error}, {"success", true}}).dump());
    EXPECT_EQ(dns_changes(), c.changes);
    EXPECT_FALSE(bed->state->session_token().has_value());
    EXPECT_FALSE(session_file());
    // connected() matches the scripted dns_on_relays in every row, whether or not the hand-back
    // ran or failed.
    EXPECT_EQ(bed->state->connected(), c.on_relays) << "the tray follows the machine afterwards";
    // Signed out, nobody wants the relays: a background switch that comes
    // afterwards (the IP watch's) runs nothing.
    EXPECT_FALSE(enable_dns_if_wanted(bed->state->dns, switch_mark(bed->state->dns)).has_value());
    // The background switch adds nothing to the recorded changes.
    EXPECT_EQ(dns_changes(), c.changes);
  }
  // Checked once after all rows: no row sent anything to the service.
  EXPECT_TRUE(service->requests().empty()) << "signing out asks the service nothing";
}

}  // namespace
}  // namespace kavro
