#pragma once
// The readers of the service's replies: plain functions of the parsed
// reply, taking anything missing or mistyped as its default.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "state/account_records.h"
#include "state/ip_status_reply.h"

namespace kavro {

// The most entries taken of each list of a reply: far more than any account
// has, few enough for the pages to show at once.
inline constexpr std::size_t kMostExitHubs = 100;
inline constexpr std::size_t kMostAddresses = 100;
inline constexpr std::size_t kMostNotices = 20;
// The most elements of any list of that reply read at all: the entries
// the service sent without the member that names them are skipped when
// the lists are read, and a thousand leaves room for them.
inline constexpr std::size_t kMostReadEntries = 1000;

// Reads a GET /api/dns/ips reply; anything missing or mistyped takes its
// default.  Of each list only the first entries are taken (above); each
// list cut adds a line saying so to `cuts`, when given.
IpStatusReply read_ip_status(const nlohmann::json& reply, std::vector<std::string>* cuts = nullptr);

// The e-mail address unless empty or in the ".invalid" domain, else the
// phone number, else none.
std::optional<std::string> account_label(const nlohmann::json& user);

// A GET /api/user/bandwidth reply; anything missing takes its default.
Bandwidth read_bandwidth(const nlohmann::json& reply);
// A link of the service that the pages show and copy: an https address on
// one of `hosts` (no user, no port), made of printable ASCII alone (no
// blank, no control character, no backslash).
bool is_service_link(std::string_view text, std::span<const std::string> hosts);

// A GET /api/user/referral-stats reply; none without a usable "rank".  Its
// referral link is kept when it is a service link on one of `hosts`, else
// left empty.
std::optional<RankInfo> read_rank(const nlohmann::json& reply, std::span<const std::string> hosts);

// The session token a sign-in reply hands over: its "token" when that is a
// JSON string of at least one character.
std::optional<std::string> reply_token(const nlohmann::json& reply);

// What the sign-in commands read of a reply that may hand over a session:
// "token" when reply_token takes it, and of the object "user" its "email"
// (a text of at most reply_text::kMostEmailChars), "phone" (likewise) and
// "is_new" (a boolean).  Nothing else of the reply is kept.
nlohmann::json session_reply(const nlohmann::json& reply);

// What is kept of a POST /api/dns/exit-hub reply, of a success or a
// refusal: "exit_hub" when it is an id of at most reply_text::kMostIdChars,
// and "message", "warning" and "warning_en", which go to the page as sent,
// when each is a number, boolean, null or text (cut to a sentence's
// length).
nlohmann::json exit_hub_reply(const nlohmann::json& reply);

// An entry of a 409 reply's "current_ips" as the page and the automatic
// replacement read it: of an object its "ip_address" (an address's length
// at most) and its "label" (cut to a name's length); a text cut to an
// address's length; a list null; a number, boolean or null as sent.
nlohmann::json quota_entry(const nlohmann::json& entry);

// What the main page shows of a phone_login_send reply: the number as the
// service wrote it back (a text of at most 32 characters) and the code's
// lifetime and the wait before another may be sent (JSON numbers, in
// seconds).  Each is none when missing or of another type.
struct PhoneCodeSent {
  std::optional<std::string> phone;
  std::optional<double> expires_in;
  std::optional<double> resend_in;
};
PhoneCodeSent read_phone_code_sent(const nlohmann::json& reply);

// What the client takes of the browser sign-in's start reply.
struct AppLoginStart {
  // Empty when missing or not a JSON string.
  std::string id;
  std::string secret;
  std::string url;
  std::string code;
  // Passed on as sent, of whatever type; 600 and 2 when missing.
  nlohmann::json expires_in = 600;
  nlohmann::json interval = 2;

  // An id, a secret and an address that begins with "https://" (compared
  // byte for byte) and holds no control character: nothing else is opened
  // in the browser.
  bool usable() const;
};
AppLoginStart read_app_login_start(const nlohmann::json& reply);

}  // namespace kavro
