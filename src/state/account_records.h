#pragma once
// The account's figures as the service reports them; plain values.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavro {

struct PlanInfo {
  bool is_paid = false;
  bool is_trial = false;
  bool is_expired = false;
  std::optional<std::int64_t> remaining_days;
  std::string plan_name;
  std::string remaining_text;
  bool operator==(const PlanInfo&) const = default;
};

struct HubQuality {
  std::string level;
  std::optional<double> loss_1h;
  std::optional<double> loss_24h;
  std::optional<std::uint32_t> rtt_ms;
  bool operator==(const HubQuality&) const = default;
};

struct ExitHub {
  std::string id;  // never empty
  std::string title;
  std::string subtitle;
  std::string note;
  bool paid_only = false;
  std::optional<HubQuality> quality;
  bool best = false;
  bool operator==(const ExitHub&) const = default;
};

struct IpEntry {
  std::string ip;  // never empty
  std::string label;
  bool is_current = false;
  bool is_expired = false;
  bool is_locked = false;
  std::optional<std::int64_t> remaining_seconds;
  bool operator==(const IpEntry&) const = default;
};

struct ServiceNotice {
  std::string kind;
  std::string path;
  std::string standin;
  std::string message;  // never empty
  bool operator==(const ServiceNotice&) const = default;
};

struct Bandwidth {
  std::uint64_t total_bytes = 0;
  std::uint64_t rx_bytes = 0;
  std::uint64_t tx_bytes = 0;
  std::optional<std::uint64_t> limit_bytes;
  std::optional<std::uint64_t> remaining_bytes;  // present exactly when limit_bytes is
  std::uint32_t usage_percent = 0;
  bool blocked = false;
  bool operator==(const Bandwidth&) const = default;
};

struct NextRank {
  std::uint8_t rank = 0;  // 0 to 4
  std::uint64_t invites = 0;
  std::uint64_t buyers = 0;
  bool operator==(const NextRank&) const = default;
};

struct RankInfo {
  std::uint8_t rank = 0;  // 0 to 4
  std::uint64_t invites = 0;
  std::uint64_t buyers = 0;
  double commission_rate = 0.0;
  std::optional<NextRank> next;
  std::string referral_link;
  bool operator==(const RankInfo&) const = default;
};

}  // namespace kavro
