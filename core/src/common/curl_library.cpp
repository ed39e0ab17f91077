// libcurl is opened on the first transfer (or URL parsed) rather than at start-up: with the TLS,
// Kerberos, LDAP, SSH and IDN libraries it brings, it is the largest part of what loading the
// program would otherwise bind before its first frame.
#define CURL_DISABLE_TYPECHECK  // the forwarders below are the functions its macros check calls of
#include <curl/curl.h>

#include <cstdarg>

#include "common/curl_setup.hpp"
#include "platform/on_demand_library.hpp"

namespace wd::curl {

// Has external linkage, unlike a helper in an unnamed namespace, and is brought to global scope
// below because the forwarders must be defined there under libcurl's own names.
platform::OnDemandLibrary& library() {
  static platform::OnDemandLibrary lib(WORKDECK_CURL_SONAME);
  return lib;
}

// Tries to open the library if that has not happened yet; an empty string means it is usable, any
// other text is the reason to show.
std::string library_failure() {
  if (library().load()) return {};
  return "the HTTP library (libcurl) cannot be loaded: " + library().failure();
}

}  // namespace wd::curl

using wd::curl::library;

// The fallbacks are failures that callers of libcurl already handle. With no library,
// curl_share_init gives null and HandlePool goes without a share, curl_easy_init gives null and
// HandlePool::take returns an empty Handle, and curl_url gives null so no parsed URL is made. A
// new forwarder needs a fallback of that kind, never a success code; functions returning void take
// WD_ON_DEMAND_NOTHING.
WD_ON_DEMAND(library(), CURLcode, curl_global_init, CURLE_FAILED_INIT, (long flags), (flags))
WD_ON_DEMAND(library(), curl_version_info_data*, curl_version_info, nullptr, (CURLversion v), (v))
WD_ON_DEMAND(library(), void, curl_free, WD_ON_DEMAND_NOTHING, (void* p), (p))
WD_ON_DEMAND(library(), time_t, curl_getdate, -1, (const char* text, const time_t* unused), (text, unused))

WD_ON_DEMAND(library(), CURL*, curl_easy_init, nullptr, (void), ())
WD_ON_DEMAND(library(), void, curl_easy_cleanup, WD_ON_DEMAND_NOTHING, (CURL * curl), (curl))
WD_ON_DEMAND(library(), void, curl_easy_reset, WD_ON_DEMAND_NOTHING, (CURL * curl), (curl))
WD_ON_DEMAND(library(), CURLcode, curl_easy_perform, CURLE_FAILED_INIT, (CURL * curl), (curl))
WD_ON_DEMAND(library(), const char*, curl_easy_strerror, "the HTTP library (libcurl) cannot be loaded",
             (CURLcode code), (code))

WD_ON_DEMAND(library(), curl_slist*, curl_slist_append, nullptr, (curl_slist * list, const char* data),
             (list, data))
WD_ON_DEMAND(library(), void, curl_slist_free_all, WD_ON_DEMAND_NOTHING, (curl_slist * list), (list))

WD_ON_DEMAND(library(), curl_mime*, curl_mime_init, nullptr, (CURL * easy), (easy))
WD_ON_DEMAND(library(), void, curl_mime_free, WD_ON_DEMAND_NOTHING, (curl_mime * mime), (mime))
WD_ON_DEMAND(library(), curl_mimepart*, curl_mime_addpart, nullptr, (curl_mime * mime), (mime))
WD_ON_DEMAND(library(), CURLcode, curl_mime_name, CURLE_FAILED_INIT, (curl_mimepart * part, const char* name),
             (part, name))
WD_ON_DEMAND(library(), CURLcode, curl_mime_data, CURLE_FAILED_INIT,
             (curl_mimepart * part, const char* data, size_t size), (part, data, size))
WD_ON_DEMAND(library(), CURLcode, curl_mime_filedata, CURLE_FAILED_INIT,
             (curl_mimepart * part, const char* filename), (part, filename))

WD_ON_DEMAND(library(), CURLM*, curl_multi_init, nullptr, (void), ())
WD_ON_DEMAND(library(), CURLMcode, curl_multi_cleanup, CURLM_INTERNAL_ERROR, (CURLM * multi), (multi))
WD_ON_DEMAND(library(), CURLMcode, curl_multi_add_handle, CURLM_INTERNAL_ERROR, (CURLM * multi, CURL* easy),
             (multi, easy))
WD_ON_DEMAND(library(), CURLMcode, curl_multi_remove_handle, CURLM_INTERNAL_ERROR, (CURLM * multi, CURL* easy),
             (multi, easy))
WD_ON_DEMAND(library(), CURLMcode, curl_multi_perform, CURLM_INTERNAL_ERROR, (CURLM * multi, int* running),
             (multi, running))
