// The native runner's frame pacing, in a real window under a virtual X server: it draws on input,
// on a repaint request (from the GUI thread or from a job's thread) and when a requested time
// falls due, and otherwise waits without drawing.
//
// The test binary runs itself under an X server of its own (Xvfb on a display it picks itself, ready
// once it says which): the outer test starts the inner ones with WORKDECK_RUNNER_UNDER_X set;
// without it the inner ones skip.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard_limit.hpp"
#include "common/jobs.hpp"
#include "desktop/self_under_x.hpp"
#include "font_atlas.hpp"
#include "fonts.hpp"
#include "gl_renderer.hpp"
#include "palette.hpp"
#include "platform/child_process.hpp"
#include "platform/platform.hpp"
#include "runner.hpp"
#include "wd/mesh_cache.hpp"
#include "wd/screenshot.hpp"
#include "wd/textures.hpp"

namespace wd {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double since(Clock::time_point from, Clock::time_point to) { return std::chrono::duration<double>(to - from).count(); }

bool under_x() { return std::getenv("WORKDECK_RUNNER_UNDER_X") != nullptr; }

TEST(RunnerPacing, RunsUnderAVirtualXServer) {
  if (under_x()) GTEST_SKIP() << "this is the inner run";
  test::run_inner_tests_under_x("RunnerUnderX.*", "WORKDECK_RUNNER_UNDER_X", 14);
}

// An application that draws a little, notes the time of each frame and runs the test's step in
// it; the step returns true to close the window.
class ScriptedApp : public App {
 public:
  using Step = std::function<bool(int frame)>;
  ScriptedApp(GLFWwindow* window, std::vector<Clock::time_point>& times, Step step, std::vector<int>* idles)
      : window_(window), times_(times), step_(std::move(step)), idles_(idles) {}

  // Notes how many frames were drawn at each idle turn.
  void idle() override {
    if (idles_) idles_->push_back(static_cast<int>(times_.size()));
  }

  void update() override {
    times_.push_back(Clock::now());
    ImGui::SetNextWindowPos(ImVec2(10, 10));
    ImGui::Begin("probe");
    ImGui::Text("frame %zu", times_.size());
    ImGui::End();
    if (step_(static_cast<int>(times_.size()))) glfwSetWindowShouldClose(window_, GLFW_TRUE);
  }

 private:
  GLFWwindow* window_;
  std::vector<Clock::time_point>& times_;
  Step step_;
  std::vector<int>* idles_;
};

int run_scripted(std::vector<Clock::time_point>& times, ScriptedApp::Step step, int* frames_seen = nullptr,
                 GLFWwindow** window_out = nullptr, std::vector<int>* idles = nullptr,
                 std::optional<double> caret_blink_seconds = std::nullopt) {
  NativeOptions options;
  if (caret_blink_seconds) options.caret_blink_seconds = *caret_blink_seconds;
  options.title = "runner pacing";
  options.inner_size = ImVec2(400, 300);
  options.min_inner_size = ImVec2(100, 100);
  if (frames_seen) options.on_frame = [frames_seen](int n) { *frames_seen = n; };
  return run_native(options, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    if (window_out) *window_out = cc.window;
    return std::make_unique<ScriptedApp>(cc.window, times, std::move(step), idles);
  });
}

// A focused text field blinks its caret for a while after the last input, then the caret stays
// shown and the window rests. The run ends once the window has drawn nothing for a while, however
// late a busy machine gets there; a field that keeps the window drawing never rests.
TEST(RunnerUnderX, AFocusedFieldStopsBlinkingAndRests) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  // Longer than any phase of the caret's blink (0.8 s shown, 0.4 s hidden).
  constexpr double kRestSeconds = 2.5;
  // Only guards against a hang: a window that never rests ends here, and the checks below fail.
  constexpr double kGiveUpSeconds = 30.0;
  constexpr double kBlinkSeconds = 1.5;
  struct RestingApp : ScriptedApp {
    using ScriptedApp::ScriptedApp;
    std::function<void()> on_idle;
    void idle() override {
      ScriptedApp::idle();
      if (on_idle) on_idle();
    }
  };
  std::vector<Clock::time_point> times;
  std::string text = "focused";
  bool closing = false;
  bool gave_up = false;
  NativeOptions options;
  options.caret_blink_seconds = kBlinkSeconds;
  options.title = "runner caret";
  options.inner_size = ImVec2(400, 300);
  options.min_inner_size = ImVec2(100, 100);
  const int status = run_native(options, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    auto made = std::make_unique<RestingApp>(cc.window, times, [&](int frame) {
      ImGui::SetNextWindowPos(ImVec2(10, 60));
      ImGui::Begin("field");
      if (frame == 1) ImGui::SetKeyboardFocusHere();
      char buf[64] = {};
      text.copy(buf, sizeof buf - 1);
      ImGui::InputText("##f", buf, sizeof buf);
      ImGui::End();
      return closing;
    }, nullptr);
    made->on_idle = [&] {
      if (closing || times.empty()) return;
      const Clock::time_point now = Clock::now();
      if (since(times.front(), now) > kGiveUpSeconds) gave_up = true;
      if (gave_up || since(times.back(), now) >= kRestSeconds) {
        closing = true;
        request_repaint();  // the frame that ends the run
      }
    };
    return made;
  });
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(gave_up) << "a focused field keeps the window drawing (" << times.size() << " frames)";
  ASSERT_GE(times.size(), 2u);
  // The last frame before the rest is the one that ends the blinking, the blink's length after
  // the last input; without a blink it would be one of the first frames.
  EXPECT_GE(since(times.front(), times[times.size() - 2]), kBlinkSeconds - 0.5) << "the caret blinks at first";
  EXPECT_GE(std::count_if(times.begin(), times.end() - 1,
                          [&](Clock::time_point t) { return since(times.front(), t) >= 0.3; }),
            1)
      << "the caret blinks at first";
}

