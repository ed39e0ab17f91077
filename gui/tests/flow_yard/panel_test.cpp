// FlowYard's panel in the headless fixture: graph editing on the canvas, inspector edits that
// reach the stored file, cron and file-drop triggers, a drop that copies into the watch folder and
// runs, and "Run once" with its node colours and run card.
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "common/clock.hpp"
#include "flow_yard/hub_jobs.hpp"
#include "common/json.hpp"
#include "flow_yard/records_json.hpp"
#include "yard_station/hub_state.hpp"
#include "flow_yard/store.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "id_memory.hpp"
#include "panels/workspace/pane_frame.hpp"
#include "panels/flow_yard/panel.hpp"
#include "runner.hpp"
#include "shell/module_registry.hpp"
#include "support/thread_time.hpp"
#include "support/gui_harness.hpp"
#include "support/layout_check.hpp"
#include "support/temp_dir.hpp"
#include "wd/clipboard.hpp"
#include "wd/drops.hpp"
#include "wd/textures.hpp"
#include "yard_station/hub_client.hpp"
#include "yard_station/hub_server.hpp"
#include "support/loopback_server.hpp"
#include "common/store.hpp"
#include "support/wait.hpp"

namespace fs = std::filesystem;
namespace fg = wd::flow_yard_gui;
namespace fy = wd::flow_yard;

namespace {

using wd::test::read_file;

// A fresh folder of the test's own.
struct TempDir : wd::test::TempDir {
  TempDir() : wd::test::TempDir("flow_yard_panel_") {}
};

class NullSink final : public wd::textures::Uploader {
 public:
  ImTextureID create(const wd::textures::RgbaImage&) override { return reinterpret_cast<ImTextureID>(std::uintptr_t{1}); }
  void destroy(ImTextureID) override {}
};

struct Panel {
  TempDir dir;
  wd::test::GuiHarness h{ImVec2(1600, 1000)};
  // How often a job asked the window for a frame (the program's runner asks for one each time).
  std::atomic<int> wakes{0};
  // Set: a wake asks for a frame, as the program's runner does.
  std::atomic<bool> wake_draws{false};
  wd::jobs::JobRunner runner{[this] {
    ++wakes;
    if (wake_draws) wd::request_repaint();
  }};
  NullSink sink;
  wd::textures::TextureCache cache{sink, runner};
  wd::dialogs::FakeDialogs dialogs;
  std::string status, agent;
  wd::shell::ModulePanelArgs args{status, agent, runner, dialogs, cache};
  fg::YardState state{runner};

  Panel() {
    // The store is written by the writer on the runner, as in the program.
    wd::store::set_store_writer(&runner);
    wd::set_current_lang(h.context(), wd::AppLocale::En);
    wd::drops::queue().clear();
    // The data folder lies inside the test's own folder: the job inbox beside it (a hub job's
    // file lands there) goes with the folder, instead of gathering in the shared temporary
    // folder until a file name has no free variant left.
    fs::create_directories(data());
    state.data_dir = std::optional<fs::path>(data());
    frame();
    // One project with one empty workflow, selected.
    auto& store = state.panel->store;
    store.projects.clear();
    auto p = fy::new_yard_project("Proj");
    p.workflows.push_back(fy::new_yard_workflow("Flow"));
    store.selected_project = p.id;
    store.selected_workflow = p.workflows.front().id;
    store.selected_node.reset();
    store.hub_url = "http://127.0.0.1:9";  // nothing answers there
    store.projects.push_back(std::move(p));
    state.fit_graph = true;
    frame();
  }
  ~Panel() {
    fy::stop_embedded_hub(*state.panel);
    runner.shutdown();
    wd::store::finish_queued_writes();
  }

  fs::path data() const { return dir.path() / "data"; }
  fy::Workflow& flow() { return *fg::selected_workflow_mut(state.panel->store); }
  // A file-drop trigger (off) whose zone copies into `watch`, its card shown.
  void add_zone_trigger(const fs::path& watch) {
    fy::TriggerRule t;
    t.id = fy::make_yard_id();
    t.kind = fy::TriggerKind::FileDrop;
    t.enabled = false;
    t.watch_dir = watch.string();
    flow().triggers.push_back(t);
    click("Triggers");
    frame();
  }
  wd::test::Body body() {
    return [this] { fg::show_flow_yard(state, args); };
  }
  void frame() { h.frame(body()); }
  std::optional<wd::test::DrawnText> text(std::string_view t, bool whole = true) { return h.find_text(t, whole); }
  ImVec2 at(std::string_view t, bool whole = true) {
    const auto found = text(t, whole);
    EXPECT_TRUE(found) << "not drawn: " << t;
    return found ? ImVec2(found->pos.x + 4, found->pos.y + found->size / 2) : ImVec2(-100, -100);
  }
  void click(std::string_view t, bool whole = true) { h.click(at(t, whole), body()); }
  // Clicks one word of a drawn run: neighbouring buttons and choices come back as one run
  // ("Update  Discard"), so the word's x is measured from the run's start.
  void click_word(std::string_view word) {
    for (const auto& t : h.drawn_texts()) {
      const auto found = t.text.find(word);
      if (found == std::string::npos) continue;
      const std::string before = t.text.substr(0, found);
      const float dx = ImGui::GetFont()->CalcTextSizeA(t.size, FLT_MAX, 0, before.c_str()).x;
      h.click(ImVec2(t.pos.x + dx + 6, t.pos.y + t.size / 2), body());
      return;
    }
    ADD_FAILURE() << "not drawn: " << word;
  }
  // The screen centre of a node's box, from where its name is drawn.
  ImVec2 node_centre(const std::string& name) {
    const float z = state.graph_zoom;
    const auto t = text(name);
    EXPECT_TRUE(t) << name;
    if (!t) return {};
    return ImVec2(t->pos.x - 8 * z + 64 * z, t->pos.y - 8 * z + 26 * z);
  }
  // The store on disk, once the writer wrote what the frames handed it.
  std::string stored() {
    const fs::path file = data() / fy::kYardStoreFile;
    EXPECT_TRUE(wd::testsupport::wait_until([&] { return !wd::store::write_queued_pending(file); }));
    return read_file(file);
  }
};

TEST(FlowYardPanel, AddLinkDragAndUnlinkNodesOnTheCanvas) {
  Panel p;
  EXPECT_TRUE(p.text("Empty graph \xe2\x80\x94 add program / split / merge / share nodes"));
  p.click("Add program");
  p.click("Add split");
  ASSERT_EQ(p.flow().nodes.size(), 2u);
  EXPECT_EQ(p.flow().nodes[0].name, "program-1");
  EXPECT_EQ(p.flow().nodes[1].name, "split-2");
  EXPECT_EQ(p.flow().nodes[1].kind, fy::NodeKind::Split);
  EXPECT_EQ(p.flow().nodes[0].pos, (std::array<float, 2>{40, 40}));
  EXPECT_EQ(p.flow().nodes[1].pos, (std::array<float, 2>{64, 88}));
  EXPECT_EQ(p.state.panel->store.selected_node, p.flow().nodes[1].id);
  EXPECT_EQ(p.status, "FlowYard: added split node");

  // Drag split-2 well clear of program-1; the move is in graph units at any zoom.
  p.frame();
  const float z = p.state.graph_zoom;
  const auto before = p.flow().nodes[1].pos;
  const ImVec2 from = p.node_centre("split-2");
  p.h.drag(from, from + ImVec2(0, 160 * z), p.body());
  p.frame();
  EXPECT_NEAR(p.flow().nodes[1].pos[0], before[0], 0.5f);
  EXPECT_NEAR(p.flow().nodes[1].pos[1] - before[1], 160.0f, 2.0f);

  // Link split-2 → program-1: link mode from the selection, then a click on the target.
  p.click("Link from selected");
  ASSERT_TRUE(p.state.link_from);
  EXPECT_TRUE(p.text("Linking from", false));
  p.h.click(p.node_centre("program-1"), p.body());
  ASSERT_EQ(p.flow().edges.size(), 1u);
  EXPECT_EQ(p.flow().edges[0].from, p.flow().nodes[1].id);
  EXPECT_EQ(p.flow().edges[0].to, p.flow().nodes[0].id);
  EXPECT_FALSE(p.state.link_from);
  // Linking the same pair again adds nothing.
  p.h.click(p.node_centre("split-2"), p.body());
  p.click("Link from selected");
  p.h.click(p.node_centre("program-1"), p.body());
  EXPECT_EQ(p.flow().edges.size(), 1u);
  p.frame();
  EXPECT_NE(p.stored().find(p.flow().edges[0].from), std::string::npos);

  // A right click on the middle of the edge deletes it; one beside it does not.
  const ImVec2 a = p.node_centre("split-2"), b = p.node_centre("program-1");
  const ImVec2 mid = (a + b) * 0.5f;
  p.h.click(mid + ImVec2(300, 0), p.body(), 1);
  EXPECT_EQ(p.flow().edges.size(), 1u);
  p.h.click(mid, p.body(), 1);
  EXPECT_TRUE(p.flow().edges.empty());
}

// The canvas keeps edge ends between frames: a node added elsewhere in front of the others must
// not leave the edges drawn (and picked) between the wrong boxes. Far out, boxes lose their text
// but still take clicks.
TEST(FlowYardPanel, CanvasFollowsEditsAndDrawsFarOutWithNamesThenPlainBoxes) {
  Panel p;
  auto node = [](std::string id, float x, float y) {
    fy::GraphNode n;
    n.id = id;
    n.name = id + "-node";
    n.pos = {x, y};
    return n;
  };
  p.flow().nodes = {node("a", 0, 0), node("b", 400, 0), node("c", 0, 300)};
  p.flow().edges = {{"a", "b"}, {"a", "c"}};
  p.state.fit_graph = false;
  p.state.graph_zoom = 1.0f;
  p.state.graph_pan = ImVec2(0, 0);
  p.frame();
  p.frame();
  p.flow().nodes.insert(p.flow().nodes.begin(), node("d", 800, 300));
  p.frame();
  const ImVec2 mid = (p.node_centre("a-node") + p.node_centre("c-node")) * 0.5f;
  p.h.click(mid, p.body(), 1);
  ASSERT_EQ(p.flow().edges.size(), 1u);
  EXPECT_EQ(p.flow().edges[0].to, "b");

  const auto name = p.text("c-node");
  ASSERT_TRUE(name);
  EXPECT_TRUE(p.text("program \xc2\xb7 sync"));
  const ImVec2 origin = name->pos - ImVec2(8, 8) - ImVec2(0, 300);  // where graph point (0, 0) lands
  // A fitted view of a wide workflow (here 0.42) keeps the names, without the second lines.
  p.state.graph_zoom = 0.42f;
  p.frame();
  EXPECT_TRUE(p.text("c-node"));
  EXPECT_FALSE(p.text("program \xc2\xb7 sync"));
  p.state.graph_zoom = 0.25f;
  p.frame();
  EXPECT_FALSE(p.text("c-node"));
  EXPECT_FALSE(p.text("program \xc2\xb7 sync"));
  p.h.click(origin + ImVec2(0 + 64, 300 + 26) * 0.25f, p.body());
  EXPECT_EQ(p.state.panel->store.selected_node, "c");
  p.state.graph_zoom = 1.0f;
  p.frame();
  EXPECT_TRUE(p.text("c-node"));
}

// Picking a workflow or a project in the list changes none: the status line stays as it was; a
// clone made from the list says the workflows were updated.
TEST(FlowYardPanel, PickingAWorkflowOrAProjectSaysNothingWasUpdated) {
  Panel p;
  auto& project = p.state.panel->store.projects.front();
  project.workflows.insert(project.workflows.begin(), fy::new_yard_workflow("Second"));  // the row in view
  p.frame();
  p.status = "FlowYard: earlier news";
  p.click("Second");
  p.frame();
  ASSERT_EQ(p.state.panel->store.selected_workflow, project.workflows.front().id);
  EXPECT_EQ(p.status, "FlowYard: earlier news");
  const ImVec2 row = p.at("Second");
  p.h.click(row, p.body());
  p.h.click(row, p.body());
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.text("Rename workflow").has_value(); }));
  p.click("Clone");
  p.frame();
  EXPECT_EQ(project.workflows.size(), 3u);
  EXPECT_EQ(p.status, "FlowYard: workflows updated");

  // The same for a project.
  auto& projects = p.state.panel->store.projects;
  projects.insert(projects.begin(), fy::new_yard_project("Other"));  // the row in view
  p.frame();
  p.status = "FlowYard: earlier news";
  p.click("Other");
  p.frame();
  ASSERT_EQ(p.state.panel->store.selected_project, projects.front().id);
  EXPECT_EQ(p.status, "FlowYard: earlier news");
}