WD_ON_DEMAND(library(), CURLMcode, curl_multi_poll, CURLM_INTERNAL_ERROR,
             (CURLM * multi, curl_waitfd extra[], unsigned int extra_count, int timeout_ms, int* ready),
             (multi, extra, extra_count, timeout_ms, ready))
WD_ON_DEMAND(library(), CURLMsg*, curl_multi_info_read, nullptr, (CURLM * multi, int* left), (multi, left))

WD_ON_DEMAND(library(), CURLSH*, curl_share_init, nullptr, (void), ())
WD_ON_DEMAND(library(), CURLSHcode, curl_share_cleanup, CURLSHE_NOT_BUILT_IN, (CURLSH * share), (share))

WD_ON_DEMAND(library(), CURLU*, curl_url, nullptr, (void), ())
WD_ON_DEMAND(library(), void, curl_url_cleanup, WD_ON_DEMAND_NOTHING, (CURLU * url), (url))
WD_ON_DEMAND(library(), CURLUcode, curl_url_get, CURLUE_OUT_OF_MEMORY,
             (CURLU * url, CURLUPart what, char** part, unsigned int flags), (url, what, part, flags))
WD_ON_DEMAND(library(), CURLUcode, curl_url_set, CURLUE_OUT_OF_MEMORY,
             (CURLU * url, CURLUPart what, const char* part, unsigned int flags), (url, what, part, flags))
WD_ON_DEMAND(library(), const char*, curl_url_strerror, "the HTTP library (libcurl) cannot be loaded",
             (CURLUcode code), (code))

// The functions that take one argument of the option's type: the option's number says which
// (libcurl reads it the same way).
extern "C" CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  using Fn = CURLcode (*)(CURL*, CURLoption, ...);
  // C++ cannot pass "..." on to another variadic function, so this one is written out by hand: it
  // reads the single argument and calls again with it. The symbol is looked up once, on the first
  // call, and a null result is kept as well. Fn stays variadic because some platforms pass
  // variadic arguments differently from named ones.
  static const auto fn = reinterpret_cast<Fn>(library().symbol("curl_easy_setopt"));
  if (!fn) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  // Option numbers are grouped by argument type, in steps of 10000, so the tests must run in
  // ascending order. CURLOPT_NOSIGNAL (99) is read as long, CURLOPT_URL (10002) as a pointer.
  // Callers must pass a real long, such as 1L: reading an int as long is undefined.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = fn(curl, option, va_arg(ap, long));
  } else if (option < CURLOPTTYPE_OFF_T) {  // data and function pointers
    rc = fn(curl, option, va_arg(ap, void*));
  } else if (option < CURLOPTTYPE_BLOB) {
    // Numbers from 30000 carry a curl_off_t, which is 64 bits even where long has 32; read as
    // long, a large size would be cut there.
    rc = fn(curl, option, va_arg(ap, curl_off_t));
  } else {
    // Numbers from 40000 take a pointer to a curl_blob, so they are read as pointers again,
    // although they lie above the 64-bit group.
    rc = fn(curl, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}

extern "C" CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  using Fn = CURLcode (*)(CURL*, CURLINFO, ...);
  static const auto fn = reinterpret_cast<Fn>(library().symbol("curl_easy_getinfo"));
  if (!fn) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, info);
  // The answer may be a long, a double, a string or a list, but the caller passes its address in
  // each case, so one pointer read fits them all and no test of the info number is needed.
  const CURLcode rc = fn(curl, info, va_arg(ap, void*));  // always where to put the answer
  va_end(ap);
  return rc;
}

extern "C" CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  using Fn = CURLSHcode (*)(CURLSH*, CURLSHoption, ...);
  // Looked up once and kept, as for curl_easy_setopt; the early return comes before va_start, so
  // it needs no va_end.
  static const auto fn = reinterpret_cast<Fn>(library().symbol("curl_share_setopt"));
  if (!fn) return CURLSHE_NOT_BUILT_IN;
  va_list ap;
  va_start(ap, option);
  CURLSHcode rc;
  // These two options name the kind of data to share, such as CURL_LOCK_DATA_DNS from the
  // HandlePool constructor, and that enum value travels as an int. Reading it as a pointer would
  // take more bytes than were passed on 64-bit platforms.
  if (option == CURLSHOPT_SHARE || option == CURLSHOPT_UNSHARE) {
    rc = fn(share, option, va_arg(ap, int));
  } else {  // the lock functions and their user data
    // HandlePool passes its lock and unlock functions and its own address this way.
    rc = fn(share, option, va_arg(ap, void*));
  }
  va_end(ap);
  return rc;
}
