#pragma once
// Ready-made scripts for the fake service, named, for runs of the whole
// client by hand; and the installing of a script (the format of
// kavro_fake_service --script) on a running service.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/fake_service/fake_service.h"

namespace kavro::testing {

// The script of a preset, or nothing for an unknown name.
//   signed-in: any e-mail address and password sign in; the account has a
//   paid plan, three registered addresses, four exit hubs to choose from,
//   traffic, a rank and a route report.
std::optional<nlohmann::json> preset_script(std::string_view name);
std::vector<std::string> preset_names();

// Puts a script's replies in place: "METHOD /path" to a list of replies
// {"status", "body" (text or JSON), "delay_ms", "break_body", "drop",
// "stall_body", "hold"}; paths it does not name keep their replies.  False when
// the script is not a JSON object.
bool install_script(FakeService& service, const nlohmann::json& script);

}  // namespace kavro::testing