TEST(RunnerUnderX, RestsWithoutCauseAndDrawsForJobsTimersAndAnimation) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  // Jobs wake the window through the one repaint request, as the application's runner does.
  jobs::JobRunner runner([] { request_repaint(); });
  Clock::time_point woke[2]{};
  Clock::time_point timer_asked{};
  auto wake_after = [&](int which, std::chrono::milliseconds delay, bool far_request_first) {
    runner.start("wake", [&woke, which, delay, far_request_first](jobs::JobContext& ctx) {
      // A frame asked for 15 s ahead shortens no wait: the loop wakes to look, and draws nothing.
      if (far_request_first) request_repaint_after(15.0);
      ctx.sleep_for(delay);
      woke[which] = Clock::now();
      ctx.report(1, 2);
      // The end of a job wakes the window too; this one ends only when the runner shuts down.
      ctx.sleep_for(60s);
      return 0;
    });
  };
  std::vector<Clock::time_point> times;
  int frames_seen = 0;
  const int status = run_scripted(times, [&](int frame) {
    switch (frame) {
      case 3:  // the start has settled; nothing asks for a frame for a second, then a job does
        wake_after(0, 1000ms, false);
        break;
      case 5:  // the frame after the job's (what the panel made of the news); it asks for one in 0.4 s
        timer_asked = Clock::now();
        request_repaint_after(0.4);
        break;
      case 6:  // the timer's frame; a job asks for a frame in 15 s and, 0.8 s later, for one now
        wake_after(1, 800ms, true);
        break;
      default:
        break;
    }
    // Frames 8 to 12 animate: each asks for the next. Frame 13 ends the run.
    if (frame >= 8 && frame < 13) request_repaint();
    return frame >= 13;
  }, &frames_seen);
  runner.shutdown();
  ASSERT_EQ(status, 0);
  ASSERT_EQ(times.size(), 13u);
  EXPECT_EQ(frames_seen, 13);
  // No frame while nothing asked: frame 4 is the job's, drawn promptly after its report, and
  // frame 5 follows it at once without input.
  EXPECT_GE(since(times[2], times[3]), 0.95);
  EXPECT_GE(times[3], woke[0]);
  EXPECT_LT(since(woke[0], times[3]), 0.25);
  EXPECT_LT(since(times[3], times[4]), 0.25);
  // The timer's frame comes when due, not before, and only one.
  EXPECT_GE(since(timer_asked, times[5]), 0.4);
  EXPECT_LT(since(timer_asked, times[5]), 0.65);
  // The far request drew nothing: the next frames are the second job's and the one after it.
  EXPECT_GE(since(times[5], times[6]), 0.75);
  EXPECT_GE(times[6], woke[1]);
  EXPECT_LT(since(woke[1], times[6]), 0.25);
  EXPECT_LT(since(times[6], times[7]), 0.25);
  // Animation frames follow one another without waiting.
  for (int i = 9; i < 13; ++i) EXPECT_LT(since(times[i - 1], times[i]), 0.25) << "frame " << i + 1;
}

// A close the application holds (it has something to ask) keeps the window open and drawing; the
// run ends at the frame whose answer calls close_window(), and not before.
TEST(RunnerUnderX, AHeldCloseWaitsForTheAnswer) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  struct HoldingApp : ScriptedApp {
    using ScriptedApp::ScriptedApp;
    int asked = 0;
    bool may_close() override {
      ++asked;
      return false;
    }
  };
  std::vector<Clock::time_point> times;
  HoldingApp* app = nullptr;
  int asked_at_answer = 0;
  NativeOptions options;
  options.title = "runner close";
  options.inner_size = ImVec2(400, 300);
  options.min_inner_size = ImVec2(100, 100);
  GLFWwindow* window = nullptr;
  const int status = run_native(options, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    window = cc.window;
    auto made = std::make_unique<HoldingApp>(cc.window, times, [&](int frame) {
      if (frame == 3) glfwSetWindowShouldClose(window, GLFW_TRUE);  // as the window manager's close does
      if (frame == 6) {
        asked_at_answer = app->asked;
        close_window();
      } else if (frame > 3 && frame < 6) {
        request_repaint();  // the question's frames
      }
      return false;
    }, nullptr);
    app = made.get();
    return made;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(asked_at_answer, 1) << "asked once, then held";
  EXPECT_EQ(times.size(), 6u) << "the window stayed open until the answer, and closed at it";
}

