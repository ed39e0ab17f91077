// The function declarations offered to the model, in their fixed order.
#include "agent_desk/tools.hpp"

namespace wd::agent_desk {

using json = nlohmann::ordered_json;

namespace {

// Produces the list of function declarations for the model as JSON, one entry per tool name. Short
// parameter rows are expanded into a JSON schema, which is wrapped with a name and description and
// appended to the list in call order. Lambdas hold the schemas that a tool and its alias share, so
// both names accept the same arguments. The scaffold recipes come from one table whose lines are
// joined into that tool's description. Nothing here runs a tool; the names and parameters are only
// declared, so a change to them has to match the code that handles the calls.
struct Param {
  std::string_view name;
  std::string_view type;  // "string", "integer", "boolean", "object", "array" (of string), "hunks"
  std::string_view description = {};
};

// Turns the rows into an object schema. A single row path/string with "path" required gives
// {"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}. The JSON type
// keeps insertion order, so the order of the rows is also the order in the output. Names in
// `required` are not checked against the rows, so a misspelt one would go out as it stands.
json schema(std::initializer_list<Param> params, std::initializer_list<std::string_view> required = {},
            bool with_descriptions = true) {
  json s = json::object();
  s["type"] = "object";
  // Starting from an explicit object matters for tools without parameters: "properties" is then {}
  // and not null.
  json props = json::object();
  for (const auto& p : params) {
    json prop = json::object();
    // "hunks" is a local shorthand, not a JSON schema type. It expands to an array of objects with
    // the string fields "old" and "new", neither of them marked as required.
    if (p.type == "hunks") {
      prop["type"] = "array";
      json item = json::object();
      item["type"] = "object";
      json ip = json::object();
      // nlohmann reads a braced list of pairs that start with a string as an object, so this is
      // {"type":"string"} and not an array.
      ip["old"] = json{{"type", "string"}};
      ip["new"] = json{{"type", "string"}};
      item["properties"] = ip;
      prop["items"] = item;
    } else if (p.type == "array") {
      prop["type"] = "array";
      prop["items"] = json{{"type", "string"}};
    } else {
      // Other type names are copied unchanged, so a row must use a valid JSON schema type here.
      prop["type"] = p.type;
    }
    // An alias can pass false to drop the parameter descriptions while names, types and required
    // fields stay the same.
    if (with_descriptions && !p.description.empty()) prop["description"] = p.description;
    props[std::string(p.name)] = prop;
  }
  s["properties"] = props;
  // With no required names the key is left out altogether instead of being written as an empty
  // array.
  if (required.size()) {
    json req = json::array();
    for (auto r : required) req.push_back(r);
    s["required"] = req;
  }
  return s;
}

}  // namespace

// Wraps a schema as {"type":"function","function":{"name","description","parameters"}}. The
// parameters are taken by value and moved in, so a caller can pass a temporary or keep its own
// copy of a shared schema.
json tool_entry(std::string_view name, std::string_view description, json parameters) {
  json fn = json::object();
  fn["name"] = name;
  fn["description"] = description;
  fn["parameters"] = std::move(parameters);
  json e = json::object();
  e["type"] = "function";
  e["function"] = std::move(fn);
  return e;
}

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its views point at string literals; an entry made from a temporary string would
// dangle.
const std::vector<std::pair<std::string_view, std::string_view>>& scaffold_recipes() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table = {
      {"rust-bin", "Cargo binary crate (src/main.rs)"},
      {"rust-lib", "Cargo library crate (src/lib.rs)"},
      {"python-pkg", "Python package with pyproject.toml"},
      {"node-ts", "Node + TypeScript starter"},
      {"empty", "Empty folder with README"},
  };
  return table;
}

// Formats a recipe as one bullet line, for example "- rust-bin: Cargo binary crate (src/main.rs)",
// in the order of the table it is given. The lines carry no newline, so joining them is left to
// the caller.
std::vector<std::string> scaffold_recipe_lines(const std::vector<std::pair<std::string_view, std::string_view>>& recipes) {
  std::vector<std::string> lines;
  for (const auto& [name, description] : recipes) lines.push_back("- " + std::string(name) + ": " + std::string(description));
  return lines;
}

