// AgentDesk's conversation in the headless fixture: the sheet of user-message labels that slides
// out from the spine and jumps to a message, the current model at the end of the tab strip, and a
// picture copied with xclip on a private X server pasted into the message box.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <thread>

#include "agent_desk/endpoint.hpp"
#include "agent_desk/store.hpp"
#include "desk_fixture.hpp"
#include "desktop/xvfb.hpp"
#include "i18n.hpp"
#include "id_memory.hpp"
#include "panels/agent_desk/panel.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "platform/child_process.hpp"
#include "shell/module_registry.hpp"
#include "support/gui_harness.hpp"
#include "wd/clipboard.hpp"
#include "wd/textures.hpp"

namespace fs = std::filesystem;
namespace ag = wd::agent_desk_gui;
namespace ad = wd::agent_desk;

namespace {

using namespace wd::agent_desk_gui::desk_test;

constexpr ImU32 kMuted = IM_COL32(130, 140, 155, 255);
constexpr ImU32 kAccent = IM_COL32(72, 186, 154, 255);

struct Desk : DeskPanel {
  std::vector<ad::SendRequest> sent;

  Desk() {
    fs::create_directories(dir / "proj");
    state.start_turn = [this](wd::jobs::JobRunner&, ad::SendRequest req) {
      sent.push_back(std::move(req));
      return wd::jobs::Job<void>();
    };
    frame();
    EXPECT_TRUE(ag::add_project_for_folder(state, dir / "proj"));
    frame();
  }

  // The message list's area (the list child fills it).
  ImRect list() const {
    for (ImGuiWindow* w : h.context()->Windows)
      if (w->Active && std::string_view(w->Name).find("##agentdesk_messages") != std::string_view::npos)
        return w->Rect();
    ADD_FAILURE() << "no message list";
    return {};
  }
  ImRect spine() const {
    const ImRect l = list();
    const float right = l.Max.x - ImGui::GetStyle().ScrollbarSize;
    const float hh = std::clamp(l.GetHeight() / 2, std::min(l.GetHeight(), 48.0f), l.GetHeight());
    return {ImVec2(right - 14, l.GetCenter().y - hh / 2), ImVec2(right, l.GetCenter().y + hh / 2)};
  }
  // Runs of the sheet's labels (text size 11) drawn in the last frame.
  std::vector<wd::test::DrawnText> sheet_labels() const {
    std::vector<wd::test::DrawnText> out;
    for (auto& t : h.drawn_texts())
      if (std::abs(t.size - 11) < 0.01f && t.text.rfind("Question ", 0) == 0) out.push_back(t);
    return out;
  }
};

// Twenty questions with long answers: more than the list shows at once.
void fill_chat(Desk& d) {
  auto& msgs = d.chat().messages;
  for (int i = 0; i < 20; ++i) {
    ad::AgentDeskMessage q;
    q.content = "  \nQuestion " + std::to_string(i) + " about parsing\nmore detail";
    msgs.push_back(q);
    std::string answer;
    for (int k = 0; k < 12; ++k) answer += "Answer line " + std::to_string(k) + " for " + std::to_string(i) + "\n\n";
    ad::AgentDeskMessage a;
    a.role = ad::MessageRole::assistant;
    a.content = answer;
    msgs.push_back(a);
  }
  d.frames(3);
}

std::optional<wd::test::DrawnText> bubble_text(const Desk& d, std::string_view t) {
  for (auto& r : d.h.drawn_texts())
    if (r.size > 11.5f && r.text.find(t) != std::string::npos) return r;
  return std::nullopt;
}

}  // namespace

