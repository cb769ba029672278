#pragma once
// The service's exit-path figures for a hub, read into graded path stats.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "state/watch_records.h"

namespace kavro {

// The graded figures of an exit-path reply (mode exit, 60-second samples),
// or none when the reply holds none.
// Of a longer list only the newest samples are kept; the cut adds a line
// saying so to `cuts`, when given.
std::optional<PathStats> read_exit_path_reply(const nlohmann::json& reply, std::vector<std::string>* cuts = nullptr);

}  // namespace kavro
