// The send history and preview files, the response record's stored form, the runtime record and
// the send job.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "api_bench/body_view.hpp"
#include "api_bench/panel_model.hpp"
#include "api_bench/response_json.hpp"
#include "api_bench/runtime.hpp"
#include "api_bench/text_forms.hpp"
#include "common/store.hpp"
#include "support/heap_in_use.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"
#include "temp_data_dir.hpp"
#include "../stored_fixture.hpp"

namespace wd::api_bench {
namespace {

using json::Json;

HttpResponseView sample_response() {
  HttpResponseView r;
  r.ok = true;
  r.status = 200;
  r.status_text = "OK";
  r.elapsed_ms = 12;
  r.body = std::make_shared<const std::string>("{\n  \"a\": 1\n}");
  r.body_raw = std::make_shared<const Bytes>(Bytes{'{', '"', 'a', '"', ':', '1', '}'});
  r.body_full = r.body_raw;
  r.body_bytes = 7;
  r.content_type = "application/json";
  r.preview_kind = PreviewKind::Json;
  r.headers = {{"x-a", "1"}, {"x-a", "2"}, {"set-cookie", "s=1"}};
  r.set_cookies = {"s=1"};
  r.timeline = make_timeline(
      std::vector<TimelineEntry>{{TimelineKind::Info, "note"}, {TimelineKind::Response, "HTTP/1.1 200 OK"}});
  return r;
}

std::string read_response(const std::string& text, HttpResponseView& out) {
  auto doc = json::parse_strict(text, json::kStoreDepth);
  if (!doc) return doc.error();
  return read_value(*doc, out);
}

// A history file written before, with a response of every kind of field.
TEST(HistoryFixture, AFileWrittenBeforeReadsAndWritesBackByteForByte) {
  const std::string text = testing_stores::read_store_fixture("api_bench_history.json");
  auto entries = parse_send_history(text);
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(serialize_send_history(*entries), text);
  ASSERT_EQ(entries->size(), 2u);
  const HttpResponseView& r = entries->at(0).response;
  EXPECT_EQ(r.body_text(), "{\"id\": \"o-1\"}\n");
  EXPECT_EQ(r.raw().size(), 14u);
  EXPECT_EQ(r.headers.at(1).second, "Bearer ****");
  EXPECT_EQ(r.lines().at(3).kind, TimelineKind::Response);
  EXPECT_EQ(entries->at(0).body_file, "body_1.bin");
  EXPECT_EQ(entries->at(1).error, std::optional<std::string>("connection refused"));
  EXPECT_EQ(entries->at(1).response.preview_kind, PreviewKind::Binary);
  // An entry whose body is inline has no body file, and its key stays out of the file.
  EXPECT_EQ(entries->at(1).body_file, "");
  const std::string fresh = serialize_send_history({make_history_entry("GET", "http://h/", sample_response())});
  EXPECT_EQ(fresh.find("body_file"), std::string::npos) << fresh;
}

TEST(ResponseRecord, WrittenAndReadBack) {
  auto r = sample_response();
  auto j = response_to_json(r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ok", "status", "status_text", "elapsed_ms", "body", "body_raw",
                                            "body_bytes", "body_truncated", "content_type", "content_disposition",
                                            "preview_kind", "headers", "set_cookies", "error", "timeline"}));
  EXPECT_TRUE(j["error"].is_null());
  HttpResponseView back;
  ASSERT_EQ(read_value(j, back), "");
  EXPECT_TRUE(same_stored_fields(r, back));
  EXPECT_FALSE(back.body_full);
}

