# A chat request with retrieval over a generated vault, through the HTTP
# server, against an instant scripted chat-completions service.
if(TARGET nd_desktop_testing AND TARGET nd_ai)
  find_package(OpenSSL REQUIRED)
  # fake_chat_server.h has a TempDir of its own; renamed beside test_server.h's.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/src/ai_client/fake_chat_server.cpp
                              PROPERTIES COMPILE_DEFINITIONS TempDir=ChatTempDir)
  add_executable(chat_bench ${CMAKE_CURRENT_LIST_DIR}/chat_bench.cpp
                            ${PROJECT_SOURCE_DIR}/src/ai_client/fake_chat_server.cpp)
  target_link_libraries(chat_bench PRIVATE nd_desktop nd_desktop_testing benchmark::benchmark
                        Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
endif()
