/*
 * Checks nesting before size, so a value that is too deep is never serialised just to be measured,
 * and a bare string is measured without serialising it at all.
 */
#include "store/config_limits.h"

#include "common/json_limits.h"

namespace nd {

bool config_value_fits(const Json& value) {
  return json_value_fits(value, MAX_CONFIG_VALUE_BYTES);
}

bool json_value_fits(const Json& value, std::size_t max_bytes) {
  if (json_value_depth(value) > MAX_CONFIG_VALUE_DEPTH) return false;
  if (value.is_string()) return value.get_ref<const std::string&>().size() <= max_bytes;
  return dump_api(value).size() <= max_bytes;
}

}  // namespace nd