TEST(ResponseRecord, ReaderTable) {
  struct Case {
    const char* text;
    bool ok;
  };
  std::vector<Case> cases = {
      {"{}", true},
      {R"({"error": null, "body_raw": "", "extra": [1], "body_full": "x"})", true},
      {R"({"preview_kind": {"json": null}, "status": 204, "body": ""})", true},
      {R"({"timeline": [{"kind": "info", "text": "t", "more": 1}]})", true},
      {R"({"headers": [["a", "1"], ["a", "2"]]})", true},
      {R"({"status_text": null})", false},
      {R"({"content_disposition": null})", false},
      {R"({"timeline": null})", false},
      {R"({"body_raw": "YQ"})", false},
      {R"({"body_raw": "YQ=="})", true},
      {R"({"body_raw": "Y Q=="})", false},
      {R"({"preview_kind": "JSON"})", false},
      {R"({"preview_kind": "svg"})", false},
      {R"({"preview_kind": {"json": 1}})", false},
      {R"({"headers": [["a"]]})", false},
      {R"({"headers": [["a", "b", "c"]]})", false},
      {R"({"status": 70000})", false},
      {R"({"status": -1})", false},
      {R"({"timeline": [{"kind": "info"}]})", false},
      {R"({"ok": true, "ok": false})", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    HttpResponseView r;
    EXPECT_EQ(read_response(c.text, r).empty(), c.ok) << c.text;
  }
  HttpResponseView r;
  ASSERT_EQ(read_response(R"({"preview_kind": {"json": null}, "headers": [["a","1"],["a","2"]]})", r), "");
  EXPECT_EQ(r.preview_kind, PreviewKind::Json);
  EXPECT_EQ(response_to_json(r)["preview_kind"], "json");
  EXPECT_EQ(r.headers.size(), 2u);
  ASSERT_EQ(read_response("{}", r), "");
  EXPECT_TRUE(same_stored_fields(r, HttpResponseView{}));
}

class HistoryFiles : public ::testing::Test {
 protected:
  testing::TempDataDir dir;
  void write(const char* file, const std::string& text) {
    std::filesystem::create_directories(dir.data());
    std::ofstream(dir.file(file), std::ios::binary) << text;
  }
};

TEST_F(HistoryFiles, TwentyEntriesLoadTwelveAndTheNextSendWritesTwelve) {
  std::vector<SendHistoryEntry> many;
  for (int i = 0; i < 20; ++i) {
    auto e = make_history_entry("get", "http://h/" + std::to_string(i), sample_response());
    many.push_back(e);
  }
  ASSERT_TRUE(save_send_history(many));
  EXPECT_EQ(load_send_history().size(), 20u);
  auto state = new_runtime_state();
  ASSERT_EQ(state.history.size(), 12u);
  EXPECT_EQ(state.history[0].url, "http://h/0");
  EXPECT_EQ(load_send_history().size(), 20u);  // nothing written at creation

  auto slot = make_send_slot(std::string("req_1"), "post", "http://u:secret@h/new");
  ASSERT_EQ(record_finished_send(state, *slot, sample_response()), "");
  auto stored = load_send_history();
  ASSERT_EQ(stored.size(), 12u);
  EXPECT_EQ(stored[0].method, "post");
  EXPECT_EQ(stored[0].url, std::string("http://") + kMask + "@h/new");
  EXPECT_EQ(stored[1].url, "http://h/0");
  auto masked = sample_response();  // the history keeps cookies masked
  masked.headers[2].second = std::string("s=") + kMask;
  masked.set_cookies = {std::string("s=") + kMask};
  EXPECT_TRUE(same_stored_fields(stored[0].response, masked));

  HttpResponseView stopped;
  stopped.error = "Stopped";
  EXPECT_EQ(record_finished_send(state, *slot, stopped), "");
  EXPECT_EQ(state.history[0].method, "post");
}

// The panel reads the history file by a job: a send recorded before the read is in goes in front
// of the older entries and nothing older is lost, whether the frame takes the read or the exit
// waits for it.
TEST_F(HistoryFiles, AHistoryReadByAJobKeepsTheSendsRecordedMeanwhile) {
  std::vector<SendHistoryEntry> old;
  for (int i = 0; i < 12; ++i) old.push_back(make_history_entry("GET", "http://h/" + std::to_string(i), sample_response()));
  for (const bool at_exit : {false, true}) {
    SCOPED_TRACE(at_exit ? "taken at exit" : "taken by the frame");
    ASSERT_TRUE(save_send_history(old));
    jobs::JobRunner runner;
    ApiBenchModel m = load_model(&runner);
    EXPECT_TRUE(m.runtime.history.empty());
    record_finished_send_async(m.runtime, runner, *make_send_slot(std::string("r"), "POST", "http://h/new"),
                               sample_response());
    if (at_exit) {
      flush_model(m);
    } else {
      ASSERT_TRUE(wd::testsupport::wait_until([&] {
        poll_history_load(m.runtime, &runner);
        EXPECT_FALSE(poll_history_save(m.runtime, runner));
        return !m.runtime.history_load.valid() && !m.runtime.history_save.valid();
      }));
    }
    const auto stored = load_send_history();
    ASSERT_EQ(stored.size(), 12u);
    EXPECT_EQ(stored[0].url, "http://h/new");
    EXPECT_EQ(stored[1].url, "http://h/0");
    EXPECT_EQ(stored[11].url, "http://h/10");
  }
}

// A body larger than the history file keeps inline comes back whole after a restart, read from
// its own file beside the history by a job when it is shown (the start reads no body file); a file
// that is missing, or whose bytes were changed at the same size, leaves the entry cut and says so.
TEST_F(HistoryFiles, ALargeBodyIsKeptWholeAcrossARestart) {
  HttpResponseView big = sample_response();
  std::string body(3 * kHistoryBodyCap + 17, 'x');
  for (std::size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>('a' + i % 26);
  big.body = std::make_shared<const std::string>(body.substr(0, 100));
  big.body_full = std::make_shared<const Bytes>(body.begin(), body.end());
  big.body_raw = *big.body_full;
  big.body_bytes = body.size();
  big.preview_kind = PreviewKind::Text;
  auto state = new_runtime_state();
  auto slot = make_send_slot(std::string("req_1"), "GET", "http://h/big");
  ASSERT_EQ(record_finished_send(state, *slot, big), "");
  ASSERT_EQ(record_finished_send(state, *slot, sample_response()), "");
  EXPECT_LT(std::filesystem::file_size(dir.file(kSendHistoryFile)), body.size()) << "the body is not inline";

  jobs::JobRunner runner;
  // Shows entry `i` of a fresh start and waits for its body; the status text of a failed read.
  auto show_after_restart = [&](std::size_t i, ApiBenchRuntimeState& rt) {
    rt = new_runtime_state();
    EXPECT_EQ(rt.history.size(), 2u);
    const HttpResponseView& kept = rt.history[i].response;
    EXPECT_FALSE(kept.body_full) << "the start read a body file";
    EXPECT_TRUE(kept.body_file);
    rt.current_response = kept;
    std::optional<std::string> error;
    EXPECT_TRUE(wd::testsupport::wait_until([&] {
      if (auto e = poll_history_body(rt, runner)) error = e;
      return !rt.current_response.body_file;
    }));
    return error;
  };
  ApiBenchRuntimeState restarted;
  EXPECT_EQ(show_after_restart(1, restarted), std::nullopt);
  const HttpResponseView& back = restarted.current_response;
  ASSERT_TRUE(back.body_full && *back.body_full);
  EXPECT_EQ(std::string((*back.body_full)->begin(), (*back.body_full)->end()), body);
  EXPECT_TRUE(back.body_full_utf8) << "the read job checks the text, not the frame that shows it";
  EXPECT_FALSE(body_is_cut(back));
  EXPECT_EQ(body_bytes_to_save(back), body);
  EXPECT_FALSE(restarted.history[1].response.body_full) << "the history keeps where, not the bytes";

  // Changed bytes of the same size, then no file at all: cut, refused by Save as, and told.
  const auto side = *std::filesystem::directory_iterator(dir.data() / kHistoryBodiesFolder);
  std::string changed = body;
  changed[5] = changed[5] == 'y' ? 'z' : 'y';
  std::ofstream(side.path(), std::ios::binary | std::ios::trunc) << changed;
  ApiBenchRuntimeState tampered;
  auto error = show_after_restart(1, tampered);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("was changed since it was written"), std::string::npos) << *error;
  EXPECT_TRUE(body_is_cut(tampered.current_response));
  EXPECT_FALSE(body_bytes_to_save(tampered.current_response));
  std::filesystem::remove_all(dir.data() / kHistoryBodiesFolder);
  ApiBenchRuntimeState damaged;
  EXPECT_TRUE(show_after_restart(1, damaged));
  EXPECT_TRUE(body_is_cut(damaged.current_response));
  EXPECT_FALSE(body_bytes_to_save(damaged.current_response));

  // Entries that leave the history take their bodies with them.
  ASSERT_EQ(record_finished_send(restarted, *slot, big), "");
  ASSERT_EQ(std::distance(std::filesystem::directory_iterator(dir.data() / kHistoryBodiesFolder), {}), 1);
  restarted.history.resize(1);
  ASSERT_TRUE(save_send_history(restarted.history));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.data() / kHistoryBodiesFolder), {}), 1);
  restarted.history.clear();
  ASSERT_TRUE(save_send_history(restarted.history));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.data() / kHistoryBodiesFolder), {}), 0);
}