TEST(FlowYardPanel, LinkWithoutSelectionAndDeleteFromInspector) {
  Panel p;
  p.click("Add program");
  p.state.panel->store.selected_node.reset();
  p.frame();
  p.click("Link from selected");
  EXPECT_EQ(p.status, "FlowYard: select a node first");
  EXPECT_FALSE(p.state.link_from);

  p.h.click(p.node_centre("program-1"), p.body());
  p.frame();
  EXPECT_TRUE(p.text("Link from here"));
  p.click("Link from here");
  EXPECT_TRUE(p.state.link_from);
  // "Delete node" is the trash button beside "Link from here"; find it by its hover text.
  const auto link = p.text("Link from here");
  ASSERT_TRUE(link);
  bool deleted = false;
  for (float dx = 60; dx < 260 && !deleted; dx += 8) {
    p.h.click(ImVec2(link->pos.x + dx, link->pos.y + link->size / 2), p.body());
    deleted = p.flow().nodes.empty();
  }
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(p.state.link_from);
  EXPECT_FALSE(p.state.panel->store.selected_node);
  EXPECT_EQ(p.status, "FlowYard: deleted node");
}

TEST(FlowYardPanel, InspectorEditsReachTheStoredFile) {
  Panel p;
  p.click("Add program");
  p.frame();
  ASSERT_TRUE(p.text("Command / container"));
  EXPECT_TRUE(p.text("program args \xc2\xb7 $ENV from project/workflow"));  // the empty command's hint
  const auto name_label = p.text("Name");
  ASSERT_TRUE(name_label);
  // The name field sits under its label.
  p.h.click(ImVec2(name_label->pos.x + 60, name_label->pos.y + name_label->size + 12), p.body());
  p.h.press_key(ImGuiKey_End, p.body());
  p.h.type_text("x");
  p.frame();
  p.frame();
  EXPECT_EQ(p.flow().nodes[0].name, "program-1x");
  EXPECT_NE(p.stored().find("program-1x"), std::string::npos);

  // The kind and exec pickers take clicks: each pick sticks across frames, shows the share
  // section and its published-name badge on the canvas, and reaches the stored file.
  const auto picker = [&](std::string_view row, std::string_view pick) {
    const auto head = p.text(row);
    EXPECT_TRUE(head) << row;
    if (!head) return;
    // The row's choices come back as one run ("program  split  merge  share"); the pick's x is
    // measured from the run's start.
    for (const auto& t : p.h.drawn_texts()) {
      const auto at = t.text.find(pick);
      if (at == std::string::npos || std::abs(t.pos.y - head->pos.y) >= 4 || t.pos.x <= head->pos.x) continue;
      const std::string before = t.text.substr(0, at);
      const float dx = ImGui::GetFont()->CalcTextSizeA(t.size, FLT_MAX, 0, before.c_str()).x;
      p.h.click(ImVec2(t.pos.x + dx + 6, t.pos.y + t.size / 2), p.body());
      return;
    }
    std::string seen;
    for (const auto& t : p.h.drawn_texts())
      if (std::abs(t.pos.y - head->pos.y) < 8) seen += "[" + t.text + "] ";
    ADD_FAILURE() << pick << " not drawn on the row of " << row << ": " << seen;
  };
  picker("Kind", "share");
  p.frame();
  p.frame();
  EXPECT_EQ(p.flow().nodes[0].kind, fy::NodeKind::Share);
  picker("Exec", "async");
  p.frame();
  EXPECT_EQ(p.flow().nodes[0].exec, fy::NodeExec::Async);
  EXPECT_EQ(p.flow().nodes[0].kind, fy::NodeKind::Share);
  EXPECT_TRUE(p.text("Share keys (panel)"));
  EXPECT_TRUE(p.text("\xe2\x86\x92 1 vars"));  // the canvas badge: the node's own published name
  EXPECT_NE(p.stored().find("\"share\""), std::string::npos);
  EXPECT_NE(p.stored().find("\"async\""), std::string::npos);
  picker("Kind", "merge");
  p.frame();
  EXPECT_EQ(p.flow().nodes[0].kind, fy::NodeKind::Merge);
  EXPECT_FALSE(p.text("Share keys (panel)"));
}

TEST(FlowYardPanel, AccessibleNamesSortPlainBeforeShareNames) {
  fy::Project proj;
  proj.env = {{"b", "1"}, {"SHARE_X", "2"}, {"", "skip"}};
  fy::Workflow w;
  w.env = {{"a", ""}, {"b", "again"}};
  fy::GraphNode share;
  share.id = "s";
  share.name = "src";
  share.kind = fy::NodeKind::Share;
  share.share_vars = {{"a", "1"}, {"A", "2"}, {"  ", "3"}};
  fy::GraphNode target;
  target.id = "t";
  w.nodes = {share, target};
  w.edges = {{"s", "t"}};
  const auto names = fg::accessible_var_names(proj, w, "t");
  const std::vector<std::string> share_names = fg::share_env_names(share);
  ASSERT_EQ(share_names.size(), 2u);  // "a" and "A" publish the same name; blanks publish none
  std::vector<std::string> expected{"a", "b"};
  std::vector<std::string> tail{"SHARE_X"};
  tail.insert(tail.end(), share_names.begin(), share_names.end());
  std::sort(tail.begin(), tail.end());
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(names, expected);
  // Nothing upstream: only the variables.
  EXPECT_EQ(fg::accessible_var_names(proj, w, "s"), (std::vector<std::string>{"a", "b", "SHARE_X"}));
}

TEST(FlowYardPanel, CronTriggerFromPresetAndFileDropWithPickedFolder) {
  Panel p;
  p.click("Triggers");
  p.click("Add cron");
  ASSERT_EQ(p.flow().triggers.size(), 1u);
  EXPECT_EQ(p.flow().triggers[0].cron, "0 * * * *");
  EXPECT_TRUE(p.flow().triggers[0].enabled);
  EXPECT_EQ(p.status, "FlowYard: added cron trigger");
  p.frame();
  p.click("Every hour (at :00)", false);
  p.frame();
  p.click("Every 5 minutes", false);
  EXPECT_EQ(p.flow().triggers[0].cron, "*/5 * * * *");
  p.frame();
  EXPECT_TRUE(p.text("Every 5 minutes", false));
  EXPECT_NE(p.stored().find("*/5 * * * *"), std::string::npos);

  // A file-drop trigger whose folder comes from the folder picker.
  const fs::path watch = p.dir.path() / "watch";
  fs::create_directories(watch);
  p.click("Add file drop");
  ASSERT_EQ(p.flow().triggers.size(), 2u);
  EXPECT_EQ(p.flow().triggers[1].name_tag, "TAG");
  EXPECT_EQ(p.flow().triggers[1].suffix, ".ready");
  p.frame();
  EXPECT_TRUE(p.text("folder empty \xe2\x80\x94 disk watch off until you Browse a folder"));
  p.dialogs.answer({watch});
  p.click("Browse\xe2\x80\xa6");
  p.frame();
  p.frame();
  EXPECT_EQ(p.flow().triggers[1].watch_dir, watch.string());
  ASSERT_FALSE(p.dialogs.requests().empty());
  EXPECT_EQ(p.dialogs.requests().back().kind, wd::dialogs::DialogKind::Folder);
  EXPECT_TRUE(p.text("Disk watch filenames: `TAG\xe2\x80\xa6.ready`"));

  // Removing the cron trigger keeps the other.
  p.flow().triggers[1].enabled = false;  // keep the scheduler from watching during the test
  const std::string drop_id = p.flow().triggers[1].id;
  p.frame();
  const auto cron_label = p.text("cron");
  ASSERT_TRUE(cron_label);
  bool removed = false;
  for (float dx = 40; dx < 400 && !removed; dx += 10) {
    p.h.click(ImVec2(cron_label->pos.x + dx, cron_label->pos.y + cron_label->size / 2), p.body());
    removed = p.flow().triggers.size() == 1;
  }
  ASSERT_TRUE(removed);
  EXPECT_EQ(p.flow().triggers[0].id, drop_id);
  EXPECT_EQ(p.status, "FlowYard: removed trigger");
}

TEST(FlowYardPanel, DropOnZoneCopiesIntoWatchFolderAndRuns) {
  Panel p;
  p.click("Add program");
  p.flow().nodes[0].command = "cat \"$DROP_FILE\" > \"$DROP_FILE.seen\"";
  const fs::path watch = p.dir.path() / "inbox";
  const fs::path outside = p.dir.path() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "report.csv") << "a,b\n";
  p.add_zone_trigger(watch);
  wd::drops::push({(outside / "report.csv").string()}, p.at("Drop a file here \xe2\x86\x92 copy into folder & run"));
  p.frame();
  EXPECT_EQ(p.status, "FlowYard: copying 1 file(s) into the folder\xe2\x80\xa6");
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.state.panel->zone_copies.empty(); }));
  EXPECT_EQ(p.status, "FlowYard: queued 1 file(s) (copied into folder)");
  EXPECT_TRUE(fs::exists(watch / "report.csv"));
  EXPECT_TRUE(fs::exists(outside / "report.csv"));
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return !p.state.panel->store.run_log.empty(); }, std::chrono::minutes(2)));
  EXPECT_EQ(read_file(watch / "report.csv.seen"), "a,b\n");
}

