// Modules and programs of our own that the program loads or runs only when a
// feature first needs them, so the large libraries behind them cost nothing
// while unused.
#pragma once

#include <string>

namespace nd {

// Address of `symbol` in our module `file_name` (say "notedesk-secret.so"),
// loaded on first use. The module is looked for beside the executable, then in
// $NOTEDESK_MODULE_DIR, then in the build folder (only while that folder and
// the module are owned by this user or root and writable by no one else).
// Returns nullptr when the
// module or the symbol is missing; the caller then acts as if the feature
// failed. Thread-safe; a module once loaded stays loaded.
void* optional_module_symbol(const char* file_name, const char* symbol);

// Path of our executable `file_name` (say "notedesk-pdf"), looked for in the
// same places as modules; empty when there is none.
std::string own_program_path(const char* file_name);

}  // namespace nd
