// The skills section of the agent's system prompt.
#include <algorithm>
#include <set>

#include "agent_desk/skills.hpp"
#include "agent_desk/tool_text.hpp"
#include "common/text.hpp"

namespace wd::agent_desk {

namespace tt = tooltext;

// Message "make a pdf" against skill "pdf" with the description "make pdf files": 50 for the name,
// 9 for the skill's tokens pdf, make and pdf, 4 for make and pdf inside the description, 63 in
// all. Repeated skill tokens count again, while the message's terms are a set.
int skill_match_score(const Skill& skill, std::string_view user_message) {
  int score = 0;
  std::string lower_msg = tt::lower_ascii(user_message);
  if (!skill.name.empty() && lower_msg.find(tt::lower_ascii(skill.name)) != std::string::npos) score += 50;
  auto terms = match_tokens(user_message);
  std::set<std::string> message_terms(terms.begin(), terms.end());
  if (message_terms.empty()) return score;
  for (const auto& t : match_tokens(skill.name + " " + skill.description))
    if (message_terms.count(t)) score += 3;
  std::string lower_desc = tt::lower_ascii(skill.description);
  for (const auto& t : message_terms)
    if (lower_desc.find(t) != std::string::npos) score += 2;
  return score;
}

std::string skills_prompt(const std::filesystem::path& project, std::string_view user_message) {
  std::vector<std::string> left_out;
  std::vector<Skill> skills = scan_skills(project, &left_out);
  const std::string left = skills_left_out_text(left_out);
  if (skills.empty()) return left.empty() ? std::string() : left + "\n\n";
  std::string out =
      "项目 Skills（目录 `.agentdesk/skills/*/SKILL.md` 或 `.cursor/skills/*/SKILL.md`）：任务匹配时按对应手册执行；也可用 "
      "list_skills / read_skill。\n目录：\n";
  for (const auto& s : skills) {
    std::string d = truncate_skill_text(tt::trim(s.description), 240);
    out += d.empty() ? "- " + s.name + "\n" : "- " + s.name + ": " + d + "\n";
  }
  if (!left.empty()) out += left + "\n";
  std::vector<std::pair<int, const Skill*>> matches;
  // The pointers refer into `skills`, so that vector must not change until the blocks below are
  // written.
  for (const auto& s : skills)
    if (int score = skill_match_score(s, user_message); score > 0) matches.push_back({score, &s});
  std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return natural_cmp(a.second->name, b.second->name) < 0;
  });
  if (matches.size() > 3) matches.resize(3);
  if (matches.empty()) return out + "\n";
  out += "\n本轮匹配到的 Skill 全文：\n";
  // The listing above uses up part of the 16,000 bytes; a longer listing leaves no room for full
  // texts.
  std::size_t room = out.size() > 16000 ? 0 : 16000 - out.size();
  for (const auto& [score, skill] : matches) {
    // 80 is held back for the heading and newlines. `n` counts characters but `room` counts bytes,
    // so multi-byte text can still exceed it: a room of 5,000 gives 4,920, and that many
    // three-byte ideographs take 14,760 bytes.
    std::size_t n = std::min<std::size_t>(room < 80 ? 0 : room - 80, 8000);
    std::string block = "### skill: " + skill->name + "\n" + truncate_skill_text(skill->body, n) + "\n\n";
    // Ends the list instead of trying the next match, so a weaker match never appears without the
    // stronger ones before it.
    if (block.size() > room) break;
    out += block;
    room -= block.size();
  }
  return out + "\n";
}

}  // namespace wd::agent_desk