TEST(FlowYardPanel, RunOnceColoursNodesAndFilesARunCard) {
  Panel p;
  p.click("Add program");
  p.click("Add program");
  p.flow().nodes[0].command = "sleep 0.4";
  p.flow().nodes[1].command = "exit 3";
  p.flow().edges.push_back({p.flow().nodes[0].id, p.flow().nodes[1].id});
  p.frame();
  p.click("Run once");
  EXPECT_EQ(p.status, "FlowYard: running\xe2\x80\xa6 watch the graph");
  p.frame();
  EXPECT_TRUE(p.text("running\xe2\x80\xa6"));  // the disabled button and the running node
  const ImRect canvas(ImVec2(0, 0), ImVec2(1600, 1000));
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2); fy::run_in_progress(*p.state.panel) && std::chrono::steady_clock::now() < until;) {
    p.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  p.frame();
  p.frame();
  ASSERT_FALSE(fy::run_in_progress(*p.state.panel));
  ASSERT_EQ(p.state.panel->store.run_log.size(), 1u);
  EXPECT_FALSE(p.state.panel->store.run_log[0].ok);
  EXPECT_TRUE(p.h.drew_colour(IM_COL32(72, 196, 112, 255), canvas));  // the ok node's border
  EXPECT_TRUE(p.h.drew_colour(IM_COL32(220, 88, 88, 255), canvas));   // the failed one's
  EXPECT_TRUE(p.text("ok \xc2\xb7", false));
  EXPECT_TRUE(p.text("fail \xc2\xb7", false));
  EXPECT_EQ(p.text("Run once")->text, "Run once");

  p.click("Runs");
  p.frame();
  EXPECT_TRUE(p.text("fail"));
  EXPECT_TRUE(p.text("manual", false));
  EXPECT_TRUE(p.text("1 / 50"));
  EXPECT_TRUE(p.text("program-2:", false));

  // The monitor shows bars and a heatmap for the finished run.
  p.click("Monitor");
  p.frame();
  EXPECT_TRUE(p.text("Node duration (sorted slowest first)"));
  EXPECT_TRUE(p.text("Success 0/1", false));
  EXPECT_FALSE(p.text("Run a workflow to populate the chart"));

  p.click("Runs");
  p.click("Clear");
  EXPECT_TRUE(p.state.panel->store.run_log.empty());
  p.frame();
  EXPECT_TRUE(p.text("No runs yet"));
}

// The duration bars end before their values, also when a value is wider than the value column
// (a run of a second or more): the longest bar never runs under its "{} ms".
TEST(FlowYardPanel, MonitorBarsLeaveTheirValuesUncovered) {
  Panel p;
  p.click("Add program");
  p.click("Add program");
  auto& flow = p.flow();
  fy::RunSample sample;
  sample.ok = true;
  sample.nodes = {{flow.nodes[0].name, 123456, true}, {flow.nodes[1].name, 5, true}};
  p.state.panel->store.run_log.push_back(sample);
  p.click("Monitor");
  p.frame();
  const auto value = p.text("123456 ms");
  ASSERT_TRUE(value);
  const float width = ImGui::GetFont()->CalcTextSizeA(value->size, FLT_MAX, 0, "123456 ms").x;
  const ImRect under(ImVec2(value->pos.x - 2, value->pos.y), ImVec2(value->pos.x + width, value->pos.y + value->size));
  const ImU32 longest_bar = IM_COL32(72, 210, 130, 255);  // an ok node at the full length
  EXPECT_TRUE(p.h.drew_colour(longest_bar, ImRect(ImVec2(0, under.Min.y), ImVec2(under.Min.x, under.Max.y))));
  EXPECT_FALSE(p.h.drew_colour(longest_bar, under));
}

// The workers view against a hub this test has the panel start: the hub's token shown once, this
// PC registered from the setup window, its card's labels pushed to the hub when the field is
// left, and the registration dropped again.
TEST(FlowYardPanel, WorkersViewStartsHubRegistersEditsAndUnregisters) {
  Panel p;
  int port = 0;
  {
    wd::yard::HubServerOptions o;
    o.listen = "127.0.0.1:0";
    o.data_dir = p.dir.path() / "probe";
    auto probe = wd::yard::HubServer::start(o);
    ASSERT_TRUE(probe);
    port = (*probe)->port();
  }
  auto& panel = *p.state.panel;
  panel.store.hub_url = "http://127.0.0.1:" + std::to_string(port);
  const wd::yard::HubAddress hub{panel.store.hub_url, {}, nullptr};
  auto until = [&](auto done) {
    return wd::testsupport::wait_until(
        [&] {
          if (done()) return true;
          p.frame();
          return false;
        },
        std::chrono::minutes(2), std::chrono::milliseconds(10));
  };
  p.click("Watch");
  p.frame();
  // The first poll fails: the hub is offline and can be started here.
  ASSERT_TRUE(until([&] { return p.text("Start hub").has_value(); }));
  EXPECT_TRUE(p.text("hub \xc2\xb7 offline"));
  // A hub on this machine may be another user's: its token can be typed in too.
  EXPECT_TRUE(p.text("hub token"));
  EXPECT_TRUE(p.text("not registered"));
  EXPECT_TRUE(p.text("No workers on hub"));
  p.click("Start hub");
  ASSERT_TRUE(until([&] { return p.status.find("hub listening on") != std::string::npos; })) << p.status;
  p.frame();
  EXPECT_TRUE(p.text("running"));
  EXPECT_TRUE(p.text("Stop hub"));
  ASSERT_TRUE(p.text("Hub token \xc2\xb7 shown once"));
  const std::string token = wd::yard::load_or_make_hub_token(p.data()).value();
  ASSERT_EQ(token.size(), 64u);
  // The token is shown in full, in lines of 16 characters.
  std::string shown;
  for (const auto& t : p.h.drawn_texts())
    if (t.text.size() == 16 && token.find(t.text) != std::string::npos) shown += t.text;
  EXPECT_EQ(shown, token);
  p.click("Copy");
  EXPECT_EQ(wd::clipboard::text(), token);
  p.click("Done");
  p.frame();
  EXPECT_FALSE(p.text(token.substr(0, 16)));
  EXPECT_FALSE(p.text("Hub token \xc2\xb7 shown once"));
  EXPECT_TRUE(p.text("saved token \xc2\xb7\xc2\xb7\xc2\xb7\xc2\xb7" + token.substr(60)));

  // The hub's address field ends inside the rail at its default width, its whole text in view,
  // also beside the wider label of another language.
  for (const wd::AppLocale lang : {wd::AppLocale::En, wd::AppLocale::ZhHans}) {
    SCOPED_TRACE(static_cast<int>(lang));
    wd::set_current_lang(p.h.context(), lang);
    p.frame();
    wd::test::LayoutRecorder recorder(p.h.context());
    recorder.clear();
    p.frame();
    const std::string url = fy::hub_url_or_default(panel.store.hub_url);
    std::optional<wd::test::DrawnText> shown;
    for (const auto& t : p.h.drawn_texts())
      if (t.text.rfind(url.substr(0, 10), 0) == 0) shown = t;
    ASSERT_TRUE(shown) << "the hub address is not drawn";
    bool found = false;
    for (const auto& item : recorder.items()) {
      if (!item.rect.Contains(ImVec2(shown->pos.x + 2, shown->pos.y + shown->size / 2))) continue;
      if (item.rect.GetWidth() < 60) continue;  // the field, not a glyph's own item
      found = true;
      EXPECT_LE(item.rect.Max.x, item.window->InnerClipRect.Max.x + 0.5f) << "the hub address field runs past the rail";
    }
    EXPECT_TRUE(found) << "no field under the hub address";
  }
  wd::set_current_lang(p.h.context(), wd::AppLocale::En);
  p.frame();

  // Register from the setup window; a blank name shows (and sends) the machine's name.
  p.state.panel->store.local_register_name.clear();
  p.state.panel->store.local_register_labels.clear();
  p.click("Register this PC\xe2\x80\xa6");
  p.frame();
  EXPECT_TRUE(p.text("Register so this machine", false));
  EXPECT_TRUE(p.text(wd::yard::machine_name()));
  // The window's name field has the keyboard as it opens: typing replaces the name shown.
  p.h.type_text("lab-pc");
  p.frame();
  p.frame();
  EXPECT_EQ(panel.store.local_register_name, "lab-pc");
  p.h.press_key(ImGuiKey_Escape, p.body());  // leaves the field and the window, keeping the name
  p.frame();
  p.frame();
  EXPECT_FALSE(p.state.setup_open);
  p.state.panel->store.local_register_name.clear();
  p.click("Register this PC\xe2\x80\xa6");
  p.frame();
  p.click("Register");
  ASSERT_TRUE(until([&] { return p.status.rfind("FlowYard: registered ", 0) == 0; })) << p.status;
  const std::string me = *panel.store.this_worker_id;
  EXPECT_EQ(p.status, "FlowYard: registered " + me + " \xc2\xb7 labels [] \xc2\xb7 heartbeat on");
  p.frame();
  EXPECT_FALSE(p.state.setup_open);
  EXPECT_TRUE(p.text("Worker setup\xe2\x80\xa6"));
  EXPECT_TRUE(p.text("heartbeat on"));
  ASSERT_TRUE(until([&] { return p.text("Unregister").has_value(); }));
  EXPECT_TRUE(p.text("this PC"));
  EXPECT_TRUE(p.text("os \xc2\xb7 Linux"));
  // The card's button and fields stay inside the card (10 pixels in from the rail's right edge),
  // at the rail's default width too, where the fields cannot have their full width.
  {
    wd::test::LayoutRecorder recorder(p.h.context());
    recorder.clear();
    p.frame();
    const auto unregister = p.text("Unregister");
    const auto name = p.text("name");
    ASSERT_TRUE(unregister && name);
    int inside_card = 0;
    for (const auto& item : recorder.items()) {
      const bool in_card = item.rect.Min.y >= unregister->pos.y - 8 && item.rect.Min.y <= name->pos.y + 40 &&
                           item.rect.Min.x > name->pos.x - 1;
      if (!in_card) continue;
      ++inside_card;
      EXPECT_LE(item.rect.Max.x, item.window->WorkRect.Max.x - 10 + 0.5f)
          << "item at x " << item.rect.Min.x << " y " << item.rect.Min.y;
    }
    EXPECT_GE(inside_card, 3);  // the button and the two fields
  }

  // This PC's labels: typed into its card, sent when the field is left.
  const auto labels = p.text("labels");
  ASSERT_TRUE(labels);
  p.h.click(ImVec2(labels->pos.x + 80, labels->pos.y + labels->size / 2), p.body());
  p.h.type_text(" gpu,,local ");
  p.frame();
  p.h.press_key(ImGuiKey_Enter, p.body());
  ASSERT_TRUE(until([&] { return panel.worker_updates.empty(); }));
  const wd::yard::HubAddress authed{hub.url, token, nullptr};
  auto listed = wd::yard::hub_list_workers(authed);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].labels, (std::vector<std::string>{"gpu", "local"}));
  EXPECT_FALSE(p.text("unsaved"));

  // Another worker's card collects edits as unsaved until "Update" sends them, or "Discard"
  // takes the hub's values back.
  wd::yard::RegisterRequest other_req;
  other_req.name = "other-pc";
  other_req.labels = {"batch"};
  auto other = wd::yard::hub_register_worker(authed, other_req);
  ASSERT_TRUE(other);
  panel.status_refresh_requested = true;
  ASSERT_TRUE(until([&] { return p.text("other-pc").has_value(); }));
  p.click("other-pc");
  p.h.press_key(ImGuiKey_End, p.body());
  p.h.type_text("-2");
  p.frame();
  p.frame();
  EXPECT_TRUE(p.text("unsaved"));
  EXPECT_TRUE(panel.edited_worker_ids.count(other->id));
  panel.status_refresh_requested = true;  // a poll meanwhile keeps the typed name
  p.h.frames(5, p.body());
  ASSERT_TRUE(until([&] { return !panel.status_job.valid(); }));
  p.frame();
  EXPECT_TRUE(p.text("other-pc-2"));
  p.h.press_key(ImGuiKey_Enter, p.body());
  p.click_word("Update");
  ASSERT_TRUE(until([&] { return panel.worker_updates.empty(); }));
  EXPECT_EQ(p.status, "FlowYard: updated worker " + other->id + " on hub");
  p.frame();
  EXPECT_FALSE(p.text("unsaved"));
  listed = wd::yard::hub_list_workers(authed);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  for (const auto& w : *listed) {
    if (w.id == other->id) {
      EXPECT_EQ(w.name, "other-pc-2");
    }
  }
  p.click("other-pc-2");
  p.h.press_key(ImGuiKey_End, p.body());
  p.h.type_text("x");
  p.h.press_key(ImGuiKey_Enter, p.body());
  p.frame();
  EXPECT_TRUE(p.text("other-pc-2x"));
  p.click_word("Discard");
  ASSERT_TRUE(until([&] { return p.text("other-pc-2").has_value() && !p.text("unsaved"); }));
  EXPECT_FALSE(p.text("other-pc-2x"));
  ASSERT_TRUE(wd::yard::hub_delete_worker(authed, other->id));

  // Unregister: the hub forgets this PC and the identity file is removed.
  p.click("Unregister");
  ASSERT_TRUE(until([&] { return p.status == "FlowYard: unregistered " + me; })) << p.status;
  EXPECT_FALSE(fs::exists(p.data() / wd::yard::kWorkerIdentityFile));
  listed = wd::yard::hub_list_workers(authed);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  ASSERT_TRUE(until([&] { return p.text("not registered").has_value(); }));

  p.click("Stop hub");
  // Told once the hub has ended and let go of its data folder.
  EXPECT_TRUE(until([&] { return p.status == "FlowYard: hub stopped"; })) << p.status;
  EXPECT_FALSE(panel.hub_stopping.valid());
  EXPECT_FALSE(p.text("Stop hub"));

  // The token was shown once: a second start, as a restart would, shows only its tail.
  panel.status_refresh_requested = true;
  ASSERT_TRUE(until([&] { return p.text("Start hub").has_value(); }));
  p.click("Start hub");
  ASSERT_TRUE(until([&] { return p.text("Stop hub").has_value(); })) << p.status;
  EXPECT_TRUE(until([&] { return p.text("saved token \xc2\xb7\xc2\xb7\xc2\xb7\xc2\xb7" + token.substr(60)).has_value(); }));
  EXPECT_FALSE(p.text("Hub token \xc2\xb7 shown once"));
  EXPECT_FALSE(p.text(token.substr(0, 16)));
  p.click("Stop hub");
}