TEST(AgentDeskQuickNav, SheetSlidesOutFromTheSpineStaysOnItAndCloses) {
  Desk d;
  fill_chat(d);
  const ImRect spine = d.spine();
  EXPECT_EQ(d.state.sheet_fraction, 0.0f);
  EXPECT_TRUE(d.sheet_labels().empty());

  // Passing over the sheet's place while it is closed opens nothing.
  d.h.move_mouse(ImVec2(spine.Min.x - 90, spine.GetCenter().y));
  d.frames(3);
  EXPECT_EQ(d.state.sheet_fraction, 0.0f);
  EXPECT_FALSE(d.state.sheet_open);

  // On the spine the sheet slides out over several frames; its labels are clipped to the part
  // already out.
  d.h.move_mouse(spine.GetCenter());
  d.frame();
  const float first = d.state.sheet_fraction;
  EXPECT_NEAR(first, 1 - std::exp(-14.0f / 60), 1e-3);
  EXPECT_TRUE(d.state.sheet_open);
  EXPECT_EQ(d.h.cursor(), ImGuiMouseCursor_Hand);
  for (const auto& t : d.sheet_labels()) EXPECT_GE(t.pos.x + 12, spine.Min.x - 186 * first) << t.text;
  float last = first;
  int moving = 1;
  while (d.state.sheet_fraction < 1.0f && moving < 100) {
    d.frame();
    EXPECT_GT(d.state.sheet_fraction, last);
    last = d.state.sheet_fraction;
    ++moving;
  }
  EXPECT_EQ(d.state.sheet_fraction, 1.0f);  // settles exactly, so no more frames are asked for
  EXPECT_GT(moving, 10);
  EXPECT_LT(moving, 40);
  const auto labels = d.sheet_labels();
  ASSERT_FALSE(labels.empty());
  EXPECT_EQ(labels.front().text, "Question 0 about parsing");  // the first non-blank line
  for (const auto& t : labels) {
    EXPECT_GE(t.pos.x, spine.Min.x - 186);
    EXPECT_LT(t.pos.x, spine.Min.x);
  }

  // The open sheet stays open while the pointer is on it.
  d.h.move_mouse(ImVec2(labels.front().pos.x + 10, labels.front().pos.y + 5));
  d.frames(5);
  EXPECT_EQ(d.state.sheet_fraction, 1.0f);
  EXPECT_EQ(d.h.cursor(), ImGuiMouseCursor_Hand);

  // Leaving both closes it; with no pointer at all it stays closed.
  d.h.move_mouse(ImVec2(20, 20));
  d.frames(60);
  EXPECT_EQ(d.state.sheet_fraction, 0.0f);
  EXPECT_FALSE(d.state.sheet_open);
  EXPECT_TRUE(d.sheet_labels().empty());
  d.h.move_mouse(ImVec2(-FLT_MAX, -FLT_MAX));
  d.frames(3);
  EXPECT_EQ(d.state.sheet_fraction, 0.0f);
}

TEST(AgentDeskQuickNav, SheetRowAndSpineDashJumpToTheirMessage) {
  Desk d;
  fill_chat(d);
  const ImRect spine = d.spine();
  const ImRect list = d.list();
  EXPECT_FALSE(bubble_text(d, "Question 2 about parsing"));  // below the view

  d.h.move_mouse(spine.GetCenter());
  d.frames(40);
  std::optional<wd::test::DrawnText> row;
  for (const auto& t : d.sheet_labels())
    if (t.text == "Question 2 about parsing") row = t;
  ASSERT_TRUE(row);
  EXPECT_EQ(row->colour, kMuted);
  d.h.move_mouse(ImVec2(row->pos.x + 10, row->pos.y + 5));
  d.frame();
  d.h.click(ImVec2(row->pos.x + 10, row->pos.y + 5), d.body());
  d.frames(2);
  ASSERT_TRUE(d.state.current_anchor);
  EXPECT_EQ(*d.state.current_anchor, 4u);  // message index of the third question
  auto shown = bubble_text(d, "Question 2 about parsing");
  ASSERT_TRUE(shown);
  EXPECT_GE(shown->pos.y, list.Min.y);
  EXPECT_LT(shown->pos.y, list.Min.y + 60);  // scrolled to the top of the list
  for (const auto& t : d.sheet_labels())
    EXPECT_EQ(t.colour, t.text == "Question 2 about parsing" ? kAccent : kMuted) << t.text;

  // A dash: row i of the spine covers its pitch band.
  const float pitch = spine.GetHeight() / 20;
  d.h.click(ImVec2(spine.GetCenter().x, spine.Min.y + pitch * 7.5f), d.body());
  d.frames(2);
  ASSERT_TRUE(d.state.current_anchor);
  EXPECT_EQ(*d.state.current_anchor, 14u);
  shown = bubble_text(d, "Question 7 about parsing");
  ASSERT_TRUE(shown);
  EXPECT_LT(shown->pos.y, list.Min.y + 60);
}

namespace {

// The active window whose name holds `part`.
ImGuiWindow* window_named(const Desk& d, std::string_view part) {
  for (ImGuiWindow* w : d.h.context()->Windows)
    if (w->Active && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
  return nullptr;
}

// The panel as the program lays it out in a 1280 × 800 window: 1080 × 724 beside the navigation
// rail, below the top bar and above the status bar (the harness's window adds 8 on each side).
void program_size(Desk& d) { d.h.io().DisplaySize = ImVec2(1080 + 16, 724 + 16); }

}  // namespace

// With the panes stacked and the sash dragged as high as it goes, the composer still lies
// inside its pane: its toolbar (Send, the provider chip) is not cut off.
TEST(AgentDeskLayout, ComposerToolbarStaysInALowPane) {
  Desk d;
  program_size(d);
  d.chat().messages.push_back({ad::MessageRole::user, "hello", "", "", {}, {}, std::nullopt, {}});
  for (float top : {0.0f, 200.0f, 10000.0f}) {
    SCOPED_TRACE(top);
    wd::mem::memory(d.h.context()).set_persisted_f32(wd::panels::regions_height_id("agent_desk"), top);
    d.frames(3);
    ImGuiWindow* card = window_named(d, "##agentdesk_composer_card");
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->ParentWindow);
    const ImRect clip = card->ParentWindow->ClipRect;
    EXPECT_LE(card->Rect().Max.y, clip.Max.y + 0.5f) << "the composer runs past its pane";
    ImGuiWindow* list = window_named(d, "##agentdesk_messages");
    ASSERT_TRUE(list);
    EXPECT_GT(list->Rect().GetHeight(), 10.0f);
    EXPECT_LE(list->Rect().Max.y, card->Rect().Min.y);
  }
}

