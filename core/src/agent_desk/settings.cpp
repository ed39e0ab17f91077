#include "agent_desk/settings.hpp"

#include <algorithm>

#include "agent_desk/record_json.hpp"
#include "common/json.hpp"

namespace wd::agent_desk {

namespace {

const json::EnumName<CommitMessageStyle> kCommitStyles[] = {
    {CommitMessageStyle::conventional, "conventional"}, {CommitMessageStyle::plain, "plain"}, {CommitMessageStyle::chinese, "chinese"}};
const json::EnumName<ReplyStyle> kReplyStyles[] = {{ReplyStyle::concise, "concise"}, {ReplyStyle::normal, "normal"}};

bool same_tag(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string highlight_theme_name() { return "base16-mocha.dark"; }

LangAlias new_lang_alias(std::string tag, std::string token) { return LangAlias{std::move(tag), std::move(token)}; }

std::vector<LangAlias> default_lang_aliases() {
  static const char* const kPairs[][2] = {
      {"python", "py"}, {"python3", "py"}, {"py", "py"}, {"ruby", "rb"}, {"rb", "rb"}, {"rust", "rs"}, {"rs", "rs"},
      {"javascript", "js"}, {"js", "js"}, {"jsx", "tsx"}, {"react", "tsx"}, {"typescript", "ts"}, {"ts", "ts"}, {"tsx", "tsx"},
      {"vue", "vue"}, {"svelte", "svelte"}, {"css", "css"}, {"bash", "sh"}, {"shell", "sh"}, {"sh", "sh"}, {"go", "go"},
      {"java", "java"}, {"kotlin", "kt"}, {"c", "c"}, {"cpp", "cpp"}, {"c++", "cpp"}, {"csharp", "cs"}, {"cs", "cs"},
      {"sql", "sql"}, {"xml", "xml"}, {"html", "html"}, {"json", "json"}, {"yaml", "yaml"}, {"yml", "yaml"}, {"toml", "toml"},
      {"groovy", "groovy"}, {"gradle", "groovy"}, {"markdown", "md"}, {"md", "md"}, {"dockerfile", "dockerfile"},
      {"plaintext", "txt"}, {"text", "txt"}};
  std::vector<LangAlias> out;
  out.reserve(std::size(kPairs));
  for (const auto& p : kPairs) out.push_back(new_lang_alias(p[0], p[1]));
  return out;
}

AgentDeskSettings default_agent_settings() {
  AgentDeskSettings s;
  s.code_theme = highlight_theme_name();
  s.lang_aliases = default_lang_aliases();
  return s;
}

std::vector<EnvVar> default_global_env() {
  return {{"OLLAMA_MODE", "local"},           {"OLLAMA_API_KEY", ""},
          {"OLLAMA_CLOUD_URL", kOllamaCloudUrl}, {"OLLAMA_CLOUD_MODEL", "gpt-oss:120b"},
          {"OLLAMA_LOCAL_URL", kOllamaLocalUrl}, {"OLLAMA_LOCAL_MODEL", "qwen2.5:7b"}};
}

AgentDeskStore default_agent_store() {
  AgentDeskStore s;
  s.global_env = default_global_env();
  s.settings = default_agent_settings();
  s.chat_provider = ChatProvider::ollama;
  return s;
}

bool ensure_lang_aliases(AgentDeskSettings& settings) {
  if (!settings.lang_aliases.empty()) return false;
  settings.lang_aliases = default_lang_aliases();
  return true;
}

bool merge_default_lang_aliases(AgentDeskSettings& settings) {
  bool changed = false;
  for (const auto& d : default_lang_aliases()) {
    auto it = std::find_if(settings.lang_aliases.begin(), settings.lang_aliases.end(),
                           [&](const LangAlias& a) { return same_tag(a.tag, d.tag); });
    if (it == settings.lang_aliases.end()) {
      settings.lang_aliases.push_back(d);
      changed = true;
    } else if (it->token == "js" && d.token != "js") {
      it->token = d.token;
      changed = true;
    }
  }
  return changed;
}

json::Json settings_to_json(const AgentDeskSettings& s) {
  json::Json aliases = json::Json::array();
  for (const auto& a : s.lang_aliases) aliases.push_back(json::Json{{"tag", a.tag}, {"token", a.token}});
  json::Json j;
  j["max_agent_turns"] = s.max_agent_turns;
  j["rag_top_k"] = s.rag_top_k;
  j["code_theme"] = s.code_theme;
  j["lang_aliases"] = std::move(aliases);
  j["commit_message_style"] = json::enum_to_name(s.commit_message_style, kCommitStyles);
  j["code_style_notes"] = s.code_style_notes;
  j["max_context_messages"] = s.max_context_messages;
  j["auto_summarize"] = s.auto_summarize;
  j["command_timeout_secs"] = s.command_timeout_secs;
  j["command_denylist"] = s.command_denylist;
  j["web_search_enabled"] = s.web_search_enabled;
  j["reply_style"] = json::enum_to_name(s.reply_style, kReplyStyles);
  // Written only when set, so the files of those who never set them stay as they were.
  if (!s.web_search_url.empty()) j["web_search_url"] = s.web_search_url;
  if (!s.geoip_base_url.empty()) j["geoip_base_url"] = s.geoip_base_url;
  return j;
}

bool tidy_settings(AgentDeskSettings& s) {
  bool changed = ensure_lang_aliases(s);
  changed = merge_default_lang_aliases(s) || changed;
  if (s.max_agent_turns < 48) {
    s.max_agent_turns = 48;
    changed = true;
  }
  if (s.command_timeout_secs < 300) {
    s.command_timeout_secs = 300;
    changed = true;
  }
  return changed;
}

std::string read_settings(const json::Json& stored, AgentDeskSettings& out) {
  auto obj = detail::record_object(
      stored,
      {"max_agent_turns", "rag_top_k", "code_theme", "lang_aliases", "commit_message_style", "code_style_notes",
       "max_context_messages", "auto_summarize", "command_timeout_secs", "command_denylist", "web_search_enabled",
       "reply_style", "web_search_url", "geoip_base_url"},
      "AgentDeskSettings");
  if (!obj) return obj.error();
  const json::Json& j = *obj;
  AgentDeskSettings s = default_agent_settings();
  json::Reader r(j, "AgentDeskSettings");
  r.field("max_agent_turns", s.max_agent_turns)
      .field("rag_top_k", s.rag_top_k)
      .field("code_theme", s.code_theme)
      .with("lang_aliases",
            [&](const json::Json& v) {
              return detail::read_list(v, s.lang_aliases, [](const json::Json& item, LangAlias& a) {
                auto o = detail::record_object(item, {"tag", "token"}, "LangAlias");
                if (!o) return o.error();
                json::Reader ar(*o, "LangAlias");
                ar.required("tag", a.tag).required("token", a.token);
                return ar.error();
              });
            })
      .with("commit_message_style", [&](const json::Json& v) { return json::enum_from_json(v, s.commit_message_style, kCommitStyles); })
      .field("code_style_notes", s.code_style_notes)
      .field("max_context_messages", s.max_context_messages)
      .field("auto_summarize", s.auto_summarize)
      .field("command_timeout_secs", s.command_timeout_secs)
      .field("command_denylist", s.command_denylist)
      .field("web_search_enabled", s.web_search_enabled)
      .with("reply_style", [&](const json::Json& v) { return json::enum_from_json(v, s.reply_style, kReplyStyles); })
      .field("web_search_url", s.web_search_url)
      .field("geoip_base_url", s.geoip_base_url);
  if (!r.ok()) return r.error();
  out = std::move(s);
  return {};
}

}  // namespace wd::agent_desk
