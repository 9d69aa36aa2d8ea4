# The streamed chat: how long a piece of the reply waits in the server
# between the service and the page, and how long a stopped answer keeps the
# service's connection open, against a scripted service on loopback.
if(TARGET nd_app_testing AND TARGET nd_ai_testing)
  add_executable(chat_stream_bench ${CMAKE_CURRENT_LIST_DIR}/chat_stream_bench.cpp)
  target_link_libraries(chat_stream_bench PRIVATE nd_app_testing nd_ai_testing nd_ai benchmark::benchmark)
endif()
