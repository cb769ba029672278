// Changing a NetworkManager profile: waiting for the lease of the last reapply
// to settle, and checking that the device took the change.
#include "dns/linux_backend.h"

#include <algorithm>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"

namespace kavro {

std::optional<std::chrono::system_clock::time_point> nm_settled_at(std::optional<std::int64_t> granted,
                                                                   std::chrono::system_clock::time_point began,
                                                                   std::chrono::system_clock::time_point read_at) {
  using namespace std::chrono;
  if (!granted) return read_at;
  const auto second = system_clock::time_point(duration_cast<system_clock::duration>(seconds(*granted)));
  const auto second_end = second + seconds(1);
  if (second_end <= began) return std::nullopt;
  return std::min(second_end, read_at) + kNmLeaseMargin;
}

std::optional<std::chrono::steady_clock::time_point> nm_settled_at_steady(
    std::optional<std::int64_t> granted, std::chrono::system_clock::time_point began,
    std::chrono::steady_clock::time_point began_steady, std::chrono::system_clock::time_point read_at,
    std::chrono::steady_clock::time_point read_steady) {
  using namespace std::chrono;
  const auto settled = nm_settled_at(granted, began, read_at);
  if (!settled) return std::nullopt;
  if (!granted) return read_steady;
  const auto second_end = system_clock::time_point(duration_cast<system_clock::duration>(seconds(*granted + 1)));
  const auto end_steady = read_steady - duration_cast<steady_clock::duration>(read_at - second_end);
  if (end_steady <= began_steady || end_steady > read_steady + seconds(1)) return read_steady + kNmLeaseMargin;
  return read_steady + duration_cast<steady_clock::duration>(*settled - read_at);
}

void LinuxDnsBackend::wait_for_nm_settle(const std::string& uuid) {
  std::optional<NmReapply> previous;
  {
    std::lock_guard lock(nm_applied_mutex_);
    if (auto it = nm_applied_.find(uuid); it != nm_applied_.end()) previous = it->second;
  }
  if (!previous) return;
  const auto limit = previous->ended + kNmSettleLimit;
  bool told = false;
  // The moment the lease last read may be followed, kept while that lease
  // stays: a wait that reaches it reads the lease once more and ends.
  std::optional<std::pair<std::optional<std::int64_t>, std::chrono::steady_clock::time_point>> due;
  for (auto now = host_->now(); now < limit; now = host_->now()) {
    // Each read is bounded by what is left of the wait.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - now);
    const auto granted = host_->nm_lease_granted(uuid, left);
    const auto read_at = host_->wall_now();
    const auto read_steady = host_->now();
    auto settled = nm_settled_at_steady(granted, previous->began, previous->began_steady, read_at, read_steady);
    if (settled && due && due->first == granted) settled = std::min(*settled, due->second);
    if (settled) due.emplace(granted, *settled);
    else due.reset();
    if (settled && *settled <= read_steady) return;
    if (!told) {
      log::info(log::target::dns_linux, "dns: waiting for NetworkManager's lease after the last change to settle");
      told = true;
    }
    host_->sleep_until(std::min(limit, settled ? *settled : read_steady + kNmLeasePoll));
  }
  if (told) {
    log::warn(log::target::dns_linux,
              "dns: NetworkManager reported no lease after the last change within {} ms; going on",
              kNmSettleLimit.count());
  }
}

void LinuxDnsBackend::note_nm_change(const std::string& uuid, std::chrono::system_clock::time_point began,
                                     std::chrono::steady_clock::time_point began_steady) {
  const auto ended = host_->now();
  std::lock_guard lock(nm_applied_mutex_);
  nm_applied_[uuid] = NmReapply{began, began_steady, ended};
}

bool LinuxDnsBackend::nm_taken(const std::string& uuid, const AppliedCheck& taken) {
  const auto limit = host_->now() + kNmApplyCheck;
  for (;;) {
    const auto applied = host_->nm_applied_dns(uuid);
    // Not active (any more): nothing is in use that could be checked.
    if (!applied || taken(*applied)) return true;
    const auto now = host_->now();
    if (now >= limit) return false;
    host_->sleep_until(std::min(limit, now + kNmApplyPoll));
  }
}

Status LinuxDnsBackend::nm_apply(const std::string& uuid, const NmDnsChange& change, bool settle,
                                 const AppliedCheck& taken) {
  auto began = host_->wall_now();
  auto began_steady = host_->now();
  // The profile is written while the lease settles; only the device's
  // reapply has to wait for it.
  auto r = host_->nm_apply_dns(uuid, change, [&] {
    if (settle) wait_for_nm_settle(uuid);
    began = host_->wall_now();
    began_steady = host_->now();
  });
  note_nm_change(uuid, began, began_steady);
  if (!r) return fail(r.error());
  if (*r == NmApplied::Inactive || nm_taken(uuid, taken)) return {};
  if (*r == NmApplied::Reapplied) {
    // A reapply NetworkManager answered but did not carry out (it never
    // does on an infinite DHCP lease): bringing the profile up applies it.
    log::warn(log::target::dns_linux, "dns: NetworkManager did not put the change of {} in use; bringing it up again",
              uuid);
    began = host_->wall_now();
    began_steady = host_->now();
    auto up = host_->nm_activate(uuid);
    note_nm_change(uuid, began, began_steady);
    if (!up) return fail(up.error());
    if (nm_taken(uuid, taken)) return {};
  }
  return fail("NetworkManager did not put the new DNS servers in use, even after bringing the connection up again");
}

}  // namespace kavro
