// The HTTP client library loads with the first request to a remote service
// (the AI service, a WebDAV server) instead of at start: it and the TLS,
// Kerberos and LDAP libraries behind it are a third of an idle process. The
// few entry points the program uses are defined here and forward to the
// library, opened on first call; without it, creating a handle fails and the
// callers report that as they report any client failure.
// The definitions below must not meet the header's type-checking macros.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace {

struct Curl {
  void* lib = nullptr;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  time_t (*getdate)(const char*, const time_t*) = nullptr;
  // The multi interface, for transfers that must be stoppable at once.
  CURLM* (*multi_init)() = nullptr;
  CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
  CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned, int, int*) = nullptr;
  CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
};

template <typename F>
bool bind(void* lib, F& f, const char* name) {
  f = reinterpret_cast<F>(::dlsym(lib, name));
  return f != nullptr;
}

// The library's entry points, or nullptr when it cannot be loaded.
const Curl* curl() {
  static Curl c;
  static std::once_flag once;
  std::call_once(once, [] {
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return;
    const bool all =
        bind(lib, c.global_init, "curl_global_init") && bind(lib, c.easy_init, "curl_easy_init") &&
        bind(lib, c.easy_cleanup, "curl_easy_cleanup") && bind(lib, c.easy_reset, "curl_easy_reset") &&
        bind(lib, c.easy_perform, "curl_easy_perform") && bind(lib, c.easy_setopt, "curl_easy_setopt") &&
        bind(lib, c.easy_getinfo, "curl_easy_getinfo") && bind(lib, c.easy_strerror, "curl_easy_strerror") &&
        bind(lib, c.slist_append, "curl_slist_append") && bind(lib, c.slist_free_all, "curl_slist_free_all") &&
        bind(lib, c.getdate, "curl_getdate") && bind(lib, c.multi_init, "curl_multi_init") &&
        bind(lib, c.multi_add_handle, "curl_multi_add_handle") &&
        bind(lib, c.multi_remove_handle, "curl_multi_remove_handle") &&
        bind(lib, c.multi_cleanup, "curl_multi_cleanup") && bind(lib, c.multi_perform, "curl_multi_perform") &&
        bind(lib, c.multi_poll, "curl_multi_poll") && bind(lib, c.multi_info_read, "curl_multi_info_read");
    if (all) c.lib = lib;
  });
  return c.lib ? &c : nullptr;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  const Curl* c = curl();
  return c ? c->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const Curl* c = curl();
  return c ? c->easy_init() : nullptr;
}

// Handles exist only when the library loaded.
void curl_easy_cleanup(CURL* handle) {
  if (handle) curl()->easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
  if (handle) curl()->easy_reset(handle);
}

CURLcode curl_easy_perform(CURL* handle) {
  return handle ? curl()->easy_perform(handle) : CURLE_FAILED_INIT;
}

// The one argument is passed on with the type the option's number range
// gives it, as the library itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!handle) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl()->easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = curl()->easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = curl()->easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = curl()->easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = curl()->easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!handle) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode rc = curl()->easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return rc;
}

const char* curl_easy_strerror(CURLcode code) {
  const Curl* c = curl();
  return c ? c->easy_strerror(code) : "the HTTP client library (libcurl) could not be loaded";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const Curl* c = curl();
  return c ? c->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (list) curl()->slist_free_all(list);
}

time_t curl_getdate(const char* text, const time_t* unused) {
  const Curl* c = curl();
  return c ? c->getdate(text, unused) : -1;
}

CURLM* curl_multi_init() {
  const Curl* c = curl();
  return c ? c->multi_init() : nullptr;
}

// Multi handles, too, exist only when the library loaded.
CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return multi ? curl()->multi_add_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return multi ? curl()->multi_remove_handle(multi, handle) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return multi ? curl()->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return multi ? curl()->multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned count, int timeout_ms, int* ready) {
  return multi ? curl()->multi_poll(multi, extra, count, timeout_ms, ready) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return multi ? curl()->multi_info_read(multi, left) : nullptr;
}

}  // extern "C"
