# The history: save cost with and without keeping, and stored sizes.
add_executable(history_bench ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
target_link_libraries(history_bench PRIVATE nd_history nd_common nd_common_testing benchmark::benchmark)
