// The interface of the Secret Service module (notedesk-secret.so), which alone
// links the desktop keyring's client library; the program loads it only when
// a session bus is there to ask.
#pragma once

inline constexpr const char* SECRET_MODULE_FILE = "notedesk-secret.so";
inline constexpr const char* SECRET_MODULE_FUNCTIONS = "notedesk_secret_functions";

extern "C" {
struct NotedeskSecretFunctions {
  // 1 when a lookup through the service succeeds within a few seconds.
  int (*service_answers)(void);
  // Looks entry `name` up: 1 and a malloc'ed text in *value when it exists,
  // 0 when it does not, -1 when the service fails.
  int (*lookup)(const char* name, char** value);
  // Stores `value` under `name`; an empty value removes the entry. Returns
  // nullptr, or a malloc'ed error text.
  char* (*store)(const char* name, const char* value);
};
// The module's one exported symbol returns its table.
typedef const NotedeskSecretFunctions* (*NotedeskSecretFunctionsGetter)(void);
}