// A close held while the window rests shows its question with no further input. The question is
// a window that sizes itself to its content, and such a window is hidden in the frame it first
// appears in, so the held close draws on until it shows.
TEST(RunnerUnderX, AHeldCloseShowsItsQuestionWithoutInput) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  struct AskingApp : ScriptedApp {
    using ScriptedApp::ScriptedApp;
    bool asking = false;
    bool may_close() override {
      asking = true;
      return false;
    }
  };
  jobs::JobRunner runner([] { request_repaint(); });
  std::atomic<bool> gave_up{false};
  bool shown = false;
  std::vector<Clock::time_point> times;
  AskingApp* app = nullptr;
  GLFWwindow* window = nullptr;
  NativeOptions options;
  options.title = "runner question";
  options.inner_size = ImVec2(400, 300);
  options.min_inner_size = ImVec2(100, 100);
  const int status = run_native(options, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    window = cc.window;
    auto made = std::make_unique<AskingApp>(cc.window, times, [&](int frame) {
      if (frame == 1) {
        // Only guards against a hang: a question that never shows ends the run here.
        runner.start("give up", [&gave_up](jobs::JobContext& ctx) {
          ctx.sleep_for(10s);
          gave_up = true;
          request_repaint();
          ctx.sleep_for(60s);
          return 0;
        });
      }
      // The last of the first frames; the loop sees the close at its next turn, as it sees the
      // window manager's.
      if (frame == 3) glfwSetWindowShouldClose(window, GLFW_TRUE);
      if (app->asking) {
        ImGui::SetNextWindowPos(ImVec2(200, 150), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::Begin("Close?", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
        ImGui::Button("Export");
        ImGui::SameLine();
        ImGui::Button("Discard");
        // The frame the guard wakes would show it too: that one does not count.
        if (!ImGui::GetCurrentWindow()->Hidden && !gave_up) shown = true;
        ImGui::End();
      }
      if (shown || gave_up) close_window();
      return false;
    }, nullptr);
    app = made.get();
    return made;
  });
  runner.shutdown();
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(shown) << "the question stayed hidden until the next input (" << times.size() << " frames)";
}

// While the window rests, the application's idle work goes on without a frame: a second without
// cause gives several idle turns and no frame, until a job's report draws one.
TEST(RunnerUnderX, IdleWorkGoesOnWithoutDrawing) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  jobs::JobRunner runner([] { request_repaint(); });
  std::vector<Clock::time_point> times;
  std::vector<int> idles;
  const int status = run_scripted(times, [&](int frame) {
    if (frame == 3) {
      runner.start("wake", [](jobs::JobContext& ctx) {
        ctx.sleep_for(1200ms);
        ctx.report(1, 2);
        ctx.sleep_for(60s);
        return 0;
      });
    }
    return frame >= 4;
  }, nullptr, nullptr, &idles);
  runner.shutdown();
  ASSERT_EQ(status, 0);
  ASSERT_EQ(times.size(), 4u);
  EXPECT_GE(since(times[2], times[3]), 1.15);
  // Idle turns after frame 3 and before frame 4: every quarter second at least.
  const auto resting = std::count(idles.begin(), idles.end(), 3);
  EXPECT_GE(resting, 4) << "idle turns while resting";
  EXPECT_TRUE(std::is_sorted(idles.begin(), idles.end()));
  EXPECT_EQ(idles.back(), 4) << "the turn after the last frame";
}