// Stacked in the program's default window, the conversation keeps its own split (the one the
// other modules share may hold half the height): the list gets most of what the composer leaves.
// Dragged up as far as it goes, the sash stops with the composer's toolbar in the pane over a
// list of a few lines.
TEST(AgentDeskLayout, StackedConversationIsTallAndTheSashStopsAboveTheComposer) {
  Desk d;
  program_size(d);
  fill_chat(d);
  auto& memory = wd::mem::memory(d.h.context());
  memory.set_persisted_f32(wd::panels::regions_height_id(), 360);  // another module's half
  memory.storage().remove(wd::mem::IdMemory::persisted_key(wd::panels::regions_height_id("agent_desk")));
  d.frames(3);
  ImGuiWindow* primary = window_named(d, "v_top#workspace_regions");
  ImGuiWindow* secondary = window_named(d, "v_bottom#workspace_regions");
  ASSERT_TRUE(primary && secondary) << "the panes are expected stacked";
  // The 720 points of the work area: all but the secondary pane's least 240 (and the sash).
  EXPECT_FLOAT_EQ(primary->Rect().GetHeight(), 480.0f);
  EXPECT_GE(d.list().GetHeight(), 200.0f);

  const ImVec2 sash(primary->Rect().GetCenter().x, primary->Rect().Max.y + 2);
  d.h.drag(sash, ImVec2(sash.x, 4), d.body(), 8);
  d.frames(2);
  const std::optional<float> stored = memory.persisted_f32(wd::panels::regions_height_id("agent_desk"));
  ASSERT_TRUE(stored);
  EXPECT_LT(*stored, 400.0f) << "the drag did not move the sash";
  ImGuiWindow* card = window_named(d, "##agentdesk_composer_card");
  ASSERT_TRUE(card && card->ParentWindow);
  EXPECT_LE(card->Rect().Max.y, card->ParentWindow->ClipRect.Max.y + 0.5f) << "the composer runs past its pane";
  EXPECT_FLOAT_EQ(primary->Rect().GetHeight(), 352.0f);
  EXPECT_GE(card->Rect().GetHeight(), 88 - 20 - 0.5f) << "the composer's toolbar is cut";
  EXPECT_GE(d.list().GetHeight(), 120.0f);
  EXPECT_LE(d.list().Max.y, card->Rect().Min.y);
}

// Two hundred and fifty questions: the dashes share the spine and none is drawn beyond it (over
// the list, the composer, the status bar or the other pane).
TEST(AgentDeskQuickNav, ManyQuestionsKeepTheDashesOnTheSpine) {
  Desk d;
  auto& msgs = d.chat().messages;
  for (int i = 0; i < 250; ++i) {
    ad::AgentDeskMessage q;
    q.content = "Question " + std::to_string(i);
    msgs.push_back(q);
    ad::AgentDeskMessage a;
    a.role = ad::MessageRole::assistant;
    a.content = "Answer " + std::to_string(i);
    msgs.push_back(a);
  }
  d.h.move_mouse(ImVec2(-FLT_MAX, -FLT_MAX));
  d.frames(3);
  const ImRect spine = d.spine();
  const ImRect list = d.list();
  ASSERT_GT(spine.GetHeight(), 40.0f);
  const ImU32 stroke = IM_COL32(78, 88, 104, 255);
  EXPECT_TRUE(d.h.drew_colour(stroke, ImRect(spine.Min.x + 4, spine.Min.y + 2, spine.Max.x - 4, spine.Max.y - 2)));
  EXPECT_FALSE(d.h.drew_colour(stroke, ImRect(spine.Min.x + 4, spine.Max.y + 2, spine.Max.x - 4, list.Max.y)))
      << "dashes below the spine";
}

