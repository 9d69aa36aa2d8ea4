# One sync of a vault with a WebDAV folder, timed by bench/sync_vs_rclone.sh.
add_executable(sync_once ${CMAKE_CURRENT_LIST_DIR}/sync_once.cpp)
target_link_libraries(sync_once PRIVATE nd_sync)
