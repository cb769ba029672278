# Read by `cmake --graphviz`: the graph shows the libraries only.  Programs
# cannot be part of a link cycle, and gtest_discover_tests draws an edge
# from each test program to itself.
set(GRAPHVIZ_EXECUTABLES FALSE)
