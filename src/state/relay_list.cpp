#include "state/relay_list.h"

#include <mutex>
#include <shared_mutex>

#include "kavro/build_settings.h"
#include "state/ipv4_address.h"

namespace kavro {
namespace {

std::shared_mutex relay_mutex;
std::vector<std::string> RELAY_LIST;  // guarded by relay_mutex

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = text.substr(0, comma);
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

const std::vector<std::string>& default_relays() {
  static const std::vector<std::string> relays = split_list(build::kDefaultRelays);
  return relays;
}

// The two defaults and the two further built-in relays.
const std::vector<std::string>& builtin_relays() {
  static const std::vector<std::string> relays = [] {
    auto all = split_list(build::kDefaultRelays);
    for (auto& r : split_list(build::kOtherRelays)) all.push_back(std::move(r));
    return all;
  }();
  return relays;
}

}  // namespace

std::vector<std::string> relay_list() {
  {
    std::shared_lock lock(relay_mutex);
    if (!RELAY_LIST.empty()) return RELAY_LIST;
  }
  return default_relays();
}

bool set_relay_list(const std::vector<std::string>& addresses) {
  if (addresses.empty() || addresses.size() > 4) return false;
  for (const auto& a : addresses) {
    if (!is_ipv4(a)) return false;
  }
  std::vector<std::string> copy = addresses;
  std::unique_lock lock(relay_mutex);
  RELAY_LIST.swap(copy);
  return true;
}

bool is_relay_address(std::string_view address) {
  for (const auto& r : builtin_relays()) {
    if (r == address) return true;
  }
  std::shared_lock lock(relay_mutex);
  for (const auto& r : RELAY_LIST) {
    if (r == address) return true;
  }
  return false;
}

}  // namespace kavro
