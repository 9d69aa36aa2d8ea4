// The index of the request's vault, bounded as the configuration says.
#pragma once

#include <cstddef>
#include <memory>

#include "desktop_app/desktop_config.h"
#include "desktop_app/index/vault_index.h"

namespace nd {

class DesktopLocalHandler;

// A whole number of MiB from member `name` of `config`; `fallback` when it is
// absent or not a non-negative whole number.
std::size_t config_mib(const DesktopConfig& config, const char* name, std::size_t fallback);

// The index of the request's vault (`index_memory_mib`, default 256).
std::shared_ptr<VaultIndex> request_index(const DesktopLocalHandler& h);

}  // namespace nd