// A kept body file that something else touched is never taken for the body: cut short, grown,
// changed at the same size, removed, or replaced by a FIFO (which must not block the read) or a
// folder. The original file reads back whole.
TEST_F(HistoryFiles, AKeptBodyFileThatWasTouchedIsRefused) {
  HttpResponseView big = sample_response();
  const std::string body(2 * kHistoryBodyCap + 5, 'k');
  big.body_full = std::make_shared<const Bytes>(body.begin(), body.end());
  big.body_bytes = body.size();
  auto state = new_runtime_state();
  auto slot = make_send_slot(std::string("req_1"), "GET", "http://h/kept");
  ASSERT_EQ(record_finished_send(state, *slot, big), "");
  const auto loaded = load_send_history();
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_TRUE(loaded[0].response.body_file);
  const HttpResponseView::BodyFile where = *loaded[0].response.body_file;
  ASSERT_FALSE(where.sha256.empty());
  ASSERT_TRUE(read_history_body(where));

  namespace fs = std::filesystem;
  const fs::path side = where.path;
  auto put = [&](const std::string& bytes) { std::ofstream(side, std::ios::binary | std::ios::trunc) << bytes; };
  struct Case {
    const char* what;
    std::function<void()> touch;
  };
  const Case cases[] = {
      {"cut short", [&] { put(body.substr(0, body.size() / 2)); }},
      {"grown", [&] { put(body + "more"); }},
      {"same size, other bytes", [&] { put(std::string(body.size(), 'j')); }},
      {"removed", [&] { fs::remove(side); }},
      {"a FIFO", [&] { fs::remove(side); ASSERT_EQ(::mkfifo(side.c_str(), 0600), 0); }},
      {"a folder", [&] { fs::remove(side); fs::create_directory(side); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.touch();
    const auto read = read_history_body(where);
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().empty());
    std::error_code ec;
    fs::remove_all(side, ec);
  }
  put(body);
  const auto whole = read_history_body(where);
  ASSERT_TRUE(whole);
  EXPECT_EQ(std::string((*whole)->begin(), (*whole)->end()), body);
}

// A history written before digests were kept: its side file is checked for its size and against
// the first bytes the history file holds inline; a change there is refused, and a body that passes
// is shown with a word on how much of it could be checked. Such a file stays readable.
TEST_F(HistoryFiles, AKeptBodyWrittenBeforeDigestsIsCheckedAgainstTheInlineBytes) {
  HttpResponseView big = sample_response();
  std::string body(3 * kHistoryBodyCap + 17, 'x');
  for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>('a' + i % 26);
  big.body_full = std::make_shared<const Bytes>(body.begin(), body.end());
  big.body_raw = *big.body_full;  // as a send keeps it; the history file holds its first bytes
  big.body_bytes = body.size();
  auto state = new_runtime_state();
  auto slot = make_send_slot(std::string("req_1"), "GET", "http://h/old");
  ASSERT_EQ(record_finished_send(state, *slot, big), "");
  // Make it the older form: no digest, and (second form) no inline bytes either.
  const auto older_file = [&](bool keep_inline_bytes) {
    std::ifstream in(dir.file(kSendHistoryFile));
    Json doc = Json::parse(in);
    for (Json& e : doc["entries"]) {
      e.erase("body_sha256");
      if (!keep_inline_bytes) e["response"].erase("body_raw");
    }
    write(kSendHistoryFile, doc.dump(2));
  };
  namespace fs = std::filesystem;
  const fs::path side = fs::directory_iterator(dir.data() / kHistoryBodiesFolder)->path();
  const auto with_byte = [&](std::size_t at) {
    std::string b = body;
    b[at] = b[at] == 'q' ? 'r' : 'q';
    return b;
  };
  struct Case {
    const char* what;
    bool inline_bytes;
    std::string file;
    bool read;
    std::string told;
  };
  const Case cases[] = {
      {"as written", true, body, true,
       "Kept body shown unchecked past its first 256 KB: it was written before checks were recorded"},
      {"changed in the first bytes", true, with_byte(kHistoryBodyCap / 2), false, "was changed since it was written"},
      {"changed past them", true, with_byte(2 * kHistoryBodyCap), true, "unchecked past its first 256 KB"},
      {"no inline bytes", false, body, true,
       "Kept body shown unchecked: it was written before checks were recorded; only its size matches"},
  };
  jobs::JobRunner runner;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    older_file(c.inline_bytes);
    std::ofstream(side, std::ios::binary | std::ios::trunc) << c.file;
    ApiBenchRuntimeState rt = new_runtime_state();
    ASSERT_EQ(rt.history.size(), 1u);
    ASSERT_TRUE(rt.history[0].response.body_file);
    EXPECT_TRUE(rt.history[0].response.body_file->sha256.empty());
    rt.current_response = rt.history[0].response;
    std::optional<std::string> told;
    ASSERT_TRUE(wd::testsupport::wait_until([&] {
      if (auto t = poll_history_body(rt, runner)) told = t;
      return !rt.current_response.body_file;
    }));
    ASSERT_TRUE(told);
    EXPECT_NE(told->find(c.told), std::string::npos) << *told;
    EXPECT_EQ(bool(rt.current_response.body_full), c.read);
    if (c.read) EXPECT_EQ(std::string((*rt.current_response.body_full)->begin(), (*rt.current_response.body_full)->end()), c.file);
    else EXPECT_TRUE(body_is_cut(rt.current_response));
  }
  // Rewritten by the next send, the old entry stays readable and gains no digest from an unchecked read.
  older_file(true);
  std::ofstream(side, std::ios::binary | std::ios::trunc) << body;
  ApiBenchRuntimeState rt = new_runtime_state();
  ASSERT_EQ(record_finished_send(rt, *slot, sample_response()), "");
  const auto again = load_send_history();
  ASSERT_EQ(again.size(), 2u);
  EXPECT_TRUE(again[1].body_sha256.empty());
  ASSERT_TRUE(again[1].response.body_file);
  EXPECT_TRUE(read_history_body(*again[1].response.body_file));
}

