/*
 * Gives the office tests their inputs and a way to call tools: the file helpers fill a temporary
 * folder, the archive helpers build bodies in memory, and Turn wraps one project folder in a store
 * and a tool context. Folders are not removed at the end; the next fresh_dir with the same name
 * and process id clears them.
 */
#pragma once
// Small helpers of the office tool tests: fresh folders, files, a turn around the dispatcher,
// ZIP packages and gzip bodies.
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent_desk/tools.hpp"
#include "paper_turn/package.hpp"

namespace office_fixture {

namespace fs = std::filesystem;
namespace ad = wd::agent_desk;

// The process id keeps test programs running side by side out of each other's folders.
inline fs::path fresh_dir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / ("wd_office_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

inline void put_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
inline std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A ZIP archive of these entries (name, bytes), deflated, in this order.
inline std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  auto w = wd::paper_turn::ZipWriter::create_in_memory();
  for (const auto& [name, data] : entries) (void)w->add(name, data, 8);
  return *w->finish_bytes();
}

inline std::string gzip_of(const std::string& data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
  deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The room covers the worst case, so a single deflate call with Z_FINISH completes the stream.
  std::string out(deflateBound(&z, data.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// ctx points at store and cancel in the same object, so a Turn must stay where it was built; the
// atomic member already rules out copying and moving.
struct Turn {
  ad::AgentDeskStore store;
  std::atomic<bool> cancel{false};
  ad::ToolContext ctx;
  explicit Turn(const fs::path& folder) {
    ad::AgentDeskProject p;
    p.id = "proj_1";
    p.folder = folder.string();
    store.projects.push_back(p);
    ctx.store = &store;
    ctx.project_id = "proj_1";
    ctx.cancel = &cancel;
    ctx.allow = {};
    // Every switch starts off, and a test turns on just what it needs.
    ctx.allow.filesystem = ctx.allow.shell = ctx.allow.mcp = ctx.allow.network = false;
  }
  ad::ToolResult call(const std::string& name, nlohmann::ordered_json args) {
    return ad::execute_tool(ctx, {name, std::move(args)});
  }
};

}  // namespace office_fixture
