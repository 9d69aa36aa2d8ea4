# A chat request with retrieval over a generated vault, through the HTTP
# server, against an instant scripted chat-completions service.
if(TARGET nd_app_testing AND TARGET nd_ai_testing)
  add_executable(chat_bench ${CMAKE_CURRENT_LIST_DIR}/chat_bench.cpp)
  target_link_libraries(chat_bench PRIVATE nd_app_testing nd_ai_testing benchmark::benchmark)
endif()
