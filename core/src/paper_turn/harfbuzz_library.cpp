// HarfBuzz and its subsetter (with the GLib, PCRE2 and Graphite libraries they bring) are opened
// the first time a PDF needs the fallback font (pdf_font.cpp), not at start-up. The functions
// keep their names.
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include "platform/on_demand_library.hpp"

namespace {

// Holds the one handle for the core library. It is a function and not a global, so its static is
// built on the first call rather than during program start, and the language guarantees a single
// construction even when two threads arrive at once.
wd::platform::OnDemandLibrary& hb() {
  static wd::platform::OnDemandLibrary lib(WORKDECK_HARFBUZZ_SONAME);
  // The object lives until statics are destroyed at program exit, so the returned reference does
  // not dangle while ordinary code runs.
  return lib;
}

// Separate from hb() because the subsetter is a shared library of its own: code that only measures
// or shapes text goes through hb() and never runs this function's initialiser. Objects still cross
// between the two: the hb_set_t that hb_subset_input_glyph_set returns is filled through
// hb_set_add, which is bound to hb().
wd::platform::OnDemandLibrary& subset() {
  static wd::platform::OnDemandLibrary lib(WORKDECK_HARFBUZZ_SUBSET_SONAME);
  return lib;
}

}  // namespace

// Each entry names, in order, the library accessor, return type, function, a value of that return
// type, the parameter list and the argument list. Both lists are in parentheses so that their
// commas do not split the macro's arguments. Void functions give WD_ON_DEMAND_NOTHING as the
// value, pointers nullptr, and hb_face_get_upem 1000 rather than 0, a number a caller can divide
// by. The types must agree with the HarfBuzz headers included above, and an entry must name the
// library that exports it: buffer, font, face and set functions use hb(), the hb_subset_ ones
// subset().
WD_ON_DEMAND(hb(), hb_blob_t*, hb_blob_create_from_file_or_fail, nullptr, (const char* a0), (a0))
WD_ON_DEMAND(hb(), void, hb_blob_destroy, WD_ON_DEMAND_NOTHING, (hb_blob_t * a0), (a0))
WD_ON_DEMAND(hb(), const char*, hb_blob_get_data, nullptr, (hb_blob_t * a0, unsigned int* a1), (a0, a1))
WD_ON_DEMAND(hb(), hb_language_t, hb_language_from_string, nullptr, (const char* a0, int a1), (a0, a1))
WD_ON_DEMAND(hb(), unsigned int, hb_face_count, 0, (hb_blob_t * a0), (a0))
WD_ON_DEMAND(hb(), hb_face_t*, hb_face_create, nullptr, (hb_blob_t * a0, unsigned int a1), (a0, a1))
WD_ON_DEMAND(hb(), void, hb_face_destroy, WD_ON_DEMAND_NOTHING, (hb_face_t * a0), (a0))
WD_ON_DEMAND(hb(), void, hb_face_make_immutable, WD_ON_DEMAND_NOTHING, (hb_face_t * a0), (a0))
WD_ON_DEMAND(hb(), hb_blob_t*, hb_face_reference_table, nullptr, (const hb_face_t* a0, hb_tag_t a1), (a0, a1))
WD_ON_DEMAND(hb(), unsigned int, hb_face_get_upem, 1000, (const hb_face_t* a0), (a0))
WD_ON_DEMAND(hb(), hb_bool_t, hb_font_get_nominal_glyph, 0, (hb_font_t * a0, hb_codepoint_t a1, hb_codepoint_t* a2),
             (a0, a1, a2))
