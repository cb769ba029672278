#pragma once
// The alerts task's rules that need no waiting: comparing versions, reading
// the release check's answer, judging a relay list from the service and
// keeping the set of alerts shown.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "state/account_records.h"
#include "state/watch_records.h"

namespace kavro {

// The numbers of a version text: trimmed, every leading "v" removed, cut at
// each "." (empty pieces kept); a piece that is not "+"digits or overflows
// 64 bits reads as 0.
std::vector<std::uint64_t> version_numbers(std::string_view version);

// Whether `version` is newer than `running` (the program's own version
// unless given), position by position, a missing position counting as 0.
bool is_newer_version(std::string_view version, std::string_view running);
bool is_newer_version(std::string_view version);

// Puts the key in when the condition holds and says whether it was new;
// takes it out (and says false) when it does not.
bool mark_alert(std::set<std::string>& shown, const std::string& key, bool condition);

// The release on offer from the release check's answer; none when the
// answer is not an object or has no version text.  A url that does not
// begin with "https://" becomes `panel_url`.
// Its lists keep their first entries; each list cut adds a line saying so
// to `cuts`, when given.
std::optional<ReleaseInfo> read_release_answer(const nlohmann::json& answer, std::string_view panel_url,
                                               std::vector<std::string>* cuts = nullptr);

// A relay address the service may hand out: a dotted quad of at most 15
// characters that is not unspecified (0.0.0.0/8), loopback (127.0.0.0/8),
// multicast (224.0.0.0/4) or the broadcast address.
bool is_usable_relay_address(std::string_view address);
// At most four entries, every one of them usable.
bool is_usable_relay_list(const std::vector<std::string>& addresses);

// "notice:{kind}:{path}:{standin}".
std::string notice_key(const ServiceNotice& notice);

// The route's state in the samples of the current connection: down when
// they are exit samples and the three newest all went unanswered; back when
// they are exit samples and the two newest both answered.
bool exit_route_down(std::uint8_t mode_key, const std::vector<RouteSample>& samples);
bool exit_route_back(std::uint8_t mode_key, const std::vector<RouteSample>& samples);

// The entries joined by ", ".
std::string joined_list(const std::vector<std::string>& items);

}  // namespace kavro
