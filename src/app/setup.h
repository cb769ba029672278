#pragma once
// The setup step of a run.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/app_framework.h"

namespace kavro {

class DnsBackend;

// The shared state from the files of earlier runs, with the two HTTP
// clients, registered with the application, and the window handlers.
// Stands in for the full setup step (tray, background tasks) until that
// exists.
Status basic_setup(App& app, std::uint64_t generation, std::function<std::unique_ptr<DnsBackend>()> make_backend);

}  // namespace kavro