// A send recorded by the job: once its body file is written, the history lets go of the bytes.
// A request's kept response lets go of its whole body once the history holds it in a file, and
// reads it back from there when shown again, also after its entry left the history (twelve later
// sends, or Clear all): the file stays while a response points at it, and goes at the exit.
TEST_F(HistoryFiles, AKeptResponseReadsItsBodyBackAfterItsEntryLeftTheHistory) {
  std::string body(3 << 20, 'b');
  for (std::size_t i = 0; i < body.size(); i += 997) body[i] = static_cast<char>(i % 251);
  HttpResponseView big = sample_response();
  big.preview_kind = PreviewKind::Binary;
  big.content_type = "application/octet-stream";
  big.body = std::make_shared<const std::string>();
  big.body_full = std::make_shared<const Bytes>(body.begin(), body.end());
  big.body_raw = std::make_shared<const Bytes>(body.begin(), body.begin() + kRawBodyLimit);
  big.body_bytes = body.size();
  const auto bodies = dir.data() / kHistoryBodiesFolder;
  auto files_kept = [&] {
    std::error_code ec;
    return std::distance(std::filesystem::directory_iterator(bodies, ec), {});
  };
  for (const bool clear_all : {false, true}) {
    SCOPED_TRACE(clear_all ? "Clear all" : "twelve later sends");
    ASSERT_TRUE(save_send_history({}));
    jobs::JobRunner runner;
    ApiBenchModel m;
    m.runtime = new_runtime_state();
    ApiBenchRuntimeState& rt = m.runtime;
    auto settle = [&] {
      return wd::testsupport::wait_until([&] {
        EXPECT_FALSE(poll_history_save(rt, runner));
        return !rt.history_save.valid();
      });
    };
    m.response_cache["a"] = big;
    rt.current_request_id = "b";
    record_finished_send_async(rt, runner, *make_send_slot(std::string("a"), "GET", "http://h/a"), big);
    ASSERT_TRUE(settle());
    release_kept_bodies(m);
    ASSERT_FALSE(m.response_cache["a"].body_full) << "the kept response still holds its body";
    ASSERT_TRUE(m.response_cache["a"].body_file);
    if (clear_all) {
      rt.history.clear();
      save_history_async(rt, runner);
    } else {
      for (int i = 0; i < 12; ++i)
        record_finished_send_async(rt, runner, *make_send_slot(std::string("b"), "GET", "http://h/b"), sample_response());
    }
    ASSERT_TRUE(settle());
    for (const SendHistoryEntry& e : rt.history) ASSERT_FALSE(e.response.body_file);

    rt.current_request_id = "a";
    rt.current_response = m.response_cache["a"];
    std::optional<std::string> error;
    ASSERT_TRUE(wd::testsupport::wait_until([&] {
      if (auto e = poll_history_body(rt, runner, &m.response_cache["a"])) error = e;
      return !rt.current_response.body_file;
    }));
    EXPECT_EQ(error, std::nullopt);
    ASSERT_TRUE(rt.current_response.body_full && *rt.current_response.body_full);
    EXPECT_TRUE(body_bytes_to_save(rt.current_response) == body);
    flush_model(m);
    EXPECT_EQ(files_kept(), 0) << "a body file nothing points at stayed after the exit";
  }
}

