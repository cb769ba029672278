#pragma once
// The Linux DNS backend: points the resolver of the connection that carries
// the default route at the relays through NetworkManager, systemd-resolved
// or a privileged rewrite of /etc/resolv.conf, keeps what it replaced, and
// hands it back by the user's choice.
//
// Locks: the backup list and the alternate-port record have a mutex each.
// The two are never held together and neither is held while a program
// runs.  The backup-list mutex may be held while the relay list's read
// lock is taken (record_backup), never the other way round.  Switches are
// not ordered here: DnsControl runs them one at a time.
//
// Where LinuxDnsBackend's members live:
//   linux_backend.cpp              construction, enable, disable, undo_switch,
//                                  offer_of, route_backup, take_all_names,
//                                  flush_cache, direct_device
//   linux_backend_backups.cpp      record_backup and the backup list: record,
//                                  forget_*, backups, set_backups, the sink
//   linux_backend_queries.cpp      what the machine uses now: interface_name,
//                                  previous_dns, current_dns, dns_on_relays,
//                                  direct_interface, *_dns_of,
//                                  machine_names_a_relay,
//                                  relays_in_use_elsewhere
//   linux_backend_hand_back.cpp    hand_back (resolv.conf and systemd-resolved),
//                                  resolved_refusal
//   linux_backend_hand_back_nm.cpp hand_back_nm, nm_refusal
//   linux_backend_past_nm.cpp      hand_back_past_nm and
//                                  hand_back_device_past_nm (a profile or
//                                  NetworkManager gone)
//   linux_backend_nm_apply.cpp     nm_apply, nm_taken, the settle wait,
//                                  nm_settled_at*
//   linux_backend_alt_port.cpp     set_alt_port, alt_port, clear_alt_port,
//                                  reapply_alt_port
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dns/dns_method.h"
#include "dns/linux_host.h"
#include "state/dns_backend.h"
#include "state/dns_backup.h"

namespace kavro {

inline constexpr std::string_view kResolvConfInterface = "/etc/resolv.conf";

// What the user reads when polkit refuses a change of a NetworkManager
// profile, on the way to the relays and back.
inline constexpr std::string_view kNmPermissionNeeded =
    "Administrator permission is needed to change the DNS settings of the network connection.";

// A NetworkManager reapply restarts DHCP on the device.  A second reapply
// that gives the DNS back to the lease too soon after that lease came
// leaves the device without any DNS server until the connection is brought
// up again (NetworkManager 1.42; in the test bed, with nmcli alone, under a
// load average of about 50, at up to 0.66 s after the lease as
// NetworkManager logs it; bench/dns_backend/lease_gap.py measures it).
// So the reapply of a hand-back waits until kNmLeaseMargin after the
// latest moment the lease of the backend's own reapply can have come, as
// nmcli reports it; a profile with no lease goes at once.  The wait ends
// kNmSettleLimit after that reapply whatever nmcli says.
inline constexpr std::chrono::milliseconds kNmSettleLimit{4000};
// Three times the latest loss seen.
inline constexpr std::chrono::milliseconds kNmLeaseMargin{2000};
// How often the lease is read again while the reapply's lease has not come
// (each read is a run of nmcli, tens of milliseconds of processor time).
inline constexpr std::chrono::milliseconds kNmLeasePoll{250};

// When a hand-back may follow a reapply that began at `began`, given the
// second in which the lease NetworkManager holds was granted, read at
// `read_at` (all wall-clock times): kNmLeaseMargin after the latest moment
// that lease can have come (the end of its second, or the read).  At once when there is no lease; none while the
// lease is older than the reapply (the reapply's own has not come yet).
std::optional<std::chrono::system_clock::time_point> nm_settled_at(std::optional<std::int64_t> granted,
                                                                   std::chrono::system_clock::time_point began,
                                                                   std::chrono::system_clock::time_point read_at);

// The same moment on the monotonic clock, for a reapply that began at
// `began_steady` (monotonic) and `began` (wall) and a lease read at
// `read_steady` and `read_at`.  The reapply's lease came between the two,
// so its second is over by a second after the read: when the wall clock
// puts that second's end anywhere else (it was set forward or back since
// the reapply), the wall clock is not trusted and the margin counts from
// the read.
std::optional<std::chrono::steady_clock::time_point> nm_settled_at_steady(
    std::optional<std::int64_t> granted, std::chrono::system_clock::time_point began,
    std::chrono::steady_clock::time_point began_steady, std::chrono::system_clock::time_point read_at,
    std::chrono::steady_clock::time_point read_steady);

// After a change of a NetworkManager profile, how long its device may take
// to show the new DNS servers before the change counts as not taken
// (NetworkManager 1.42 never applies a reapply on an infinite DHCP lease),
// and how often it is read meanwhile.
inline constexpr std::chrono::milliseconds kNmApplyCheck{2000};
inline constexpr std::chrono::milliseconds kNmApplyPoll{100};

// The IPv4 DNS priority a profile gets while on the relays: negative, so
// that NetworkManager gives no other connection's servers a share of the
// lookups (with systemd-resolved, the relays' link takes every name).
inline constexpr std::int32_t kNmRelayDnsPriority = -2000;

// The device on which the relays are set with the alternate port.
struct AltPortLink {
  std::string link;
  std::chrono::steady_clock::time_point set_at;
  std::vector<std::string> relays;  // the relays set there (without the port)
};

// Adds or updates the entry of new_backup's interface.  Relay addresses
// (those of the relay list and those the entry says were set there) never
// reach the list; a switch while the relays are already in place keeps the
// earlier entry of that interface and adds new_backup's relays to it.
// When there is no earlier entry of a way other than a NetworkManager
// profile, but a NetworkManager entry says it set the relays found
// (NetworkManager gone, its resolver left on them), that entry holds what
// goes back and nothing is added: the relays are never an original.  Otherwise the new one is recorded so that
// handing it back gives the network's own servers: the ignore-auto flags it saw are the client's own, not the user's.
// Returns whether new_backup found the relays in place.
bool record_backup(std::vector<DnsBackup>& list, DnsBackup new_backup);

// The default-route device unless its name marks a tunnel or virtual
// interface.
std::optional<std::string> direct_device(std::optional<std::string> device);

class LinuxDnsBackend : public DnsBackend {
 public:
  LinuxDnsBackend();  // the machine itself
  explicit LinuxDnsBackend(std::unique_ptr<LinuxHost> host);
  ~LinuxDnsBackend() override;

