#pragma once
// Project skills (handbooks under .agentdesk/skills/*/SKILL.md and .cursor/skills/*/SKILL.md), the
// text operations the skills section of the prompt uses, and the project scaffolds.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace wd::agent_desk {

struct TurnCheckpoint;

// Word tokens lower-cased (ASCII capitals only) and overlapping pairs of CJK ideographs.
std::vector<std::string> match_tokens(std::string_view text);
// At most `limit` characters; a longer text is cut there and gets "…".
std::string truncate_skill_text(std::string_view text, std::size_t limit);

struct Skill {
  std::string name;
  std::string description;
  std::filesystem::path path;  // of its SKILL.md
  std::string body;
};

// Trimmed; one pair of matching outer quotes removed.
std::string unquote_value(std::string_view text);
// Every skill of the project: first found wins per name (ASCII case-blind), sorted by name. A
// SKILL.md that leads outside the project through a link (its own or its folder's) is left out;
// `left_out` gets its project-relative path.
std::vector<Skill> scan_skills(const std::filesystem::path& project, std::vector<std::string>* left_out = nullptr);
// "(left out: `a`, `b` are symbolic links leading outside the project)", empty for none.
std::string skills_left_out_text(const std::vector<std::string>& left_out);
std::string list_skills(const std::filesystem::path& project);
Result<std::string> read_skill(const std::filesystem::path& project, std::string_view name);
// The skills section of the agent's system prompt: every skill's line, then the full text of up to
// three skills matching the user's words (16,000 bytes at most). Empty without skills.
std::string skills_prompt(const std::filesystem::path& project, std::string_view user_message);
// A skill's match score against the user's words (name 50, shared terms 3, description terms 2).
int skill_match_score(const Skill& skill, std::string_view user_message);

// A starter project `name` below the project folder: recipes "rust-bin", "rust-lib",
// "python-pkg", "node-ts", "empty". Each file is recorded in the checkpoint before it is written.
Result<std::string> scaffold_project(const std::filesystem::path& project, std::string_view recipe,
                                     std::string_view name, TurnCheckpoint* checkpoint = nullptr);

}  // namespace wd::agent_desk