// A history file that cannot be read is kept aside with its body files beside it: the sends of
// this run are written as usual, and no write of the run (nor the exit) removes the bodies the
// kept copy names, so putting the copy back brings them back.
TEST_F(HistoryFiles, TheBodiesOfAnUnreadableHistoryStayWithIt) {
  write(kSendHistoryFile, "{\"entries\": [ {\"method\": \"GET\"");
  const auto bodies = dir.data() / kHistoryBodiesFolder;
  std::filesystem::create_directories(bodies);
  std::ofstream(bodies / "body_1.bin", std::ios::binary) << std::string(kHistoryBodyCap + 1, 'o');
  HttpResponseView big = sample_response();
  const std::string body(kHistoryBodyCap + 9, 'n');
  big.body_full = std::make_shared<const Bytes>(body.begin(), body.end());
  big.body_bytes = body.size();

  jobs::JobRunner runner;
  ApiBenchModel m = load_model(&runner);
  ASSERT_TRUE(wd::testsupport::wait_until([&] { return !poll_history_load(m.runtime, &runner); }));
  EXPECT_TRUE(m.runtime.history.empty());
  for (const HttpResponseView& r : {big, sample_response()})
    record_finished_send_async(m.runtime, runner, *make_send_slot(std::string("r"), "GET", "http://h/"), r);
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    EXPECT_FALSE(poll_history_save(m.runtime, runner));
    return !m.runtime.history_save.valid();
  }));
  ASSERT_EQ(load_send_history().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(bodies / "body_1.bin")) << "a write removed a body of the kept history";
  EXPECT_TRUE(std::filesystem::exists(bodies / m.runtime.history[1].body_file));
  flush_model(m);
  EXPECT_TRUE(std::filesystem::exists(bodies / "body_1.bin")) << "the exit removed a body of the kept history";
}