WD_ON_DEMAND(hb(), hb_position_t, hb_font_get_glyph_h_advance, 0, (hb_font_t * a0, hb_codepoint_t a1), (a0, a1))
WD_ON_DEMAND(hb(), hb_font_t*, hb_font_create, nullptr, (hb_face_t * a0), (a0))
WD_ON_DEMAND(hb(), void, hb_font_destroy, WD_ON_DEMAND_NOTHING, (hb_font_t * a0), (a0))
WD_ON_DEMAND(hb(), void, hb_font_make_immutable, WD_ON_DEMAND_NOTHING, (hb_font_t * a0), (a0))
WD_ON_DEMAND(hb(), void, hb_font_set_scale, WD_ON_DEMAND_NOTHING, (hb_font_t * a0, int a1, int a2), (a0, a1, a2))
WD_ON_DEMAND(hb(), unsigned int, hb_ot_name_get_utf8, 0,
             (hb_face_t * a0, hb_ot_name_id_t a1, hb_language_t a2, unsigned int* a3, char* a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(hb(), void, hb_set_add, WD_ON_DEMAND_NOTHING, (hb_set_t * a0, hb_codepoint_t a1), (a0, a1))
WD_ON_DEMAND(subset(), hb_subset_input_t*, hb_subset_input_create_or_fail, nullptr, (void), ())
WD_ON_DEMAND(subset(), void, hb_subset_input_destroy, WD_ON_DEMAND_NOTHING, (hb_subset_input_t * a0), (a0))
WD_ON_DEMAND(subset(), hb_set_t*, hb_subset_input_glyph_set, nullptr, (hb_subset_input_t * a0), (a0))
WD_ON_DEMAND(subset(), void, hb_subset_input_set_flags, WD_ON_DEMAND_NOTHING, (hb_subset_input_t * a0, unsigned a1),
             (a0, a1))
WD_ON_DEMAND(subset(), hb_face_t*, hb_subset_or_fail, nullptr, (hb_face_t * a0, const hb_subset_input_t* a1), (a0, a1))
WD_ON_DEMAND(hb(), hb_blob_t*, hb_face_reference_blob, nullptr, (hb_face_t * a0), (a0))
WD_ON_DEMAND(hb(), hb_unicode_funcs_t*, hb_unicode_funcs_get_default, nullptr, (void), ())
WD_ON_DEMAND(hb(), hb_unicode_general_category_t, hb_unicode_general_category, HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED,
             (hb_unicode_funcs_t * a0, hb_codepoint_t a1), (a0, a1))
WD_ON_DEMAND(hb(), hb_script_t, hb_unicode_script, HB_SCRIPT_UNKNOWN, (hb_unicode_funcs_t * a0, hb_codepoint_t a1),
             (a0, a1))
WD_ON_DEMAND(hb(), hb_direction_t, hb_script_get_horizontal_direction, HB_DIRECTION_LTR, (hb_script_t a0), (a0))
WD_ON_DEMAND(hb(), hb_buffer_t*, hb_buffer_create, nullptr, (void), ())
WD_ON_DEMAND(hb(), void, hb_buffer_destroy, WD_ON_DEMAND_NOTHING, (hb_buffer_t * a0), (a0))
WD_ON_DEMAND(hb(), hb_bool_t, hb_buffer_allocation_successful, 0, (hb_buffer_t * a0), (a0))
WD_ON_DEMAND(hb(), void, hb_buffer_add_utf32, WD_ON_DEMAND_NOTHING,
             (hb_buffer_t * a0, const uint32_t* a1, int a2, unsigned int a3, int a4), (a0, a1, a2, a3, a4))
WD_ON_DEMAND(hb(), void, hb_buffer_set_direction, WD_ON_DEMAND_NOTHING, (hb_buffer_t * a0, hb_direction_t a1),
             (a0, a1))
WD_ON_DEMAND(hb(), void, hb_buffer_guess_segment_properties, WD_ON_DEMAND_NOTHING, (hb_buffer_t * a0), (a0))
WD_ON_DEMAND(hb(), void, hb_shape, WD_ON_DEMAND_NOTHING,
             (hb_font_t * a0, hb_buffer_t* a1, const hb_feature_t* a2, unsigned int a3), (a0, a1, a2, a3))
WD_ON_DEMAND(hb(), hb_glyph_info_t*, hb_buffer_get_glyph_infos, nullptr, (hb_buffer_t * a0, unsigned int* a1),
             (a0, a1))
WD_ON_DEMAND(hb(), hb_glyph_position_t*, hb_buffer_get_glyph_positions, nullptr,
             (hb_buffer_t * a0, unsigned int* a1), (a0, a1))
WD_ON_DEMAND(hb(), void, hb_buffer_set_cluster_level, WD_ON_DEMAND_NOTHING,
             (hb_buffer_t * a0, hb_buffer_cluster_level_t a1), (a0, a1))