TEST(FlowYardPanel, DeletingTheSelectedProjectSelectsTheNext) {
  Panel p;
  auto& store = p.state.panel->store;
  auto second = fy::new_yard_project("Second");
  second.workflows.push_back(fy::new_yard_workflow("W2"));
  second.workflows.push_back(fy::new_yard_workflow("W3"));
  store.projects.push_back(second);
  store.projects.erase(store.projects.begin());
  fg::normalize_selection(store);
  EXPECT_EQ(store.selected_project, second.id);
  EXPECT_EQ(store.selected_workflow, second.workflows[0].id);
  store.projects.clear();
  fg::normalize_selection(store);
  EXPECT_FALSE(store.selected_project);
  EXPECT_FALSE(store.selected_workflow);
  EXPECT_FALSE(store.selected_node);
}

TEST(FlowYardPanel, ViewToolbarZoomSteps) {
  Panel p;
  p.state.graph_zoom = 1.0f;
  p.frame();
  // The buttons show the icon font's plus and minus (every interface language has those).
  // (The rail's add buttons show the same plus further down: the bar's is the topmost.)
  const auto click_topmost = [&](std::string_view glyph) {
    std::optional<wd::test::DrawnText> top;
    for (const auto& t : p.h.drawn_texts())
      if (t.text.rfind(glyph, 0) == 0 && (!top || t.pos.y < top->pos.y)) top = t;  // a run may go on ("+  100%")
    ASSERT_TRUE(top) << "not drawn";
    p.h.click(ImVec2(top->pos.x + 4, top->pos.y + top->size / 2), p.body());
  };
  const char* plus = "\xee\x84\xbd";
  const char* minus = "\xee\x84\x9c";
  click_topmost(plus);
  EXPECT_NEAR(p.state.graph_zoom, 1.15f, 1e-5);
  p.frame();
  EXPECT_TRUE(p.text("115%"));
  click_topmost(minus);
  EXPECT_NEAR(p.state.graph_zoom, 1.0f, 1e-5);
  p.state.graph_zoom = 4.0f;
  p.frame();
  click_topmost(plus);
  EXPECT_FLOAT_EQ(p.state.graph_zoom, 4.0f);
  // One node at (40, 40) on a 600 x 400 canvas fits at zoom 2.5 and pan (28, 23).
  p.click("Add program");
  fg::fit_graph_view(p.state, 600, 400);
  EXPECT_FLOAT_EQ(p.state.graph_zoom, 2.5f);
  EXPECT_NEAR(p.state.graph_pan.x, 28.0f, 1e-3);
  EXPECT_NEAR(p.state.graph_pan.y, 23.0f, 1e-3);
}

}  // namespace

namespace {

// A drop that cannot be submitted yet (the workflow needs a label this PC lacks and the trigger
// has no folder) waits for its next try without drawing frames meanwhile; the queue view tells
// why and when, and removes the entry.
TEST(FlowYardPanel, AWaitingDropDrawsNoFramesAndLeavesTheQueueOnRemove) {
  Panel p;
  p.flow().worker_labels = {"gpu"};
  fy::TriggerRule t;
  t.id = fy::make_yard_id();
  t.kind = fy::TriggerKind::FileDrop;
  t.enabled = false;
  p.flow().triggers.push_back(t);
  const fs::path file = p.dir.path() / "job.bin";
  std::ofstream(file) << "x";
  ASSERT_EQ(fy::accept_zone_drop(*p.state.panel, {file}, "", t.id), 1u);
  ASSERT_EQ(p.state.panel->drop_queue.size(), 1u);
  p.click("Watch");
  p.frame();
  // The pause after the failure shows with its reason (the line wraps in the narrow rail).
  EXPECT_TRUE(p.text("Next try in 5 s: hub drop", false) || p.text("Next try in 4 s: hub drop", false));
  EXPECT_TRUE(p.text("folder template", false));

  // Over 2 s: the queue view's countdown once a second, not a frame every 33 ms.
  const int frames = p.h.frames_as_window_would(p.body(), std::chrono::seconds(2));
  EXPECT_LE(frames, 5);
  ASSERT_EQ(p.state.panel->drop_queue.size(), 1u);

  p.click("Remove");
  EXPECT_TRUE(p.state.panel->drop_queue.empty());
  p.frame();
  EXPECT_TRUE(p.text("Queue empty", false));
}

// Armed triggers draw nothing at rest: the work between frames takes the cron minute and the
// watched folder (a folder watch job tells of a change); the frame asks for none.
TEST(FlowYardPanel, ArmedTriggersWakeOnlyWhenDue) {
  Panel p;
  const fs::path in = p.dir.path() / "in";
  fs::create_directories(in);
  fy::TriggerRule cron;
  cron.id = fy::make_yard_id();
  cron.kind = fy::TriggerKind::Cron;
  cron.enabled = true;
  cron.cron = "0 3 * * *";
  fy::TriggerRule drop;
  drop.id = fy::make_yard_id();
  drop.kind = fy::TriggerKind::FileDrop;
  drop.enabled = true;
  drop.watch_dir = in.string();
  p.flow().triggers = {cron, drop};
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.state.panel->folder_watch.running(); }));
  p.frame();

  // The hub status poll of the fixture's address settles first.
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return !p.state.panel->status_job.valid(); }));
  const auto start = std::chrono::system_clock::now();
  const int frames = p.h.frames_as_window_would(p.body(), std::chrono::milliseconds(3500),
                                                [&] { fg::flow_yard_background(p.state, true); });
  const bool minute_passed = std::chrono::floor<std::chrono::minutes>(start) !=
                             std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
  EXPECT_LE(frames, minute_passed ? 3 : 2) << "at rest with armed triggers";

  // At rest, the frame asks for no frame for the triggers: the coming minute is taken between
  // frames. What it may ask for is the moment a shown age text changes, tens of seconds off.
  wd::clear_repaint_request();
  p.frame();
  const auto due = wd::pending_repaint();
  EXPECT_TRUE(!due || *due > 10.0) << *due;

  // A file dropped into the folder: the watch counts it, and the file is taken once it holds still.
  const auto told = p.state.panel->folder_changes->load();
  std::ofstream(in / "job.txt") << "x";
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.state.panel->folder_changes->load() > told; }));
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] {
    return !p.state.panel->drop_queue.empty() || fy::run_in_progress(*p.state.panel) ||
           !p.state.panel->handled_files.empty() || p.status.find("ueued") != std::string::npos ||
           p.status.find("started") != std::string::npos || p.status.find("rigger") != std::string::npos;
  })) << p.status << " | " << (p.state.panel->log_lines.empty() ? "" : p.state.panel->log_lines.back()) << " | watches "
       << p.state.panel->watches.size() << " triggers " << p.flow().triggers.size() << " last tick " << p.state.panel->last_tick_second ;
}

// A run card's node timings, the Monitor's event lines and a share key's row stay inside their
// panes at the sizes people use: the timings and lines wrap, the row's remove icon is whole.
TEST(FlowYardPanel, RunTimingsEventLinesAndShareKeysStayInsideTheirPanes) {
  Panel p;
  auto& store = p.state.panel->store;
  store = fy::seed_demo_store();
  const fy::Project* project = nullptr;
  const fy::Workflow* share = nullptr;
  for (const auto& pr : store.projects)
    for (const auto& w : pr.workflows)
      if (w.name == "Share lab") project = &pr, share = &w;
  ASSERT_TRUE(share);
  store.selected_project = project->id;
  store.selected_workflow = share->id;
  for (const auto& n : share->nodes)
    if (n.kind == fy::NodeKind::Share) store.selected_node = n.id;
  ASSERT_TRUE(store.selected_node);
  for (auto& n : fg::selected_workflow_mut(store)->nodes)
    if (n.id == *store.selected_node) n.share_vars = {{"RESULT_KEY", "a value that is long enough"}};
  fy::RunSample run;
  run.at = 1700000000;
  run.label = "manual";
  run.ok = true;
  run.ms = 1234;
  for (const auto& n : share->nodes) run.nodes.push_back({n.name, 321, true});
  store.run_log = {run};
  p.state.panel->log_lines = {
      "hub job job-0123456789 claimed \xe2\x86\x92 /home/someone/.local/share/Workdeck/yard_inbox/in/a-file-with-a-long-name.txt (portable ~/in)",
      "cron run failed: the workflow Share lab has no node that could start because every node waits on another one"};
  for (std::size_t tab : {1u, 2u}) {
    wd::mem::memory().insert<std::size_t>(wd::panels::content_tabs_id("flow_yard_primary"), tab);
    for (ImVec2 size : {ImVec2(1024, 700), ImVec2(1280, 800)}) {
      wd::test::LayoutCase c;
      c.size = size;
      c.texts = true;
      const auto problems = wd::test::layout_problems_at(p.h, c, p.body());
      std::string lines;
      for (const auto& line : problems) lines += line + "\n";
      EXPECT_TRUE(problems.empty()) << "tab " << tab << ":\n" << lines;
    }
  }
}

