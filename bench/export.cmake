# The vault archive against the zip tool on the same generated vault.
add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
target_link_libraries(export_bench PRIVATE nd_vault nd_export nd_common_testing benchmark::benchmark)