// Builds a fresh list on each call and returns it by value, so a caller may add or remove entries
// without affecting later calls.
std::vector<json> tool_catalog_json() {
  std::string scaffold = "Scaffold a starter project. Recipes:\n";
  const auto lines = scaffold_recipe_lines(scaffold_recipes());
  // The newline goes before every line but the first, because the heading already ends with one.
  // The finished text therefore has no trailing newline.
  for (std::size_t i = 0; i < lines.size(); ++i) scaffold += (i ? "\n" : "") + lines[i];

  // None of these rows has a description, so the flag makes no difference to this schema at
  // present. It takes effect once a row gains one.
  const auto list = [](bool d) { return schema({{"path", "string"}, {"recursive", "boolean"}}, {}, d); };
  const auto mkdir = [] { return schema({{"path", "string"}}, {"path"}); };
  const auto move = [](bool d) {
    // The destination can arrive as a full path in "to" or as a folder in "into", so neither is
    // required. The schema alone does not force the model to give one of them.
    return schema({{"from", "string", "Source relative path"},
                   {"to", "string", "Full destination relative path including new name"},
                   {"into", "string", "Destination directory; keeps source basename"},
                   {"path", "string", "Alias for from"},
                   {"source", "string"},
                   {"dest", "string", "Alias for to"},
                   {"destination", "string"}},
                  {"from"}, d);
  };
  const auto grep = [](bool d) {
    return schema({{"pattern", "string"},
                   {"path", "string", "Optional path filter / glob fragment"},
                   {"case_insensitive", "boolean"},
                   {"max_hits", "integer"}},
                  {"pattern"}, d);
  };
  const auto info = [](bool d) {
    return schema({{"path", "string"},
                   {"paths", "array"},
                   {"fields", "array", "Subset to return, e.g. [\"created\"] or [\"size\"]. Default: all."}},
                  {}, d);
  };
  const auto geo = [](bool d) {
    return schema({{"ips", "array"},
                   {"ip", "string"},
                   {"text", "string", "Free text containing IPs"},
                   {"path", "string", "Project file to scan for IPs"},
                   {"out", "string", "Optional CSV path to write"}},
                  {}, d);
  };
  const auto query = [] { return schema({{"query", "string"}}, {"query"}); };
  // One empty schema is shared by the tools that take no arguments, and each entry receives its
  // own copy of it.
  const json none = schema({});

  std::vector<json> c;
  c.push_back(tool_entry("list_files", "List files and directories under a path. recursive:true includes empty dirs marked (empty).", list(true)));
  c.push_back(tool_entry("ls", "Alias for list_files.", list(false)));
  // The schema sets no bounds on max_chars. The two limits are only text for the model, so they
  // have to be kept in step with the code that reads the file.
  c.push_back(tool_entry("read_file", "Read UTF-8 text or Word .docx. Optional max_chars (default 12000, max 120000). Prefer short peeks when classifying doc types.",
                         schema({{"path", "string"}, {"max_chars", "integer"}}, {"path"})));
  c.push_back(tool_entry("write_file", "Create or overwrite a whole file. Prefer apply_patch for small edits.",
                         schema({{"path", "string"}, {"content", "string"}}, {"path", "content"})));
  // Only "path" is required, because the change itself can come either as an old/new pair or as a
  // list of hunks.
  c.push_back(tool_entry("apply_patch", "Replace old text with new in a file. Tolerates newline/indent drift. Prefer this over write_file for edits. Use hunks[] for several replacements.",
                         schema({{"path", "string"}, {"old", "string"}, {"new", "string"}, {"replace_all", "boolean"}, {"hunks", "hunks"}}, {"path"})));
  c.push_back(tool_entry("delete_path", "Delete a file, or a directory. For 'delete files under this folder', set contents_only:true to keep the empty folder. Snapshots first so Restore checkpoint can undo.",
                         schema({{"path", "string"}, {"contents_only", "boolean", "If true and path is a directory, delete children but keep the directory itself."}}, {"path"})));
  c.push_back(tool_entry("create_dir", "Create an empty directory under the project (parents as needed). Use before move_path when building unit folders.", mkdir()));
  c.push_back(tool_entry("mkdir", "Alias for create_dir.", mkdir()));
  c.push_back(tool_entry("move_path", "Move or rename a file/folder inside the project. Pass from+to (full new path) or from+into (keep basename under destination folder). Prefer over shell mv.", move(true)));
  c.push_back(tool_entry("rename_path", "Alias for move_path.", move(false)));
  c.push_back(tool_entry("grep", "Regex search across the project (uses ripgrep if available).", grep(true)));
  c.push_back(tool_entry("rg", "Alias for grep.", grep(false)));
  // Either "path" or "paths" can name the targets, so no field is marked as required and a call
  // with neither still fits the schema.
  c.push_back(tool_entry("path_info", "Return created/modified time and size for project-relative paths (no shell). Optional fields: created, modified, size, type.", info(true)));
  c.push_back(tool_entry("file_stat", "Alias for path_info.", info(false)));
  c.push_back(tool_entry("run_command", "Run a shell command in the project (timeout + path sandbox).",
                         schema({{"command", "string"}, {"cwd", "string"}}, {"command"})));
  c.push_back(tool_entry("git_status", "Show git status.", none));
  c.push_back(tool_entry("git_diff", "Show git diff.", schema({{"staged", "boolean"}})));
  c.push_back(tool_entry("git_commit", "Stage selected paths (or all) and commit with preference-aware message.",
                         schema({{"message", "string"}, {"paths", "array"}}, {"message"})));
  c.push_back(tool_entry("ast_replace_fn_body", "Replace a Rust function body via AST.",
                         schema({{"path", "string"}, {"function", "string"}, {"body", "string"}}, {"path", "function", "body"})));
  c.push_back(tool_entry("ast_rename_fn", "Rename a Rust function via AST.",
                         schema({{"path", "string"}, {"old", "string"}, {"new", "string"}}, {"path", "old", "new"})));
  c.push_back(tool_entry("rag_search", "Find relevant project files and snippets from a Chinese or English question. Pass the user's words as query before editing unknown files.", query()));
  c.push_back(tool_entry("doc_search", "Alias for rag_search focused on documentation / meetings.", query()));
  c.push_back(tool_entry("codebase_search", "Search project by symbol names and path tokens (light local index).",
                         schema({{"query", "string"}, {"max_hits", "integer"}}, {"query"})));
  c.push_back(tool_entry("web_search", "Search the public web (DuckDuckGo; optional Brave via AGENTDESK_SEARCH_API_KEY).",
                         schema({{"query", "string"}, {"max_results", "integer"}}, {"query"})));
  c.push_back(tool_entry("translate_file", "Translate a .docx, .xlsx, .pptx, or .pdf in place (keeps layout). Pass path or paths[], and to (en / 简体中文 / ja / …). Do not use write_file on these formats.",
                         schema({{"path", "string"}, {"paths", "array"}, {"to", "string", "Target language (en, 英文, 简体中文, ja, …)"}})));
  c.push_back(tool_entry("lookup_ip", "Look up country and city for one or many IPv4/IPv6 addresses using a local MMDB (not a live geo API). Pass ips[], a text blob, and/or a project file path. Writes CSV when more than 20 results (or when out is set).", geo(true)));
  c.push_back(tool_entry("geo_ip", "Alias for lookup_ip.", geo(false)));
  c.push_back(tool_entry("plan_create", "Create a multi-step plan for the current chat.", schema({{"items", "array"}}, {"items"})));
  c.push_back(tool_entry("plan_update", "Update a plan item status or title.",
                         schema({{"id", "string"}, {"status", "string"}, {"title", "string"}}, {"id"})));
  c.push_back(tool_entry("plan_get", "Get the current chat plan.", none));
  c.push_back(tool_entry("memory_write", "Write project memory notes (persisted).",
                         schema({{"text", "string"}, {"append", "boolean"}}, {"text"})));
  c.push_back(tool_entry("memory_read", "Read project memory notes.", none));
  c.push_back(tool_entry("list_skills", "List AgentDesk / Cursor-compatible Skills under .agentdesk/skills or .cursor/skills.", none));
  c.push_back(tool_entry("read_skill", "Read a Skill handbook (SKILL.md) by name.", schema({{"name", "string"}}, {"name"})));
  // The recipe names reach the model only through the description, as "recipe" is a plain string
  // without a list of allowed values. A recipe added to the table appears here by itself.
  c.push_back(tool_entry("scaffold_project", scaffold, schema({{"recipe", "string"}, {"name", "string"}}, {"recipe", "name"})));
  // "args" is declared as a bare object because its fields depend on the server tool being called.
  // It is optional, so a call without it still fits the schema.
  c.push_back(tool_entry("mcp_call", "Call a tool on a configured MCP server. server_id is the server id or its name.",
                         schema({{"server_id", "string"}, {"tool", "string"}, {"args", "object"}}, {"server_id", "tool"})));
  // Leaving server_id optional is what gives this tool its two uses: without it the servers are
  // listed, with it the tools of that server.
  c.push_back(tool_entry("mcp_list_tools", "With no server_id, list configured MCP servers. With server_id (id or name), connect and list that server's tools.",
                         schema({{"server_id", "string"}})));
  return c;
}

}  // namespace wd::agent_desk
