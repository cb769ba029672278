#pragma once
#include <atomic>
#include <cstdint>

namespace kavro {

// Counts the runs of the application in this process: run_app adds one, and
// the periodic background tasks end when it no longer equals the value they
// were started with.
inline std::atomic<std::uint64_t> RUN_GENERATION{0};

}  // namespace kavro
