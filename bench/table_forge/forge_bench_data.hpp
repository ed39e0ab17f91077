#pragma once
// Input files of the TableForge benches and the quoting of the sqlite3 command lines they time
// against.
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace wd::table_forge::bench {

// The text in single quotes for a POSIX shell.
inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A CSV of `rows` rows under `header` (four columns): a number, a quoted city with a comma, a
// quoted two-line note with doubled quotes, and an amount.
inline void write_csv(const std::filesystem::path& p, std::size_t rows, const char* header) {
  std::ofstream out(p, std::ios::binary);
  out << header << "\n";
  static const char* cities[] = {"Oslo", "Rome", "Lima", "Kyiv", "Pune", "Cork", "Bern", "Riga"};
  for (std::size_t i = 0; i < rows; ++i)
    out << i << ",\"" << cities[i % 8] << ", " << (i % 1000) << "\",\"first line\nsecond \"\"line\"\"\"," << (i * 7919) % 100000
        << "\n";
}

}  // namespace wd::table_forge::bench