  Result<std::string> enable() override;
  Result<std::string> disable(DisconnectMode mode) override;
  std::string interface_name() override;
  std::vector<std::string> previous_dns() override;
  std::vector<std::string> current_dns() override;
  bool dns_on_relays() override;
  std::optional<std::string> direct_interface() override;
  std::vector<DnsBackup> backups() override;
  void set_backups(std::vector<DnsBackup> list) override;
  Status flush_cache() override;
  void reapply_alt_port() override;
  void set_backup_sink(BackupSink sink) override;

  // Sets the relays with the alternate port on the link.
  Status set_alt_port(const std::string& link, const std::vector<std::string>& relays);
  // A copy of the alternate-port record.
  std::optional<AltPortLink> alt_port();

 private:
  bool record(DnsBackup backup);
  void forget_if_unchanged(const std::string& interface, bool found_on_relays);
  void publish();
  std::vector<std::string> applied_relays();
  void clear_alt_port();
  void forget_backups_of(const std::string& interface);
  struct HandBack {
    bool done = false;
    std::vector<std::string> written;  // what the resolver was given
    std::string error;
    // Done, but the entry stays: what it holds goes back to a profile that
    // is not there to take it now.
    bool kept = false;
    // Kept without changing anything: nothing the machine uses named a
    // relay.
    bool untouched = false;
    // Entries of other interfaces handed back with this one (the same
    // device reached another way): done with too.
    std::vector<std::string> covered;
    // What was written where, for the log.
    std::string wrote;
  };
  HandBack hand_back(const DnsBackup& backup, DisconnectMode mode);
  // One info line of what the hand-back of an entry did.
  void log_hand_back(const DnsBackup& backup, const HandBack& outcome);
  // nm_apply_dns, noting when it ran; with `settle`, the reapply (not the
  // profile's change) first waits until the previous one of the same
  // profile has settled (see nm_settled_at).
  // Then it reads what the device was given: when `taken` does not hold for
  // it within kNmApplyCheck, the profile is brought up again, and when it
  // still does not hold the change failed.
  using AppliedCheck = std::function<bool(const std::vector<std::string>& applied)>;
  Status nm_apply(const std::string& uuid, const NmDnsChange& change, bool settle, const AppliedCheck& taken);
  bool nm_taken(const std::string& uuid, const AppliedCheck& taken);
  void note_nm_change(const std::string& uuid, std::chrono::system_clock::time_point began,
                      std::chrono::steady_clock::time_point began_steady);
  void wait_for_nm_settle(const std::string& uuid);
  // The backup of `interface` put back after a switch that changed it but
  // could not put the relays in use: no relays are left configured.
  void undo_switch(const std::string& interface);
  // What the machine offers for the device (see choose_dns_method).
  DnsOffer offer_of(const std::string& device);
  // A backup of the device's DNS as the machine offers to change it now,
  // with no servers of its own, for a hand-back with nothing recorded for
  // it; the sentence for the user when no way may be taken now.
  Result<DnsBackup> route_backup(const std::string& device);
  // The sentence for the user when a hand-back through NetworkManager
  // failed with the program's `error` because NetworkManager does not run
  // or the permission is missing; none when neither is the cause.
  std::optional<std::string> nm_refusal(const std::string& error);
  // The same for systemd-resolved on `link`, for any error.
  std::string resolved_refusal(const std::string& link, const std::string& error);
  // Whether /etc/resolv.conf, what the device uses, or any link
  // systemd-resolved asks names a relay (of the relay list, or one the
  // backup says was set there).
  bool machine_names_a_relay(const std::optional<std::string>& device, const DnsBackup& backup);
  // The links systemd-resolved (when it runs) asks whose servers name such a
  // relay, whichever device holds the default route.
  std::vector<std::string> resolved_links_naming_a_relay(const DnsBackup& backup);
  // resolvectl domain LINK ~., tried twice.  A failure is an error only
  // where another link has DNS servers that would then answer lookups.
  Status take_all_names(const std::string& link);
  HandBack hand_back_nm(const DnsBackup& backup, DisconnectMode mode, const std::vector<std::string>& servers);
  // The backup of a profile that no longer exists, or of NetworkManager
  // taken off the machine (`nm_removed`): done when nothing names a relay,
  // else the DNS of each device that names one (the default route's, and
  // every systemd-resolved link on the relays) goes back the way the
  // machine offers now, together with any entry recorded for that device
  // that way.  With NetworkManager removed the entry is kept for its
  // profile.
  HandBack hand_back_past_nm(const DnsBackup& backup, DisconnectMode mode, const std::vector<std::string>& servers,
                             bool nm_removed);
  // One device of hand_back_past_nm: its DNS goes back the way the machine
  // offers for it now (noted in `way`), with any entry recorded for it that
  // way, whose relays join `set`.
  HandBack hand_back_device_past_nm(const DnsBackup& backup, DisconnectMode mode,
                                    const std::vector<std::string>& servers, const std::string& device,
                                    const std::string& what, DnsBackup& set, DnsBackupKind& way);
  // The servers the device is set to use (a NetworkManager profile's own,
  // empty when it takes the network's), and those it uses now.
  std::vector<std::string> configured_dns_of(const std::string& device);
  std::vector<std::string> in_use_dns_of(const std::string& device);
  // Whether a recorded interface other than the default route's `key`
  // still has the relays in use.
  bool relays_in_use_elsewhere(const std::string& key);
  void flush_resolved_cache();

  std::unique_ptr<LinuxHost> host_;
  std::mutex backups_mutex_;
  std::vector<DnsBackup> backups_;
  BackupSink sink_;  // under backups_mutex_; called without it
  std::mutex alt_port_mutex_;
  std::optional<AltPortLink> alt_port_;
  struct NmReapply {
    std::chrono::system_clock::time_point began;
    std::chrono::steady_clock::time_point began_steady;
    std::chrono::steady_clock::time_point ended;
  };
  std::mutex nm_applied_mutex_;                  // never held while a program runs or the host waits
  std::map<std::string, NmReapply> nm_applied_;  // the last reapply of each profile changed by this run
};

}  // namespace kavro