// A save asked for by the application (an explicit Save) is written at the loop's next turn, long
// before the periodic save is due, and the storage goes out with it.
TEST(RunnerUnderX, ASaveAskedForIsWrittenAtOnce) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  struct SavingApp : ScriptedApp {
    using ScriptedApp::ScriptedApp;
    int saves = 0;
    void save(mem::KeyValueStorage& storage) override {
      ++saves;
      storage.set("app", "saved " + std::to_string(saves));
    }
  };
  std::vector<Clock::time_point> times;
  std::vector<std::string> persisted;
  SavingApp* app = nullptr;
  NativeOptions options;
  options.title = "runner save";
  options.inner_size = ImVec2(400, 300);
  options.min_inner_size = ImVec2(100, 100);
  options.autosave_seconds = 3600;
  options.persist_storage = [&](const mem::KeyValueStorage& storage) {
    persisted.push_back(storage.get("app").value_or(""));
  };
  int saves_when_asked = -1;
  const int status = run_native(options, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    auto made = std::make_unique<SavingApp>(cc.window, times, [&](int frame) {
      if (frame == 2) {
        saves_when_asked = app->saves;
        save_storage_soon();
      }
      // The frame the request asked for is drawn after the save it came with.
      return frame >= 3;
    }, nullptr);
    app = made.get();
    return made;
  });
  ASSERT_EQ(status, 0);
  EXPECT_EQ(saves_when_asked, 0);
  ASSERT_GE(persisted.size(), 2u) << "asked for, then at the end";
  EXPECT_EQ(persisted.front(), "saved 1");
}

// A job's result taken in a frame changes what the panel shows after it drew: the window draws
// that change without input. The panel here draws the count it had at the frame's start.
TEST(RunnerUnderX, AResultTakenInAFrameIsDrawnWithoutInput) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  jobs::JobRunner runner([] { request_repaint(); });
  jobs::Job<int> job;
  int taken_at = 0;
  int shown_at = 0;
  int value = 0;
  std::vector<Clock::time_point> times;
  const int status = run_scripted(times, [&](int frame) {
    if (value == 42 && shown_at == 0) shown_at = frame;  // drawn with the new value
    if (frame == 3) {  // the last frame of the start; the window rests after it
      job = runner.start("result", [](jobs::JobContext& ctx) {
        ctx.sleep_for(300ms);
        return 42;
      });
    }
    if (auto r = job.take()) {
      value = **r;
      taken_at = frame;
      request_repaint_after(3.0);  // a hang guard: without the prompt frame, this one comes
    }
    return shown_at > 0;
  });
  runner.shutdown();
  ASSERT_EQ(status, 0);
  ASSERT_GT(taken_at, 0);
  EXPECT_EQ(shown_at, taken_at + 1);
  EXPECT_GT(taken_at, 3);
  EXPECT_LT(since(times[static_cast<std::size_t>(taken_at - 1)], times.back()), 0.5);
}

// The toolkit hands the clipboard's text to a program that pastes it in one request to the X
// server, and a request past the server's largest is answered with an error that ends the program.
// Such a text leaves the clipboard as it was: a paste elsewhere gets the text before it, and the
// window goes on.
TEST(RunnerUnderX, AClipboardTextPastTheServersLargestRequestLeavesTheClipboardAsItWas) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  ASSERT_TRUE(platform::find_program("xclip")) << "xclip pastes here as another program would";
  jobs::JobRunner runner([] { request_repaint(); });
  jobs::Job<platform::ChildOutcome> paste;
  std::optional<std::size_t> limit;
  std::optional<Result<platform::ChildOutcome>> pasted;
  std::vector<Clock::time_point> times;
  const int status = run_scripted(times, [&](int frame) {
    if (frame == 2) {
      limit = clipboard_limit::text_bytes();
      ImGui::SetClipboardText("held before");
      // Past the server's largest request itself, not only past the limit kept below it.
      ImGui::SetClipboardText(std::string(limit.value_or(std::size_t{64} << 20) + (std::size_t{1} << 16), 'x').c_str());
      paste = runner.start("paste", [](jobs::JobContext& ctx) {
        platform::ProcessSpec spec;
        spec.argv = {"xclip", "-selection", "clipboard", "-o"};
        spec.timeout = std::chrono::seconds(20);
        return platform::run_child(spec, ctx.cancel_flag());
      });
    }
    if (auto r = paste.take()) pasted = std::move(*r);
    return pasted.has_value();
  });
  runner.shutdown();
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(limit) << "the X server's largest request is known";
  EXPECT_GE(*limit, std::size_t{1} << 18) << "at least the core protocol's 256 KiB";
  ASSERT_TRUE(pasted && *pasted) << (pasted ? pasted->error() : std::string("no paste"));
  EXPECT_FALSE((*pasted)->result.timed_out);
  EXPECT_TRUE((*pasted)->result.out == "held before") << (*pasted)->result.out.size() << " bytes pasted";
  EXPECT_TRUE(clipboard_limit::fits(*limit));
  EXPECT_FALSE(clipboard_limit::fits(*limit + 1));
}