TEST(AgentDeskModelChip, ShortNameColourAndHover) {
  struct Case {
    std::string model;
    std::string shown;
    ImU32 colour;
    std::string hover;
  };
  const std::array<Case, 4> cases{{
      {"", "\xE2\x80\x94", kMuted, "OpenAI"},
      {"gpt-4o-mini", "gpt-4o-mini", IM_COL32(214, 158, 52, 255), "OpenAI \xC2\xB7 gpt-4o-mini"},
      {"text-davinci-003", "text-davinci-003", IM_COL32(224, 228, 234, 255), "OpenAI \xC2\xB7 text-davinci-003"},
      {"abcdefghijklmnopqrstuvw", "abcdefghijklmnopqrst\xE2\x80\xA6", IM_COL32(224, 228, 234, 255),
       "OpenAI \xC2\xB7 abcdefghijklmnopqrstuvw"},
  }};
  Desk d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto& store = d.state.state.store;
    store.chat_provider = ad::ChatProvider::open_ai;
    store.global_env.clear();
    if (!c.model.empty())
      store.global_env.push_back({std::string(ad::provider_model_var(ad::ChatProvider::open_ai, false)), c.model});
    d.h.move_mouse(ImVec2(-FLT_MAX, -FLT_MAX));
    d.frames(2);
    std::optional<wd::test::DrawnText> chip;
    for (const auto& t : d.h.drawn_texts())
      if (t.text == c.shown && std::abs(t.size - 12) < 0.01f) chip = t;
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->colour, c.colour);
    auto count = [&] {
      int n = 0;
      for (const auto& t : d.h.drawn_texts()) n += t.text == c.hover;
      return n;
    };
    const int before = count();
    d.h.move_mouse(ImVec2(chip->pos.x + 3, chip->pos.y + 6));
    d.frames(3);
    EXPECT_EQ(count(), before + 1) << "no hover text " << c.hover;
  }
}

namespace {

// A PNG without compression (stored deflate blocks), enough for a clipboard test.
std::uint32_t crc32_of(std::string_view s, std::uint32_t c = 0xFFFFFFFFu) {
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return c;
}
void put32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
}
std::string png_of(int w, int h, const std::vector<std::uint8_t>& rgba) {
  std::string raw;
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(rgba.data()) + static_cast<std::size_t>(y) * w * 4, static_cast<std::size_t>(w) * 4);
  }
  std::string z = "\x78\x01";
  for (std::size_t at = 0; at < raw.size(); at += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.push_back(static_cast<char>(n & 0xFF));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xFF));
    z.push_back(static_cast<char>((~n >> 8) & 0xFF));
    z.append(raw, at, n);
  }
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto chunk = [&](std::string_view type, const std::string& data) {
    put32(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type) + data;
    png += body;
    put32(png, ~crc32_of(body));
  };
  std::string ihdr;
  put32(ihdr, static_cast<std::uint32_t>(w));
  put32(ihdr, static_cast<std::uint32_t>(h));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", "");
  return png;
}

}  // namespace

TEST(AgentDeskComposer, PictureCopiedWithXclipIsPastedAndSent) {
  if (!wd::platform::find_program("xclip")) GTEST_SKIP() << "xclip is not installed";
  wd::test::Xvfb x;
  if (!x.running()) GTEST_SKIP() << "Xvfb is not installed or did not start";
  std::vector<std::uint8_t> px(static_cast<std::size_t>(40) * 30 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = 200;
    px[i + 1] = static_cast<std::uint8_t>(i / 4 % 40 * 6);
    px[i + 2] = 40;
    px[i + 3] = 255;
  }
  std::atomic<bool> cancel{false};
  wd::platform::ProcessSpec copy;
  copy.argv = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i"};
  copy.stdin_data = png_of(40, 30, px);
  auto put = wd::platform::run_child(copy, cancel);
  ASSERT_TRUE(put);

  Desk d;
  wd::clipboard::set_text("");
  const auto hint = d.h.find_text("Message AgentDesk\xE2\x80\xA6");
  ASSERT_TRUE(hint);
  d.h.click(ImVec2(hint->pos.x + 4, hint->pos.y + 6), d.body());
  d.h.type_text("What is on this picture?");
  d.frame();
  d.h.set_mods(true);
  d.h.press_key(ImGuiKey_V, d.body());
  d.h.set_mods(false);
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2); d.state.pending_images.empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    d.frame();
  }
  ASSERT_EQ(d.state.pending_images.size(), 1u);
  EXPECT_EQ(d.state.pending_images[0].width, 40u);
  EXPECT_EQ(d.state.pending_images[0].height, 30u);
  EXPECT_EQ(d.agent, "What is on this picture?");
  d.frame();  // the card grows for the picture row

  d.h.press_key(ImGuiKey_Enter, d.body());
  ASSERT_EQ(d.sent.size(), 1u);
  ASSERT_EQ(d.sent[0].images.size(), 1u);
  EXPECT_EQ(d.sent[0].images[0].substr(0, 3), "\xFF\xD8\xFF");  // JPEG
  EXPECT_EQ(d.sent[0].message, "What is on this picture?");
  EXPECT_TRUE(d.state.pending_images.empty());
}
