# The DNS backend's benchmark program (bench/dns_backend/run-all.sh runs it
# inside the test bed).  Included from the backend's system-test suite.
add_executable(kavro_dns_backend_bench ${CMAKE_CURRENT_LIST_DIR}/bench.cpp)
target_link_libraries(kavro_dns_backend_bench PRIVATE kavro_dns)