// Until the application says its view is there, frames are made but not shown: the first frame
// shown (counted, traced) is the one with the view. A job brings the view here.
TEST(RunnerUnderX, FramesAreShownOnceTheViewIsReady) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  // What the application saw, kept by the test: the runner destroys the application before it
  // returns.
  struct Seen {
    int updates = 0;
    int first_shown_update = 0;
    bool loaded = false;
  };
  struct LoadingApp : App {
    GLFWwindow* window = nullptr;
    jobs::JobRunner* runner = nullptr;
    Seen* seen = nullptr;
    jobs::Job<int> load;
    void update() override {
      ++seen->updates;
      if (!load.valid()) load = runner->start("load", [](jobs::JobContext& ctx) {
        ctx.sleep_for(300ms);
        return 1;
      });
      if (load.take()) seen->loaded = true;
      ImGui::Begin("view");
      ImGui::TextUnformatted(seen->loaded ? "content" : "placeholder");
      ImGui::End();
      if (seen->first_shown_update > 0) {
        if (seen->updates > seen->first_shown_update + 1) glfwSetWindowShouldClose(window, GLFW_TRUE);
        else request_repaint();
      }
    }
    bool ready_to_show() const override { return seen->loaded; }
  };
  jobs::JobRunner runner([] { request_repaint(); });
  Seen seen;
  NativeOptions options;
  options.title = "first view";
  options.inner_size = ImVec2(400, 300);
  options.min_inner_size = ImVec2(100, 100);
  options.on_frame = [&](int n) {
    if (n == 1) seen.first_shown_update = seen.updates;
  };
  const int status = run_native(options, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    auto made = std::make_unique<LoadingApp>();
    made->window = cc.window;
    made->runner = &runner;
    made->seen = &seen;
    return made;
  });
  runner.shutdown();
  ASSERT_EQ(status, 0);
  ASSERT_GT(seen.first_shown_update, 0);
  EXPECT_GT(seen.first_shown_update, 1) << "the frames made while loading were not shown";
  EXPECT_TRUE(seen.loaded);
}

// While the first view is held back (a design still loading), the fonts follow what those frames
// draw: a size no baked one comes near is baked meanwhile, so the first frame shown has it, and
// the atlas does not change under the view after it was shown.
TEST(RunnerUnderX, SizesDrawnBeforeTheFirstViewAreBakedBeforeItIsShown) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  constexpr float kUnbaked = 28.0f;  // far from every planned size
  struct Seen {
    int updates = 0;
    bool baked_when_shown = false;
    bool shown = false;
  };
  struct SizedApp : App {
    GLFWwindow* window = nullptr;
    Seen* seen = nullptr;
    static bool baked() {
      const ImFont* font = fonts::family_font(ImGui::GetIO().Fonts, fonts::kProportional, kUnbaked);
      return font && font->FontSize == kUnbaked;
    }
    void update() override {
      ++seen->updates;
      ImGui::Begin("view");
      (void)fonts::family_font(ImGui::GetIO().Fonts, fonts::kProportional, kUnbaked);  // drawn at that size
      ImGui::TextUnformatted("title");
      ImGui::End();
      if (seen->shown) glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
    bool ready_to_show() const override { return baked(); }
    void frame_shown(int frames) override {
      if (frames == 1) seen->baked_when_shown = baked();
      seen->shown = true;
      request_repaint();
    }
  };
  Seen seen;
  NativeOptions options;
  options.title = "sizes before the first view";
  options.inner_size = ImVec2(400, 300);
  options.min_inner_size = ImVec2(100, 100);
  const int status = run_native(options, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    fonts::install_fonts(cc.gui);
    auto made = std::make_unique<SizedApp>();
    made->window = cc.window;
    made->seen = &seen;
    return made;
  });
  ASSERT_EQ(status, 0);
  EXPECT_GT(seen.updates, 1);
  EXPECT_TRUE(seen.baked_when_shown) << "the size was not baked while the first view was held back";
}

TEST(RunnerUnderX, InputDrawsAFewFramesThenRests) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  jobs::JobRunner runner([] { request_repaint(); });
  std::atomic<bool> job_done{false};
  Clock::time_point woke{};
  std::vector<Clock::time_point> times;
  GLFWwindow* window = nullptr;
  int input_frame = 0;
  int job_frame = 0;
  const int status = run_scripted(times, [&](int frame) {
    if (frame == 3) {
      // The pointer moves over the window; a job reports a second later.
      glfwSetCursorPos(window, 120.0, 80.0);
      input_frame = frame;
      runner.start("wake", [&](jobs::JobContext& ctx) {
        ctx.sleep_for(1000ms);
        woke = Clock::now();
        job_done.store(true);
        ctx.report(1, 2);
        ctx.sleep_for(60s);
        return 0;
      });
      return false;
    }
    if (job_done.load()) {
      job_frame = frame;
      return true;
    }
    return false;
  }, nullptr, &window);
  runner.shutdown();
  ASSERT_EQ(status, 0);
  ASSERT_GT(job_frame, 0);
  // The motion drew at least one frame and then a few settling ones, not a frame per refresh.
  const int input_frames = job_frame - input_frame - 1;
  EXPECT_GE(input_frames, 1);
  EXPECT_LE(input_frames, 4);
  // Those frames came right after the motion, then the window rested until the job's report.
  EXPECT_LT(since(times[input_frame - 1], times[job_frame - 2]), 0.5);
  EXPECT_GE(times[job_frame - 1], woke);
}

