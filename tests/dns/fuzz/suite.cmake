include_guard(GLOBAL)
# The parsers' fuzz target: the DNS answer, ip/nmcli/resolvectl output and
# dns_backup.json readers under libFuzzer.
include(${PROJECT_SOURCE_DIR}/tests/helpers/fuzz.cmake)
kavro_fuzz_target(dns.fuzz.parsers parsers_fuzz SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds.txt
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/parsers_fuzz.cpp src/platform/base/dns_wire_format.cpp
    src/dns/net_queries_parse.cpp src/platform/base/utf8_text.cpp src/platform/base/ascii_text.cpp
    src/state/dns_backup.cpp src/state/strict_json.cpp src/platform/base/json_depth.cpp src/state/dns_address.cpp)
