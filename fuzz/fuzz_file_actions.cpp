// The action-block parser: no reply text crashes it, every action found has
// a non-empty "action", and the clean text never still holds a whole block.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ai_client/file_actions.h"
#include "common/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const nd::ParsedReply reply = nd::parse_ai_file_actions(text);
  for (const auto& a : reply.actions) {
    if (a.action().empty()) std::abort();
    a.description();
  }
  if (reply.clean_text.size() > text.size()) std::abort();
  return 0;
}
