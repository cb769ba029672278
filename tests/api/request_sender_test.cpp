/*
 * Tests send_api_request against a fake HTTPS service: how a reply's status and body become a
 * value or an error, what is logged and at which level, when a failed connect is tried again, and
 * how transport failures are described. Each test scripts replies with service->on, builds a
 * client with test_client, sends through the fixture's send helper, and then checks the result,
 * the requests the service saw and the captured log lines. The fixture's LogCapture collects lines
 * for the whole test, so checks that run several calls compare counts taken before and after each
 * one.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "api/request_sender.h"
#include "helpers/api_support.h"

namespace kavro::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each test gets a fresh fake service and log capture; clients are built per test because several
// need their own limits or timeouts.
class RequestSenderTest : public ::testing::Test {
 protected:
  std::unique_ptr<FakeService> service = start_fake_service();
  LogCapture logs;

  // The label passed on is "METHOD path", which is what the log lines carry after "api ", for
  // example "api GET /case -> 404 in …". The token, when given, becomes the bearer header.
  ApiResult<json> send(std::shared_ptr<HttpClient> client, const std::string& path,
                       std::optional<std::string> token = std::nullopt, std::string method = "GET",
                       std::optional<std::string> body = std::nullopt) {
    auto request = api_request(*client, method, path, body);
    return run(send_api_request(client, request, method + " " + path, token));
  }
};

// Table of status and body pairs. With "409 code and error" the message comes from "error" while
// the warn line ends with the "code" value; an empty "error" gives an empty message, and an
// "error" that is not a string, or only a "message", gives the generic "Server error (HTTP n)"
// text.
TEST_F(RequestSenderTest, RepliesByStatusAndBody) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool ok;
    json value;            // the value, or the error's body
    std::string message;   // the error's message
    std::string log_text;  // the end of the warn line
    // Set on the scripted reply as break_body, so the service stops part way through the body.
    bool cut = false;      // the body breaks off half way
  };
  // The client takes bodies up to 1 KiB.
  const std::string big = R"({"error":"Too much",")" + std::string(2000, 'x') + R"(":1})";
  // For successes, an empty or non-JSON body becomes null rather than an error. For failures, a
  // body that was cut off or that ran over the limit also leaves the error's body null, and the
  // generic message is used.
  const Case cases[] = {
      {"200 empty", 200, "", true, nullptr, "", ""},
      {"200 empty array", 200, "[]", true, json::array(), "", ""},
      {"200 object", 200, R"({"a":1})", true, json{{"a", 1}}, "", ""},
      {"200 not json", 200, "<html>", true, nullptr, "", ""},
      {"204", 204, "", true, nullptr, "", ""},
      {"404 with error", 404, R"({"error":"No such thing"})", false, json{{"error", "No such thing"}},
       "No such thing", "No such thing"},
      {"409 code and error", 409, R"({"code":"quota_full","error":"Limit reached"})", false,
       json{{"code", "quota_full"}, {"error", "Limit reached"}}, "Limit reached", "quota_full"},
      {"500 html", 500, "<html>oops</html>", false, nullptr, "Server error (HTTP 500)", "no error text"},
      {"400 empty error", 400, R"({"error":""})", false, json{{"error", ""}}, "", ""},
      {"400 numeric error", 400, R"({"error":5})", false, json{{"error", 5}}, "Server error (HTTP 400)",
       "no error text"},
      {"403 message only", 403, R"({"message":"nope"})", false, json{{"message", "nope"}}, "Server error (HTTP 403)",
       "no error text"},
      // Any status but a success stands with a body that did not arrive
      // whole: the 401 still signs out, the 409 is still a full list.
      {"401 cut off", 401, R"({"error":"Session expired"})", false, nullptr, "Server error (HTTP 401)",
       "no error text", true},
      {"409 cut off", 409, R"({"code":"quota_full","error":"Limit reached"})", false, nullptr,
       "Server error (HTTP 409)", "no error text", true},
      {"500 over the limit", 500, big, false, nullptr, "Server error (HTTP 500)", "no error text"},
  };
  HttpClientConfig config;
  // At 1024 bytes, the roughly 2 KB "500 over the limit" body runs over the limit, while every
  // other case fits.
  config.max_body_bytes = 1024;
  auto client = test_client(service->base_url(), config);
  for (const auto& c : cases) {
    auto reply = ScriptedReply::json(c.status, c.body);
    reply.break_body = c.cut;
    service->on("GET", "/case", reply);
    // The count is taken before each call because the captured lines build up across the cases,
    // and each call must add exactly one line with this head.
    const std::string head = "api GET /case -> " + std::to_string(c.status) + " in ";
    auto before = logs.matching(head).size();
    auto out = send(client, "/case");
    ASSERT_EQ(out.has_value(), c.ok) << c.name;
    auto lines = logs.matching(head);
    ASSERT_EQ(lines.size(), before + 1) << c.name;
    if (c.ok) {
      EXPECT_EQ(*out, c.value) << c.name;
      // Successes are logged at DEBUG and failures at WARN, both under the desktop_lib::api
      // target.
      EXPECT_NE(lines.back().find("[DEBUG][desktop_lib::api]"), std::string::npos) << lines.back();
    } else {
      EXPECT_EQ(out.error().message, c.message) << c.name;
      EXPECT_EQ(out.error().status, c.status) << c.name;
      EXPECT_EQ(out.error().body, c.value) << c.name;
      EXPECT_NE(lines.back().find("[WARN][desktop_lib::api]"), std::string::npos) << lines.back();
      // The warn line ends with the service's text after " ms: "; for "400 empty error" it ends
      // with just " ms: ".
      EXPECT_TRUE(lines.back().ends_with(" ms: " + c.log_text)) << c.name << ": " << lines.back();
    }
  }
}

// A reply nested 50,000 levels (100 KB) is refused before it is built: a
// success is an error with a clear text, a failure's body counts as none,
// so the 409's address list never carries it on.
TEST_F(RequestSenderTest, DeeplyNestedRepliesAreRefused) {
  // 50,000 opening and 50,000 closing brackets give a 100,000-byte body, small enough to pass the
  // size limit, so only the nesting check can refuse it.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  // The deep value sits under current_ips in an otherwise ordinary quota-full reply, so any usable
  // "error" text in it is lost with the rest of the body.
  const std::string deep_list = R"({"code":"quota_full","error":"Limit reached","current_ips":)" + deep + "}";
  auto client = test_client(service->base_url());
  service->on("GET", "/deep", ScriptedReply::json(200, deep));
  auto out = send(client, "/deep");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().message, "The server's answer is nested too deeply to be read.");
  EXPECT_EQ(out.error().status, 200);
  EXPECT_TRUE(out.error().body.is_null());
  // The refusal reason from the JSON reader goes to the log, while the user-facing message stays
  // the fixed sentence checked above.
  EXPECT_EQ(logs.matching("the reply was refused: The JSON text nests").size(), 1u);

  service->on("POST", "/api/dns/ips", ScriptedReply::json(409, deep_list));
  out = send(client, "/api/dns/ips", "tok", "POST", "{}");
  ASSERT_FALSE(out.has_value());
  // The whole body is refused, so "Limit reached" is not used and the generic text takes its
  // place.
  EXPECT_EQ(out.error().message, "Server error (HTTP 409)");
  EXPECT_EQ(out.error().status, 409);
  EXPECT_TRUE(out.error().body.is_null());

  // Ordinary nesting passes.
  service->on("GET", "/ok", ScriptedReply::json(200, R"({"a":[{"b":[[1]]}]})"));
  // Five levels of nesting are read as usual.
  out = send(client, "/ok");
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ((*out)["a"][0]["b"][0][0], 1);
}

TEST_F(RequestSenderTest, BearerTokenOnlyWhenGivenAndOnBothAttempts) {
  service->on("GET", "/x", ScriptedReply::json(200, "{}"));
  auto client = test_client(service->base_url());
  ASSERT_TRUE(send(client, "/x").has_value());
  // Characters such as '.', '/', '+' and '=' in the token are sent unchanged after "Bearer ".
  ASSERT_TRUE(send(client, "/x", "t0k.en/+=").has_value());
  auto reqs = service->requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Without a token, no authorization header is sent at all, not even an empty one.
  EXPECT_FALSE(reqs[0].header("authorization").has_value());
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer t0k.en/+=");

  // The second attempt after a failed connect carries it too.
  service->clear_requests();
  // Stalled handshakes hang the TLS setup, so with the 800 ms connect timeout the first attempt
  // times out and the retry follows.
  service->stall_handshakes(true);
  HttpClientConfig config;
  config.connect_timeout = 800ms;
  auto slow = test_client(service->base_url(), config);
  // The send runs on another thread so this thread can lift the stall while the client is in its
  // pause.
  auto done = std::async(std::launch::async, [&] { return send(slow, "/x", "abc"); });
  // Once the first attempt has timed out, the pause runs.
  ASSERT_TRUE(wait_until([&] { return !logs.matching("api GET /x could not connect").empty(); }));
  service->stall_handshakes(false);
  auto out = done.get();
  ASSERT_TRUE(out.has_value()) << out.error().message;
  reqs = service->requests();
  // Only one request reaches the service, since the first attempt never finished its handshake;
  // the header seen there belongs to the second attempt.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer abc");
  // The token's value must not appear in any log line, including the retry and result lines.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("abc"), std::string::npos) << line;
}

TEST_F(RequestSenderTest, JsonBodyIsSentAsJson) {
  service->on("POST", "/api/auth/login", ScriptedReply::json(200, R"({"token":"t"})"));
  auto client = test_client(service->base_url());
  auto out = send(client, "/api/auth/login", std::nullopt, "POST", R"({"email":"a@b.c"})");
  ASSERT_TRUE(out.has_value());
  auto req = service->requests().at(0);
  EXPECT_EQ(req.body, R"({"email":"a@b.c"})");
  EXPECT_EQ(req.header("content-type"), "application/json");
}

// A refused connection is tried once more after 800 ms, never a third time;
// the warning's milliseconds include the pause.
TEST_F(RequestSenderTest, ConnectFailureIsRetriedOnceAfterThePause) {
  // Binding port 0 yields a free local port; closing the acceptor straight away leaves nothing
  // listening there, so connects are refused at once.
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string base = "https://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  probe.close();
  auto client = test_client(base);
  // The retry does not depend on the method, so both a GET and a DELETE are tried twice.
  for (const char* method : {"GET", "DELETE"}) {
    auto start = std::chrono::steady_clock::now();
    auto out = send(client, "/gone", std::nullopt, method);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(out.has_value());
    EXPECT_GE(took, 800ms);
    // At least the 800 ms pause, and well under two connect timeouts.
    EXPECT_LT(took, 4000ms);
    // Nothing answered, so there is no status.
    EXPECT_FALSE(out.error().status.has_value());
    EXPECT_TRUE(out.error().body.is_null());
    EXPECT_TRUE(out.error().message.starts_with("Cannot reach 127.0.0.1: ")) << out.error().message;
    const std::string label = std::string(method) + " /gone";
    // The retry line names the failure kind, here "[connect]", at INFO level; the final failure is
    // a single WARN line.
    auto retry = logs.matching("api " + label + " could not connect ([connect] ");
    ASSERT_EQ(retry.size(), 1u);
    EXPECT_NE(retry[0].find("[INFO]"), std::string::npos);
    EXPECT_TRUE(retry[0].ends_with("), trying once more")) << retry[0];
    auto failed = logs.matching("api " + label + " failed after ");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0].find("[WARN]"), std::string::npos);
    // "failed after " is 13 characters; stoul reads the digits that follow and stops at the first
    // non-digit.
    auto ms = std::stoul(failed[0].substr(failed[0].find("failed after ") + 13));
    EXPECT_GE(ms, 800u);
  }
}

TEST_F(RequestSenderTest, StalledHandshakeIsRetriedAndDescribedAsTimeout) {
  service->stall_handshakes(true);
  HttpClientConfig config;
  // At 200 ms, each of the two attempts times out during the handshake.
  config.connect_timeout = 200ms;
  auto client = test_client(service->base_url(), config);
  auto out = send(client, "/x");
  ASSERT_FALSE(out.has_value());
  // Two connections show the retry happened, and the retry line names the kind as "[timeout]".
  EXPECT_EQ(service->connections(), 2u);
  auto retry = logs.matching("could not connect ([timeout] ");
  EXPECT_EQ(retry.size(), 1u);
  EXPECT_EQ(logs.matching("failed after").size(), 1u);
}

// A whole exchange that runs out of time, a connection closed before the
// reply, and a reply whose body breaks off: one attempt, no status.
TEST_F(RequestSenderTest, FailuresAfterConnectingAreNotRetried) {
  auto slow = ScriptedReply::json(200, "{}");
  // The 4 s delay is longer than the 1.5 s total timeout set below, so the exchange runs out of
  // time.
  slow.delay = 4s;
  ScriptedReply dropped;
  dropped.drop = true;
  auto broken = ScriptedReply::json(200, R"({"client_ip":"1.2.3.4","plan_info":{"is_paid":true}})");
  broken.break_body = true;
  auto stalled = broken;
  stalled.break_body = false;
  // The status and part of the body are sent, then nothing more, so the total timeout ends the
  // read after the status has arrived.
  stalled.stall_body = true;
  service->on("GET", "/slow", slow);
  service->on("GET", "/dropped", dropped);
  service->on("GET", "/broken", broken);
  service->on("GET", "/stalled", stalled);
  // About 5 KB, over the 4096-byte limit set below.
  service->on("GET", "/huge", ScriptedReply::json(200, R"({"a":")" + std::string(5000, 'x') + R"("})"));
  HttpClientConfig config;
  config.total_timeout = 1500ms;
  config.max_body_bytes = 4096;
  auto client = test_client(service->base_url(), config);
  // Once the status came, the message says that the service answered.
  const std::string answered = "127.0.0.1 answered (HTTP 200), but its reply ";
  struct Case {
    const char* path;
    const char* kind;
    std::string message;  // how the message begins
  };
  for (const Case& c :
       {Case{"/slow", "timeout", "Cannot reach 127.0.0.1: "}, Case{"/dropped", "request", "Cannot reach 127.0.0.1: "},
        Case{"/broken", "body", answered + "broke off: "}, Case{"/stalled", "timeout", answered + "broke off: "},
        Case{"/huge", "body", answered + "was not read: Reply body larger than 4 KiB"}}) {
    // Cleared before each case so the request count covers only this call's attempts; a count of
    // one shows there was no retry.
    service->clear_requests();
    auto out = send(client, c.path);
    ASSERT_FALSE(out.has_value()) << c.path;
    EXPECT_FALSE(out.error().status.has_value()) << c.path;
    EXPECT_TRUE(out.error().unreachable) << c.path;
    EXPECT_TRUE(out.error().message.starts_with(c.message)) << out.error().message;
    EXPECT_EQ(service->requests().size(), 1u) << c.path;
    auto failed = logs.matching(std::string("api GET ") + c.path + " failed after ");
    ASSERT_EQ(failed.size(), 1u) << c.path;
    // The kind in brackets tells the cases apart: timeout, request, body.
    EXPECT_NE(failed[0].find(std::string(" ms: [") + c.kind + "] "), std::string::npos) << failed[0];
  }
  // None of these failures counts as a connect failure, so no retry line is written.
  EXPECT_TRUE(logs.matching("could not connect").empty());
}

// A call whose task is dropped is abandoned where it is, silently: while
// waiting for the reply, and in the pause before the second attempt.
TEST_F(RequestSenderTest, DroppedCallsAreAbandonedSilently) {
  auto slow = ScriptedReply::json(200, "{}");
  // With the 120 s total timeout below, only the 300 ms with_timeout can end this call early.
  slow.delay = 60s;  // only a call that was not abandoned waits for it
  service->on("GET", "/slow", slow);
  service->stall_handshakes(false);
  HttpClientConfig config;
  config.total_timeout = 120s;
  auto client = test_client(service->base_url(), config);
  auto start = std::chrono::steady_clock::now();
  auto out = run(
      with_timeout(send_api_request(client, api_request(*client, "GET", "/slow"), "GET /slow", "t"), 300ms));
  EXPECT_FALSE(out.has_value());

  // Same free-then-closed port as in the retry test, so the connect is refused.
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto gone = test_client("https://127.0.0.1:" + std::to_string(probe.local_endpoint().port()));
  probe.close();
  // The 400 ms bound falls inside the 800 ms pause, so the call is dropped before its second
  // attempt.
  out = run(with_timeout(send_api_request(gone, api_request(*gone, "GET", "/gone"), "GET /gone", "t"), 400ms));
  EXPECT_FALSE(out.has_value());
  // Neither dropped call waited for the 60 s reply or ran on to its own timeouts.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // with_timeout hands back its answer only once the dropped call has
  // ended, so whatever that call would log or send is in by now.
  EXPECT_TRUE(logs.matching("api GET /slow").empty());
  EXPECT_EQ(logs.matching("api GET /gone").size(), 1u);  // the "could not connect" line only
  // Neither dropped call wrote a final failure line.
  EXPECT_TRUE(logs.matching("failed after").empty());
}

TEST_F(RequestSenderTest, ServiceTextInTheLogCannotBreakTheLine) {
  // The service's error text holds a newline followed by text shaped like the start of a log line.
  service->on("GET", "/x", ScriptedReply::json(400, R"({"error":"bad\n[2026-01-01][INFO][desktop_lib] forged"})"));
  auto client = test_client(service->base_url());
  auto out = send(client, "/x");
  ASSERT_FALSE(out.has_value());
  // The user-facing message keeps the text as received, newline included.
  EXPECT_EQ(out.error().message, "bad\n[2026-01-01][INFO][desktop_lib] forged");
  // The text after the newline must not start a line of its own in the log.
  for (const auto& line : logs.lines()) EXPECT_FALSE(line.starts_with("[2026-01-01]")) << line;
  // It appears inside exactly one line, the call's warn line.
  EXPECT_EQ(logs.matching("forged").size(), 1u);
}

// When the second flag is set, the tag is "[timeout]" whatever the category. Otherwise, when the
// first flag is set, as in the Request case shown, the tag is "[connect]". Anything else uses the
// category's name. Causes follow " | cause: ", joined by " | " with duplicates dropped, so
// {"a","b","a"} becomes "a | b"; with no causes there is no cause part.
TEST(DescribeTransportError, KindAndCauses) {
  using C = HttpError::Category;
  struct Case {
    HttpError error;
    std::string expected;
  };
  const Case cases[] = {
      {{C::Request, true, true, "Timeout was reached", {"Connection timed out after 12001 ms"}},
       "[timeout] Timeout was reached | cause: Connection timed out after 12001 ms"},
      {{C::Request, true, false, "Couldn't connect to server", {"a", "b", "a"}},
       "[connect] Couldn't connect to server | cause: a | b"},
      {{C::Request, false, false, "Failure when receiving data from the peer", {}},
       "[request] Failure when receiving data from the peer"},
      {{C::Body, false, false, "Transferred a partial file", {"end of response with 20 bytes missing"}},
       "[body] Transferred a partial file | cause: end of response with 20 bytes missing"},
      {{C::Body, false, true, "Timeout was reached", {}}, "[timeout] Timeout was reached"},
      {{C::Other, false, false, "Number of redirects hit maximum amount", {}},
       "[other] Number of redirects hit maximum amount"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe_transport_error(c.error), c.expected);
}

}  // namespace
}  // namespace kavro::testing
