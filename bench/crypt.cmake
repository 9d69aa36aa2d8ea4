# Encryption and decryption of file contents in the crypt format, and the
# heap they hold at their peak over sizes from 1 MiB to 1 GiB.
add_executable(crypt_bench ${CMAKE_CURRENT_LIST_DIR}/crypt_bench.cpp)
target_link_libraries(crypt_bench PRIVATE nd_crypt benchmark::benchmark)
