# Retrieval by meaning: one query over 50,000 chunk vectors (int8 with a
# scale each, searched exactly) against a float32 exact search of the same
# set, and the bytes the vectors hold against their quantised size.
add_executable(semantic_bench ${CMAKE_CURRENT_LIST_DIR}/semantic_bench.cpp)
target_link_libraries(semantic_bench PRIVATE nd_semantic benchmark::benchmark)