// A run that starts by itself (here as a trigger starts it) is marked on its workflow's row while
// it runs, and the view stays on the workflow shown: the graph shows no node states of the run.
TEST(FlowYardPanel, ARunOfAnotherWorkflowIsMarkedOnItsRowAndLeavesTheView) {
  Panel p;
  auto& store = p.state.panel->store;
  fy::Workflow other = fy::new_yard_workflow("Other");
  fy::GraphNode n;
  n.id = fy::make_yard_id();
  n.name = "slow-step";
  n.command = "sleep 1";
  other.nodes = {n};
  store.projects[0].workflows.push_back(other);
  const std::string shown = *store.selected_workflow;
  p.frame();
  p.frame();  // the rail's list is given its new row's height in the frame after the row came
  const auto glyph_of = [&](const std::string& name) {
    const auto t = p.text(name);
    EXPECT_TRUE(t) << name;
    return t ? ImRect(ImVec2(t->pos.x - 26, t->pos.y - 4), ImVec2(t->pos.x - 2, t->pos.y + t->size + 4)) : ImRect();
  };
  const ImU32 accent = wd::palette::kAccent;
  EXPECT_FALSE(p.h.drew_colour(accent, glyph_of("Other")));
  ASSERT_TRUE(fy::start_run(*p.state.panel, store.projects[0].id, other.id, {"cron", {}, std::nullopt}));
  p.frame();
  p.frame();
  EXPECT_EQ(store.selected_workflow, shown);
  EXPECT_TRUE(p.h.drew_colour(accent, glyph_of("Other"))) << "the running workflow's row is not marked";
  EXPECT_FALSE(p.h.drew_colour(accent, glyph_of("Flow")));
  EXPECT_FALSE(p.text("slow-step"));  // the graph is the shown workflow's
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return !fy::run_in_progress(*p.state.panel); }));
  p.frame();
  EXPECT_FALSE(p.h.drew_colour(accent, glyph_of("Other")));
  EXPECT_EQ(store.selected_workflow, shown);
}

// A field being typed in keeps its record whatever the panel shows next: when the selection moves
// under it (by any event), the toolkit's edit buffer writes into no other project, workflow or
// node, also where the other record has the same shape (a duplicated workflow keeps its node ids).
TEST(FlowYardPanel, AFieldBeingTypedInNeverWritesIntoTheRecordShownNext) {
  struct Case {
    std::string tab, shown;
    bool other_project;  // the selection moves to another project; else to the workflow's copy
  };
  for (const Case& c : {Case{"Env", "proj-value", true}, Case{"Env", "flow-value", true},
                        Case{"Triggers", "flowlabel", true}, Case{"Node", "node-name", false}}) {
    SCOPED_TRACE(c.shown);
    Panel p;
    auto& store = p.state.panel->store;
    store.projects[0].env = {{"KEY", "proj-value"}};
    p.flow().env = {{"KEY", "flow-value"}};
    p.flow().worker_labels = {"flowlabel"};
    fy::GraphNode n;
    n.id = fy::make_yard_id();
    n.name = "node-name";
    p.flow().nodes = {n};
    fy::Workflow copy = fy::duplicate_yard_workflow(p.flow(), "Copy");
    store.projects[0].workflows.push_back(copy);
    fy::Project other = fy::duplicate_yard_project(store.projects[0], "Other");
    store.projects.push_back(other);
    const fy::Project before_other = store.projects[1];
    const fy::Workflow before_copy = store.projects[0].workflows[1];
    store.selected_node = n.id;
    p.click(c.tab);
    p.frame();
    // The field in the right pane (the canvas draws the node's name too).
    std::optional<wd::test::DrawnText> field;
    for (const auto& t : p.h.drawn_texts())
      if (t.text == c.shown && (!field || t.pos.x > field->pos.x)) field = t;
    ASSERT_TRUE(field);
    p.h.click(ImVec2(field->pos.x + 4, field->pos.y + field->size / 2), p.body());
    p.h.press_key(ImGuiKey_End, p.body());
    p.h.type_text("Q");
    p.frame();
    if (c.other_project) {
      store.selected_project = store.projects[1].id;
      store.selected_workflow = store.projects[1].workflows[0].id;
    } else {
      store.selected_workflow = copy.id;
    }
    p.h.type_text("R");
    p.h.frames(3, p.body());
    EXPECT_TRUE(store.projects[1] == before_other) << "the other project took the keys";
    EXPECT_TRUE(store.projects[0].workflows[1] == before_copy) << "the copy took the keys";
    const fy::Workflow& typed = store.projects[0].workflows[0];
    const std::string got = c.shown == "proj-value"   ? store.projects[0].env[0].value
                            : c.shown == "flow-value" ? typed.env[0].value
                            : c.shown == "flowlabel"  ? typed.worker_labels[0]
                                                      : typed.nodes[0].name;
    EXPECT_EQ(got, c.shown + "Q");
  }
}

// Environment entries without a name are left out of runs, and the pane says how many.
TEST(FlowYardPanel, EnvPaneCountsEntriesWithoutAName) {
  Panel p;
  p.click("Env");
  p.frame();
  EXPECT_FALSE(p.text("Entries without a name are left out of runs", false));
  p.flow().env = {{"", "a"}, {"  ", "b"}, {"NAME", "c"}};
  p.frame();
  EXPECT_TRUE(p.text("Entries without a name are left out of runs: 2"));
}

}  // namespace

namespace {

// A hub of the test's own on loopback, with the panel pointed at it and registered as a worker
// through the work between frames alone (FlowYard is never drawn meanwhile).
// The hang guard of a wait for a hub job's claim, run and end. A claim or a worker listing that
// fails (its answer later than the client waits, on a machine whose cores are all busy) holds the
// worker's next poll back for 20 s, as it would against a hub that is down; the bound is far above.
constexpr std::chrono::minutes kHubJobWithin{2};

// The worker's log, for a failure's message.
std::string joined_log(const fy::YardPanel& panel) {
  std::string out = "worker log:";
  for (const auto& line : panel.log_lines) out += "\n  " + line;
  return out;
}

struct RegisteredWorker {
  Panel p;
  std::unique_ptr<wd::yard::HubServer> hub;
  wd::yard::HubAddress address;

  explicit RegisteredWorker(std::chrono::seconds offline_after = std::chrono::seconds(46)) {
    wd::yard::HubServerOptions o;
    o.listen = "127.0.0.1:0";
    o.data_dir = p.dir.path() / "hub";
    o.offline_after = offline_after;
    o.check_workflow = fy::hub_workflow_problem;
    auto started = wd::yard::HubServer::start(o);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    if (!started) return;
    hub = std::move(*started);
    auto& panel = *p.state.panel;
    panel.store.hub_url = "http://127.0.0.1:" + std::to_string(hub->port());
    panel.hub_token = hub->token();
    address = {panel.store.hub_url, hub->token(), nullptr};
    fy::register_this_pc(panel, "worker", {"here"});
    EXPECT_TRUE(wd::testsupport::wait_until([&] {
      fg::flow_yard_background(p.state, false);
      return fy::own_worker_entry(panel).has_value();
    }));
  }
  ~RegisteredWorker() {
    p.runner.cancel_all();
    p.runner.wait_idle();
    if (hub) hub->stop();
  }
  // A one-node job for this worker's label.
  std::string submit(const std::string& command) {
    fy::Workflow w = fy::new_yard_workflow("hub flow");
    fy::GraphNode n;
    n.id = fy::make_yard_id();
    n.name = "step";
    n.command = command;
    w.nodes = {n};
    wd::yard::HubJobSubmit s;
    s.require_labels = {"here"};
    s.watch_dir = "~/yard/in";
    s.file_name = "job.txt";
    s.file_b64 = wd::yard::encode_job_file("payload").value();
    s.project_name = "Remote";
    s.workflow = fy::to_json(w);
    s.reason = "test job";
    auto job = wd::yard::hub_submit_job(address, s);
    EXPECT_TRUE(job) << (job ? "" : job.error());
    return job ? job->id : std::string();
  }
  std::optional<wd::yard::JobState> state_of(const std::string& id) {
    auto jobs = wd::yard::hub_list_jobs(address);
    if (!jobs) return std::nullopt;
    for (const auto& j : *jobs)
      if (j.id == id) return j.state;
    return std::nullopt;
  }
};

// Another module's frame: FlowYard draws nothing while it is shown.
void other_module() { ImGui::TextUnformatted("another module"); }

}  // namespace

// A registered worker at rest takes a waiting hub job within a few poll periods while another
// module is shown and the window draws only when asked: with no trigger, with a cron trigger
// armed and with a file-drop trigger armed. The claim and the run ask for no frame of their own.
TEST(FlowYardPanel, ARegisteredWorkerAtRestTakesHubJobsWhateverIsShown) {
  for (const std::string armed : {"none", "cron", "drop"}) {
    SCOPED_TRACE(armed);
    RegisteredWorker w;
    ASSERT_TRUE(w.hub);
    auto& panel = *w.p.state.panel;
    if (armed != "none") {
      fy::TriggerRule t;
      t.id = fy::make_yard_id();
      t.enabled = true;
      if (armed == "cron") {
        t.kind = fy::TriggerKind::Cron;
        t.cron = "0 3 * * *";
      } else {
        t.kind = fy::TriggerKind::FileDrop;
        t.watch_dir = (w.p.dir.path() / "watched").string();
        fs::create_directories(t.watch_dir);
      }
      w.p.flow().triggers = {t};
    }
    panel.job_poll_every = std::chrono::seconds(1);
    const auto turn = [&] { fg::flow_yard_background(w.p.state, false); };
    const auto poll = std::chrono::duration_cast<std::chrono::milliseconds>(panel.job_poll_every);
    // Polls that find nothing wake no window.
    const auto polls_before = panel.last_job_poll;
    const int wakes_before = w.p.wakes.load();
    EXPECT_EQ(w.p.h.frames_as_window_would(other_module, 3 * poll + std::chrono::milliseconds(500), turn), 1);
    EXPECT_NE(panel.last_job_poll, polls_before);
    EXPECT_EQ(w.p.wakes.load(), wakes_before) << "a poll that found nothing woke the window";
    const std::size_t runs = panel.store.run_log.size();
    const std::string job = w.submit("echo ran from the hub");
    ASSERT_FALSE(job.empty());
    const int frames = w.p.h.frames_as_window_would(other_module, 3 * poll + std::chrono::seconds(1), turn);
    EXPECT_EQ(frames, 1) << "the other module drew for nothing";
    ASSERT_TRUE(wd::testsupport::wait_until([&] {
      turn();
      return w.state_of(job) == wd::yard::JobState::Done;
    }, kHubJobWithin)) << joined_log(panel);
    ASSERT_EQ(panel.store.run_log.size(), runs + 1);
    EXPECT_TRUE(panel.store.run_log.back().ok) << panel.store.run_log.back().detail;
    EXPECT_NE(panel.store.run_log.back().label.find("test job"), std::string::npos);
  }
}

