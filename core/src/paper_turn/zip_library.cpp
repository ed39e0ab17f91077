// libzip (with libcrypto, which it brings for encrypted entries) is opened the first time an
// Office package, a workbook or a ZIP archive is read or written, not at start-up. Its functions
// keep their names.
#include <zip.h>

#include "platform/on_demand_library.hpp"

namespace {

// The function-local static is built on the first call, which makes it independent of the
// initialization order of other files' globals. Every wrapper below passes through this one
// object, so all of them look up their symbols in the same library.
wd::platform::OnDemandLibrary& zip_library() {
  static wd::platform::OnDemandLibrary lib(WORKDECK_LIBZIP_SONAME);
  return lib;
}

// Also handed to the zip_error_strerror line below, so that code asking for an error's text has a
// readable string for this case rather than a null pointer.
constexpr const char* kMissing = "the ZIP library (libzip) cannot be loaded";

}  // namespace

// The caller reads the reason from *error when no archive is opened.
extern "C" zip_t* zip_open(const char* path, int flags, int* error) {
  // The lookup runs once, on the first call, and its result is kept for the life of the process, a
  // null one included: a failed lookup is not tried again here. decltype only takes the type from
  // the declaration in zip.h, so naming the function inside its own body does not call it, and the
  // pointer's signature follows the header.
  static auto* const fn = reinterpret_cast<decltype(&::zip_open)>(zip_library().symbol("zip_open"));
  // Written out by hand because a failure has to be reported in two places, the null return and
  // the code behind `error`. That pointer may be null, so it is tested before the write.
  if (!fn) {
    if (error) *error = ZIP_ER_INTERNAL;
    return nullptr;
  }
  return fn(path, flags, error);
}

WD_ON_DEMAND(zip_library(), int, zip_close, -1, (zip_t * a0), (a0))
WD_ON_DEMAND(zip_library(), void, zip_discard, WD_ON_DEMAND_NOTHING, (zip_t * a0), (a0))
WD_ON_DEMAND(zip_library(), void, zip_error_clear, WD_ON_DEMAND_NOTHING, (zip_t * a0), (a0))
WD_ON_DEMAND(zip_library(), int, zip_error_code_zip, -1, (const zip_error_t * a0), (a0))
WD_ON_DEMAND(zip_library(), void, zip_error_fini, WD_ON_DEMAND_NOTHING, (zip_error_t * a0), (a0))
WD_ON_DEMAND(zip_library(), void, zip_error_init, WD_ON_DEMAND_NOTHING, (zip_error_t * a0), (a0))
WD_ON_DEMAND(zip_library(), void, zip_error_init_with_code, WD_ON_DEMAND_NOTHING, (zip_error_t * a0, int a1), (a0, a1))
WD_ON_DEMAND(zip_library(), void, zip_error_set, WD_ON_DEMAND_NOTHING, (zip_error_t * a0, int a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(zip_library(), const char *, zip_error_strerror, kMissing, (zip_error_t * a0), (a0))
WD_ON_DEMAND(zip_library(), zip_int64_t, zip_error_to_data, -1, (const zip_error_t * a0, void * a1, zip_uint64_t a2), (a0, a1, a2))
WD_ON_DEMAND(zip_library(), int, zip_fclose, -1, (zip_file_t * a0), (a0))
WD_ON_DEMAND(zip_library(), zip_int64_t, zip_file_add, -1, (zip_t * a0, const char * a1, zip_source_t * a2, zip_flags_t a3), (a0, a1, a2, a3))
WD_ON_DEMAND(zip_library(), zip_error_t *, zip_file_get_error, nullptr, (zip_file_t * a0), (a0))
WD_ON_DEMAND(zip_library(), zip_file_t *, zip_fopen_index, nullptr, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2), (a0, a1, a2))
WD_ON_DEMAND(zip_library(), zip_file_t *, zip_fopen_index_encrypted, nullptr, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, const char * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(zip_library(), int, zip_file_get_external_attributes, -1, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, zip_uint8_t * a3, zip_uint32_t * a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(zip_library(), zip_int64_t, zip_fread, -1, (zip_file_t * a0, void * a1, zip_uint64_t a2), (a0, a1, a2))
WD_ON_DEMAND(zip_library(), zip_error_t *, zip_get_error, nullptr, (zip_t * a0), (a0))
WD_ON_DEMAND(zip_library(), zip_int64_t, zip_get_num_entries, -1, (zip_t * a0, zip_flags_t a1), (a0, a1))
WD_ON_DEMAND(zip_library(), zip_int64_t, zip_name_locate, -1, (zip_t * a0, const char * a1, zip_flags_t a2), (a0, a1, a2))
WD_ON_DEMAND(zip_library(), zip_t *, zip_open_from_source, nullptr, (zip_source_t * a0, int a1, zip_error_t * a2), (a0, a1, a2))
WD_ON_DEMAND(zip_library(), int, zip_set_file_compression, -1, (zip_t * a0, zip_uint64_t a1, zip_int32_t a2, zip_uint32_t a3), (a0, a1, a2, a3))
WD_ON_DEMAND(zip_library(), zip_source_t *, zip_source_buffer, nullptr, (zip_t * a0, const void * a1, zip_uint64_t a2, int a3), (a0, a1, a2, a3))
WD_ON_DEMAND(zip_library(), zip_source_t *, zip_source_buffer_create, nullptr, (const void * a0, zip_uint64_t a1, int a2, zip_error_t * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(zip_library(), int, zip_source_close, -1, (zip_source_t * a0), (a0))
WD_ON_DEMAND(zip_library(), zip_error_t *, zip_source_error, nullptr, (zip_source_t * a0), (a0))
WD_ON_DEMAND(zip_library(), void, zip_source_free, WD_ON_DEMAND_NOTHING, (zip_source_t * a0), (a0))
WD_ON_DEMAND(zip_library(), zip_source_t *, zip_source_function_create, nullptr, (zip_source_callback a0, void * a1, zip_error_t * a2), (a0, a1, a2))
WD_ON_DEMAND(zip_library(), void, zip_source_keep, WD_ON_DEMAND_NOTHING, (zip_source_t * a0), (a0))
WD_ON_DEMAND(zip_library(), int, zip_source_open, -1, (zip_source_t * a0), (a0))
WD_ON_DEMAND(zip_library(), zip_int64_t, zip_source_read, -1, (zip_source_t * a0, void * a1, zip_uint64_t a2), (a0, a1, a2))
WD_ON_DEMAND(zip_library(), zip_int64_t, zip_source_seek_compute_offset, -1, (zip_uint64_t a0, zip_uint64_t a1, void * a2, zip_uint64_t a3, zip_error_t * a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(zip_library(), int, zip_source_stat, -1, (zip_source_t * a0, zip_stat_t * a1), (a0, a1))
WD_ON_DEMAND(zip_library(), int, zip_stat_index, -1, (zip_t * a0, zip_uint64_t a1, zip_flags_t a2, zip_stat_t * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(zip_library(), void, zip_stat_init, WD_ON_DEMAND_NOTHING, (zip_stat_t * a0), (a0))