// The window's renderer draws a frame to the pixel as the toolkit's own OpenGL 3 renderer draws
// it: text, translucent fills, lines, clipped children, a list long enough to need vertex
// offsets, an image, and a cached mesh drawn by its callback with the renderer's program.
TEST(RunnerUnderX, DrawsWhatTheToolkitsOwnRendererDraws) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  struct PaintingApp : App {
    GLFWwindow* window = nullptr;
    mesh::CachedMesh mesh;
    void update() override {
      ImGui::SetNextWindowPos(ImVec2(8, 8));
      ImGui::SetNextWindowSize(ImVec2(380, 280));
      ImGui::Begin("paint");
      ImGui::Text("Text at %d px, and more text", 13);
      ImGui::Button("A button");
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const ImVec2 at = ImGui::GetCursorScreenPos();
      dl->AddRectFilled(at, ImVec2(at.x + 120, at.y + 40), IM_COL32(200, 60, 40, 140), 6.0f);
      dl->AddLine(at, ImVec2(at.x + 200, at.y + 60), IM_COL32(40, 220, 120, 255), 2.5f);
      dl->AddCircle(ImVec2(at.x + 160, at.y + 20), 18, IM_COL32(255, 255, 255, 180), 0, 1.5f);
      // More vertices than 16-bit indices reach: the list continues at a vertex offset.
      for (int i = 0; i < 17000; ++i) {
        const float x = at.x + 220 + static_cast<float>(i % 130), y = at.y + static_cast<float>(i / 130) * 0.5f;
        dl->AddRectFilled(ImVec2(x, y), ImVec2(x + 1, y + 1), IM_COL32(i % 255, 90, 200, 255));
      }
      if (mesh.empty()) {
        mesh::MeshData data;
        const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
        data.vertices = {{ImVec2(0, 0), white, IM_COL32(250, 200, 0, 255)},
                         {ImVec2(60, 0), white, IM_COL32(0, 200, 250, 255)},
                         {ImVec2(30, 50), white, IM_COL32(250, 0, 200, 128)}};
        data.indices = {0, 1, 2};
        data.texture = ImGui::GetIO().Fonts->TexID;
        mesh.assign(std::move(data));
      }
      mesh.draw(dl, ImVec2(at.x + 10, at.y + 80));
      ImGui::Dummy(ImVec2(360, 140));
      ImGui::BeginChild("clipped", ImVec2(150, 40), true);
      for (int i = 0; i < 8; ++i) ImGui::Text("clipped row %d", i);
      ImGui::EndChild();
      ImGui::SameLine();
      ImGui::Image(ImGui::GetIO().Fonts->TexID, ImVec2(120, 60), ImVec2(0, 0), ImVec2(0.25f, 0.25f));
      ImGui::End();
      screenshot::request();
      *mesh_calls_before = mesh::mesh_draw_calls();
    }
    std::size_t* mesh_calls_before = nullptr;
  };
  std::optional<screenshot::Picture> ours, theirs;
  std::size_t mesh_calls_before = 0, mesh_calls = 0;
  NativeOptions options;
  options.title = "renderer";
  options.inner_size = ImVec2(400, 300);
  options.min_inner_size = ImVec2(100, 100);
  options.run_frames = 2;
  options.on_frame = [&](int n) {
    if (n != 2) return;  // the first frame lays the windows out
    ours = screenshot::take();
    mesh_calls = mesh::mesh_draw_calls() - mesh_calls_before;
    // The same draw data again, drawn by the toolkit's renderer over the same clear.
    ImDrawData* dd = ImGui::GetDrawData();
    const int w = static_cast<int>(dd->DisplaySize.x * dd->FramebufferScale.x);
    const int h = static_cast<int>(dd->DisplaySize.y * dd->FramebufferScale.y);
    ImGuiIO& io = ImGui::GetIO();
    const char* name = io.BackendRendererName;
    const ImGuiBackendFlags flags = io.BackendFlags;
    const ImTextureID atlas = io.Fonts->TexID;
    io.BackendRendererName = nullptr;
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
    ASSERT_TRUE(ImGui_ImplOpenGL3_CreateDeviceObjects());
    glViewport(0, 0, w, h);
    const ImVec4 clear = ImGui::ColorConvertU32ToFloat4(palette::kPanelFill);
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(dd);
    theirs = screenshot::read_back_buffer(w, h, 1.0f);
    ImGui_ImplOpenGL3_Shutdown();
    io.BackendRendererName = name;
    io.BackendFlags = flags;
    io.Fonts->SetTexID(atlas);
  };
  const int status = run_native(options, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    auto made = std::make_unique<PaintingApp>();
    made->window = cc.window;
    made->mesh_calls_before = &mesh_calls_before;
    return made;
  });
  ASSERT_EQ(status, 0);
  EXPECT_GT(mesh_calls, 0u) << "the cached mesh was drawn by its callback";
  ASSERT_TRUE(ours && theirs);
  ASSERT_EQ(ours->width, theirs->width);
  ASSERT_EQ(ours->height, theirs->height);
  ASSERT_GT(ours->width, 0);
  std::size_t differ = 0;
  for (std::size_t i = 0; i < ours->rgba.size(); i += 4) {
    if (!std::equal(ours->rgba.begin() + static_cast<std::ptrdiff_t>(i), ours->rgba.begin() + static_cast<std::ptrdiff_t>(i + 3),
                    theirs->rgba.begin() + static_cast<std::ptrdiff_t>(i)))
      ++differ;
  }
  EXPECT_EQ(differ, 0u) << "pixels that differ";
}