// A person typing in the Env pane or the workflow's labels while a run of another project's
// workflow starts (its cron minute, a file dropped for it, a hub job for it) keeps typing into
// the record they picked: the view stays where they put it, the run's workflow is marked in the
// lists, and no other record takes the keys.
TEST(FlowYardPanel, TextTypedWhileAnotherWorkflowsRunStartsStaysWithItsRecord) {
  for (const std::string event : {"cron", "drop", "hub job"}) {
    SCOPED_TRACE(event);
    RegisteredWorker w;
    ASSERT_TRUE(w.hub);
    auto& panel = *w.p.state.panel;
    auto& store = panel.store;
    panel.job_poll_every = std::chrono::seconds(1);
    // The record typed in: "Proj" / "Flow", selected. The run's: "Remote" / "hub flow", named as
    // the hub job's project and workflow.
    store.projects[0].env = {{"PKEY", "proj-value"}};
    w.p.flow().env = {{"FKEY", "flow-value"}};
    w.p.flow().worker_labels = {"flowlabel"};
    fy::Project remote = fy::new_yard_project("Remote");
    fy::Workflow other = fy::new_yard_workflow("hub flow");
    fy::GraphNode n;
    n.id = fy::make_yard_id();
    n.name = "step";
    n.command = "sleep 0.3";
    other.nodes = {n};
    other.env = {{"RKEY", "remote-value"}};
    other.worker_labels = {"here"};
    if (event == "cron") {
      fy::TriggerRule t;
      t.id = fy::make_yard_id();
      t.kind = fy::TriggerKind::Cron;
      t.enabled = true;
      t.cron = "* * * * *";
      other.triggers = {t};
    }
    remote.env = {{"RKEY", "remote-project"}};
    remote.workflows = {other};
    store.projects.push_back(remote);
    const std::string flow_id = w.p.flow().id, proj_id = store.projects[0].id;
    const fs::path dropped = w.p.dir.path() / "dropped.txt";
    std::ofstream(dropped) << "x";

    struct Field {
      std::string tab, shown;
    };
    for (const Field& f : {Field{"Env", "proj-value"}, Field{"Env", "flow-value"}, Field{"Triggers", "flowlabel"}}) {
      SCOPED_TRACE(f.shown);
      w.p.click(f.tab);
      w.p.frame();
      w.p.click(f.shown);
      w.p.h.press_key(ImGuiKey_End, w.p.body());
      w.p.h.type_text("Q");
      w.p.frame();
      const std::size_t runs = store.run_log.size();
      if (event == "cron") panel.last_tick_minute = wd::unix_now_secs() / 60 - 1;
      else if (event == "drop") fy::queue_drop(panel, remote.id, other.id, dropped, "drop", "");
      else ASSERT_FALSE(w.submit("sleep 0.3").empty());
      // Keys keep coming while the run starts, runs and ends.
      bool marked = false;
      ASSERT_TRUE(w.p.h.frames_until(w.p.body(), [&] {
        if (fy::run_in_progress(panel)) {
          if (!marked) {
            w.p.h.type_text("R");
            marked = true;
          }
          return false;
        }
        return store.run_log.size() > runs;
      }, kHubJobWithin, std::chrono::milliseconds(20))) << joined_log(panel);
      ASSERT_TRUE(marked);
      w.p.h.type_text("S");
      w.p.frame();
      w.p.frame();
      EXPECT_EQ(store.selected_project, proj_id);
      EXPECT_EQ(store.selected_workflow, flow_id);
      const std::string typed = f.shown + "QRS";
      std::vector<std::string> holders;
      for (const auto& p : store.projects) {
        for (const auto& v : p.env)
          if (v.value.find('Q') != std::string::npos) holders.push_back(p.name + " env " + v.value);
        for (const auto& wf : p.workflows) {
          for (const auto& v : wf.env)
            if (v.value.find('Q') != std::string::npos) holders.push_back(wf.name + " env " + v.value);
          for (const auto& l : wf.worker_labels)
            if (l.find('Q') != std::string::npos) holders.push_back(wf.name + " label " + l);
        }
      }
      const std::string where = f.shown == "proj-value" ? "Proj env " : f.shown == "flow-value" ? "Flow env " : "Flow label ";
      EXPECT_EQ(holders, std::vector<std::string>{where + typed});
      const fy::Project& r = store.projects.back();
      const auto env_text = [](const std::vector<fy::EnvVar>& env) {
        std::string out;
        for (const auto& v : env) out += v.key + "=" + v.value + ";";
        return out;
      };
      EXPECT_EQ(env_text(r.env), "RKEY=remote-project;");
      EXPECT_EQ(env_text(r.workflows[0].env), "RKEY=remote-value;");
      EXPECT_EQ(r.workflows[0].worker_labels, std::vector<std::string>{"here"});
      // Put back for the next field once a click elsewhere ended the edit (a field being edited
      // writes its text back every frame).
      w.p.click(f.tab);
      store.projects[0].env = {{"PKEY", "proj-value"}};
      w.p.flow().env = {{"FKEY", "flow-value"}};
      w.p.flow().worker_labels = {"flowlabel"};
      w.p.frame();
    }
  }
}

// A PC registered with a hub that no longer lists it (its row deleted there, or the hub gone) keeps
// asking for the hub's worker list between frames; those answers wake no window while another
// module is shown and the window rests.
TEST(FlowYardPanel, AWorkerListTheHubLacksUsInWakesNoWindow) {
  for (const std::string hub_state : {"row deleted", "hub stopped"}) {
    SCOPED_TRACE(hub_state);
    RegisteredWorker w;
    ASSERT_TRUE(w.hub);
    auto& panel = *w.p.state.panel;
    const auto me = fy::own_worker_entry(panel);
    ASSERT_TRUE(me);
    if (hub_state == "row deleted") ASSERT_TRUE(wd::yard::hub_delete_worker(w.address, me->id));
    else w.hub->stop();
    // As after a start of the program: our row is not known yet.
    panel.store.workers.clear();
    panel.store.this_worker_id.reset();
    panel.last_status_poll = 0;
    panel.status_retry_after = 0;
    const auto turn = [&] { fg::flow_yard_background(w.p.state, false); };
    const int wakes_before = w.p.wakes.load();
    EXPECT_EQ(w.p.h.frames_as_window_would(other_module, std::chrono::milliseconds(6500), turn), 1);
    EXPECT_NE(panel.last_status_poll, 0u) << "the worker list was not asked for";
    EXPECT_EQ(w.p.wakes.load(), wakes_before) << "a worker list without our row woke the window";
    EXPECT_FALSE(fy::own_worker_entry(panel));
  }
}

// A job whose worker went quiet goes back to the queue and is claimed by the waiting worker at its
// next poll, with nothing drawn meanwhile.
TEST(FlowYardPanel, AKilledWorkersJobIsTakenAtTheNextPoll) {
  RegisteredWorker w(std::chrono::seconds(1));
  ASSERT_TRUE(w.hub);
  auto& panel = *w.p.state.panel;
  // The other worker takes the job and never comes back.
  wd::yard::RegisterRequest other;
  other.name = "gone";
  other.labels = {"here"};
  auto gone = wd::yard::hub_register_worker(w.address, other);
  ASSERT_TRUE(gone);
  // Ours does not claim meanwhile: its next poll is far off.
  panel.job_poll_every = std::chrono::hours(1);
  panel.last_job_poll = wd::unix_now_secs();
  const auto turn = [&] { fg::flow_yard_background(w.p.state, false); };
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    turn();
    return !panel.claim_job.valid();
  }));
  const std::string job = w.submit("echo second chance");
  auto claimed = wd::yard::hub_claim_job(w.address, {gone->id, {"here"}});
  ASSERT_TRUE(claimed && *claimed);
  ASSERT_EQ((**claimed).id, job);
  panel.job_poll_every = std::chrono::seconds(1);
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    turn();
    return w.state_of(job) == wd::yard::JobState::Done;
  }, kHubJobWithin)) << joined_log(panel);
  ASSERT_FALSE(panel.store.run_log.empty());
  EXPECT_TRUE(panel.store.run_log.back().ok);
}

// A running workflow rests: a node that sleeps draws a frame when it starts and when it ends, not
// thirty a second, on the graph and on the monitor; the end still shows.
TEST(FlowYardPanel, ASleepingRunDrawsOnlyWhenANodeStartsOrEnds) {
  for (const char* tab : {"Graph", "Monitor"}) {
    SCOPED_TRACE(tab);
    Panel p;
    p.click("Add program");
    p.flow().nodes[0].command = "sleep 3";
    p.click(tab);
    p.frame();
    ASSERT_TRUE(fg::run_once(p.state));
    const auto turn = [&] { fg::flow_yard_background(p.state, true); };
    const int frames = p.h.frames_as_window_would(p.body(), std::chrono::seconds(2), turn);
    EXPECT_LE(frames, 4) << "frames drawn in 2 s of a sleeping node";
    ASSERT_TRUE(fy::run_in_progress(*p.state.panel));
    // Its end asks for the frame that shows it.
    ASSERT_TRUE(wd::testsupport::wait_until([&] {
      turn();
      return !p.state.panel->store.run_log.empty();
    }));
    EXPECT_TRUE(wd::pending_repaint().has_value());
  }
}

// A held press on a node right after the pointer jumped there moves the node by nothing; a press
// that does not move the pointer moves nothing, in both timings.
TEST(FlowYardPanel, APressAfterAPointerJumpMovesNoNode) {
  for (wd::test::Timing timing : wd::test::kTimings) {
    SCOPED_TRACE(wd::test::timing_name(timing));
    Panel p;
    p.click("Add program");
    p.frame();
    const auto before = p.flow().nodes[0].pos;
    const ImVec2 target = p.node_centre("program-1");
    // The pointer rests far away, then arrives with the press in one frame.
    p.h.move_mouse(ImVec2(1500, 950));
    p.frame();
    p.h.move_mouse(target);
    p.h.mouse_down();
    const int hold = timing == wd::test::Timing::Held ? wd::test::kHeldFrames : 1;
    for (int i = 0; i < hold; ++i) p.frame();
    p.h.mouse_up();
    p.frame();
    p.frame();
    EXPECT_EQ(p.flow().nodes[0].pos, before);
    EXPECT_EQ(p.state.panel->store.selected_node, p.flow().nodes[0].id);
  }
}

