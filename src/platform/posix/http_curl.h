#pragma once
// libcurl, loaded on first use rather than at the program's start. Its library brings some thirty
// more (two TLS stacks, Kerberos, LDAP, SSH, RTMP), and loading them was most of the program's own
// start: a replay starts its ffmpeg before anything needs the network, so with the loading left
// to the first transfer the two go on beside each other. Only the types and constants of curl.h
// are used; every call goes through here.
#include <curl/curl.h>

namespace qz::platform::libcurl {

struct Functions {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// The library's functions, loaded and set up once (thread-safe); nullptr when libcurl cannot be
// loaded, which makes every transfer fail at its start.
const Functions* functions();

// What every caller already handles: no handle is no transfer.
inline CURL* easy_init() {
  const Functions* f = functions();
  return f ? f->easy_init() : nullptr;
}

// The rest take a handle from easy_init (or a list from slist_append), so the library is loaded.
template <class Value>
CURLcode easy_setopt(CURL* c, CURLoption option, Value value) {
  return functions()->easy_setopt(c, option, value);
}
template <class Out>
CURLcode easy_getinfo(CURL* c, CURLINFO info, Out* out) {
  return functions()->easy_getinfo(c, info, out);
}
inline CURLcode easy_perform(CURL* c) { return functions()->easy_perform(c); }
inline void easy_reset(CURL* c) { functions()->easy_reset(c); }
inline void easy_cleanup(CURL* c) {
  if (c) functions()->easy_cleanup(c);
}

inline curl_slist* slist_append(curl_slist* list, const char* text) {
  const Functions* f = functions();
  return f ? f->slist_append(list, text) : nullptr;
}
inline void slist_free_all(curl_slist* list) {
  if (list) functions()->slist_free_all(list);
}

}  // namespace qz::platform::libcurl
