#pragma once
// The DNS part of the shared state: the backend, where its backups are kept
// and the user's disconnect choice.
//
// Every change of the system DNS goes through the functions below, which
// run one at a time (the `switching` mutex), each together with the save of
// the backup list that follows it: switching on (enable_dns, and for the
// background watch enable_dns_if_wanted), handing back (disable_dns, also
// at exit through hand_back_at_exit) and putting the alternate relay port
// back (reapply_dns_alt_port).
//
// Whether the user wants the relays (`wants_relays`) changes before the
// switch that carries it out waits for its turn: a connect sets it, every
// hand-back clears it first.  A background switch looks at it again once
// it holds `switching`, right before it changes anything, so a switch that
// was queued behind a disconnect or a sign-out does not undo it.  A step
// that waits on the service first (a connect's registration, the IP
// watch's) takes a HandBackMark before it waits and asks with it whether a
// hand-back was asked for meanwhile.  The backend's queries
// (dns_on_relays, current_dns, ...) are called on `backend` directly and may
// run alongside, and so may see a switch half way: a look at the machine
// that must not be read wrongly takes a SwitchMark before it begins and
// asks with it afterwards whether a switch to the relays ran meanwhile.
// All of them block while programs run: callers on the async runtime hand
// them to its blocking pool.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "state/disconnect_mode.h"
#include "state/dns_backend.h"
#include "state/dns_backup_file.h"
#include "state/guarded.h"

namespace kavro {

inline constexpr std::array<std::string_view, 2> PUBLIC_RESOLVERS = {"8.8.8.8", "1.1.1.1"};

// What was last written to dns_backup.json (dns_control.cpp).
struct BackupFileMirror;

// A count of one kind of change of the system DNS, those asked for and
// those that are over: taken before a step that waits, it tells afterwards
// whether such a change was asked for meanwhile.
struct ChangeMark {
  std::uint64_t asked = 0;
  std::uint64_t done = 0;
  // A change was under way when the mark was taken.
  bool under_way() const { return asked != done; }
  bool operator==(const ChangeMark&) const = default;
};

// The hand-backs: whether the user turned the relays off meanwhile.
struct HandBackMark : ChangeMark {};

// The switches to the relays: whether the DNS was being pointed at them
// meanwhile, so that a look at the machine may show it half way.
struct SwitchMark : ChangeMark {};

struct DnsControl {
  std::filesystem::path backup_path;  // <config dir>/dns_backup.json
  std::unique_ptr<DnsBackend> backend;
  Guarded<DisconnectMode> disconnect_mode{DisconnectMode::Previous};
  // Held for the whole of one change of the system DNS and its save.
  std::unique_ptr<std::mutex> switching = std::make_unique<std::mutex>();
  // Lets a save skip writing a list the file already holds.
  std::shared_ptr<BackupFileMirror> mirror;
  // The user's intent: connected (true) or not.  Changed by the switches,
  // which take the block as const like the mutex above.
  mutable Guarded<bool> wants_relays{false};
  // The hand-backs asked for so far (every end of the wish for the relays)
  // and those that are over.  Changed together with `wants_relays`, under
  // its lock.
  mutable Guarded<HandBackMark> hand_backs;
  // The switches to the relays asked for so far (counted before they wait
  // for their turn) and those that are over.
  mutable Guarded<SwitchMark> switches;
};

HandBackMark hand_back_mark(const DnsControl& control);
// Whether a hand-back was asked for since `mark` was taken.
bool hand_back_asked_since(const DnsControl& control, const HandBackMark& mark);

SwitchMark switch_mark(const DnsControl& control);
// Whether a switch to the relays was asked for since `mark` was taken.
bool switch_asked_since(const DnsControl& control, const SwitchMark& mark);

// Builds the block and hands the backend the backups an earlier run left in
// <dir>/dns_backup.json.  The file itself is left as it is.  From here on
// the backend's switches mirror their list into the file as they go.  The
// relays count as wanted when the file exists and holds no hand-back that
// had begun.
DnsControl create_dns_control(const std::filesystem::path& dir, DisconnectMode mode,
                              std::unique_ptr<DnsBackend> backend);

DisconnectMode disconnect_mode_of(const DnsControl& control);
void set_disconnect_mode(DnsControl& control, DisconnectMode mode);

bool wants_relays(const DnsControl& control);
// A sign-out with nothing to hand back still ends the wish.
void set_wants_relays(const DnsControl& control, bool wanted);

// The user's switch: the relays become wanted; points the DNS at them,
// logs the outcome ("dns enable: {}" or "dns enable failed: {}") and saves
// the backups, whatever the outcome.
Result<std::string> enable_dns(const DnsControl& control);

// The user's connect once the service has allowed the address: enable_dns,
// unless a hand-back (a disconnect, a sign-out, the exit) was asked for
// since `mark` was taken, before the connect asked the service; then none,
// and nothing is run.  Asked once it is this switch's turn.
std::optional<Result<std::string>> enable_dns_unless_handed_back(const DnsControl& control, const HandBackMark& mark);

// A switch the user did not ask for (the network moved, as a look taken
// after `since` showed): enable_dns, unless, once it is this switch's
// turn, the relays are no longer wanted or another switch was asked for
// since `since` (the look is stale: that switch saw to the network); then
// none, and nothing is run.
std::optional<Result<std::string>> enable_dns_if_wanted(const DnsControl& control, const SwitchMark& since);

// Hands the DNS back as the disconnect choice says, logs the outcome and
// saves the backups that are left, whatever the outcome.  The relays stop
// being wanted before it waits for its turn, and the backups are marked as
// being handed back (in the file too) before anything is changed.
Result<std::string> disable_dns(const DnsControl& control);

// A hand-back that an earlier run began and did not finish (a backup
// marked as being handed back): the start finishes it.
bool hand_back_cut_short(const DnsControl& control);

// A hand-back that ran to its end and kept backups (for a NetworkManager
// profile that was not there to take them): the start hands them back
// again, in case their profile is back on the relays.
bool hand_back_kept(const DnsControl& control);

// The backend's reapply_alt_port, in turn with the other changes.
void reapply_dns_alt_port(const DnsControl& control);

// The hand-back when the program quits: once the switch under way (a
// connect, a disconnect) has ended, disable_dns when dns_backup.json
// exists (and is not another account's) or the backend still holds
// backups; none when nothing is left to hand back (nothing is run then).
// `begun` is called once the backups are marked as being handed back, in
// the file too, and before anything is changed: from then on a process
// that dies leaves a hand-back that the next start finishes.
std::optional<Result<std::string>> hand_back_at_exit(const DnsControl& control,
                                                     const std::function<void()>& begun = {});

// Mirrors the backend's backup list into the file: an empty list deletes
// it (another account's file stays where it is).
void save_dns_backups(const DnsControl& control);

// The servers a choice gives for one backup; empty means the network's own.
std::vector<std::string> disconnect_servers(DisconnectMode mode, const std::vector<std::string>& saved);

}  // namespace kavro