// A hub job whose node fails tells why, in Runs and in the hub's detail: the node's exit status
// and the end of what it wrote to stderr.
TEST(FlowYardPanel, AFailingHubJobKeepsItsNodesReason) {
  RegisteredWorker w;
  ASSERT_TRUE(w.hub);
  auto& panel = *w.p.state.panel;
  panel.job_poll_every = std::chrono::seconds(1);
  const std::string job = w.submit("echo working; echo 'disk full' >&2; exit 3");
  std::optional<wd::yard::HubJob> done;
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    fg::flow_yard_background(w.p.state, false);
    auto jobs = wd::yard::hub_list_jobs(w.address);
    if (jobs)
      for (const auto& j : *jobs)
        if (j.id == job && j.state == wd::yard::JobState::Done) done = j;
    return done.has_value();
  }, kHubJobWithin)) << joined_log(panel);
  const std::string why = "workflow finished with node failures: step failed with exit code 3: disk full";
  EXPECT_FALSE(done->ok);
  EXPECT_EQ(done->detail, why);
  ASSERT_FALSE(panel.store.run_log.empty());
  EXPECT_EQ(panel.store.run_log.back().detail, why);
  w.p.click("Runs");
  w.p.frame();
  EXPECT_TRUE(w.p.text("disk full", false));
}

// Cron and file-drop triggers fire while another module is shown and the window draws only when
// asked: a minute that came and a file dropped into the watched folder each start their run.
TEST(FlowYardPanel, TriggersFireWhileAnotherModuleIsShown) {
  Panel p;
  p.click("Add program");
  p.flow().nodes[0].command = "echo \"ran for ${DROP_NAME:-cron}\"";
  const fs::path in = p.dir.path() / "in";
  fs::create_directories(in);
  fy::TriggerRule drop;
  drop.id = fy::make_yard_id();
  drop.kind = fy::TriggerKind::FileDrop;
  drop.enabled = true;
  drop.watch_dir = in.string();
  p.flow().triggers = {drop};
  auto& panel = *p.state.panel;
  const auto turn = [&] { fg::flow_yard_background(p.state, false); };
  const auto runs_with = [&](const std::string& label_part) {
    return std::count_if(panel.store.run_log.begin(), panel.store.run_log.end(),
                         [&](const fy::RunSample& r) { return r.label.find(label_part) != std::string::npos; });
  };
  // The folder is armed between frames; a file dropped later is taken once it holds still.
  EXPECT_EQ(p.h.frames_as_window_would(other_module, std::chrono::milliseconds(1500), turn), 1);
  ASSERT_EQ(panel.watches.size(), 1u);
  std::ofstream(in / "job.txt") << "x";
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    turn();
    return runs_with("job.txt") == 1;
  }));

  // A cron trigger: the minute that came is run, once.
  fy::TriggerRule cron;
  cron.id = fy::make_yard_id();
  cron.kind = fy::TriggerKind::Cron;
  cron.enabled = true;
  cron.cron = "* * * * *";
  p.flow().triggers.push_back(cron);
  panel.last_tick_minute = wd::unix_now_secs() / 60 - 1;
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    turn();
    return runs_with("cron") == 1 && !fy::run_in_progress(panel);
  }));
  EXPECT_EQ(p.h.frames_as_window_would(other_module, std::chrono::milliseconds(1500), turn), 1);
  // The store was saved with the runs although FlowYard drew no frame.
  EXPECT_NE(p.stored().find("job.txt"), std::string::npos);
}

// A watched folder that keeps changing with files no trigger takes (a busy Downloads folder) wakes
// no window and draws nothing of the module that is shown; once it holds still it is not read
// again until it changes; a file the trigger takes still starts its run.
TEST(FlowYardPanel, AChangingWatchedFolderWakesNoWindowAndRestsWhenStill) {
  Panel p;
  p.click("Add program");
  p.flow().nodes[0].command = "echo took ${DROP_NAME}";
  const fs::path in = p.dir.path() / "busy";
  fs::create_directories(in);
  fy::TriggerRule drop;
  drop.id = fy::make_yard_id();
  drop.kind = fy::TriggerKind::FileDrop;
  drop.enabled = true;
  drop.watch_dir = in.string();
  drop.suffix = ".job";
  p.flow().triggers = {drop};
  auto& panel = *p.state.panel;
  const auto turn = [&] { fg::flow_yard_background(p.state, false); };
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    turn();
    return panel.watches.size() == 1 && panel.folder_watch.running();
  }));
  const int wakes_before = p.wakes.load();
  int noise = 0;
  const auto noisy_turn = [&] {
    std::ofstream(in / ("part-" + std::to_string(noise++) + ".txt")) << "chunk";
    turn();
  };
  EXPECT_EQ(p.h.frames_as_window_would(other_module, std::chrono::milliseconds(2500), noisy_turn), 1);
  EXPECT_GE(noise, 5);
  EXPECT_EQ(p.wakes.load(), wakes_before) << "changes no trigger takes woke the window";
  EXPECT_TRUE(panel.store.run_log.empty());
  // Still: after the last files settled, no more reading of the folder.
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    turn();
    return !panel.watches.begin()->second->settling();
  }));
  (void)p.h.frames_as_window_would(other_module, std::chrono::milliseconds(1200), turn);
  const std::uint64_t scans = panel.folder_scans;
  EXPECT_EQ(p.h.frames_as_window_would(other_module, std::chrono::milliseconds(3000), turn), 1);
  EXPECT_EQ(panel.folder_scans, scans) << "a folder that holds still was read again";
  // A file the trigger takes.
  std::ofstream(in / "a.job") << "x";
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    turn();
    return panel.store.run_log.size() == 1 && !fy::run_in_progress(panel);
  }));
  EXPECT_GT(panel.folder_scans, scans);
  EXPECT_NE(panel.store.run_log.back().label.find("a.job"), std::string::npos) << panel.store.run_log.back().label;
}

// Large files dropped on a drop zone with a folder: the copy holds no frame (each frame stays
// short while the window draws only when asked, and progress keeps frames coming), and each run
// gets its whole file.
TEST(FlowYardPanel, ALargeZoneDropIsCopiedWhileFramesKeepComing) {
  Panel p;
  p.wake_draws = true;
  p.click("Add program");
  const fs::path watch = p.dir.path() / "inbox";
  const fs::path outside = p.dir.path() / "outside";
  fs::create_directories(outside);
  p.flow().nodes[0].command = "cmp \"$DROP_FILE\" \"" + outside.string() + "/$DROP_NAME\" && echo whole > \"$DROP_FILE.ok\"";
  constexpr int kFiles = 8;
  constexpr std::uintmax_t kSize = 64u << 20;
  std::vector<std::string> dropped;
  for (int i = 0; i < kFiles; ++i) {
    const fs::path f = outside / ("big-" + std::to_string(i) + ".bin");
    std::string bytes(kSize, '\0');
    for (std::size_t k = 0; k < bytes.size(); k += 4096) bytes[k] = static_cast<char>('a' + (k / 4096 + i) % 26);
    std::ofstream(f, std::ios::binary) << bytes;
    dropped.push_back(f.string());
  }
  p.add_zone_trigger(watch);
  const ImVec2 zone = p.at("Drop a file here \xe2\x86\x92 copy into folder & run");
  // The store is kept in memory: its saves' flushes wait on the disk however the copy is done,
  // and the bound below is about the copy.
  p.state.panel->data_dir.reset();

  // Timed on the window thread's CPU clock (a frame that copied would spend it in the kernel);
  // that frames came while the files were copied shows none waited for the copy to end.
  double longest = 0;
  int frames_while_copying = 0;
  bool progress_told = false;
  const wd::test::Body timed = [&] {
    const double start = wd::testsupport::thread_seconds();
    fg::show_flow_yard(p.state, p.args);
    longest = std::max(longest, wd::testsupport::thread_seconds() - start);
    int whole = 0;
    for (const auto& d : dropped) {
      std::error_code ec;
      whole += fs::file_size(watch / fs::path(d).filename(), ec) == kSize ? 1 : 0;
    }
    if (whole < kFiles) ++frames_while_copying;
    progress_told = progress_told || p.status.find("into the folder\xe2\x80\xa6 ") != std::string::npos;
  };
  const auto turn = [&] { fg::flow_yard_background(p.state, true); };
  wd::drops::push(dropped, zone);
  auto& panel = *p.state.panel;
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    (void)p.h.frames_as_window_would(timed, std::chrono::milliseconds(300), turn);
    return panel.store.run_log.size() == kFiles && !fy::run_in_progress(panel);
  }));
  EXPECT_LT(longest, 0.1) << "processor seconds of the longest frame: a frame copied";
  EXPECT_GE(frames_while_copying, 3);
  EXPECT_TRUE(progress_told);
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(read_file(watch / ("big-" + std::to_string(i) + ".bin.ok")), "whole\n");
    EXPECT_TRUE(panel.store.run_log[static_cast<std::size_t>(i)].ok) << panel.store.run_log[static_cast<std::size_t>(i)].detail;
  }
}

// A file of a zone drop that cannot be copied is named in the status line with the reason; the
// folder keeps no part of it.
TEST(FlowYardPanel, AZoneDropThatCannotBeCopiedIsToldByName) {
  Panel p;
  p.click("Add program");
  const fs::path watch = p.dir.path() / "inbox";
  p.add_zone_trigger(watch);
  wd::drops::push({(p.dir.path() / "vanished.csv").string()}, p.at("Drop a file here \xe2\x86\x92 copy into folder & run"));
  p.frame();
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return p.state.panel->zone_copies.empty(); }));
  p.frame();
  EXPECT_EQ(p.status, "FlowYard: vanished.csv could not be copied into the folder: open: No such file or directory");
  EXPECT_TRUE(fs::is_empty(watch));
  EXPECT_TRUE(p.state.panel->drop_queue.empty());
  EXPECT_TRUE(p.state.panel->store.run_log.empty());
}

// A zone drop whose files fail for different reasons tells each file with its own reason once
// the copy is over, however the failures came in between frames; the files that were copied are
// told as queued beside them.
TEST(FlowYardPanel, AZoneDropTellsEachFailedFileWithItsOwnReason) {
  Panel p;
  p.click("Add program");
  const fs::path watch = p.dir.path() / "inbox";
  const fs::path outside = p.dir.path() / "outside";
  fs::create_directories(outside / "a-folder");
  std::ofstream(outside / "good.csv") << std::string(3 << 20, 'g');
  p.add_zone_trigger(watch);
  wd::drops::push({(outside / "vanished.csv").string(), (outside / "good.csv").string(), (outside / "a-folder").string()},
                  p.at("Drop a file here \xe2\x86\x92 copy into folder & run"));
  // The store is kept in memory, so that nothing but the copy is told in the status line.
  p.state.panel->data_dir.reset();
  std::string at_end;
  ASSERT_TRUE(p.h.frames_until(p.body(), [&] {
    if (!p.state.panel->zone_copies.empty()) return false;
    at_end = p.status;
    return true;
  }));
  EXPECT_EQ(at_end,
            "FlowYard: queued 1 file(s) (copied into folder) \xc2\xb7 vanished.csv could not be copied into the folder: "
            "open: No such file or directory; a-folder could not be copied into the folder: not a regular file");
  EXPECT_TRUE(fs::exists(watch / "good.csv"));
}

