#pragma once
// Text and path routines of the agent turn: project-relative paths named by the user or the model,
// the bounded reader for small text files, the plan preface join, the natural name order, fenced
// code blocks of a reply and the paths that earlier replies and the Files selection point at.
// Nothing here keeps state or fails: an unreadable file or an unusable path is an empty answer.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/texts.hpp"
#include "agent_desk/chat.hpp"

namespace wd::agent_desk {

// ---- lower-casing and trimming shared by the turn's keyword tests ----

// Full Unicode lower-casing.
std::string turn_lower(std::string_view text);
// Only A-Z changed.
std::string turn_ascii_lower(std::string_view text);
// Unicode white space removed at both ends.
std::string_view turn_trim(std::string_view text);
// Length in Unicode scalar values.
std::size_t turn_chars(std::string_view text);
bool contains_any(std::string_view text, std::initializer_list<std::string_view> keys);
// Every occurrence of each key removed, one key after the other.
std::string erase_all(std::string text, std::initializer_list<std::string_view> keys);

// ---- paths below the project folder ----

// The project folder with each part of `rel` (split at "/" and "\", empty and "." parts skipped)
// appended; none when a part is "..".
std::optional<std::filesystem::path> join_relative(const std::filesystem::path& root, std::string_view rel);
// Whether `rel` names something that exists below the project folder (links followed).
bool project_path_exists(const std::filesystem::path& root, std::string_view rel);
// A regular file of at most 512 KiB as valid UTF-8 text.
std::optional<std::string> read_small_text_file(const std::filesystem::path& path);
// Trimmed, outer slashes and backslashes stripped, "\" as "/"; empty or "." gives ".".
std::string normalize_folder_arg(std::string_view text);
// The plan preface shown before the first tool round joined with the final reply.
std::string merge_preface(std::string_view preface, std::string_view reply);
// The reply from its plan marker on, or the whole reply.
std::string_view from_plan_marker(std::string_view text);
// The two headers of a composed plan preface in a language ("**What you want:**", "**What I will do:**").
struct PlanHeaders {
  std::string want, plan;
};
PlanHeaders plan_headers(AppLocale lang);
// The fixed user message that sends a mail question to the tool servers.
std::string mailbox_nudge_text();
// The first span between backticks as a folder argument.
std::optional<std::string> first_backticked_path(std::string_view text);

// ---- names, lines and fenced blocks ----

// Natural order (digit runs by value, ASCII letters without case), stable.
void sort_names_ci(std::vector<std::string>& names);
void dedup_adjacent(std::vector<std::string>& items);
// Non-empty trimmed lines, in order.
std::vector<std::string_view> collect_matches(std::string_view text);
// "{n}. {item}" with n from start + 1.
std::vector<std::string> numbered_lines(std::span<const std::string> items, std::size_t start);

struct FencedBlock {
  std::string code;                     // body without trailing white space; never empty
  std::optional<std::string> language;  // info string, trimmed and lower-cased
  std::string text_before;              // prose since the previous block, trimmed
  bool operator==(const FencedBlock&) const = default;
};
std::vector<FencedBlock> extract_fenced_blocks(std::string_view text);
bool looks_like_code(const std::optional<std::string>& language, std::string_view code);
bool all_lines_key_value(std::string_view text);
// The last path component contains the name (both lower-cased).
bool file_name_contains(std::string_view path, std::string_view name);
// "yaml" or "json" from what the script imports and calls.
std::optional<std::string> script_data_format(std::string_view script);

// ---- paths named in messages and replies ----

// One message of the chat as these routines read it (only assistant messages are looked at).
struct MessageView {
  MessageRole role = MessageRole::user;
  std::string_view content;
};
template <class Messages>
std::vector<MessageView> message_views(const Messages& messages) {
  std::vector<MessageView> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.push_back({m.role, std::string_view(m.content)});
  return out;
}

// The item picked in the Files tree.
struct SelectionView {
  std::string path;
  bool is_dir = false;
};

std::optional<std::string> path_from_list_line(std::string_view line);
struct ReplyPaths {
  std::vector<std::string> paths;
  bool from_folders = false;  // the paths are folders written in backticks as `name/`
};
ReplyPaths paths_from_last_reply(std::span<const MessageView> history);
std::vector<std::string> backticked_folder_paths(std::string_view text);
std::optional<std::string> goal_path_from_context(std::string_view message, std::span<const MessageView> history,
                                                  const std::optional<SelectionView>& selection);

}  // namespace wd::agent_desk