// The picture of the last frame is kept and only what changed is drawn again: a line moving over
// a field of bars, a count whose text grows by a digit, a picture whose pixels change under the
// same texture, a spot inside a region clipped at fractional edges, a window that appears. Every frame is, to the pixel, what a renderer that
// keeps nothing draws of the whole frame, and a frame where only the line moved draws a strip.
TEST(RunnerUnderX, DrawsAgainOnlyWhatChangedAndTheSamePicture) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  constexpr int kFrames = 14;
  struct MovingApp : App {
    int frame = 0;
    ImTextureID picture = nullptr;
    textures::RgbaImage image(std::uint8_t red) {
      textures::RgbaImage im;
      im.width = im.height = 8;
      for (int i = 0; i < 64; ++i) im.pixels.insert(im.pixels.end(), {red, std::uint8_t(i * 4), 90, 255});
      return im;
    }
    void update() override {
      ++frame;
      auto& up = textures::opengl_uploader();
      if (frame == 1) picture = up.create(image(10));
      if (frame == 8) {  // other pixels under the same name, as when a freed name is handed out again
        const textures::RgbaImage other = image(240);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(picture)));
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, other.width, other.height, GL_RGBA, GL_UNSIGNED_BYTE, other.pixels.data());
        gl::note_texture_changed(picture);
      }
      ImGui::SetNextWindowPos(ImVec2(8, 8));
      ImGui::SetNextWindowSize(ImVec2(380, 260));
      ImGui::Begin("moving", nullptr, ImGuiWindowFlags_NoSavedSettings);
      ImGui::Text("count %d", frame == 1 ? 1 : frame + 5);  // 7, 8, 9, then two digits
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const ImVec2 at = ImGui::GetCursorScreenPos();
      for (int i = 0; i < 90; ++i) {
        const float x = at.x + static_cast<float>(i) * 4, h = 10 + static_cast<float>((i * 37) % 50);
        dl->AddRectFilled(ImVec2(x, at.y + 60 - h), ImVec2(x + 2, at.y + 60 + h), IM_COL32(150, 150, 160, 200));
      }
      const float line = at.x + 11.5f + static_cast<float>(frame) * 9.25f;
      dl->AddLine(ImVec2(line, at.y), ImVec2(line, at.y + 120), IM_COL32(60, 220, 160, 255), 1.5f);
      ImGui::Dummy(ImVec2(360, 124));
      ImGui::Image(picture, ImVec2(64, 32));
      // A region clipped at fractional edges, with a spot inside it that changes: the part drawn
      // again cuts the clip, and no row at the cut is lost.
      const ImVec2 c(at.x + 120, at.y + 128);
      dl->PushClipRect(ImVec2(c.x + 0.5f, c.y + 0.25f), ImVec2(c.x + 150.5f, c.y + 40.75f), true);
      dl->AddRectFilled(ImVec2(c.x, c.y), ImVec2(c.x + 160, c.y + 50), IM_COL32(200, 200, 90, 255));
      dl->AddRectFilled(ImVec2(c.x + 60, c.y + 12), ImVec2(c.x + 70, c.y + 22),
                        frame % 2 ? IM_COL32(30, 40, 200, 255) : IM_COL32(200, 40, 30, 255));
      dl->PopClipRect();
      ImGui::End();
      if (frame >= 11) {  // a window over the first
        ImGui::SetNextWindowPos(ImVec2(200, 150));
        ImGui::Begin("over", nullptr, ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
        ImGui::Text("over the bars");
        ImGui::End();
      }
      screenshot::request();
    }
    void on_exit() override { textures::opengl_uploader().destroy(picture); }
  };
  std::vector<std::size_t> differ(kFrames + 1, 0);
  std::vector<long long> drawn(kFrames + 1, 0);
  long long window_pixels = 0;
  NativeOptions options;
  options.title = "kept picture";
  options.inner_size = ImVec2(400, 300);
  options.min_inner_size = ImVec2(100, 100);
  options.run_frames = kFrames;
  int last_frame = 0;
  options.on_drawn_area = [&](int x0, int y0, int x1, int y1) {
    drawn[static_cast<std::size_t>(last_frame + 1)] = x1 > x0 && y1 > y0 ? static_cast<long long>(x1 - x0) * (y1 - y0) : 0;
  };
  options.on_frame = [&](int n) {
    last_frame = n;
    std::optional<screenshot::Picture> ours = screenshot::take();
    ImDrawData* dd = ImGui::GetDrawData();
    const int w = static_cast<int>(dd->DisplaySize.x * dd->FramebufferScale.x);
    const int h = static_cast<int>(dd->DisplaySize.y * dd->FramebufferScale.y);
    window_pixels = static_cast<long long>(w) * h;
    gl::Renderer whole;
    ASSERT_TRUE(whole.init("#version 330 core", {}));
    whole.draw_frame(dd, ImGui::ColorConvertU32ToFloat4(palette::kPanelFill));
    const gl::PixelRect all = whole.last_drawn();
    const screenshot::Picture theirs = screenshot::read_back_buffer(w, h, 1.0f);
    whole.shutdown();
    ASSERT_TRUE(all.x0 == 0 && all.y0 == 0 && all.x1 == w && all.y1 == h) << "a new renderer draws the whole frame";
    ASSERT_TRUE(ours) << "frame " << n;
    ASSERT_EQ(ours->rgba.size(), theirs.rgba.size());
    for (std::size_t i = 0; i < ours->rgba.size(); i += 4)
      if (!std::equal(ours->rgba.begin() + static_cast<std::ptrdiff_t>(i),
                      ours->rgba.begin() + static_cast<std::ptrdiff_t>(i + 3),
                      theirs.rgba.begin() + static_cast<std::ptrdiff_t>(i)))
        ++differ[static_cast<std::size_t>(n)];
  };
  const int status = run_native(options, [&](const CreationContext&) -> std::unique_ptr<App> {
    return std::make_unique<MovingApp>();
  });
  ASSERT_EQ(status, 0);
  ASSERT_GT(window_pixels, 0);
  for (int n = 1; n <= kFrames; ++n) EXPECT_EQ(differ[static_cast<std::size_t>(n)], 0u) << "pixels that differ in frame " << n;
  EXPECT_EQ(drawn[1], window_pixels) << "the first frame is drawn whole";
  // Frames 4 to 6: only the line moved and the count's last digit changed.
  for (int n = 4; n <= 6; ++n) {
    EXPECT_GT(drawn[static_cast<std::size_t>(n)], 0) << "frame " << n;
    EXPECT_LT(drawn[static_cast<std::size_t>(n)], window_pixels / 4) << "frame " << n;
  }
}

