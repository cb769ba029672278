#include "api/reply_readers.h"

#include <algorithm>

#include <fmt/format.h>

#include "api/json_read.h"
#include "api/reply_texts.h"
#include "platform/base/ascii_text.h"
#include "platform/base/utf8_text.h"

namespace kavro {

using nlohmann::json;
namespace jr = json_read;
using namespace reply_text;

namespace {

std::optional<std::uint32_t> low_u32(const json& value, std::string_view key) {
  auto v = jr::unsigned_int(value, key);
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v & 0xffffffffu);
}

PlanInfo read_plan(const json& p) {
  PlanInfo plan;
  plan.is_paid = jr::boolean(p, "is_paid");
  plan.is_trial = jr::boolean(p, "is_trial");
  plan.is_expired = jr::boolean(p, "is_expired");
  plan.remaining_days = jr::signed_int(p, "remaining_days");
  plan.plan_name = jr::text(p, "plan_name", kMostNameChars);
  plan.remaining_text = jr::text(p, "remaining_formatted", kMostNameChars);
  return plan;
}

ExitHub read_hub(const json& h) {
  ExitHub hub;
  hub.id = jr::whole_text(h, "id", kMostIdChars);
  hub.title = jr::text(h, "title", kMostNameChars);
  hub.subtitle = jr::text(h, "subtitle", kMostNoteChars);
  hub.note = jr::text(h, "note", kMostNoteChars);
  hub.paid_only = jr::boolean(h, "paid_only");
  if (const json& q = jr::member(h, "quality"); q.is_object()) {
    HubQuality quality;
    quality.level = jr::text(q, "level", kMostWordChars);
    quality.loss_1h = jr::number(q, "loss_1h");
    quality.loss_24h = jr::number(q, "loss_24h");
    quality.rtt_ms = low_u32(q, "rtt_ms");
    hub.quality = quality;
  }
  hub.best = jr::boolean(h, "best");
  return hub;
}

IpEntry read_ip(const json& e) {
  IpEntry ip;
  ip.ip = jr::whole_text(e, "ip_address", kMostAddressChars);
  ip.label = jr::text(e, "label", kMostNameChars);
  ip.is_current = jr::boolean(e, "is_current");
  ip.is_expired = jr::boolean(e, "is_expired");
  ip.is_locked = jr::boolean(e, "is_locked");
  ip.remaining_seconds = jr::signed_int(e, "remaining_seconds");
  return ip;
}

ServiceNotice read_notice(const json& n) {
  return ServiceNotice{jr::text(n, "kind", kMostWordChars), jr::text(n, "path", kMostIdChars),
                       jr::text(n, "standin", kMostIdChars), jr::text(n, "message", kMostMessageChars)};
}

// The elements that are objects and read as entries whose `named` field is
// not empty, in order, at most `limit` of them: the pages and the alerts
// show every entry they get, so a list far wider than any account needs is
// cut, its first entries kept, and the cut logged.
template <class T, class F>
std::vector<T> read_list(const json& reply, std::string_view name, std::string T::*named, std::size_t limit, F read,
                         std::vector<std::string>* cuts) {
  std::vector<T> out;
  const json& list = jr::member(reply, name);
  if (!list.is_array()) return out;
  for (const auto& element : list) {
    if (!element.is_object()) continue;
    T entry = read(element);
    if ((entry.*named).empty()) continue;
    if (out.size() == limit) {
      if (cuts)
        cuts->push_back(
            fmt::format("the reply lists {} entries in {}; only the first {} are kept", list.size(), name, limit));
      break;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

// A value passed on to the page as sent: a number, boolean or null whole, a
// text cut to a word's length; a list or object, which no page reads
// there, gives `otherwise`.
json page_scalar(const json& value, const json& otherwise) {
  if (value.is_string()) return std::string(first_chars(value.get_ref<const std::string&>(), kMostWordChars));
  if (value.is_structured()) return otherwise;
  return value;
}

std::uint8_t capped_rank(std::uint64_t rank) { return static_cast<std::uint8_t>(std::min<std::uint64_t>(rank, 4)); }

// A member copied when it is a JSON string of at most `most_chars`.
void copy_short_text(const json& from, json& to, const char* key, std::size_t most_chars) {
  const json& m = jr::member(from, key);
  if (!m.is_string()) return;
  const auto& text = m.get_ref<const std::string&>();
  if (first_chars(text, most_chars).size() == text.size()) to[key] = text;
}

}  // namespace

IpStatusReply read_ip_status(const json& reply, std::vector<std::string>* cuts) {
  IpStatusReply r;
  const json status = jr::member(reply, "client_ip_status");
  r.client_ip_status.is_owned_by_you = jr::boolean(status, "is_owned_by_you");
  r.client_ip = jr::whole_text(reply, "client_ip", kMostAddressChars);
  r.client_ip_status.is_permanent = jr::boolean(status, "is_permanent");
  if (!r.client_ip_status.is_owned_by_you)
    r.client_ip_status.added_by_another_user = jr::boolean(status, "added_by_another_user");
  if (jr::boolean(reply, "ips_locked")) {
    auto notice = jr::text(reply, "trial_expired_notice", kMostMessageChars);
    if (!notice.empty()) r.locked_notice = std::move(notice);
  }
  if (const json& p = jr::member(reply, "plan_info"); p.is_object()) r.plan = read_plan(p);
  r.exit_hub = jr::whole_text(reply, "exit_hub", kMostIdChars);
  r.exit_hubs = read_list<ExitHub>(reply, "exit_hubs", &ExitHub::id, kMostExitHubs, read_hub, cuts);
  r.exit_hub_can_switch = jr::boolean(reply, "exit_hub_can_switch");
  r.ips = read_list<IpEntry>(reply, "ips", &IpEntry::ip, kMostAddresses, read_ip, cuts);
  r.max_allowed = low_u32(reply, "max_allowed").value_or(0);
  r.notices = read_list<ServiceNotice>(reply, "service_notices", &ServiceNotice::message, kMostNotices, read_notice,
                                       cuts);
  return r;
}

std::optional<std::string> account_label(const json& user) {
  auto email = jr::whole_text(user, "email", kMostEmailChars);
  if (!email.empty() && !email.ends_with(".invalid")) return email;
  auto phone = jr::whole_text(user, "phone", kMostPhoneChars);
  if (!phone.empty()) return phone;
  return std::nullopt;
}

Bandwidth read_bandwidth(const json& reply) {
  Bandwidth b;
  const json& monthly = jr::member(reply, "monthly");
  b.total_bytes = jr::unsigned_int(monthly, "total_bytes").value_or(0);
  b.rx_bytes = jr::unsigned_int(monthly, "rx_bytes").value_or(0);
  b.tx_bytes = jr::unsigned_int(monthly, "tx_bytes").value_or(0);
  b.limit_bytes = jr::unsigned_int(jr::member(reply, "limit"), "effective_bytes");
  if (b.limit_bytes) b.remaining_bytes = *b.limit_bytes > b.total_bytes ? *b.limit_bytes - b.total_bytes : 0;
  b.usage_percent = static_cast<std::uint32_t>(jr::unsigned_int(reply, "usage_percent").value_or(0) & 0xffffffffu);
  b.blocked = jr::boolean(reply, "blocked");
  return b;
}

bool is_service_link(std::string_view text, std::span<const std::string> hosts) {
  constexpr std::string_view scheme = "https://";
  if (!text.starts_with(scheme)) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f && c != '\\'; })) return false;
  const std::string_view rest = text.substr(scheme.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return !authority.empty() && std::find(hosts.begin(), hosts.end(), authority) != hosts.end();
}

std::optional<RankInfo> read_rank(const json& reply, std::span<const std::string> hosts) {
  auto rank = jr::unsigned_int(reply, "rank");
  if (!rank) return std::nullopt;
  RankInfo r;
  r.rank = capped_rank(*rank);
  r.invites = jr::unsigned_int(reply, "total_referrals").value_or(0);
  r.buyers = jr::unsigned_int(reply, "paid_referrals").value_or(0);
  r.commission_rate = jr::number(reply, "commission_rate").value_or(0.0);
  if (const json& next = jr::member(reply, "next_rank"); next.is_object()) {
    r.next = NextRank{capped_rank(jr::unsigned_int(next, "rank").value_or(0)),
                      jr::unsigned_int(next, "invites").value_or(0), jr::unsigned_int(next, "buyers").value_or(0)};
  }
  r.referral_link = jr::whole_text(reply, "referral_link", kMostLinkChars);
  if (!is_service_link(r.referral_link, hosts)) r.referral_link.clear();
  return r;
}

std::optional<std::string> reply_token(const json& reply) {
  auto token = jr::whole_text(reply, "token", kMostTokenChars);
  if (token.empty()) return std::nullopt;
  return token;
}

json session_reply(const json& reply) {
  json out = json::object();
  if (auto token = reply_token(reply)) out["token"] = std::move(*token);
  const json& user = jr::member(reply, "user");
  if (user.is_object()) {
    json kept = json::object();
    copy_short_text(user, kept, "email", kMostEmailChars);
    copy_short_text(user, kept, "phone", kMostPhoneChars);
    if (const json& is_new = jr::member(user, "is_new"); is_new.is_boolean()) kept["is_new"] = is_new;
    out["user"] = std::move(kept);
  }
  return out;
}

json exit_hub_reply(const json& reply) {
  json out = json::object();
  copy_short_text(reply, out, "exit_hub", kMostIdChars);
  for (const char* key : {"message", "warning", "warning_en"}) {
    const json& m = jr::member(reply, key);
    if (m.is_string()) out[key] = jr::text(reply, key, kMostMessageChars);
    else if (m.is_primitive() && !m.is_null()) out[key] = m;
  }
  return out;
}

json quota_entry(const json& entry) {
  if (entry.is_string()) return std::string(first_chars(entry.get_ref<const std::string&>(), kMostAddressChars));
  if (entry.is_array()) return nullptr;
  if (!entry.is_object()) return entry;
  json out = json::object();
  copy_short_text(entry, out, "ip_address", kMostAddressChars);
  if (jr::member(entry, "label").is_string()) out["label"] = jr::text(entry, "label", kMostNameChars);
  return out;
}

PhoneCodeSent read_phone_code_sent(const json& reply) {
  PhoneCodeSent sent;
  if (const json& phone = jr::member(reply, "phone"); phone.is_string()) {
    const auto& text = phone.get_ref<const std::string&>();
    if (first_chars(text, kMostPhoneChars).size() == text.size()) sent.phone = text;
  }
  sent.expires_in = jr::number(reply, "expires_in");
  sent.resend_in = jr::number(reply, "resend_in");
  return sent;
}

// A control character (a smuggled line break) never goes to the launcher,
// as for every link a page opens.
bool AppLoginStart::usable() const {
  return !id.empty() && !secret.empty() && url.starts_with("https://") && !has_control_characters(url);
}

AppLoginStart read_app_login_start(const json& reply) {
  AppLoginStart start;
  start.id = jr::whole_text(reply, "id", kMostTokenChars);
  start.secret = jr::whole_text(reply, "secret", kMostTokenChars);
  start.url = jr::whole_text(reply, "url", kMostLinkChars);
  start.code = jr::whole_text(reply, "code", kMostCodeChars);
  if (reply.is_object()) {
    if (auto it = reply.find("expires_in"); it != reply.end()) start.expires_in = page_scalar(*it, start.expires_in);
    if (auto it = reply.find("interval"); it != reply.end()) start.interval = page_scalar(*it, start.interval);
  }
  return start;
}

}  // namespace kavro
