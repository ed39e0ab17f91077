// The response Body tab headless: the large-body guard and its three choices, the folding JSON
// view, the binary card with its hex dump, and saving through the file dialog service.
#include "panels/api_bench/body_view.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "api_bench/body_view.hpp"
#include "api_bench/store.hpp"
#include "clipboard_limit.hpp"
#include "i18n.hpp"
#include "support/gui_harness.hpp"
#include "support/program_on_path.hpp"
#include "support/thread_time.hpp"
#include "support/wait.hpp"
#include "wd/clipboard.hpp"
#include "wd/file_dialogs.hpp"

namespace wd::api_bench_ui {
namespace {

namespace fs = std::filesystem;
using test::GuiHarness;

class TempHome {
 public:
  TempHome() {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("wd_bodyview_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~TempHome() {
    if (old_) setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
  std::optional<std::string> old_;
};

api_bench::HttpResponseView json_response(std::string body, std::uint64_t size) {
  api_bench::HttpResponseView r;
  r.ok = true;
  r.status = 200;
  r.status_text = "OK";
  r.preview_kind = api_bench::PreviewKind::Json;
  r.content_type = "application/json";
  r.body_raw = std::make_shared<const Bytes>(body.begin(), body.end());
  r.body = std::make_shared<const std::string>(std::move(body));
  r.body_bytes = size;
  return r;
}

struct Fixture {
  GuiHarness h;
  TempHome home;
  api_bench::ApiBenchRuntimeState rt;
  BodyViewState state;
  dialogs::FakeDialogs dialogs;
  BodyViewServices services{&dialogs, nullptr, nullptr};
  BodyViewSelection selection{std::string("req1"), false};
  std::string status;
  Fixture() {
    set_current_lang(h.context(), AppLocale::En);
    rt.current_request_id = "req1";
  }
  test::Body body() {
    return [this] { show_response_body(rt, selection, state, services, status); };
  }
  ImVec2 centre_of(std::string_view text) {
    auto t = h.find_text(text);
    EXPECT_TRUE(t.has_value()) << text;
    return t ? ImVec2(t->pos.x + 4, t->pos.y + 6) : ImVec2();
  }
};

const char* kGuardText = "Response over 5MB hidden for performance reasons";

TEST(BodyView, GuardHoldsBackBodiesOver5MiBUntilShowAnyway) {
  Fixture f;
  f.rt.current_response = json_response("{\n  \"a\": 1\n}", api_bench::kLargeBodyGuard);
  f.h.frame(f.body());
  EXPECT_FALSE(f.h.find_text(kGuardText)) << "exactly 5 MiB shows";

  f.rt.current_response = json_response("{\n  \"a\": 1\n}", api_bench::kLargeBodyGuard + 1);
  f.h.frame(f.body());
  ASSERT_TRUE(f.h.find_text(kGuardText));
  f.h.click(f.centre_of("Show Anyway"), f.body());
  f.h.frame(f.body());
  EXPECT_FALSE(f.h.find_text(kGuardText));
  EXPECT_TRUE(f.h.find_text("\"a\"", false)) << "the JSON view shows the body";

  // A new response of the same request brings the guard back.
  f.rt.current_response = json_response("{\n  \"bb\": 2\n}", api_bench::kLargeBodyGuard + 1);
  f.h.frame(f.body());
  EXPECT_TRUE(f.h.find_text(kGuardText));
}

// The heap in use: small blocks and mapped ones.
std::size_t heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A large response as the sender leaves it: no preview, the whole body kept.
api_bench::HttpResponseView large_response(const std::string& text, api_bench::PreviewKind kind, const char* type) {
  api_bench::HttpResponseView r;
  r.ok = true;
  r.status = 200;
  r.status_text = "OK";
  r.preview_kind = kind;
  r.content_type = type;
  r.body = std::make_shared<const std::string>();
  r.body_truncated = true;
  r.body_bytes = text.size();
  auto full = std::make_shared<const Bytes>(text.begin(), text.end());
  r.body_raw = std::make_shared<const Bytes>(full->begin(), full->begin() + std::min<std::size_t>(text.size(), 2097152));
  r.body_full = full;
  return r;
}

// A 50 MB text response.
api_bench::HttpResponseView large_text_response(std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t n = 0; text.size() < size; ++n) text += "line " + std::to_string(n) + " of a large plain text body\n";
  text.resize(size);
  return large_response(text, api_bench::PreviewKind::Text, "text/plain");
}

// Show Anyway on a 50 MB text lays out only the lines in view and keeps the text once: what the
// view adds stays under the size of the body.
TEST(BodyView, ShowAnywayOnALargeTextKeepsOneCopyAndLaysOutWhatShows) {
  Fixture f;
  constexpr std::size_t kSize = 50u << 20;
  f.rt.current_response = large_text_response(kSize);
  f.h.frame(f.body());
  ASSERT_TRUE(f.h.find_text(kGuardText));
  const ImVec2 button = f.centre_of("Show Anyway");
  const std::size_t before = heap_in_use();
  f.h.click(button, f.body());
  f.h.frames(2, f.body());
  const std::size_t after = heap_in_use();
  EXPECT_FALSE(f.h.find_text(kGuardText));
  EXPECT_TRUE(f.h.find_text("line 0 of a large plain text body", false));
  EXPECT_LT(f.h.drawn_texts().size(), 400u) << "only the lines in view are drawn";
  EXPECT_LT(after > before ? after - before : 0, kSize) << "the view keeps no copy of the text";
  // Copy still hands over the whole body.
  EXPECT_EQ(copy_response_body(f.rt.current_response), "ApiBench: Copied the whole body (50 MB)");
}

// The window system takes a text of bounded size at once (under X, its largest request: past it
// the program would be ended once the text is pasted elsewhere). A body past the bound is not
// copied: the clipboard keeps what it held and the status line says why; one within it is copied.
TEST(BodyView, ABodyPastWhatTheClipboardTakesIsNotCopiedAndTheUserIsTold) {
  Fixture f;
  struct RestoreLimit {
    ~RestoreLimit() { clipboard_limit::set_text_bytes(std::nullopt); }
  } restore;
  clipboard_limit::set_text_bytes(std::size_t{6} << 20);
  f.h.frame(f.body());
  ASSERT_TRUE(clipboard::set_text("held before"));
  EXPECT_EQ(copy_response_body(large_text_response(std::size_t{8} << 20)),
            "ApiBench: 8 MB is too large for the clipboard \xC2\xB7 Save as\xE2\x80\xA6 keeps the whole body");
  EXPECT_TRUE(clipboard::text() == "held before") << clipboard::text().size() << " bytes on the clipboard";
  // The toolkit's own setter, which its text fields use, leaves the clipboard too.
  clipboard_limit::guard(ImGui::GetIO());
  ImGui::SetClipboardText(std::string((std::size_t{6} << 20) + 1, 'x').c_str());
  EXPECT_TRUE(clipboard::text() == "held before") << clipboard::text().size() << " bytes on the clipboard";
  const auto within = large_text_response(std::size_t{6} << 20);
  EXPECT_EQ(copy_response_body(within), "ApiBench: Copied the whole body (6 MB)");
  EXPECT_EQ(clipboard::text().size(), std::size_t{6} << 20);
}

// A 6.8 MB minified JSON body (one line, as most services send it) shown past the guard: the
// view's text and fold model stay within 3 times the body, and its first characters are drawn.
TEST(BodyView, ALargeMinifiedJsonBodyIsShownWithinThreeTimesItsSize) {
  Fixture f;
  std::string text = "[";
  for (int i = 0; text.size() < 6800u * 1024u; ++i)
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i) + "\",\"on\":true},";
  text += "{}]";
  const std::size_t size = text.size();
  f.rt.current_response = large_response(text, api_bench::PreviewKind::Json, "application/json");
  text.clear();
  text.shrink_to_fit();
  f.h.frame(f.body());
  ASSERT_TRUE(f.h.find_text(kGuardText));
  const ImVec2 button = f.centre_of("Show Anyway");
  const std::size_t before = heap_in_use();
  f.h.click(button, f.body());
  f.h.frames(2, f.body());
  const std::size_t after = heap_in_use();
  EXPECT_FALSE(f.h.find_text(kGuardText));
  EXPECT_TRUE(f.h.find_text("\"id\"", false)) << "the body's start is not drawn";
  EXPECT_LE(after > before ? after - before : 0, 2 * size) << "with the body, more than 3 times it";
}

// A 30 MB text of about 1.4 million lines, three of which hold bytes that are not UTF-8 (a lone
// 0xFF on lines 2 and 600,000, a sequence cut short on line 5), and the text it shows as: each
// broken sequence one U+FFFD on its own line, the valid "é" beside it kept.
struct BrokenBody {
  std::string bytes, shown;
  std::size_t lines = 0;
};
BrokenBody broken_body(char tag) {
  BrokenBody out;
  out.bytes.reserve((30u << 20) + 64);
  out.shown.reserve((30u << 20) + 64);
  for (std::size_t n = 0; out.bytes.size() < (30u << 20); ++n, ++out.lines) {
    const std::string line = std::string(1, tag) + " line " + std::to_string(n) + " caf\xC3\xA9";
    const char* bad = n == 2 || n == 600000 ? " \xFF end" : n == 5 ? " \xE2\x82 end" : "";
    out.bytes += line + bad + "\n";
    out.shown += line + (*bad ? " \xEF\xBF\xBD end" : "") + "\n";
  }
  return out;
}

using wd::testsupport::thread_seconds;

// A large body that is not UTF-8, shown past the guard: the check, the repair and the line table
// are made by a job while every frame stays short and says the body is being prepared; then the
// repaired lines show, each U+FFFD on the line of its broken bytes. A newer response, and an
// earlier one shown again, that replace the body while it is prepared show as themselves.
TEST(BodyView, ALargeBodyThatIsNotUtf8IsRepairedByAJobWhileFramesGoOn) {
  Fixture f;
  jobs::JobRunner runner;
  f.services.runner = &runner;
  f.rt.always_show_large_preview = true;
  const BrokenBody a = broken_body('a'), b = broken_body('b');
  const auto response_a = large_response(a.bytes, api_bench::PreviewKind::Text, "text/plain");
  const auto response_b = large_response(b.bytes, api_bench::PreviewKind::Text, "text/plain");
  double longest = 0;
  // The frame's own work is timed on the window thread's CPU clock: with every core busy, the
  // job takes the processor from the window thread, and the wall clock would count that wait.
  auto timed_frame = [&] {
    const double t0 = thread_seconds();
    f.h.frame(f.body());
    longest = std::max(longest, thread_seconds() - t0);
  };
  const struct {
    const char* what;
    std::vector<const api_bench::HttpResponseView*> shown;  // one frame each, in turn
    const BrokenBody& shows;
    char tag;
  } steps[] = {{"a body, then a newer response while it is prepared", {&response_a, &response_b}, b, 'b'},
               {"the earlier response shown again", {&response_a}, a, 'a'},
               {"the other, then the first again while it is prepared", {&response_b, &response_a}, a, 'a'}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    longest = 0;
    for (std::size_t i = 0; i < step.shown.size(); ++i) {
      if (i > 0) {
        ASSERT_TRUE(f.state.large.job.running()) << "replaced while the body is prepared";
      }
      f.rt.current_response = *step.shown[i];
      timed_frame();
      EXPECT_TRUE(f.h.find_text("Preparing the body\xE2\x80\xA6")) << "frame " << i;
      EXPECT_TRUE(f.h.find_text("30.0 MB")) << "frame " << i;
    }
    ASSERT_TRUE(testsupport::wait_until([&] {
      timed_frame();
      return !f.state.large.job.valid();
    }));
    timed_frame();
    std::printf("%s: longest frame %.1f ms\n", step.what, longest * 1e3);
    EXPECT_LT(longest, 0.05) << "seconds of the longest frame while the body was prepared and first shown";
    EXPECT_FALSE(f.h.find_text("Preparing the body\xE2\x80\xA6"));
    const std::string t(1, step.tag), other(1, step.tag == 'a' ? 'b' : 'a');
    EXPECT_TRUE(f.h.find_text(t + " line 0 caf\xC3\xA9"));
    EXPECT_TRUE(f.h.find_text(t + " line 2 caf\xC3\xA9 \xEF\xBF\xBD end"));
    EXPECT_TRUE(f.h.find_text(t + " line 3 caf\xC3\xA9"));
    EXPECT_TRUE(f.h.find_text(t + " line 5 caf\xC3\xA9 \xEF\xBF\xBD end"));
    EXPECT_FALSE(f.h.find_text(other + " line", false)) << "the body it replaced shows";
    // The whole text as repaired, and a line far below the view in the line table.
    EXPECT_TRUE(f.state.large.repaired == step.shows.shown) << "not the text as repaired";
    ASSERT_EQ(f.state.json.lines.line_count(), step.shows.lines);
    EXPECT_EQ(api_bench::json_line_text(f.state.json.lines, f.state.large.repaired, 600000),
              t + " line 600000 caf\xC3\xA9 \xEF\xBF\xBD end");
    EXPECT_EQ(api_bench::json_line_text(f.state.json.lines, f.state.large.repaired, 600001), t + " line 600001 caf\xC3\xA9");
  }
}

// A 30 MB minified JSON body (one line, as most services send it) with a byte that is not UTF-8
// past its first kilobytes: prepared by a job while every frame stays short (no frame reads the
// whole line, neither at its start nor scrolled to its end), its first and last characters
// drawn, and its rows count every visual line of that one line.
TEST(BodyView, ALargeMinifiedBodyIsShownWithoutAFrameReadingItWhole) {
  Fixture f;
  jobs::JobRunner runner;
  f.services.runner = &runner;
  f.rt.always_show_large_preview = true;
  std::string text = "[";
  int last = 0;
  for (; text.size() < (30u << 20); ++last)
    text += "{\"id\":" + std::to_string(last) + ",\"name\":\"caf\xC3\xA9" + (last == 1000 ? " \xFF" : "") + "\"},";
  text += "{\"id\":" + std::to_string(last) + "}]";
  // Characters as shown: the broken byte is one U+FFFD, "é" one character.
  const std::size_t chars = static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  f.rt.current_response = large_response(text, api_bench::PreviewKind::Json, "application/json");
  text.clear();
  text.shrink_to_fit();
  double longest = 0;
  auto timed_frame = [&] {
    const double t0 = thread_seconds();
    f.h.frame(f.body());
    longest = std::max(longest, thread_seconds() - t0);
  };
  timed_frame();
  EXPECT_TRUE(f.h.find_text("Preparing the body\xE2\x80\xA6"));
  ASSERT_TRUE(testsupport::wait_until([&] {
    timed_frame();
    return !f.state.large.job.valid();
  }));
  timed_frame();
  std::printf("minified: longest frame %.1f ms\n", longest * 1e3);
  EXPECT_LT(longest, 0.05) << "seconds of the longest frame";
  EXPECT_TRUE(f.h.find_text("\"caf\xC3\xA9\"")) << "the body's start is not drawn";
  ASSERT_EQ(f.state.json.lines.line_count(), 1u);
  const std::size_t wrap = f.state.json.rows.wrap_width;
  ASSERT_GT(wrap, 10u);
  EXPECT_EQ(f.state.json.rows.total_visual_lines(), (chars + wrap - 1) / wrap) << "visual lines of the one line";
  const std::string end = std::to_string(last) + "}]";
  EXPECT_FALSE(f.h.find_text(end, false));

  // Scrolled to the end: the last characters are drawn, found without reading the line up to them.
  ImGuiWindow* view = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find("api_bench_json_view") != std::string_view::npos) view = w;
  ASSERT_TRUE(view);
  ImGui::SetScrollY(view, view->ScrollMax.y);
  longest = 0;
  timed_frame();
  timed_frame();
  std::printf("minified, at the end: longest frame %.1f ms\n", longest * 1e3);
  EXPECT_LT(longest, 0.05) << "seconds of the longest frame at the end";
  EXPECT_TRUE(f.h.find_text(end, false)) << "the body's end is not drawn";
}

// Every kind of body the large view takes, as a send leaves it: a text known to be UTF-8 (plain,
// JSON, HTML) shows its first lines in the frame that takes it, while the job counts the rest,
// and the view says so until the whole is counted; then the whole line table is shown (JSON with
// its folds), the line selected meanwhile still selected and copied whole. A body not known to be
// UTF-8, or whose first line is longer than the first screen's bytes, waits for the job; a body
// kept only in part shows its kept text and a binary one its card, with nothing being prepared.
TEST(BodyView, EveryLargeBodyKindShowsItsFirstLinesAtOnceAndTheWholeOnceCounted) {
  constexpr std::size_t kSize = 12u << 20;
  const auto numbered = [](const std::string& head, const std::string& before, const std::string& after,
                           const std::string& tail) {
    std::string text = head;
    std::size_t n = 0;
    for (; text.size() < kSize; ++n) text += before + std::to_string(n) + after + "\n";
    text += tail;
    return std::pair{text, n};
  };
  const auto [plain, plain_n] = numbered("", "line ", " of a plain text", "");
  const auto [json, json_n] = numbered("[\n", "  {\"id\": ", "},", "  {\"id\": -1}\n]\n");
  const auto [html, html_n] = numbered("", "<p>paragraph ", "</p>", "");
  const auto [long_first, long_n] = numbered(std::string(300 * 1024, 'x') + "\n", "row ", "", "");
  const char* const kPreparing = "Preparing the body\xE2\x80\xA6";
  struct Case {
    const char* what;
    const std::string* text;
    api_bench::PreviewKind kind;
    const char* type;
    bool utf8;                // the sender found it UTF-8 throughout
    bool kept_whole = true;   // else only its first 2 MiB, cut
    bool first_at_once = false;
    std::string first_drawn;  // drawn once shown
    std::size_t lines = 0;    // the whole line table's lines (0: no line view)
    std::string last_line;
  } cases[] = {
      {"plain text", &plain, api_bench::PreviewKind::Text, "text/plain", true, true, true, "line 0 of a plain text",
       plain_n, "line " + std::to_string(plain_n - 1) + " of a plain text"},
      {"JSON", &json, api_bench::PreviewKind::Json, "application/json", true, true, true, "\"id\"", json_n + 3,
       "]"},
      {"HTML", &html, api_bench::PreviewKind::Html, "text/html", true, true, true, "paragraph 0", html_n,
       "<p>paragraph " + std::to_string(html_n - 1) + "</p>"},
      {"text not known to be UTF-8", &plain, api_bench::PreviewKind::Text, "text/plain", false, true, false,
       "line 0 of a plain text", plain_n, "line " + std::to_string(plain_n - 1) + " of a plain text"},
      {"a first line past the first screen", &long_first, api_bench::PreviewKind::Text, "text/plain", true, true, false,
       std::string(40, 'x'), long_n + 1, "row " + std::to_string(long_n - 1)},
      {"kept only in part", &plain, api_bench::PreviewKind::Text, "text/plain", true, false, false,
       "line 0 of a plain text", 0, ""},
      {"binary", &plain, api_bench::PreviewKind::Binary, "application/octet-stream", false, true, false,
       "Binary download", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    jobs::JobRunner runner;
    f.services.runner = &runner;
    f.rt.always_show_large_preview = true;
    api_bench::HttpResponseView r = large_response(*c.text, c.kind, c.type);
    r.body_full_utf8 = c.utf8;
    if (!c.kept_whole) {
      r.body_full.reset();
      r.body = std::make_shared<const std::string>(c.text->substr(0, 2097152));
    }
    f.rt.current_response = r;
    f.h.frame(f.body());
    const bool counting = f.state.large.job.valid();
    if (c.first_at_once) {
      EXPECT_TRUE(f.h.find_text(c.first_drawn, false)) << "the first lines are not drawn at once";
      if (counting) {
        EXPECT_TRUE(f.h.find_text(std::string(kPreparing) + " 12.0 MB", false)) << "not told it is being counted";
        EXPECT_LT(f.state.json.lines.line_count(), c.lines) << "a part taken for the whole";
        EXPECT_TRUE(std::all_of(f.state.json.lines.fold_end.begin(), f.state.json.lines.fold_end.end(),
                                [](std::uint32_t e) { return e == 0; }))
            << "a block folds before its end is known";
        // A line selected meanwhile (two below the first drawn) is the same line of the whole.
        const auto first = f.h.find_text(c.first_drawn, false);
        if (first && c.kind != api_bench::PreviewKind::Html)
          f.h.click(ImVec2(first->pos.x + 10, first->pos.y + 6 + 36), f.body());
      }
    } else if (counting) {
      EXPECT_TRUE(f.h.find_text(kPreparing)) << "a part of the body shown before it is checked";
      EXPECT_FALSE(f.h.find_text(c.first_drawn, false));
    }
    if (c.kind == api_bench::PreviewKind::Html) EXPECT_TRUE(f.h.find_text("Open in browser"));
    ASSERT_TRUE(testsupport::wait_until([&] {
      f.h.frame(f.body());
      return !f.state.large.job.valid();
    }));
    f.h.frames(2, f.body());
    EXPECT_TRUE(f.h.find_text(c.first_drawn, false));
    EXPECT_FALSE(f.h.find_text(kPreparing, false)) << "still said to be prepared";
    if (c.lines == 0) {
      EXPECT_FALSE(f.state.json.has_lines) << "a line view for a body it does not show";
      continue;
    }
    ASSERT_EQ(f.state.json.lines.key, f.state.large.key);
    ASSERT_EQ(f.state.json.lines.line_count(), c.lines);
    const Bytes& whole = **f.rt.current_response.body_full;
    const std::string_view shown(reinterpret_cast<const char*>(whole.data()), whole.size());
    EXPECT_EQ(api_bench::json_line_text(f.state.json.lines, shown, c.lines - 1), c.last_line);
    if (c.kind == api_bench::PreviewKind::Json) {
      EXPECT_EQ(f.state.json.lines.fold_end[0], c.lines - 1) << "the array folds whole";
    }
    if (c.first_at_once && counting && c.kind != api_bench::PreviewKind::Html) {
      ASSERT_TRUE(f.state.json.selected_line) << "the line selected while counting is let go";
      EXPECT_EQ(*f.state.json.selected_line, c.kind == api_bench::PreviewKind::Json ? 3u : 2u);
      f.h.set_mods(true);
      f.h.press_key(ImGuiKey_C, f.body());
      f.h.set_mods(false);
      EXPECT_EQ(ImGui::GetClipboardText(),
                std::string(c.kind == api_bench::PreviewKind::Json ? "  {\"id\": 2}," : "line 2 of a plain text"));
    }
  }
}

// Open in browser hands the body to the system's program for it (here a stand-in xdg-open that
// notes the file it was given) from a job: a small page as received, a large one shown past the
// guard whole (not only its first part), and a page of which only part was kept not at all, the
// status line saying why.
TEST(BodyView, OpenInBrowserHandsOverTheWholeBody) {
  Fixture f;
  jobs::JobRunner runner;
  f.services.runner = &runner;
  f.rt.always_show_large_preview = true;
  const fs::path noted = f.home.root() / "opened";
  const testsupport::ProgramOnPath xdg_open(f.home.root() / "bin", "xdg-open", "echo \"$1\" >> '" + noted.string() + "'");
  auto opened = [&] {
    std::ifstream in(noted);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  auto read_all = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  const std::string small_page = "<p>caf\xC3\xA9</p>";
  api_bench::HttpResponseView small = json_response(small_page, small_page.size());
  small.preview_kind = api_bench::PreviewKind::Html;
  small.content_type = "text/html";
  std::string page = "<html><body>\n";
  while (page.size() < api_bench::kLargeBodyGuard + 4096) page += "<p>a paragraph of a large page</p>\n";
  page += "</body></html>\n";
  api_bench::HttpResponseView large = large_response(page, api_bench::PreviewKind::Html, "text/html");
  api_bench::HttpResponseView cut = large;
  cut.body_full.reset();

  const struct {
    const char* what;
    const api_bench::HttpResponseView& response;
    std::string written;  // empty: nothing is opened
  } cases[] = {{"a small page", small, small_page}, {"a large page", large, page}, {"a cut page", cut, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    f.status.clear();
    f.rt.current_response = c.response;
    ASSERT_TRUE(testsupport::wait_until([&] {
      f.h.frame(f.body());
      return f.h.find_text("Open in browser").has_value();
    }));
    const std::size_t before = opened().size();
    f.h.click(f.centre_of("Open in browser"), f.body());
    if (c.written.empty()) {
      EXPECT_EQ(f.status, "ApiBench: This response was kept only in part: send the request again to open it whole.");
      EXPECT_FALSE(f.state.open_in_browser.valid());
      continue;
    }
    ASSERT_TRUE(testsupport::wait_until([&] {
      f.h.frame(f.body());
      return opened().size() > before && !f.state.open_in_browser.valid();
    })) << f.status;
    EXPECT_EQ(opened().size(), before + 1) << "opened once";
    const std::string path = opened().back();
    EXPECT_NE(path.find("workdeck_preview_"), std::string::npos) << path;
    EXPECT_TRUE(read_all(path) == c.written) << read_all(path).size() << " bytes written";
    EXPECT_EQ(f.status, "");
    std::remove(path.c_str());
  }
}

TEST(BodyView, AlwaysShowLiftsTheGuardAndIsStored) {
  Fixture f;
  f.rt.current_response = json_response("[1]", api_bench::kLargeBodyGuard + 1);
  f.h.frame(f.body());
  f.h.click(f.centre_of("Always Show"), f.body());
  f.h.frame(f.body());
  EXPECT_TRUE(f.rt.always_show_large_preview);
  EXPECT_FALSE(f.h.find_text(kGuardText));
  EXPECT_TRUE(api_bench::load_preview_prefs()) << "the preference file says always show";
}

TEST(BodyView, SaveToFileWritesTheWholeBodyThroughTheDialog) {
  Fixture f;
  auto r = json_response("{\"cut", api_bench::kLargeBodyGuard + 1);
  r.body_truncated = true;
  r.body_full = std::make_shared<const Bytes>(Bytes(10, 'x'));
  r.content_disposition = "attachment; filename=\"../../evil.json\"";
  f.rt.current_response = r;
  const fs::path target = f.home.root() / "saved.json";
  f.dialogs.answer({target});
  f.h.frame(f.body());
  f.h.click(f.centre_of("Save To File"), f.body());
  f.h.frame(f.body());
  ASSERT_EQ(f.dialogs.requests().size(), 1u);
  EXPECT_EQ(f.dialogs.requests()[0].file_name, "evil.json");
  EXPECT_TRUE(f.dialogs.requests()[0].confirm_overwrite);
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), std::string(10, 'x'));
  EXPECT_EQ(f.status, "ApiBench: Saved " + target.string());

  f.dialogs.answer_cancel();
  f.h.click(f.centre_of("Save To File"), f.body());
  f.h.frame(f.body());
  EXPECT_EQ(f.status, "ApiBench: Save cancelled");

  // A folder that cannot be made (a file stands in its place): the failure is shown.
  std::ofstream(f.home.root() / "plain_file") << "x";
  f.dialogs.answer({f.home.root() / "plain_file" / "x.json"});
  f.h.click(f.centre_of("Save To File"), f.body());
  f.h.frame(f.body());
  EXPECT_TRUE(f.status.starts_with("ApiBench: Save failed: ")) << f.status;
}

// Save To File on a 30 MB body holds the received body while the dialog is open and writes it
// from there: no copy of it is made, and the file is the body byte for byte.
TEST(BodyView, SavingALargeBodyWritesItWithoutACopy) {
  Fixture f;
  std::string text;
  for (std::size_t n = 0; text.size() < (30u << 20); ++n) text += "line " + std::to_string(n) + (n % 9 == 4 ? " \xFF" : "") + "\n";
  f.rt.current_response = large_response(text, api_bench::PreviewKind::Text, "text/plain");
  f.h.frame(f.body());
  const ImVec2 button = f.centre_of("Save To File");
  const fs::path target = f.home.root() / "large.txt";
  f.dialogs.answer({target});
  malloc_trim(0);
  const std::size_t before = heap_in_use();
  f.h.click(button, f.body());
  ASSERT_EQ(f.dialogs.requests().size(), 1u) << "the dialog is open";
  EXPECT_LT(heap_in_use() - std::min(heap_in_use(), before), text.size() / 4) << "a copy of the body is held";
  f.h.frame(f.body());
  EXPECT_EQ(f.status, "ApiBench: Saved " + target.string());
  std::ifstream in(target, std::ios::binary);
  EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(in)), {}) == text) << "not the body as received";
}