// Two Workdecks on one data folder: a history write of one removes no body file the other wrote
// (newer than this run and not its own), so each still reads its own bodies back; a body of its
// own that left its history goes, and so does one an earlier run left behind.
TEST_F(HistoryFiles, TwoWindowsOnOneDataFolderKeepEachOthersBodies) {
  auto big = [](char fill) {
    HttpResponseView r = sample_response();
    const std::string body(kHistoryBodyCap + 3, fill);
    r.body_full = std::make_shared<const Bytes>(body.begin(), body.end());
    r.body_bytes = body.size();
    return r;
  };
  const auto bodies = dir.data() / kHistoryBodiesFolder;
  std::filesystem::create_directories(bodies);
  const auto earlier = bodies / "body_left_by_an_earlier_run.bin";
  std::ofstream(earlier, std::ios::binary) << "old";
  std::filesystem::last_write_time(earlier, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));

  jobs::JobRunner runner;
  ApiBenchRuntimeState one = new_runtime_state(), two = new_runtime_state();
  auto send = [&](ApiBenchRuntimeState& rt, const HttpResponseView& r) {
    record_finished_send_async(rt, runner, *make_send_slot(std::string("r"), "GET", "http://h/"), r);
    return wd::testsupport::wait_until([&] {
      EXPECT_FALSE(poll_history_save(rt, runner));
      return !rt.history_save.valid();
    });
  };
  ASSERT_TRUE(send(one, big('1')));
  ASSERT_TRUE(send(two, big('2')));
  ASSERT_TRUE(one.history[0].response.body_file);
  auto back = read_history_body(*one.history[0].response.body_file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)->front(), '1');
  EXPECT_FALSE(std::filesystem::exists(earlier)) << "a body an earlier run left behind stayed";

  // Two's own body leaves its history: it goes, one's stays.
  const std::string twos = two.history[0].response.body_file->path;
  two.history.clear();
  save_history_async(two, runner);
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    EXPECT_FALSE(poll_history_save(two, runner));
    return !two.history_save.valid();
  }));
  EXPECT_FALSE(std::filesystem::exists(twos));
  EXPECT_TRUE(read_history_body(*one.history[0].response.body_file));
}