// With FlowYard shown and the window drawn only when asked (a job's end or report asks, as in the
// program), a hub that takes just under the time-out to list its workers keeps no frames coming
// while it is waited for, and the listing goes on every few seconds without frames.
TEST(FlowYardPanel, ASlowHubDrawsNoFramesWhileItsAnswerIsAwaited) {
  wd::testsupport::LoopbackServer hub;
  hub.route("/v1/workers", [](const wd::testsupport::RecordedRequest&) {
    auto r = wd::testsupport::reply(200, "[]", {{"Content-Type", "application/json"}});
    r.delay = std::chrono::milliseconds(4800);
    return r;
  });
  Panel p;
  p.wake_draws = true;
  auto& panel = *p.state.panel;
  panel.store.hub_url = hub.url();
  panel.status_job = {};
  panel.last_status_poll = 0;
  panel.status_retry_after = 0;
  p.click("Watch");
  const int frames = p.h.frames_as_window_would(p.body(), std::chrono::milliseconds(7500),
                                                [&] { fg::flow_yard_background(p.state, true); });
  EXPECT_LE(frames, 4) << "frames drawn while a slow hub was waited for";
  EXPECT_GE(hub.requests().size(), 2u) << "the worker list was not asked for again";
  EXPECT_EQ(panel.status_retry_after, 0u) << "the slow answer was counted as a failure";
}

// A worker card shown online turns stale when the worker has not been seen for long enough, with
// the window drawn only when asked and nothing else changing (the hub lists the same last sight).
TEST(FlowYardPanel, AWorkerCardTurnsStaleOnTimeWithoutInput) {
  auto last_seen = std::make_shared<std::atomic<std::uint64_t>>(wd::unix_now_secs() - 42);
  wd::testsupport::LoopbackServer hub;
  hub.route("/v1/workers", [last_seen](const wd::testsupport::RecordedRequest&) {
    wd::yard::HubWorker listed;
    listed.id = "w-9";
    listed.name = "render-box";
    listed.last_seen = last_seen->load();
    return wd::testsupport::reply(200, wd::json::Json::array({wd::yard::to_json(listed)}).dump(),
                                  {{"Content-Type", "application/json"}});
  });
  Panel p;
  p.wake_draws = true;
  auto& panel = *p.state.panel;
  panel.store.hub_url = hub.url();
  fy::WorkerRow w;
  w.id = "w-9";
  w.name = "render-box";
  w.last_seen = last_seen->load();
  panel.store.workers = {w};
  panel.status_job = {};
  panel.status_retry_after = 0;
  panel.last_status_poll = wd::unix_now_secs();
  p.click("Watch");
  p.frame();
  ASSERT_TRUE(p.text("online")) << "the card is not shown online at first";
  (void)p.h.frames_as_window_would(p.body(), std::chrono::milliseconds(7000),
                                    [&] { fg::flow_yard_background(p.state, true); });
  // ("online" stays on show: the hub's own state.)
  EXPECT_TRUE(p.text("stale")) << "the card still shows the worker online";
  // A hub that tells a last sight far ahead of this PC's clock: the card is online and asks for
  // no frames meanwhile.
  last_seen->store(UINT64_MAX - 100);
  panel.store.workers[0].last_seen = UINT64_MAX - 100;
  p.frame();
  ASSERT_FALSE(p.text("stale"));
  const int frames = p.h.frames_as_window_would(p.body(), std::chrono::milliseconds(1500),
                                                [&] { fg::flow_yard_background(p.state, true); });
  EXPECT_LE(frames, 2);
}

// A registered worker's Watch tab at rest: the hub's listings bring newer last sights of cards
// that still read "online · just now", and draw nothing.
TEST(FlowYardPanel, ARegisteredWorkersWatchTabDrawsNothingAtRest) {
  RegisteredWorker w;
  ASSERT_TRUE(w.hub);
  w.p.wake_draws = true;
  auto& panel = *w.p.state.panel;
  panel.job_poll_every = std::chrono::seconds(1);
  w.p.click("Watch");
  w.p.frame();
  ASSERT_TRUE(w.p.text("online"));
  const auto turn = [&] { fg::flow_yard_background(w.p.state, true); };
  w.p.frame();
  const std::uint64_t seen = fy::own_worker_entry(panel).value().last_seen;
  const int frames = w.p.h.frames_as_window_would(w.p.body(), std::chrono::milliseconds(11500), turn);
  ASSERT_TRUE(fy::own_worker_entry(panel));
  EXPECT_GT(fy::own_worker_entry(panel)->last_seen, seen) << "no newer sight came from the hub";
  EXPECT_LE(frames, 1) << "frames drawn at rest";
  EXPECT_TRUE(w.p.text("online"));
}

// Once the hub is gone, this PC's card no longer says it is online: it says when the hub last saw
// it and that the hub is offline, as soon as a listing fails.
TEST(FlowYardPanel, AWorkerCardSaysWhatIsKnownOnceTheHubIsGone) {
  RegisteredWorker w;
  ASSERT_TRUE(w.hub);
  auto& panel = *w.p.state.panel;
  w.p.click("Watch");
  w.p.frame();
  ASSERT_TRUE(w.p.text("online"));
  const std::uint64_t seen = fy::own_worker_entry(panel).value().last_seen;
  w.hub->stop();
  w.hub.reset();
  panel.status_refresh_requested = true;
  const fy::WorkerRow row = *fy::own_worker_entry(panel);
  const std::string expected = "last seen " + fg::worker_seen_clock(row, seen) + ", hub offline";
  EXPECT_EQ(expected.size(), std::string("last seen 14:09:40, hub offline").size()) << expected;
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    fg::flow_yard_background(w.p.state, false);
    w.p.frame();
    return static_cast<bool>(w.p.text(expected));
  })) << "the card does not say the hub is offline";
  EXPECT_FALSE(w.p.text("online"));
  EXPECT_FALSE(w.p.text("Unregister"));
}

// FlowYard shown and nothing changing: no frame is asked for while a drop waits behind a run,
// while the hub started here runs, or while a folder picker is open.
TEST(FlowYardPanel, AShownPanelAsksForNoFramesWhileNothingChanges) {
  for (const std::string waiting : {"a drop behind a run", "the hub started here", "a folder picker"}) {
    SCOPED_TRACE(waiting);
    Panel p;
    p.wake_draws = true;
    auto& panel = *p.state.panel;
    p.click("Add program");
    if (waiting == "a drop behind a run") {
      // Longer than the quiet time measured, however slowly a busy machine sets it up: the
      // run's own end would be a change worth its frames.
      p.flow().nodes[0].command = "sleep 60";
      std::ofstream(p.dir.path() / "a.txt") << "a";
      std::ofstream(p.dir.path() / "b.txt") << "b";
      ASSERT_EQ(fy::accept_zone_drop(panel, {p.dir.path() / "a.txt", p.dir.path() / "b.txt"}, ""), 2u);
      ASSERT_TRUE(fy::run_in_progress(panel));
      ASSERT_EQ(panel.drop_queue.size(), 1u);
    } else if (waiting == "the hub started here") {
      int port = 0;
      {
        wd::yard::HubServerOptions o;
        o.listen = "127.0.0.1:0";
        o.data_dir = p.dir.path() / "probe";
        auto probe = wd::yard::HubServer::start(o);
        ASSERT_TRUE(probe);
        port = (*probe)->port();
      }
      panel.store.hub_url = "http://127.0.0.1:" + std::to_string(port);
      ASSERT_TRUE(fy::start_embedded_hub(panel));
      ASSERT_TRUE(p.h.frames_until(p.body(), [&] {
        return panel.hub_announced && !panel.status_job.valid() && fy::hub_online(panel);
      }));
    } else {
      p.dialogs.polls_before_answer = 1000000;
      p.click("Triggers");
      p.click("Add file drop");
      p.frame();
      p.click("Browse\xe2\x80\xa6");
      ASSERT_TRUE(p.state.folder_pick);
    }
    p.frame();
    const int frames = p.h.frames_as_window_would(p.body(), std::chrono::milliseconds(4000),
                                                  [&] { fg::flow_yard_background(p.state, true); });
    EXPECT_LE(frames, 2) << "frames drawn in 4 s with nothing changing";
    if (waiting == "a drop behind a run") {
      EXPECT_TRUE(fy::run_in_progress(panel)) << "the run ended while the quiet was measured";
      panel.drop_queue.clear();
      fy::stop_run(panel);
      ASSERT_TRUE(p.h.frames_until(p.body(), [&] { return !fy::run_in_progress(panel); }));
    }
  }
}

// A watched folder of many files (a Downloads folder; a slow or network disk reads the same way)
// is read off the GUI thread: no turn of the loop and no frame waits for its listing, and a file
// the trigger takes still starts its run.
TEST(FlowYardPanel, AWatchedFolderOfManyFilesIsReadOffTheWindow) {
  Panel p;
  p.click("Add program");
  p.flow().nodes[0].command = "echo took ${DROP_NAME}";
  const fs::path many = p.dir.path() / "many";
  fs::create_directories(many);
  for (int i = 0; i < 60000; ++i) std::ofstream(many / ("file-" + std::to_string(i) + ".txt"));
  fy::TriggerRule drop;
  drop.id = fy::make_yard_id();
  drop.kind = fy::TriggerKind::FileDrop;
  drop.enabled = true;
  drop.watch_dir = many.string();
  drop.suffix = ".job";
  p.flow().triggers = {drop};
  auto& panel = *p.state.panel;
  // Both sides timed on this thread's CPU clock, which other busy cores do not stretch.
  double longest = 0;
  const auto timed = [&](const std::function<void()>& step) {
    const double start = wd::testsupport::thread_seconds();
    step();
    longest = std::max(longest, wd::testsupport::thread_seconds() - start);
  };
  const auto turn = [&] { timed([&] { fg::flow_yard_background(p.state, false); }); };
  const wd::test::Body frame = [&] { timed([&] { fg::show_flow_yard(p.state, p.args); }); };
  // The first look primes the folder; then a file arrives among the others.
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    turn();
    return panel.watches.size() == 1;
  }));
  std::ofstream(many / "a.job") << "x";
  ASSERT_TRUE(wd::testsupport::wait_until([&] {
    (void)p.h.frames_as_window_would(frame, std::chrono::milliseconds(300), turn);
    return panel.store.run_log.size() == 1 && !fy::run_in_progress(panel);
  }));
  EXPECT_NE(panel.store.run_log.back().label.find("a.job"), std::string::npos) << panel.store.run_log.back().label;
  const double listing_start = wd::testsupport::thread_seconds();
  (void)fy::FolderWatch::scan(many);
  const double listing = wd::testsupport::thread_seconds() - listing_start;
  EXPECT_LT(longest, listing / 2) << "a turn or frame took " << longest * 1000
                                  << " ms of processor time; the folder's listing takes " << listing * 1000 << " ms";
}