TEST(BodyView, JsonViewFoldsABlock) {
  Fixture f;
  f.rt.current_response = json_response("[\n  1,\n  2\n]", 12);
  f.h.frame(f.body());
  ASSERT_TRUE(f.h.find_text("4", true)) << "four numbered lines";
  // The toggle sits at the left of line 1 (the JSON view starts at the content origin).
  auto line1 = f.h.find_text("1", true);
  ASSERT_TRUE(line1);
  f.h.click(ImVec2(8 + 9, line1->pos.y + 6), f.body());
  f.h.frame(f.body());
  EXPECT_EQ(f.state.json.fold.folded.count(0), 1u);
  EXPECT_TRUE(f.h.find_text("\xE2\x80\xA6", false)) << "the folded summary";
  EXPECT_FALSE(f.h.find_text("4", true)) << "lines 2 to 4 are hidden";
}

TEST(BodyView, JsonLineIsSelectedByAClickAndCopiedWithCtrlC) {
  Fixture f;
  f.rt.current_response = json_response("{\n  \"id\": 7,\n  \"name\": \"x\"\n}", 30);
  f.h.frame(f.body());
  auto line = f.h.find_text("\"name\"", false);
  ASSERT_TRUE(line);
  f.h.click(ImVec2(line->pos.x + 10, line->pos.y + 6), f.body());
  ASSERT_TRUE(f.state.json.selected_line);
  EXPECT_EQ(*f.state.json.selected_line, 2u);
  f.h.set_mods(true);
  f.h.press_key(ImGuiKey_C, f.body());
  f.h.set_mods(false);
  EXPECT_EQ(ImGui::GetClipboardText(), std::string("  \"name\": \"x\""));
  EXPECT_TRUE(f.state.json.fold.folded.empty()) << "a click on the text folds nothing";
}