// A history write that failed (here the bodies folder cannot be made) is told, and the exit
// writes the history once more: the send is not dropped once writing works again.
TEST_F(HistoryFiles, AHistoryWriteThatFailedIsWrittenAgainAtTheExit) {
  std::filesystem::create_directories(dir.data());
  const auto bodies = dir.data() / kHistoryBodiesFolder;
  std::ofstream(bodies) << "in the way";
  HttpResponseView big = sample_response();
  const std::string body(kHistoryBodyCap + 5, 'f');
  big.body_full = std::make_shared<const Bytes>(body.begin(), body.end());
  big.body_bytes = body.size();
  jobs::JobRunner runner;
  ApiBenchModel m;
  m.runtime = new_runtime_state();
  record_finished_send_async(m.runtime, runner, *make_send_slot(std::string("r"), "GET", "http://h/full"), big);
  std::optional<std::string> error;
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    if (auto e = poll_history_save(m.runtime, runner)) error = e;
    return !m.runtime.history_save.valid();
  }));
  EXPECT_TRUE(error) << "the failed write was not told";
  EXPECT_TRUE(load_send_history().empty());
  std::filesystem::remove(bodies);
  flush_model(m);
  const auto stored = load_send_history();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].url, "http://h/full");
  ASSERT_TRUE(stored[0].response.body_file);
  auto back = read_history_body(*stored[0].response.body_file);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ((*back)->size(), body.size());
}

TEST_F(HistoryFiles, TheHistoryHoldsNoBodyOnceItIsOnDisk) {
  HttpResponseView big = sample_response();
  const std::string body(2 * kHistoryBodyCap, 'q');
  big.body_full = std::make_shared<const Bytes>(body.begin(), body.end());
  big.body_bytes = body.size();
  jobs::JobRunner runner;
  auto state = new_runtime_state();
  auto slot = make_send_slot(std::string("req_1"), "GET", "http://h/big");
  record_finished_send_async(state, runner, *slot, big);
  ASSERT_TRUE(state.history[0].response.body_full);
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    EXPECT_FALSE(poll_history_save(state, runner));
    return !state.history_save.valid();
  }));
  EXPECT_FALSE(state.history[0].response.body_full);
  ASSERT_TRUE(state.history[0].response.body_file);
  EXPECT_EQ(state.history[0].response.body_file->size, body.size());
  EXPECT_EQ(state.history[0].body_sha256.size(), 64u);
  auto again = read_history_body(*state.history[0].response.body_file);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ((*again)->size(), body.size());
}

