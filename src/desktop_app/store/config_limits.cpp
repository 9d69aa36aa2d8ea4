#include "store/config_limits.h"

#include "common/json_limits.h"

namespace nd {

bool config_value_fits(const Json& value) {
  if (json_value_depth(value) > MAX_CONFIG_VALUE_DEPTH) return false;
  if (value.is_string()) return value.get_ref<const std::string&>().size() <= MAX_CONFIG_VALUE_BYTES;
  return dump_api(value).size() <= MAX_CONFIG_VALUE_BYTES;
}

}  // namespace nd