// Ctrl+C on a line past what the clipboard takes (a minified body is one line) leaves the
// clipboard as it was and says so in the status line.
TEST(BodyView, CtrlCOnALinePastWhatTheClipboardTakesIsToldNotCopied) {
  Fixture f;
  struct RestoreLimit {
    ~RestoreLimit() { clipboard_limit::set_text_bytes(std::nullopt); }
  } restore;
  const std::string body = "{\n  \"id\": 7,\n  \"name\": \"" + std::string(2000, 'n') + "\"\n}";
  f.rt.current_response = json_response(body, body.size());
  f.h.frame(f.body());
  auto line = f.h.find_text("\"name\"", false);
  ASSERT_TRUE(line);
  f.h.click(ImVec2(line->pos.x + 10, line->pos.y + 6), f.body());
  ASSERT_TRUE(clipboard::set_text("held before"));
  clipboard_limit::set_text_bytes(1000);
  f.h.set_mods(true);
  f.h.press_key(ImGuiKey_C, f.body());
  f.h.set_mods(false);
  EXPECT_EQ(ImGui::GetClipboardText(), std::string("held before"));
  EXPECT_EQ(f.status, "ApiBench: 2.0 KB is too large for the clipboard \xC2\xB7 Save as\xE2\x80\xA6 keeps the whole body");
  // Within the limit the same line is copied.
  f.status.clear();
  clipboard_limit::set_text_bytes(4000);
  f.h.set_mods(true);
  f.h.press_key(ImGuiKey_C, f.body());
  f.h.set_mods(false);
  EXPECT_EQ(ImGui::GetClipboardText(), "  \"name\": \"" + std::string(2000, 'n') + "\"");
  EXPECT_EQ(f.status, "");
}