// The history keeps a send's answer and a masked copy of its timeline, nothing else of the send:
// after a large upload with a small answer (whose parts the record shares from the send's own
// block), an entry holds the answer and not the upload, and reads the same once the record is gone.
TEST(HistoryEntry, AnEntryOfARealSendHoldsItsAnswerAndNotTheUpload) {
  testsupport::LoopbackServer server;
  server.route("/small", [](const testsupport::RecordedRequest&) {
    return testsupport::reply(200, "{\"a\":1}", {{"Content-Type", "application/json"}});
  });
  std::vector<std::optional<SendHistoryEntry>> entries;
  for (BodyKind kind : {BodyKind::Raw, BodyKind::Json}) {
    ResolvedRequest request;
    request.method = "POST";
    request.url = server.url("/small");
    request.body_kind = kind;
    (kind == BodyKind::Raw ? request.body_raw : request.body_json) = "[\"" + std::string(std::size_t{8} << 20, 'u') + "\"]";
    const HttpResponseView response = send_http_request(std::move(request));
    ASSERT_FALSE(response.error) << *response.error;
    ASSERT_EQ(response.body_text(), "{\n  \"a\": 1\n}");
    entries.push_back(make_history_entry("POST", server.url("/small"), response));
  }
  // The server's threads, and what they hold, are gone before the heap is read.
  server.stop();
  for (auto& entry : entries) {
    EXPECT_EQ(entry->response.body_text(), "{\n  \"a\": 1\n}");
    EXPECT_EQ(std::string(entry->response.raw().begin(), entry->response.raw().end()), "{\"a\":1}");
    ASSERT_TRUE(entry->response.body_full && *entry->response.body_full);
    EXPECT_EQ((*entry->response.body_full)->size(), 7u);
    EXPECT_FALSE(entry->response.lines().empty());
    const std::size_t with_entry = testsupport::heap_in_use();
    entry.reset();
    const std::size_t without = testsupport::heap_in_use();
    EXPECT_LT(with_entry - std::min(with_entry, without), std::size_t{1} << 20);
  }
}

TEST_F(HistoryFiles, UnreadableHistoryLoadsEmpty) {
  for (const char* text : {R"({"other": []})", R"({"entries": [{"method":"GET","url":"u","status":1,"status_text":"",
      "elapsed_ms":0,"body_bytes":0,"response":{}}]})",
                           R"({"entries": [{"method":"GET","url":"u","status":1,"status_text":"","elapsed_ms":0,
      "body_bytes":0,"at":1,"response":{"body_raw":"%%%"}}]})"}) {
    write(kSendHistoryFile, text);
    EXPECT_TRUE(load_send_history().empty()) << text;
  }
  write(kSendHistoryFile, R"({"entries": [{"method":"GET","url":"u","status":1,"status_text":"","elapsed_ms":0,
      "body_bytes":0,"at":1,"response":{},"x":1}]})");
  auto h = load_send_history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_FALSE(h[0].error);
  ASSERT_TRUE(save_send_history({}));
  EXPECT_EQ(*wd::store::read_file(dir.file(kSendHistoryFile)), "{\n  \"entries\": []\n}");
}

TEST_F(HistoryFiles, PreviewFlag) {
  EXPECT_FALSE(load_preview_prefs());
  struct Case {
    const char* text;
    bool flag;
  };
  for (auto c : {Case{R"({"always_show_large_preview": false})", false}, Case{"{}", false},
                 Case{R"({"x": true})", false}, Case{R"({"always_show_large_preview": true})", true},
                 Case{R"({"always_show_large_preview": "yes"})", false},
                 Case{R"({"always_show_large_preview": true, "always_show_large_preview": true})", false}}) {
    write(kPreviewFile, c.text);
    EXPECT_EQ(load_preview_prefs(), c.flag) << c.text;
  }
  write(kPreviewFile, R"({"always_show_large_preview": false, "x": 1})");
  ASSERT_TRUE(save_preview_prefs());
  EXPECT_EQ(*wd::store::read_file(dir.file(kPreviewFile)), "{\n  \"always_show_large_preview\": true\n}");
  EXPECT_TRUE(new_runtime_state().always_show_large_preview);
}

}  // namespace
}  // namespace wd::api_bench