// The linked program kept in the cache file is used by later starts; one the driver refuses (made
// by another build of it: a valid file under the same key) is linked from source again, and the
// file is written anew with one the driver takes.
TEST(RunnerUnderX, AProgramTheDriverRefusesIsLinkedAgain) {
  if (!under_x()) GTEST_SKIP() << "runs under a virtual X server, started by RunnerPacing";
  char pattern[] = "/tmp/workdeck-gl-program-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path file = std::filesystem::path(pattern) / "kept" / "program.bin";
  struct Seen {
    std::vector<bool> made, from_cache;
  } seen;
  struct ProgramApp : App {
    GLFWwindow* window = nullptr;
    std::filesystem::path file;
    Seen* seen = nullptr;
    void start() {
      gl::Renderer r;
      seen->made.push_back(r.init("#version 330 core", file));
      seen->from_cache.push_back(r.program_from_cache());
      r.shutdown();  // waits for the file's write
    }
    void update() override {
      start();  // linked, and kept
      start();  // from the file
      // A file that reads back whole, under this driver's key, with a binary it did not make.
      const std::string damaged = gl::encode_program_cache(gl::program_cache_key("#version 330 core"),
                                                           gl::ProgramBinary{1, std::string(4096, '\x5a')});
      {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << damaged;
      }
      start();  // refused by the driver: linked again, and kept again
      start();  // from the file again
      glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
  };
  NativeOptions options;
  options.title = "program cache";
  options.inner_size = ImVec2(200, 150);
  options.min_inner_size = ImVec2(100, 100);
  const int status = run_native(options, [&](const CreationContext& cc) -> std::unique_ptr<App> {
    auto made = std::make_unique<ProgramApp>();
    made->window = cc.window;
    made->file = file;
    made->seen = &seen;
    return made;
  });
  std::filesystem::remove_all(pattern);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(seen.made, std::vector<bool>({true, true, true, true}));
  EXPECT_EQ(seen.from_cache, std::vector<bool>({false, true, false, true}));
}

}  // namespace
}  // namespace wd