TEST(BodyView, AnotherBodyWithTheSameLengthAndEndsIsLaidOutAgain) {
  // Same length, same first and last 64 bytes, other lines in the middle: the view shows the
  // new body's lines and forgets the old one's folds.
  Fixture f;
  const std::string pad(70, ' ');
  const std::string a = "[" + pad + "\n{\n\"v\": 1\n}\n" + pad + "]";
  const std::string b = "[" + pad + "\n{\"v\":\n 1}\n\n" + pad + "]";
  ASSERT_EQ(a.size(), b.size());
  f.rt.current_response = json_response(a, a.size());
  f.h.frame(f.body());
  f.state.json.fold.folded.insert(1);
  f.h.frame(f.body());
  EXPECT_FALSE(f.h.find_text("\"v\": 1", false)) << "folded away";
  f.rt.current_response = json_response(b, b.size());
  f.h.frame(f.body());
  EXPECT_TRUE(f.state.json.fold.folded.empty());
  EXPECT_EQ(f.state.json.lines.line_count(), 5u);
  EXPECT_EQ(f.state.json.lines.fold_end[1], 2u);
}

// A body that follows one scrolled to its end is shown from its first line, in the frame that
// takes it; a new frame of the same body keeps where the user scrolled.
TEST(BodyView, AnotherBodyIsShownFromItsFirstLine) {
  Fixture f;
  auto numbered = [](const char* tag) {
    std::string text = "[\n";
    for (int i = 0; i < 300; ++i) text += std::string("  \"") + tag + std::to_string(i) + "\",\n";
    return text + "  0\n]";
  };
  const std::string a = numbered("a"), b = numbered("b");
  f.rt.current_response = json_response(a, a.size());
  f.h.frames(2, f.body());
  ImGuiWindow* view = nullptr;
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find("api_bench_json_view") != std::string_view::npos) view = w;
  ASSERT_TRUE(view);
  ImGui::SetScrollY(view, view->ScrollMax.y);
  f.h.frames(2, f.body());
  ASSERT_GT(view->Scroll.y, 0.0f);
  EXPECT_TRUE(f.h.find_text("\"a299\"", false));
  const float scrolled = view->Scroll.y;
  f.h.frame(f.body());
  EXPECT_EQ(view->Scroll.y, scrolled) << "the same body stays where it was scrolled";
  f.rt.current_response = json_response(b, b.size());
  f.h.frame(f.body());
  EXPECT_EQ(view->Scroll.y, 0.0f);
  EXPECT_TRUE(f.h.find_text("\"b0\"", false)) << "the new body's first line is not drawn";
  EXPECT_FALSE(f.h.find_text("\"b299\"", false));
}

