/*
 * Turns a ListKind into the texts and window ids that the list widget draws with. Each row of a
 * constant table holds untranslated ids and numeric text keys, and list_texts picks the row by the
 * enum's value, looks the keys up with tr and returns an owned NamedListTexts. Nothing is cached
 * here, so a call made after a language change gives the new language's texts while the ids stay
 * the same.
 */
#include "panels/list_widget/list_texts.hpp"

#include <string>

#include "i18n.hpp"

namespace wd::lists {

namespace {

struct Instance {
  const char* list_id;
  const char* new_window_id;
  const char* edit_window_id;
  // filter_hint, new_label, empty_text, new_title, edit_title, name_label, delete_label; 0: the
  // fixed text below
  int keys[7];
  // Read only when the name label's key is 0, and null in rows that leave it out. A row with 0
  // there has to set it, because a std::string cannot be built from a null pointer.
  const char* fixed_name_label = nullptr;
};

// In ListKind's order.
const Instance kInstances[] = {
    {"table_forge_queries_list", "forge_new_query_window", "forge_edit_query_window", {611, 612, 613, 612, 614, 615, 616}},
    {"forge_databases_list", "forge_new_database_window", "forge_edit_database_window", {598, 599, 600, 599, 601, 602, 603}},
    {"forge_tables_list", "forge_new_table_window", "forge_edit_table_window", {604, 605, 606, 605, 608, 609, 610}},
    {"forge_files_list", "forge_new_file_window", "forge_edit_file_window", {592, 593, 594, 593, 595, 596, 597}},
    {"sql_pier_connections_list", "database_new_conn_window_unused", "database_edit_conn_window_unused", {617, 618, 619, 618, 620, 621, 622}},
    {"sql_pier_queries_list", "sql_pier_new_query_window", "sql_pier_edit_query_window", {611, 612, 613, 612, 614, 615, 616}},
    {"database_dbs_list", "database_new_db_unused", "database_edit_db_unused", {598, 599, 540, 599, 601, 602, 603}},
    {"database_tbl_list", "database_new_tbl_unused", "database_edit_tbl_unused", {604, 605, 538, 605, 608, 609, 610}},
    {"yard_projects_list", "yard_new_project_window", "yard_edit_project_window", {623, 624, 625, 624, 626, 627, 628}},
    {"yard_workflows_list", "yard_new_workflow_window", "yard_edit_workflow_window", {629, 630, 631, 630, 632, 633, 634}},
    {"agentdesk_projects_list", "agentdesk_new_project_window", "agentdesk_edit_project_window", {623, 635, 636, 637, 626, 627, 638}},
    {"agentdesk_chats_list", "agentdesk_new_chat_window", "agentdesk_edit_chat_window", {639, 640, 648, 640, 649, 650, 651}},
    {"reel_folders_list", "reel_new_folder_window", "reel_edit_folder_window", {399, 393, 402, 393, 400, 398, 401}},
    {"reel_compositions_list", "reel_new_composition_window", "reel_edit_composition_window", {410, 694, 409, 408, 411, 413, 412}},
    {"reel_clips_list", "reel_new_clip_window", "reel_edit_clip_window", {404, 694, 403, 326, 405, 407, 406}},
    {"ink_layers_list", "ink_new_layer_window", "ink_edit_layer_window", {574, 575, 576, 575, 577, 578, 579}},
    {"ink_pages_list", "ink_new_page_window", "ink_edit_page_window", {580, 581, 582, 581, 583, 584, 585}},
    {"ink_artboards_list", "ink_new_artboard_window", "ink_edit_artboard_window", {586, 587, 588, 587, 589, 590, 591}},
    {"paper_turn_folders_list", "paper_turn_new_folder_window", "paper_turn_edit_folder_window", {399, 393, 402, 393, 400, 398, 401}},
    {"page_lens_materials", "page_lens_new_material", "page_lens_edit_material", {267, 264, 297, 264, 1409, 678, 696}},
    {"page_lens_sites", "page_lens_new_site", "page_lens_edit_site", {268, 265, 299, 265, 1409, 678, 696}},
    {"page_lens_sessions", "page_lens_new_session", "page_lens_edit_session", {269, 266, 302, 266, 1409, 0, 696}, "https://"},
    {"page_lens_source", "page_lens_new_source", "page_lens_edit_source", {289, 281, 304, 281, 1409, 678, 696}},
    {"page_lens_media", "page_lens_new_media", "page_lens_edit_media", {290, 281, 306, 281, 1409, 678, 696}},
};
// Catches a row too few or too many, but not two rows in the wrong order. It counts up to
// LensMedia, so a kind added after that one must take its place here.
static_assert(std::size(kInstances) == static_cast<std::size_t>(ListKind::LensMedia) + 1);

std::string text(int key) { return std::string(tr(static_cast<TextKey>(key))); }

}  // namespace

NamedListTexts list_texts(ListKind kind, bool refreshing) {
  // The enum's value is the row index: LensSessions is 21 and reads the row of
  // "page_lens_sessions".
  const Instance& in = kInstances[static_cast<std::size_t>(kind)];
  NamedListTexts t;
  t.filter_hint = text(in.keys[0]);
  t.new_label = text(in.keys[1]);
  t.empty_text = text(in.keys[2]);
  // Replaces the empty text set just above, so it has to come after it; the other kinds ignore
  // `refreshing`.
  if (refreshing && (kind == ListKind::ForgeTables || kind == ListKind::PierTables)) t.empty_text = text(607);
  t.list_id = in.list_id;
  // The button and the window title have separate keys because some lists word them differently:
  // "agentdesk_projects_list" has 636 for the button and 637 for the title.
  t.new_title = text(in.keys[3]);
  t.edit_title = text(in.keys[4]);
  t.name_label = in.keys[5] ? text(in.keys[5]) : std::string(in.fixed_name_label);
  t.delete_label = text(in.keys[6]);
  t.new_window_id = in.new_window_id;
  t.edit_window_id = in.edit_window_id;
  return t;
}

}  // namespace wd::lists
