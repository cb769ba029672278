#include "api/ip_endpoints.h"

#include "api/json_read.h"
#include "api/request_sender.h"

namespace kavro {

using nlohmann::json;
namespace jr = json_read;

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
  plan.plan_name = jr::text(p, "plan_name");
  plan.remaining_text = jr::text(p, "remaining_formatted");
  return plan;
}

ExitHub read_hub(const json& h) {
  ExitHub hub;
  hub.id = jr::text(h, "id");
  hub.title = jr::text(h, "title");
  hub.subtitle = jr::text(h, "subtitle");
  hub.note = jr::text(h, "note");
  hub.paid_only = jr::boolean(h, "paid_only");
  if (const json& q = jr::member(h, "quality"); q.is_object()) {
    HubQuality quality;
    quality.level = jr::text(q, "level");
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
  ip.ip = jr::text(e, "ip_address");
  ip.label = jr::text(e, "label");
  ip.is_current = jr::boolean(e, "is_current");
  ip.is_expired = jr::boolean(e, "is_expired");
  ip.is_locked = jr::boolean(e, "is_locked");
  ip.remaining_seconds = jr::signed_int(e, "remaining_seconds");
  return ip;
}

ServiceNotice read_notice(const json& n) {
  return ServiceNotice{jr::text(n, "kind"), jr::text(n, "path"), jr::text(n, "standin"), jr::text(n, "message")};
}

// Elements that are objects with a non-empty text under `key`, read in order.
template <class T, class F>
std::vector<T> read_list(const json& reply, std::string_view name, std::string_view key, F read) {
  std::vector<T> out;
  const json& list = jr::member(reply, name);
  if (!list.is_array()) return out;
  for (const auto& element : list)
    if (element.is_object() && !jr::text(element, key).empty()) out.push_back(read(element));
  return out;
}

}  // namespace

IpStatusReply read_ip_status(const json& reply) {
  IpStatusReply r;
  const json status = jr::member(reply, "client_ip_status");
  r.client_ip_status.is_owned_by_you = jr::boolean(status, "is_owned_by_you");
  r.client_ip = jr::text(reply, "client_ip");
  r.client_ip_status.is_permanent = jr::boolean(status, "is_permanent");
  if (!r.client_ip_status.is_owned_by_you)
    r.client_ip_status.added_by_another_user = jr::boolean(status, "added_by_another_user");
  if (jr::boolean(reply, "ips_locked")) {
    auto notice = jr::text(reply, "trial_expired_notice");
    if (!notice.empty()) r.locked_notice = std::move(notice);
  }
  if (const json& p = jr::member(reply, "plan_info"); p.is_object()) r.plan = read_plan(p);
  r.exit_hub = jr::text(reply, "exit_hub");
  r.exit_hubs = read_list<ExitHub>(reply, "exit_hubs", "id", read_hub);
  r.exit_hub_can_switch = jr::boolean(reply, "exit_hub_can_switch");
  r.ips = read_list<IpEntry>(reply, "ips", "ip_address", read_ip);
  r.max_allowed = low_u32(reply, "max_allowed").value_or(0);
  r.notices = read_list<ServiceNotice>(reply, "service_notices", "message", read_notice);
  return r;
}

Task<ApiResult<IpStatusReply>> fetch_ip_status(std::shared_ptr<HttpClient> client, std::string token) {
  auto request = api_request(*client, "GET", "/api/dns/ips");
  auto reply = co_await send_api_request(client, std::move(request), "GET /api/dns/ips", std::move(token));
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return read_ip_status(*reply);
}

std::string post_ip_body(const std::string& ip, const std::optional<std::string>& replace_ip) {
  nlohmann::ordered_json body;
  body["ip"] = ip;
  body["label"] = "Desktop Client";
  if (replace_ip) body["replace_ip"] = *replace_ip;
  return body.dump();
}

Task<ApiResult<PostIpOutcome>> post_ip(std::shared_ptr<HttpClient> client, std::string token, std::string ip,
                                       std::optional<std::string> replace_ip) {
  auto request = api_request(*client, "POST", "/api/dns/ips", post_ip_body(ip, replace_ip));
  auto reply = co_await send_api_request(client, std::move(request), "POST /api/dns/ips", std::move(token));
  if (reply) co_return PostIpOutcome{Registered{}};
  ApiError& error = reply.error();
  if (error.status != 409) co_return std::unexpected(std::move(error));
  PostQuotaFull full;
  if (const json& list = jr::member(error.body, "current_ips"); list.is_array())
    full.current_ips.assign(list.begin(), list.end());
  const json& new_ip = jr::member(error.body, "new_ip");
  full.new_ip = new_ip.is_string() ? new_ip.get<std::string>() : ip;
  full.message = std::move(error.message);
  co_return PostIpOutcome{std::move(full)};
}

std::optional<std::string> account_label(const json& user) {
  auto email = jr::text(user, "email");
  if (!email.empty() && !email.ends_with(".invalid")) return email;
  auto phone = jr::text(user, "phone");
  if (!phone.empty()) return phone;
  return std::nullopt;
}

}  // namespace kavro