TEST(BodyView, TextBodyThatLooksLikeJsonBecomesJson) {
  Fixture f;
  auto r = json_response("  [1,2]", 7);
  r.preview_kind = api_bench::PreviewKind::Text;
  f.rt.current_response = r;
  f.h.frame(f.body());
  EXPECT_EQ(f.rt.current_response.preview_kind, api_bench::PreviewKind::Json);
  EXPECT_EQ(f.rt.current_response.body_text(), "[\n  1,\n  2\n]");
  EXPECT_TRUE(f.state.response_changed);
}

TEST(BodyView, BinaryCardAndHexDump) {
  Fixture f;
  api_bench::HttpResponseView r;
  r.status = 200;
  r.preview_kind = api_bench::PreviewKind::Binary;
  r.body_raw = std::make_shared<const Bytes>(Bytes{'H', 'i', 0});
  r.body_bytes = 3;
  f.rt.current_response = r;
  f.h.frame(f.body());
  EXPECT_TRUE(f.h.find_text("Binary download"));
  EXPECT_TRUE(f.h.find_text("download.bin \xC2\xB7 application/octet-stream \xC2\xB7 3 B"));
  EXPECT_TRUE(f.h.find_text("|Hi.|", false));
}

TEST(BodyView, ErrorCardWinsOverAnOlderBody) {
  Fixture f;
  auto r = json_response("[1]", 3);
  r.error = "connection refused";
  f.rt.current_response = r;
  f.h.frame(f.body());
  EXPECT_TRUE(f.h.find_text("Error"));
  EXPECT_TRUE(f.h.find_text("connection refused"));
}

}  // namespace
}  // namespace wd::api_bench_ui
