#pragma once
// The start-up reconciliation: a run that was killed or crashed leaves the
// system DNS on the relays with its backup on disk.  Once, right after
// start, this settles whether it may stay there.
#include <memory>

#include "app/connection/dns_jobs.h"
#include "platform/base/blocking_pool.h"
#include "platform/base/runtime.h"

namespace kavro {

class SharedState;

// 1. The connected flag follows the system DNS (`sink`).
// 2. The relays' latency (port 80 once ip_synced, else 53) into
//    relay_latency_ms, 0 when no relay answered.
// 3. "on relays": the backup file exists and the backend says the DNS
//    points at the relays.  The start-up line is logged.
// 4. Nobody signed in and on relays: handed back.  Signed in and on
//    relays: the registration check decides; the DNS stays only when the
//    address is allowed or the service could not be reached.  The
//    client's own refusals (no usable IPv4 address, a private range) and
//    every answer of the service hand it back; HTTP 401 also signs out.
// 5. While signed in, the account is refreshed; HTTP 401 signs out, the
//    DNS handed back first as signing out does.
Task<void> startup_task(std::shared_ptr<SharedState> state, BlockingPool& pool, ConnectedSink sink);

}  // namespace kavro
