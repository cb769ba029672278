include_guard(GLOBAL)
# The service replies' fuzz target: every reader of a service reply and the
# command answers built from service JSON under libFuzzer.
include(${PROJECT_SOURCE_DIR}/tests/helpers/fuzz.cmake)
kavro_fuzz_target(api.fuzz.replies replies_fuzz SEEDS ${CMAKE_CURRENT_LIST_DIR}/seeds.txt
  INCLUDES ${KAVRO_GEN_DIR}
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/replies_fuzz.cpp src/platform/base/json_depth.cpp src/platform/base/ascii_text.cpp
    src/platform/base/utf8_text.cpp src/state/ipv4_address.cpp src/api/json_read.cpp src/api/reply_readers.cpp
    src/watch/alert_rules.cpp src/watch/exit_path_reply.cpp src/watch/path_stats.cpp
    src/app/connection/replies.cpp)
