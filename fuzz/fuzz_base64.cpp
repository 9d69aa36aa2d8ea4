// Base64: decoding never fails on what we encode and gives the bytes back;
// a text holding any non-ASCII byte is refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string out;
  if (!nd::base64_decode_lenient(nd::base64_encode(bytes), out) || out != bytes) std::abort();
  const bool ok = nd::base64_decode_lenient(bytes, out);
  bool ascii = true;
  for (const unsigned char c : bytes) ascii = ascii && c < 0x80;
  if (ok && !ascii) std::abort();
  if (ok && out.size() > bytes.size()) std::abort();
  return 0;
}
