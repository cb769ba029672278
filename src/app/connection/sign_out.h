#pragma once
// Signing out of the service (its sign-in, not the desktop's session):
// the relays stop answering a device that is signed out, so the DNS goes
// back first, whether the user signs out or the service rejects the
// session.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/api_error.h"
#include "app/connection/dns_jobs.h"
#include "platform/base/blocking_pool.h"
#include "platform/base/runtime.h"

namespace kavro {

class SharedState;

// When the DNS is on the relays or its backup file is left, hands it back
// by the disconnect choice.  The hand-back's error text when it failed;
// none when it worked or was not needed.
Task<std::optional<std::string>> hand_back_before_sign_out(std::shared_ptr<SharedState> state, BlockingPool& pool);

// Hands the DNS back as signing out does, signs the session of
// `generation` out (only while it is still the one signed in: whether it
// was) and lets `sink` follow the DNS.  Logs nothing of its own.
Task<bool> sign_out_rejected_session(std::shared_ptr<SharedState> state, BlockingPool& pool, ConnectedSink sink,
                                     std::uint64_t generation);

// The service rejected the session of `generation` (HTTP 401).  While that
// session is still the one signed in: logs "session rejected by the
// server, signing this device out", hands the DNS back as signing out
// does, signs that session out and lets `sink` follow the DNS; the
// session-expired text.  None, and nothing done, when another session has
// begun (or the device was signed out) meanwhile.
Task<std::optional<std::string>> end_rejected_session(std::shared_ptr<SharedState> state, BlockingPool& pool,
                                                      ConnectedSink sink, std::uint64_t generation);

// The text a command shows for a failed request made for the session of
// `generation`: for HTTP 401 the session ends as above ("Your session has
// expired. Please sign in again."), or, when another session has begun
// meanwhile, the text that the answer was dropped; otherwise the error's
// message.
Task<std::string> api_error_text(std::shared_ptr<SharedState> state, BlockingPool& pool, ConnectedSink sink,
                                 ApiError error, std::uint64_t generation);

}  // namespace kavro
