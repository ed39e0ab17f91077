/*
 * Supplies the default agent settings and store, maps settings to and from JSON, and repairs
 * stored values that are too low or incomplete. One field table, kSettingsFields, drives both
 * reading and writing, so the names agree in both directions. Reading starts from the defaults and
 * replaces the caller's settings only on success. tidy_settings is a separate step that fills in
 * language aliases and raises limits, and its result tells whether anything changed.
 */
#include "agent_desk/settings.hpp"

#include <algorithm>

#include "common/json_record.hpp"

namespace wd::agent_desk {

namespace {

// These spellings are what the JSON holds, so changing one affects settings already stored.
const json::EnumName<CommitMessageStyle> kCommitStyles[] = {
    {CommitMessageStyle::conventional, "conventional"}, {CommitMessageStyle::plain, "plain"}, {CommitMessageStyle::chinese, "chinese"}};
const json::EnumName<ReplyStyle> kReplyStyles[] = {{ReplyStyle::concise, "concise"}, {ReplyStyle::normal, "normal"}};

// Ignores case for ASCII letters only, without regard to the locale. The length test comes first
// and keeps the index valid for both strings.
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
  // Several tags may share a token, as python, python3 and py all give py. Tags are written in
  // lower case, and same_tag matches them in any case. An entry added here also reaches existing
  // settings through merge_default_lang_aliases.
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

// Fields not set here keep the initial values of their type.
AgentDeskStore default_agent_store() {
  AgentDeskStore s;
  s.global_env = default_global_env();
  s.settings = default_agent_settings();
  s.chat_provider = ChatProvider::ollama;
  return s;
}

// Acts only on an empty list; a partly filled one is completed by merge_default_lang_aliases.
bool ensure_lang_aliases(AgentDeskSettings& settings) {
  if (!settings.lang_aliases.empty()) return false;
  settings.lang_aliases = default_lang_aliases();
  return true;
}

// Adds missing defaults at the end and removes nothing, so extra tags and their order survive. A
// stored "Python" matches the default python and gets no second entry. A further run finds nothing
// to do and returns false.
bool merge_default_lang_aliases(AgentDeskSettings& settings) {
  bool changed = false;
  for (const auto& d : default_lang_aliases()) {
    auto it = std::find_if(settings.lang_aliases.begin(), settings.lang_aliases.end(),
                           [&](const LangAlias& a) { return same_tag(a.tag, d.tag); });
    if (it == settings.lang_aliases.end()) {
      settings.lang_aliases.push_back(d);
      changed = true;
    } else if (it->token == "js" && d.token != "js") {
      // Only a stored js is replaced, and only where the default differs: jsx -> js becomes tsx,
      // while javascript keeps js. Any other token the user chose stays.
      it->token = d.token;
      changed = true;
    }
  }
  return changed;
}

namespace {

// Every record is read from an object or from the list of its values in stored order.
const auto kLangAliasFields = json::record<LangAlias>("LangAlias", json::required("tag", &LangAlias::tag),
                                                      json::required("token", &LangAlias::token))
                                  .also_as_list();

}  // namespace

// The unnamed pointer carries no data; its type alone selects the overload. The return type is
// deduced from the body, so this definition has to stand before any use.
const auto& stored_record(const LangAlias*) { return kLangAliasFields; }

namespace {

// The address settings are written only when set, so the files of those who never set them
// stay as they were.
const auto kSettingsFields =
    json::record<AgentDeskSettings>(
        "AgentDeskSettings", json::field("max_agent_turns", &AgentDeskSettings::max_agent_turns),
        json::field("rag_top_k", &AgentDeskSettings::rag_top_k), json::field("code_theme", &AgentDeskSettings::code_theme),
        json::field("lang_aliases", &AgentDeskSettings::lang_aliases),
        json::field("commit_message_style", &AgentDeskSettings::commit_message_style, json::spelt_by(kCommitStyles)),
        json::field("code_style_notes", &AgentDeskSettings::code_style_notes),
        json::field("max_context_messages", &AgentDeskSettings::max_context_messages),
        json::field("auto_summarize", &AgentDeskSettings::auto_summarize),
        json::field("command_timeout_secs", &AgentDeskSettings::command_timeout_secs),
        json::field("command_denylist", &AgentDeskSettings::command_denylist),
        json::field("web_search_enabled", &AgentDeskSettings::web_search_enabled),
        json::field("reply_style", &AgentDeskSettings::reply_style, json::spelt_by(kReplyStyles)),
        json::field("web_search_url", &AgentDeskSettings::web_search_url, json::omitted_when_empty),
        json::field("geoip_base_url", &AgentDeskSettings::geoip_base_url, json::omitted_when_empty))
        .also_as_list();

}  // namespace

json::Json settings_to_json(const AgentDeskSettings& s) { return json::write_record(kSettingsFields, s); }

bool tidy_settings(AgentDeskSettings& s) {
  bool changed = ensure_lang_aliases(s);
  // The call stands left of the ||, because with changed first a true value would skip the merge.
  changed = merge_default_lang_aliases(s) || changed;
  // A lower bound, not a fixed value: 30 becomes 48, while 100 stays.
  if (s.max_agent_turns < 48) {
    s.max_agent_turns = 48;
    changed = true;
  }
  // Works the same way in seconds: 120 becomes 300, and 600 stays.
  if (s.command_timeout_secs < 300) {
    s.command_timeout_secs = 300;
    changed = true;
  }
  return changed;
}

// Returns an empty text on success, otherwise the error. The limits are not raised here, so low
// stored values come through as they are until tidy_settings runs.
std::string read_settings(const json::Json& stored, AgentDeskSettings& out) {
  AgentDeskSettings s = default_agent_settings();
  auto err = json::read_record_fields(kSettingsFields, stored, s);
  // Fields are read into a local copy first, so a record that fails halfway leaves out untouched.
  if (err.empty()) out = std::move(s);
  return err;
}

}  // namespace wd::agent_desk
