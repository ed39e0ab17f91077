#pragma once
// Test helpers: a private temporary folder, file writing, and running the peer programs
// (sqlite3, python3 with openpyxl, soffice) that make and check fixtures.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace wd::table_forge::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "forge_test_XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? fs::path(made) : fs::path(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out << bytes;
}

// Single-quoted for the shell (the fixture paths are our own temporary ones).
inline std::string sh_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

struct RunResult {
  int status = -1;
  std::string out;
};

inline RunResult run(const std::string& command) {
  RunResult r;
  std::FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

// sqlite3 running one command text on a database, its output in list mode ("|" between values).
inline RunResult sqlite3(const fs::path& db, const std::string& sql, const std::string& options = {}) {
  return run("sqlite3 " + options + " " + sh_quote(db.string()) + " " + sh_quote(sql));
}

// A script for the system's python3, which has openpyxl.
inline RunResult python(const std::string& script) { return run("/usr/bin/python3 -c " + sh_quote(script)); }

}  // namespace wd::table_forge::test
