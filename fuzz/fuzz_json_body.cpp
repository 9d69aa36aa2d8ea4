// Request bodies and every other JSON we parse: whatever is accepted is
// nested no deeper than the bound, the text measure agrees with the value,
// and writing the value back reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/json.h"
#include "common/json_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const int text_depth = nd::json_text_depth(text);
  nd::Json value;
  if (!nd::parse_json_strict(text, value)) return 0;
  if (text_depth > nd::MAX_JSON_DEPTH) std::abort();
  if (nd::json_value_depth(value) != text_depth) std::abort();
  nd::Json again;
  if (!nd::parse_json_strict(nd::dump_api(value), again) || again != value) std::abort();
  nd::dump_config(value);
  nd::dump_ascii(value);
  return 0;
}
