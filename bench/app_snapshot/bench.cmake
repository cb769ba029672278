# The app-state snapshot's benchmark program (bench/app_snapshot/run-all.sh
# runs it inside the test bed).  Included from the command tests' suite.
add_executable(kavro_snapshot_bench ${CMAKE_CURRENT_LIST_DIR}/bench.cpp)
target_link_libraries(kavro_snapshot_bench PRIVATE kavro_app)
kavro_use_pch(kavro_snapshot_bench base)
