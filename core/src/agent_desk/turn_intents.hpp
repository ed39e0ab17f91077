#pragma once
// Keyword tests on the user's message of an agent turn (and a few on the model's reply). All are
// plain substring tests on UTF-8 text, lower-cased where a test says so, without word boundaries;
// lengths count Unicode scalar values. Pure functions: no state, no I/O, no failure.
//
// Each test takes the raw message as the chat input sent it unless its comment says otherwise; the
// "[Files selection]" and "[system constraint]" blocks are cut off by `user_words` first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wd::agent_desk {

// The user's own words: the text before the first "[Files selection]" or "[system constraint]", trimmed.
std::string user_words(std::string_view message);

// ---- tests on the whole request ----

// Takes the text as given (callers pass lower-cased user words): "文件" and, folder words left out, a file word.
bool mentions_files(std::string_view text);
bool is_short_non_ui_request(std::string_view message);
bool wants_sort_into_folders(std::string_view message);
bool mentions_project_root(std::string_view message);
bool asks_to_delete(std::string_view message);
bool wants_to_write_file(std::string_view message);
bool asks_what_is_wrong(std::string_view message);
// Lower-cases the given text itself.
bool mentions_whole_project(std::string_view text);
bool asks_about_project_files(std::string_view message);
// Takes the text as given (callers pass lower-cased text).
bool asks_what_items(std::string_view text);
bool asks_about_mailbox(std::string_view message);
bool wants_script_result(std::string_view message);
// Lower-cases the given text itself.
bool refers_to_selection(std::string_view text);
// "yaml" and "json" in the order they first occur in the text.
std::vector<std::string> formats_in_order(std::string_view text);
// The backticked folder of a delete request that does not point back at listed items.
std::optional<std::string> delete_target_in_message(std::string_view message);

// A delete request that says nothing beyond deleting the selection: with the delete words, the
// selection words and punctuation taken out, at most four characters are left («删掉它吧»).
// Anything longer («去掉这个函数里的 unwrap») is left to the model.
bool is_bare_delete_request(std::string_view message);

// ---- counting, document content, deletion claims ----

// Lower-cases the given text itself.
bool asks_counting_question(std::string_view text);
bool asks_semantic_type_filter(std::string_view message);
bool asks_about_document_content(std::string_view message);
bool wants_sort_or_refers_to_listed(std::string_view message);
// On the model's reply.
bool reply_claims_deletion(std::string_view reply);
// The user message that makes the model read documents before answering about them.
std::string read_first_nudge_text(std::string_view message);

// ---- files, folders and selection ----

// Lower-cases the given text itself.
bool mentions_file_kinds(std::string_view text);
bool asks_which_apis(std::string_view message);
// Lower-cases the given text itself.
bool asks_file_size_or_date(std::string_view text);
bool refers_to_listed_items(std::string_view message);
bool asks_about_selection(std::string_view message);
bool asks_to_list_files(std::string_view message);
bool asks_to_list_folders(std::string_view message);
bool asks_to_delete_folder(std::string_view message);
bool asks_name_contains(std::string_view message);
bool asks_if_summary_exists(std::string_view message);

}  // namespace wd::agent_desk
