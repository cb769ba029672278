#pragma once
// The awaitable DNS jobs of the running program.  Every change of the
// system DNS (DnsControl: one at a time, each with its save) and every
// on-relays question that the tray follows runs as one job on the
// runtime's blocking pool; the job holds its own reference to the state,
// so it may outlive a caller that is cancelled.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/blocking_pool.h"
#include "platform/base/result.h"
#include "platform/base/runtime.h"
#include "state/dns_control.h"

namespace kavro {

class SharedState;

// Receives the on-relays answer: the connected flag and the tray picture.
using ConnectedSink = std::function<void(bool on_relays)>;

// The shared state's connected flag, which the tray picture follows.
ConnectedSink connected_sink(std::shared_ptr<SharedState> state);

// Points the system DNS at the relays (enable_dns: logs "dns enable: {}"
// or "dns enable failed: {}" and saves the backups either way).  The
// success message or the error text; a job that fails becomes its text.
Task<Result<std::string>> switch_dns_on(std::shared_ptr<SharedState> state, BlockingPool& pool);

// The user's connect after the service allowed the address: none when a
// hand-back was asked for since `mark` (a disconnect or sign-out came
// while the connect waited); then nothing is switched.
Task<std::optional<Result<std::string>>> switch_dns_on_unless_handed_back(std::shared_ptr<SharedState> state,
                                                                          BlockingPool& pool, HandBackMark mark);

// A switch the user did not ask for (the IP watch on a moved network, as
// its look taken after `since` showed): none when, once it has its turn,
// the relays are no longer wanted or another switch came since `since`.
Task<std::optional<Result<std::string>>> switch_dns_on_if_wanted(std::shared_ptr<SharedState> state,
                                                                 BlockingPool& pool, SwitchMark since);

// Hands the system DNS back by the disconnect choice (disable_dns, which
// logs and saves itself).
Task<Result<std::string>> switch_dns_off(std::shared_ptr<SharedState> state, BlockingPool& pool);

// Asks the backend whether the system DNS points at the relays (false
// when the job fails), hands the answer to `sink` and returns it.
Task<bool> check_dns_on_relays(std::shared_ptr<SharedState> state, BlockingPool& pool, ConnectedSink sink);

// Whether dns_backup.json exists (a dangling link counts).
bool dns_backup_on_disk(const SharedState& state);

// Whether the DNS needs handing back before a sign-out: on the relays, or
// a backup file left.  Asked on the pool; a failed job counts as no.
Task<bool> dns_needs_hand_back(std::shared_ptr<SharedState> state, BlockingPool& pool);

}  // namespace kavro
