/*
 * Holds named JSON scripts for the fake service and turns a script into its scripted replies.
 * preset_script looks a name up in a fixed table and parses that entry's raw JSON text on each
 * call. install_script walks a parsed script's "METHOD /path" keys, builds one ScriptedReply per
 * listed object, and hands each list to FakeService::on. The table is the only shared state, and
 * it is read-only.
 */
#include "helpers/fake_service/presets.h"

#include <chrono>
#include <utility>

namespace kavro::testing {

namespace {

// What a signed-in account looks like right after the sign-in: the
// client's own address registered and current, a paid plan, hubs to switch
// between.
constexpr const char* kSignedIn = R"({
  "POST /api/auth/login": [{"body": {"token": "tok-try-1", "user": {"email": "you@example.com"}}}],
  "GET /api/auth/me": [{"body": {"user": {"email": "you@example.com"}}}],
  "GET /api/dns/ips": [{"body": {
    "client_ip": "198.51.100.7",
    "client_ip_status": {"is_owned_by_you": true, "is_permanent": false},
    "plan_info": {"is_paid": true, "is_trial": false, "is_expired": false, "remaining_days": 23,
                  "plan_name": "Pro 3 months", "remaining_formatted": "23 days left"},
    "exit_hub": "ovh",
    "exit_hub_can_switch": true,
    "exit_hubs": [
      {"id": "ovh", "title": "France 1", "subtitle": "Paris", "note": "Low latency to Europe",
       "quality": {"level": "excellent", "loss_1h": 0, "loss_24h": 0.4, "rtt_ms": 52}, "best": true},
      {"id": "hetzner", "title": "Finland", "subtitle": "Helsinki",
       "quality": {"level": "good", "loss_1h": 0.5, "loss_24h": 1.2, "rtt_ms": 71}},
      {"id": "turkey", "title": "Turkey", "subtitle": "Istanbul", "note": "Best for local games", "paid_only": true,
       "quality": {"level": "fair", "loss_1h": 2, "loss_24h": 3.1, "rtt_ms": 95}},
      {"id": "smart", "title": "Smart", "subtitle": "Picks a working exit", "paid_only": true}
    ],
    "max_allowed": 3,
    "ips": [
      {"ip_address": "198.51.100.7", "label": "This machine", "is_current": true, "remaining_seconds": 2592000},
      {"ip_address": "203.0.113.24", "label": "Phone", "remaining_seconds": 5400},
      {"ip_address": "192.0.2.99", "label": "Old laptop", "is_expired": true}
    ]
  }}],
  "POST /api/dns/ips": [{"status": 201, "body": {}}],
  "POST /api/dns/exit-hub": [{"body": {}}],
  "GET /api/user/bandwidth": [{"body": {"monthly": {"total_bytes": 13421772800, "rx_bytes": 12884901888,
                                                     "tx_bytes": 536870912},
                                         "limit": {"effective_bytes": 53687091200}, "usage_percent": 25}}],
  "GET /api/user/referral-stats": [{"body": {"rank": 2, "total_referrals": 6, "paid_referrals": 1,
                                             "commission_rate": 0.15, "next_rank": {"rank": 3, "invites": 10, "buyers": 3},
                                             "referral_link": "https://kavro.example/r/try"}}],
  "GET /api/dns/exit-path": [{"body": {"samples": [{"sent": 10, "recv": 10, "rtt": 42}]}}],
  "GET /api/client/version": [{"body": {}}],
  "POST /api/client/telemetry": [{"body": {}}]
})";

// Pairs a preset's lookup name with its unparsed script text, so parsing happens only when that
// preset is asked for.
struct Preset {
  const char* name;
  const char* script;
};

constexpr Preset kPresets[] = {{"signed-in", kSignedIn}};

}  // namespace

// Matching is exact and case-sensitive. The first entry whose name equals the argument is parsed,
// so "signed-in" yields the kSignedIn object.
std::optional<nlohmann::json> preset_script(std::string_view name) {
  for (const auto& preset : kPresets)
    if (name == preset.name) return nlohmann::json::parse(preset.script);
  return std::nullopt;
}

// Lists the names in table order, so new entries in kPresets show up here with no other change.
std::vector<std::string> preset_names() {
  std::vector<std::string> names;
  for (const auto& preset : kPresets) names.emplace_back(preset.name);
  return names;
}

bool install_script(FakeService& service, const nlohmann::json& script) {
  // Arrays, strings and null are refused before any reply is installed, so a bad script leaves the
  // service unchanged.
  if (!script.is_object()) return false;
  for (const auto& [key, list] : script.items()) {
    // The key is split at its first space: for "GET /api/auth/me", sp is 3, the method is "GET"
    // and the path is "/api/auth/me".
    auto sp = key.find(' ');
    std::vector<ScriptedReply> replies;
    for (const auto& r : list) {
      ScriptedReply reply;
      // Each field that is left out takes its default: status 200, no delay, and every failure
      // flag false.
      reply.status = r.value("status", 200);
      // A string body is sent as is, while an object or number is serialised, so {"body": {}}
      // sends the text "{}".
      if (r.contains("body")) reply.body = r["body"].is_string() ? r["body"].get<std::string>() : r["body"].dump();
      reply.delay = std::chrono::milliseconds(r.value("delay_ms", 0));
      reply.break_body = r.value("break_body", false);
      reply.drop = r.value("drop", false);
      reply.stall_body = r.value("stall_body", false);
      reply.hold = r.value("hold", false);
      // Every reply claims JSON content, even when its body is plain text.
      reply.headers.emplace_back("Content-Type", "application/json");
      replies.push_back(std::move(reply));
    }
    // Each key's list is installed separately, so a script that names a path replaces only that
    // path's replies.
    service.on(key.substr(0, sp), key.substr(sp + 1), std::move(replies));
  }
  return true;
}

}  // namespace kavro::testing
