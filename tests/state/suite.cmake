# The state files on failing file systems (label "system").
include(${CMAKE_CURRENT_LIST_DIR}/system/suite.cmake)
