// ICU's common and internationalisation libraries (and the 30 MB data library they bring) are
// opened the first time a Unicode rule is used (unicode_text.cpp), not at start-up. The functions
// keep their versioned names.
#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include "platform/on_demand_library.hpp"

namespace {

// The library object is a function-local static, so it is built on the first call, once even when
// several threads arrive together. The wrappers below name common() inside the initialiser of
// their own static pointer, so each one asks for its symbol a single time.
wd::platform::OnDemandLibrary& common() {
  static wd::platform::OnDemandLibrary lib(WORKDECK_ICUUC_SONAME);
  return lib;
}

// Kept apart from common() so that text conversion and case mapping do not ask for the regular
// expression library; the uregex_ wrappers are the ones that go through here.
wd::platform::OnDemandLibrary& i18n() {
  static wd::platform::OnDemandLibrary lib(WORKDECK_ICUI18N_SONAME);
  return lib;
}

}  // namespace

// As WD_ON_DEMAND, for a function that answers through `status`: a library that cannot be opened
// is told there as a missing resource.
#define WD_ICU(library, ret, name, failed, params, args)                                                  \
  extern "C" ret name params {                                                                            \
    static auto* const fn = reinterpret_cast<decltype(&::name)>((library).symbol(WD_ON_DEMAND_NAME(name))); \
    if (!fn) {                                                                                            \
      if (status && U_SUCCESS(*status)) *status = U_MISSING_RESOURCE_ERROR;                               \
      return failed;                                                                                      \
    }                                                                                                     \
    return fn args;                                                                                       \
  }

// The parameters must match ICU's own declaration, and the last one must be called `status`,
// because the macro body uses that name. If the symbol is missing, u_strToUpper returns 0 and
// turns a successful status into U_MISSING_RESOURCE_ERROR; an error already in `status` stays as
// it was. The null pointer is kept, so later calls fail the same way without a new lookup.
// uregex_start and uregex_end fail with -1 because 0 is a real text position.
WD_ICU(common(), UChar*, u_strFromUTF8WithSub, nullptr,
       (UChar * a0, int32_t a1, int32_t* a2, const char* a3, int32_t a4, UChar32 a5, int32_t* a6, UErrorCode* status),
       (a0, a1, a2, a3, a4, a5, a6, status))
WD_ICU(common(), char*, u_strToUTF8WithSub, nullptr,
       (char* a0, int32_t a1, int32_t* a2, const UChar* a3, int32_t a4, UChar32 a5, int32_t* a6, UErrorCode* status),
       (a0, a1, a2, a3, a4, a5, a6, status))
WD_ICU(common(), int32_t, u_strToUpper, 0,
       (UChar * a0, int32_t a1, const UChar* a2, int32_t a3, const char* a4, UErrorCode* status),
       (a0, a1, a2, a3, a4, status))
WD_ICU(common(), int32_t, u_strToLower, 0,
       (UChar * a0, int32_t a1, const UChar* a2, int32_t a3, const char* a4, UErrorCode* status),
       (a0, a1, a2, a3, a4, status))
WD_ON_DEMAND(common(), UBool, u_hasBinaryProperty, 0, (UChar32 a0, UProperty a1), (a0, a1))
WD_ON_DEMAND(common(), int32_t, u_getIntPropertyValue, 0, (UChar32 a0, UProperty a1), (a0, a1))
WD_ICU(i18n(), URegularExpression*, uregex_open, nullptr,
       (const UChar* a0, int32_t a1, uint32_t a2, UParseError* a3, UErrorCode* status), (a0, a1, a2, a3, status))
WD_ICU(i18n(), void, uregex_setText, WD_ON_DEMAND_NOTHING,
       (URegularExpression * a0, const UChar* a1, int32_t a2, UErrorCode* status), (a0, a1, a2, status))
WD_ICU(i18n(), UBool, uregex_findNext, 0, (URegularExpression * a0, UErrorCode* status), (a0, status))
WD_ICU(i18n(), int32_t, uregex_start, -1, (URegularExpression * a0, int32_t a1, UErrorCode* status), (a0, a1, status))
WD_ICU(i18n(), int32_t, uregex_end, -1, (URegularExpression * a0, int32_t a1, UErrorCode* status), (a0, a1, status))
WD_ON_DEMAND(i18n(), void, uregex_close, WD_ON_DEMAND_NOTHING, (URegularExpression * a0), (a0))
