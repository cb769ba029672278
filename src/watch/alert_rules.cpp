#include "watch/alert_rules.h"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "kavro/build_settings.h"
#include "platform/base/utf8_text.h"
#include "state/ipv4_address.h"

namespace kavro {

namespace {

using nlohmann::json;

std::uint64_t version_piece(std::string_view piece) {
  if (piece.starts_with('+')) piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t value = 0;
  // from_chars takes no sign, so "+" or "-" after the first one fails too.
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (error != std::errc{} || end != piece.data() + piece.size()) return 0;
  return value;
}

// The relay list holds at most four addresses, so a longer one is refused
// whole; sixteen are enough to say so.  The split names go to the pages.
constexpr std::size_t kMostRelays = 16;
constexpr std::size_t kMostSplitNames = 256;

// The string elements in order, at most `limit` of them (the first).
std::vector<std::string> string_elements(const json& list, std::string_view name, std::size_t limit,
                                         std::vector<std::string>* cuts) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    if (!item.is_string()) continue;
    if (out.size() == limit) {
      if (cuts)
        cuts->push_back(
            fmt::format("the answer lists {} entries in {}; only the first {} are kept", list.size(), name, limit));
      break;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string string_member(const json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The newest `count` samples, when there are that many and all are exit
// samples.
bool newest_exit_samples(std::uint8_t mode_key, const std::vector<RouteSample>& samples, std::size_t count,
                         bool answered) {
  if (mode_key != static_cast<std::uint8_t>(PathMode::Exit) || samples.size() < count) return false;
  return std::all_of(samples.end() - static_cast<std::ptrdiff_t>(count), samples.end(),
                     [answered](const RouteSample& s) { return s.has_value() == answered; });
}

}  // namespace

std::vector<std::uint64_t> version_numbers(std::string_view version) {
  version = trim_unicode_space(version);
  while (version.starts_with('v')) version.remove_prefix(1);
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const auto dot = version.find('.');
    numbers.push_back(version_piece(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

bool is_newer_version(std::string_view version, std::string_view running) {
  const auto mine = version_numbers(running);
  const auto theirs = version_numbers(version);
  for (std::size_t i = 0; i < std::max(mine.size(), theirs.size()); ++i) {
    const std::uint64_t a = i < theirs.size() ? theirs[i] : 0;
    const std::uint64_t b = i < mine.size() ? mine[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

bool is_newer_version(std::string_view version) { return is_newer_version(version, build::kVersion); }

bool mark_alert(std::set<std::string>& shown, const std::string& key, bool condition) {
  if (!condition) {
    shown.erase(key);
    return false;
  }
  return shown.insert(key).second;
}

std::optional<ReleaseInfo> read_release_answer(const json& answer, std::string_view panel_url,
                                               std::vector<std::string>* cuts) {
  if (!answer.is_object()) return std::nullopt;
  ReleaseInfo release;
  release.version = string_member(answer, "version");
  if (release.version.empty()) return std::nullopt;
  release.url = string_member(answer, "url");
  if (!release.url.starts_with("https://")) release.url = std::string(panel_url);
  if (auto notes = answer.find("notes"); notes != answer.end() && notes->is_object()) {
    release.notes_en = string_member(*notes, "en");
    release.notes_fa = string_member(*notes, "fa");
  }
  if (auto relays = answer.find("relays"); relays != answer.end() && relays->is_array())
    release.relays = string_elements(*relays, "relays", kMostRelays, cuts);
  if (auto names = answer.find("split_names"); names != answer.end() && names->is_array())
    release.split_names = string_elements(*names, "split_names", kMostSplitNames, cuts);
  return release;
}

bool is_usable_relay_address(std::string_view address) {
  auto read = read_ipv4(address);
  if (!read) return false;
  const auto& octets = *read;
  const bool unspecified = octets[0] == 0;
  const bool loopback = octets[0] == 127;
  const bool multicast = octets[0] >= 224 && octets[0] <= 239;
  const bool broadcast = octets == std::array<std::uint8_t, 4>{255, 255, 255, 255};
  return !unspecified && !loopback && !multicast && !broadcast;
}

bool is_usable_relay_list(const std::vector<std::string>& addresses) {
  return addresses.size() <= 4 && std::all_of(addresses.begin(), addresses.end(),
                                              [](const std::string& a) { return is_usable_relay_address(a); });
}

std::string notice_key(const ServiceNotice& notice) {
  return "notice:" + notice.kind + ":" + notice.path + ":" + notice.standin;
}

bool exit_route_down(std::uint8_t mode_key, const std::vector<RouteSample>& samples) {
  return newest_exit_samples(mode_key, samples, 3, false);
}

bool exit_route_back(std::uint8_t mode_key, const std::vector<RouteSample>& samples) {
  return newest_exit_samples(mode_key, samples, 2, true);
}

std::string joined_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

}  // namespace kavro
