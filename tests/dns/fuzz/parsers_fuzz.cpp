// libFuzzer target: the readers of DNS answers, of what ip, nmcli and
// resolvectl print and of dns_backup.json must take any input without
// reading outside it or crashing.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <algorithm>

#include "platform/base/utf8_text.h"
#include "dns/net_queries_parse.h"
#include "platform/base/dns_wire_format.h"
#include "state/dns_address.h"
#include "state/dns_backup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0];
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (which % 6) {
    case 0: {
      auto found = kavro::parse_dns_answer(rest);
      // Each address needs at least a 2-byte name, 10 fixed bytes and 4 of data.
      if (found.size() * 16 > rest.size()) __builtin_trap();
      break;
    }
    case 1: {
      auto query = kavro::build_dns_query(text, static_cast<std::uint16_t>(size));
      if (query) {
        std::size_t stripped = text.size();
        while (stripped > 0 && text[stripped - 1] == '.') --stripped;
        if (query->size() != stripped + 18) __builtin_trap();
        if (!kavro::parse_dns_answer(*query).empty()) __builtin_trap();
      }
      break;
    }
    case 2: {
      auto device = kavro::pick_default_route_device(text);
      if (device && device->empty()) __builtin_trap();
      (void)kavro::parse_default_route(text);
      (void)kavro::is_nm_uuid(text);
      break;
    }
    case 3: {
      auto decoded = kavro::lossy_utf8(text);
      auto dns = kavro::parse_nm_dns(decoded);
      for (const auto& s : dns.servers) {
        if (s.empty()) __builtin_trap();
      }
      for (const auto& s : kavro::resolv_conf_nameservers(decoded)) {
        if (!kavro::is_ip_address(s)) __builtin_trap();
      }
      // A lease is never granted before the epoch.
      if (auto granted = kavro::parse_nm_lease_granted(decoded); granted && *granted < 0) __builtin_trap();
      break;
    }
    case 4: {
      // What is read is written back the same way and reads the same.
      auto list = kavro::parse_saved_backups(text);
      if (list) {
        auto again = kavro::parse_saved_backups(kavro::backups_to_json(*list));
        if (!again || *again != *list) __builtin_trap();
      }
      break;
    }
    case 5: {
      // Addresses only, each in standard form, none twice.
      auto servers = kavro::parse_resolvectl_dns(text);
      for (std::size_t i = 0; i < servers.size(); ++i) {
        if (kavro::canonical_ip_address(servers[i]) != servers[i]) __builtin_trap();
        if (std::count(servers.begin(), servers.end(), servers[i]) != 1) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
