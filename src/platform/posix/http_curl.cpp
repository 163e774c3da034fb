#include "platform/posix/http_curl.h"

#include <dlfcn.h>

namespace qz::platform::libcurl {
namespace {

template <class Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

const Functions* load() {
  // The library is never closed: its handles and its global state live as long as the program.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  CURLcode (*global_init)(long) = nullptr;
  static Functions f{};
  const bool found = find(library, "curl_global_init", global_init) && find(library, "curl_easy_init", f.easy_init) &&
                     find(library, "curl_easy_setopt", f.easy_setopt) &&
                     find(library, "curl_easy_perform", f.easy_perform) &&
                     find(library, "curl_easy_getinfo", f.easy_getinfo) &&
                     find(library, "curl_easy_reset", f.easy_reset) &&
                     find(library, "curl_easy_cleanup", f.easy_cleanup) &&
                     find(library, "curl_slist_append", f.slist_append) &&
                     find(library, "curl_slist_free_all", f.slist_free_all);
  // Set up once before the first transfer of any thread, as the library asks.
  if (!found || global_init(CURL_GLOBAL_ALL) != CURLE_OK) return nullptr;
  return &f;
}

}  // namespace

const Functions* functions() {
  static const Functions* const loaded = load();
  return loaded;
}

}  // namespace qz::platform::libcurl
