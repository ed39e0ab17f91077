// libarchive (with the XML, ACL, LZ4 and ICU libraries it brings) is opened the first time an
// archive is read, not at start-up. Its functions keep their names.
#include <archive.h>
#include <archive_entry.h>

#include "platform/on_demand_library.hpp"

namespace {

// Hands every forwarder below the same library object, so the whole file shares one load and one
// outcome.
wd::platform::OnDemandLibrary& library() {
  // Built on the first call, which C++ makes safe when several threads arrive together. As a
  // global object it would be constructed at start-up, in no fixed order against the globals of
  // other source files.
  static wd::platform::OnDemandLibrary lib(WORKDECK_LIBARCHIVE_SONAME);
  return lib;
}

// Stands in for the result of the functions returning text, so a caller that prints
// archive_error_string shows this sentence instead of reading a null pointer.
constexpr const char* kMissing = "the archive library (libarchive) cannot be loaded";

}  // namespace

// Each line gives the return type, name, fallback result, parameters and the arguments passed on;
// the types have to match the declarations in the libarchive headers, since both declare the same
// C function. The fallbacks follow libarchive's own failure values: archive_read_new gives null,
// and the reading steps give ARCHIVE_FATAL. That is -30, neither ARCHIVE_OK (0) nor ARCHIVE_EOF
// (1), so a loop over archive_read_next_header cannot take a missing library for an empty archive.
// The is_set functions answer 0, which reads as a value not present.
WD_ON_DEMAND(library(), mode_t, archive_entry_filetype, 0, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), const char *, archive_entry_hardlink, kMissing, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), int, archive_entry_is_encrypted, 0, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), time_t, archive_entry_mtime, 0, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), int, archive_entry_mtime_is_set, 0, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), const char *, archive_entry_pathname, kMissing, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), const char *, archive_entry_pathname_utf8, kMissing, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), mode_t, archive_entry_perm, 0, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), la_int64_t, archive_entry_size, 0, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), int, archive_entry_size_is_set, 0, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), const char *, archive_entry_symlink, kMissing, (struct archive_entry * a0), (a0))
WD_ON_DEMAND(library(), const char *, archive_error_string, kMissing, (struct archive * a0), (a0))
WD_ON_DEMAND(library(), la_int64_t, archive_filter_bytes, -1, (struct archive * a0, int a1), (a0, a1))
WD_ON_DEMAND(library(), int, archive_read_data_block, ARCHIVE_FATAL, (struct archive * a0, const void ** a1, size_t * a2, la_int64_t * a3), (a0, a1, a2, a3))
WD_ON_DEMAND(library(), int, archive_read_data_skip, ARCHIVE_FATAL, (struct archive * a0), (a0))
WD_ON_DEMAND(library(), int, archive_read_free, ARCHIVE_FATAL, (struct archive * a0), (a0))
WD_ON_DEMAND(library(), struct archive *, archive_read_new, nullptr, (void), ())
WD_ON_DEMAND(library(), int, archive_read_next_header, ARCHIVE_FATAL, (struct archive * a0, struct archive_entry ** a1), (a0, a1))
WD_ON_DEMAND(library(), int, archive_read_open_filename, ARCHIVE_FATAL, (struct archive * a0, const char * a1, size_t a2), (a0, a1, a2))
WD_ON_DEMAND(library(), int, archive_read_support_filter_all, ARCHIVE_FATAL, (struct archive * a0), (a0))
WD_ON_DEMAND(library(), int, archive_read_support_filter_bzip2, ARCHIVE_FATAL, (struct archive * a0), (a0))
WD_ON_DEMAND(library(), int, archive_read_support_format_7zip, ARCHIVE_FATAL, (struct archive * a0), (a0))
WD_ON_DEMAND(library(), int, archive_read_support_format_gnutar, ARCHIVE_FATAL, (struct archive * a0), (a0))
WD_ON_DEMAND(library(), int, archive_read_support_format_rar, ARCHIVE_FATAL, (struct archive * a0), (a0))
WD_ON_DEMAND(library(), int, archive_read_support_format_rar5, ARCHIVE_FATAL, (struct archive * a0), (a0))
WD_ON_DEMAND(library(), int, archive_read_support_format_tar, ARCHIVE_FATAL, (struct archive * a0), (a0))
WD_ON_DEMAND(library(), int, archive_read_support_format_zip_seekable, ARCHIVE_FATAL, (struct archive * a0), (a0))
