/*
 * Checks how the stored state of the frame reel is read from JSON, upgraded, written and restored.
 * Small texts go through the readers by way of run_cases, which compares success or refusal and
 * then looks at the parsed value. Golden strings and fixture files pin the written bytes, so a
 * change of member order, spacing or defaults shows up as a failure. The file tests use a
 * temporary data folder and follow load, upgrade and save, including what happens to a file that
 * cannot be read. Reading, upgrading and restoring are separate steps: a reader keeps values as
 * stored, and the later steps trim, clamp or drop them.
 */
#include "frame_reel/records.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../stored_fixture.hpp"
#include "reel_test_support.hpp"

namespace wd::frame_reel {
namespace {

using lists::FilterCombine;
using lists::FilterCondition;
using lists::FilterGroup;
using lists::FilterOp;
using testing::TempDir;

// One row of a reader table: the text, whether the reader must accept it, and an optional look at
// the result. A row with ok false needs no check, as there is no value to inspect.
template <class T>
struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  // A plain function pointer, so the lambdas in the tables must not capture anything; values they
  // need have to be written inside them.
  void (*check)(const T&) = nullptr;
};

// T has to be named at each call, because it cannot be deduced from a braced list; the type of the
// reader is deduced. A failed ASSERT returns from this function only: the remaining rows are
// skipped, but the calling test goes on after the call.
template <class T, class Read>
void run_cases(const std::vector<ReadCase<T>>& cases, Read read) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read(c.text);
    // The error text may be asked for only when the read failed, hence the test of r before
    // r.error().
    ASSERT_EQ(r.has_value(), c.ok) << (r ? std::string() : r.error());
    if (r && c.check) c.check(*r);
  }
}

// Wraps a prefs body into a library file.
std::string with_prefs(const std::string& prefs) { return R"({"prefs":)" + prefs + "}"; }

// Members with a default may be missing, but a missing required member, a wrong type or a repeated
// member refuses the whole text. In the folder without created, the valid clip beside it is lost
// as well. Numbers for created must be plain non-negative integers, so 1e3 is refused although its
// value is whole.
TEST(ReelStoreRead, EdgeCases) {
  run_cases<ReelStore>(
      {
          {"empty object", "{}", true, [](const ReelStore& s) { EXPECT_EQ(s, ReelStore{}); }},
          {"byte-order mark", "\xEF\xBB\xBF{}", false},
          {"folder without path", R"({"folders":[{"id":"f","name":"n","created":3}]})", true,
           [](const ReelStore& s) { EXPECT_EQ(s.folders.at(0).path, ""); }},
          {"folder without created", R"({"folders":[{"id":"f","name":"n"}],"clips":[{"id":"c","name":"n","created":1}]})",
           false},
          {"clip with only the required members", R"({"clips":[{"id":"c","name":"n","created":1}]})", true,
           [](const ReelStore& s) {
             // The last three values are the defaults for path, start_ms and end_ms.
             EXPECT_EQ(s.clips.at(0), (ClipItem{"c", "n", 1, "", 0, 0}));
           }},
          {"created negative", R"({"folders":[{"id":"f","name":"n","created":-5}]})", false},
          {"created fraction", R"({"folders":[{"id":"f","name":"n","created":1.5}]})", false},
          {"created exponent", R"({"folders":[{"id":"f","name":"n","created":1e3}]})", false},
          {"null list", R"({"folders":null})", false},
          {"null selection", R"({"selected_folder":null,"selected_clip":"nobody"})", true,
           [](const ReelStore& s) {
             // Null means no selection. An id that matches no clip is kept, since the reader does
             // not look selections up in the lists.
             EXPECT_FALSE(s.selected_folder);
             EXPECT_EQ(s.selected_clip, "nobody");
           }},
          {"capitalised member skipped", R"({"Folders":[{"id":"f","name":"n","created":1}]})", true,
           [](const ReelStore& s) { EXPECT_TRUE(s.folders.empty()); }},
          {"member given twice", R"({"clips":[],"clips":[]})", false},
          {"empty span", R"({"compositions":[{"id":"k","name":"n","created":0,"spans":[{}]}]})", true,
           [](const ReelStore& s) { EXPECT_EQ(s.compositions.at(0).spans.at(0), MediaSpan{}); }},
          {"text after the object", "{}\n{}", false},
          {"prefs not an object", R"({"prefs":[]})", false},
      },
      read_reel_store);
}

// The input mixes short and odd forms: unknown members, the combine written as an object with a
// null value, and members left out. The written text has one form only, with all defaults spelled
// out. The range with start_ms 3000 after end_ms 1000 passes through unchanged, as neither reading
// nor writing reorders it.
TEST(ReelStoreWrite, GoldenAndUnknownMembersDropped) {
  auto read = read_reel_store(R"({"clips":[{"id":"c1","name":"take \"1\"","created":7,"path":"C:\\m\\a.wav",
      "start_ms":3000,"end_ms":1000,"extra":{"x":1}}],"selected_clip":"c1",
      "compositions":[{"id":"k","name":"mix","created":9,"spans":[{"path":"/b.wav","end_ms":5}]}],
      "prefs":{"strip_prefixes":["take_"],"filter_root":{"id":1,"combine":{"Or":null},"children":[
      {"Cond":{"id":3,"op":"StartsWith","value":"a","unknown":1}}]},"next_filter_id":4}})");
  ASSERT_TRUE(read) << read.error();
  const std::string golden = R"({
  "folders": [],
  "selected_folder": null,
  "clips": [
    {
      "id": "c1",
      "name": "take \"1\"",
      "created": 7,
      "path": "C:\\m\\a.wav",
      "start_ms": 3000,
      "end_ms": 1000
    }
  ],
  "selected_clip": "c1",
  "compositions": [
    {
      "id": "k",
      "name": "mix",
      "created": 9,
      "spans": [
        {
          "path": "/b.wav",
          "start_ms": 0,
          "end_ms": 5
        }
      ]
    }
  ],
  "selected_composition": null,
  "prefs": {
    "show_audio": true,
    "show_video": true,
    "show_image": true,
    "show_subtitle": true,
    "strip_prefixes": [
      "take_"
    ],
    "filter_root": {
      "id": 1,
      "combine": "Or",
      "children": [
        {
          "Cond": {
            "id": 3,
            "field": "file_name",
            "op": "StartsWith",
            "value": "a"
          }
        }
      ]
    },
    "next_filter_id": 4
  }
})";
  EXPECT_EQ(write_reel_store(*read), golden);
  // Reading the golden text back must give the same store, which shows that the members dropped
  // from the input were not part of the value.
  auto again = read_reel_store(golden);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *read);
}

TEST(ReelPrefsRead, EdgeCases) {
  run_cases<ReelStore>(
      {
          {"empty prefs", with_prefs("{}"), true,
           [](const ReelStore& s) {
             EXPECT_TRUE(s.prefs.show_audio && s.prefs.show_video && s.prefs.show_image && s.prefs.show_subtitle);
             EXPECT_EQ(s.prefs.filter_root, (FilterGroup{1, FilterCombine::And, {}}));
             // The reader leaves a missing counter at 0. Raising it above the ids in use is the
             // work of normalize_reel_store, so code that hands out filter ids must run after that
             // step.
             EXPECT_EQ(s.prefs.next_filter_id, 0u);
           }},
          {"condition defaults", with_prefs(R"({"filter_root":{"children":[{"Cond":{"id":2,"op":"IsEmpty"}}]}})"), true,
           [](const ReelStore& s) {
             // std::get throws if the child is a group, so this also checks that the node was read
             // as a condition.
             const auto& c = std::get<FilterCondition>(s.prefs.filter_root.children.at(0).node);
             EXPECT_EQ(c.field, "file_name");
             EXPECT_EQ(c.value, "");
             EXPECT_EQ(c.op, FilterOp::IsEmpty);
           }},
          {"condition without id", with_prefs(R"({"filter_root":{"children":[{"Cond":{"op":"IsEmpty"}}]}})"), false},
          {"condition without op", with_prefs(R"({"filter_root":{"children":[{"Cond":{"id":1}}]}})"), false},
          {"field of another module", with_prefs(R"({"filter_root":{"children":[{"Cond":{"id":1,"op":"IsEmpty","field":"url"}}]}})"),
           false},
          {"lower-case combine", with_prefs(R"({"filter_root":{"combine":"and"}})"), false},
          {"bare node name", with_prefs(R"({"filter_root":{"children":["Cond"]}})"), false},
          {"node with two members",
           with_prefs(R"({"filter_root":{"children":[{"Cond":{"id":1,"op":"IsEmpty"},"Group":{}}]}})"), false},
          {"next id as 3.0", with_prefs(R"({"next_filter_id":3.0})"), false},
          {"next id negative", with_prefs(R"({"next_filter_id":-1})"), false},
          {"null flag", with_prefs(R"({"show_audio":null})"), false},
          {"older filter without op", with_prefs(R"({"filters":[{"id":1}]})"), false},
      },
      read_reel_store);
}

// Nesting: conditions may sit 40 group levels below the root, not 41.
TEST(ReelPrefsRead, NestingLimit) {
  // Builds a root with the given number of groups inside one another and a single condition in the
  // innermost. For example, tree(1) is the root, one group, then the condition; tree(0) puts the
  // condition directly under the root.
  auto tree = [](int levels) {
    std::string open, close;
    for (int i = 0; i < levels; ++i) {
      open += R"({"Group":{"children":[)";
      close = "]}}" + close;
    }
    return with_prefs(R"({"filter_root":{"children":[)" + open + R"({"Cond":{"id":1,"op":"IsEmpty"}})" + close +
                      "]}}");
  };
  EXPECT_TRUE(read_reel_store(tree(kFilterTreeMaxLevels)));
  auto deep = read_reel_store(tree(kFilterTreeMaxLevels + 1));
  ASSERT_FALSE(deep);
  // The message is checked so that a refusal for some other reason, such as a slip in the built
  // text, does not pass as the limit.
  EXPECT_NE(deep.error().find("nesting"), std::string::npos);
}

// Each case is read and then normalized, since older members are moved into the current ones only
// by the second step. The counter next_filter_id must end above the ids in the tree, or a new
// condition could share an id with an existing one. The one exception is the largest 64-bit id,
// where adding one would wrap to 0, so the counter stays at that value.
TEST(ReelPrefsUpgrade, OlderMembers) {
  struct Case {
    const char* name;
    std::string prefs;
    // Unlike ReadCase, this holds a std::function, because one of the checks captures the cond
    // helper.
    std::function<void(const ReelPrefs&)> check;
  };
  auto cond = [](const lists::FilterNode& n) { return std::get<FilterCondition>(n.node); };
  const Case cases[] = {
      {"single older prefix", R"({"strip_prefix":" take_ "})",
       [](const ReelPrefs& p) { EXPECT_EQ(p.strip_prefixes, std::vector<std::string>{"take_"}); }},
      {"prefix list trimmed", R"({"strip_prefixes":["   ","", " IMG_"],"strip_prefix":"x"})",
       [](const ReelPrefs& p) { EXPECT_EQ(p.strip_prefixes, std::vector<std::string>{"IMG_"}); }},
      {"flat conditions move into an empty root",
       R"({"filters":[{"id":5,"op":"Contains","value":"a"},{"id":2,"op":"EndsWith"},{"id":9,"op":"IsEmpty"}],"filter_and":false})",
       [&](const ReelPrefs& p) {
         // The conditions keep their order and their ids 5, 2 and 9; they are not renumbered or
         // sorted. The counter then has to pass the highest, 9, and so is at least 10. The older
         // flag filter_and false turns into Or on the root.
         ASSERT_EQ(p.filter_root.children.size(), 3u);
         EXPECT_EQ(cond(p.filter_root.children[0]).id, 5u);
         EXPECT_EQ(cond(p.filter_root.children[0]).value, "a");
         EXPECT_EQ(cond(p.filter_root.children[1]).id, 2u);
         EXPECT_EQ(cond(p.filter_root.children[2]).id, 9u);
         EXPECT_EQ(cond(p.filter_root.children[2]).field, "file_name");
         EXPECT_EQ(p.filter_root.combine, FilterCombine::Or);
         EXPECT_GE(p.next_filter_id, 10u);
       }},
      {"flat conditions dropped when the root has children",
       R"({"filters":[{"id":50,"op":"IsEmpty"}],"filter_and":false,"filter_root":{"id":1,"children":[{"Cond":{"id":1,"op":"IsEmpty"}}]}})",
       [](const ReelPrefs& p) {
         // A root that already has children wins over the older list, and the older filter_and is
         // ignored along with it. The dropped id 50 does not count for the next id: the highest
         // one left is 1, which gives 2.
         EXPECT_EQ(p.filter_root.children.size(), 1u);
         EXPECT_EQ(p.filter_root.combine, FilterCombine::And);
         EXPECT_EQ(p.next_filter_id, 2u);
       }},
      {"missing filter_and means And", R"({"filters":[{"id":1,"op":"IsEmpty"}]})",
       [](const ReelPrefs& p) { EXPECT_EQ(p.filter_root.combine, FilterCombine::And); }},
      {"root id 0 counts from 1", R"({"filters":[{"id":0,"op":"IsEmpty"}],"filter_root":{"id":0}})",
       [](const ReelPrefs& p) { EXPECT_GE(p.next_filter_id, 2u); }},
      {"counter stops at the largest id",
       R"({"filters":[{"id":18446744073709551615,"op":"IsEmpty"}]})",
       [](const ReelPrefs& p) { EXPECT_EQ(p.next_filter_id, 18446744073709551615u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = read_reel_store(with_prefs(c.prefs));
    ASSERT_TRUE(s) << s.error();
    normalize_reel_store(*s);
    // The older members must be empty after the upgrade, whether their content was moved or
    // dropped; otherwise a second pass could apply them again.
    EXPECT_TRUE(s->prefs.strip_prefix.empty());
    EXPECT_TRUE(s->prefs.filters.empty());
    // The root itself takes an id, so even a case without conditions cannot leave the counter
    // below 2.
    EXPECT_GE(s->prefs.next_filter_id, 2u);
    c.check(s->prefs);
  }
}

TEST(ReelStoreFile, LoadUpgradesWithoutWritingAndSavesUpgradedForm) {
  TempDir dir(true);
  // The load and save functions take no path, so the test reaches their file through the data
  // folder of dir.
  const auto file = dir.data_file(kReelStoreFile);
  EXPECT_EQ(load_reel_store(), ReelStore{}) << "no file: the default store";
  EXPECT_FALSE(std::filesystem::exists(file));

  const std::string older = R"({"prefs":{"strip_prefix":" take_ ","filters":[{"id":4,"op":"IsEmpty"}]}})";
  testing::write_file(file, older);
  // The upgrade happens in memory only. The older text stays on disk until something saves, so
  // merely opening the library changes no file.
  ReelStore s = load_reel_store();
  EXPECT_EQ(testing::read_file(file), older) << "loading does not rewrite";
  ASSERT_TRUE(save_reel_store(s));
  const std::string saved = testing::read_file(file);
  EXPECT_NE(saved.find("\"strip_prefixes\": [\n      \"take_\"\n    ]"), std::string::npos) << saved;
  // The closing quote belongs to the search: without it the text would also match the current
  // member strip_prefixes.
  EXPECT_EQ(saved.find("strip_prefix\""), std::string::npos);
  EXPECT_EQ(saved.find("\"filters\""), std::string::npos);
  // The store was already upgraded when first loaded, so saving it and loading it again must not
  // change it further.
  EXPECT_EQ(load_reel_store(), s);

  // The folder lacks created, so the read fails. The caller gets the default store, the report
  // says so, and the unreadable file is put aside instead of being overwritten by the next save.
  testing::write_file(file, R"({"folders":[{"id":"f","name":"n"}]})");
  store::LoadReport report;
  EXPECT_EQ(load_reel_store(&report), ReelStore{});
  EXPECT_TRUE(report.set_aside);
  EXPECT_EQ(testing::set_aside_count(file), 1);
}

TEST(ExportHistory, RecordOrderLimitAndReading) {
  ExportHistoryStore h;
  // With 198 entries, three new ones make 201, one over the limit of 200. The oldest, old197, is
  // the one that goes, which leaves old196 at the end.
  for (int i = 0; i < 198; ++i) h.entries.push_back({"old" + std::to_string(i), 1});
  // The paths come as one text with a path on each line. Blanks and the carriage return are
  // trimmed, lines with nothing left are skipped, and the new paths go to the front in the order
  // given, all with the same time.
  record_export_paths(h, "  a \n\n b\n   \nc\r\n", 77);
  ASSERT_EQ(h.entries.size(), kExportHistoryLimit);
  EXPECT_EQ(h.entries[0], (ExportHistoryEntry{"a", 77}));
  EXPECT_EQ(h.entries[1], (ExportHistoryEntry{"b", 77}));
  EXPECT_EQ(h.entries[2], (ExportHistoryEntry{"c", 77}));
  EXPECT_EQ(h.entries[3].path, "old0");
  EXPECT_EQ(h.entries.back().path, "old196");

  // The list itself is required here, unlike the lists of the library file, while a missing time
  // counts as 0.
  run_cases<ExportHistoryStore>(
      {
          {"entry without at", R"({"entries":[{"path":"p"}]})", true,
           [](const ExportHistoryStore& s) { EXPECT_EQ(s.entries.at(0), (ExportHistoryEntry{"p", 0})); }},
          {"no entries", "{}", false},
          {"entry without path", R"({"entries":[{"at":1}]})", false},
      },
      read_export_history);

  TempDir dir(true);
  ASSERT_TRUE(save_export_history(h));
  EXPECT_EQ(load_export_history(), h);
}

TEST(ReelUiRead, EdgeCasesAndRestore) {
  TempDir files;
  const auto a = files.root() / "a.wav";
  const auto c = files.root() / "c.wav";
  testing::write_file(a, "x");
  testing::write_file(c, "x");
  // This path is never written, so it stands for a file that has disappeared since the state was
  // stored.
  const std::string gone = (files.root() / "gone.wav").string();

  run_cases<ReelUiPersist>(
      {
          {"empty object keeps the slicer's zoom 0", "{}", true,
           [](const ReelUiPersist& u) {
             // A missing slicer object leaves the struct's own zoom of 0, whereas an object
             // without zoom reads as 1. Both end at 1 once restored, because restored_slicer lifts
             // smaller values to that.
             EXPECT_EQ(u, ReelUiPersist{});
             EXPECT_EQ(u.slicer.zoom, 0.0f);
             EXPECT_EQ(restored_slicer(u.slicer).zoom, 1.0f);
           }},
          {"empty slicer object has zoom 1", R"({"slicer":{}})", true,
           [](const ReelUiPersist& u) { EXPECT_EQ(u.slicer.zoom, 1.0f); }},
          {"zoom limits on restore", R"({"slicer":{"zoom":50}})", true,
           [](const ReelUiPersist& u) {
             // The reader keeps 50 as stored; the upper limit of 32 applies only on restore.
             EXPECT_EQ(u.slicer.zoom, 50.0f);
             EXPECT_EQ(restored_slicer(u.slicer).zoom, 32.0f);
           }},
          {"clip entry without path", R"({"carousel_selected":["x"],"compositor":{"clips":[{"start_ms":1}]}})", false},
          {"clip entry without range", R"({"compositor":{"clips":[{"path":"p"}]}})", true,
           [](const ReelUiPersist& u) { EXPECT_EQ(u.compositor.clips.at(0), (CompClipPersist{"p", 0, 0})); }},
          {"null path", R"({"slicer":{"path":null}})", false},
          {"null selections", R"({"tree_file":null,"slicer":{"bound_clip":null}})", true},
          {"invalid UTF-8", "{\"tree_file\":\"\xFF\"}", false},
          {"duplicate member", R"({"slicer":{"zoom":1,"zoom":2}})", false},
          {"unknown members skipped", R"({"x":1,"slicer":{"y":[]},"compositor":{"clips":[{"path":"p","z":0}]}})", true},
      },
      read_reel_ui);

  SlicerPersist s;
  s.path = gone;
  s.bound_clip = "clip_1";
  s.start_ms = 5;
  s.thumb_order = {"t"};
  s.zoom = 0.5f;
  SlicerPersist r = restored_slicer(s);
  // When the file is gone, the path and the clip bound to it are cleared together, so no binding
  // is left without its sound. The range and the thumbnail order stay as they were, and the zoom
  // of 0.5 rises to 1.
  EXPECT_EQ(r.path, "");
  EXPECT_FALSE(r.bound_clip);
  EXPECT_EQ(r.start_ms, 5u);
  EXPECT_EQ(r.thumb_order, s.thumb_order);
  EXPECT_EQ(r.zoom, 1.0f);
  s.path = a.string();
  EXPECT_EQ(restored_slicer(s).bound_clip, "clip_1");
  s.path = files.root().string();  // a folder does not count
  EXPECT_EQ(restored_slicer(s).path, "");

  // The middle clip is dropped and the other two close up in their order. The active index 7 then
  // lies past the end and is brought back to the last clip, 1.
  CompPersist comp{"k", {{a.string(), 0, 1}, {gone, 0, 2}, {c.string(), 0, 3}}, 7, 9};
  CompPersist rc = restored_compositor(comp);
  ASSERT_EQ(rc.clips.size(), 2u);
  EXPECT_EQ(rc.clips[1].end_ms, 3u);
  EXPECT_EQ(rc.active, 1u);
  comp.clips = {{gone, 0, 0}};
  // With no clips left there is no last index to fall back to, and size minus one would wrap
  // around, so the index is 0.
  EXPECT_EQ(restored_compositor(comp).active, 0u);
}

TEST(ReelUiWrite, GoldenAndKeeper) {
  ReelUiPersist u;
  u.carousel_selected = {"/a.wav"};
  u.slicer.zoom = 1.0f;
  u.compositor.clips = {{"/b.wav", 1, 2}};
  const std::string golden = R"({
  "carousel_selected": [
    "/a.wav"
  ],
  "tree_file": null,
  "tree_expanded": [],
  "slicer": {
    "bound_clip": null,
    "path": "",
    "start_ms": 0,
    "end_ms": 0,
    "playhead_ms": 0,
    "thumb_order": [],
    "zoom": 1.0,
    "view_start_ms": 0
  },
  "compositor": {
    "bound": null,
    "clips": [
      {
        "path": "/b.wav",
        "start_ms": 1,
        "end_ms": 2
      }
    ],
    "active": 0,
    "playhead_ms": 0
  }
})";
  // A whole zoom must keep its fraction and be written as 1.0, and empty selections as null
  // instead of being left out.
  EXPECT_EQ(write_reel_ui(u), golden);

  TempDir dir;
  const auto file = dir.root() / kReelUiFile;
  // The keeper holds the last state it knows and writes only when the new one differs; the return
  // value tells whether it wrote. Started with the default state, it therefore creates no file for
  // an equal one.
  ReelUiKeeper keeper{ReelUiPersist{}};
  EXPECT_FALSE(keeper.store_to(file, ReelUiPersist{}));
  ASSERT_TRUE(keeper.store_to(file, u));
  // Equal to the kept copy: the file is left alone even when someone changed it.
  testing::write_file(file, "changed");
  EXPECT_FALSE(keeper.store_to(file, u));
  EXPECT_EQ(testing::read_file(file), "changed");
  // The changed zoom makes the state differ from the kept copy, so the file is written again. The
  // value 1.5 is exact in a float, which lets the comparison below use plain equality.
  u.slicer.zoom = 1.5f;
  EXPECT_TRUE(keeper.store_to(file, u));
  EXPECT_EQ(*read_reel_ui(testing::read_file(file)), u);
}

// Both stores accept an object or an array whose values stand in member order. For the voices,
// [["a","b"],"b"] is the list of paths and then the selection; the list is required in either
// form, but the selection may be missing. For the models, missing values take their defaults, so a
// short array fills only the first ones, while null is refused.
TEST(VoiceAndModels, ReadingShapes) {
  run_cases<VoiceStore>(
      {
          {"selected without paths", R"({"selected":"a"})", false},
          {"array with a string first", R"(["a"])", false},
          {"array with one empty list", "[[]]", true, [](const VoiceStore& v) { EXPECT_EQ(v, VoiceStore{}); }},
          {"empty array", "[]", false},
          {"array with selection", R"([["a","b"],"b"])", true,
           [](const VoiceStore& v) { EXPECT_EQ(v, (VoiceStore{{"a", "b"}, "b"})); }},
          {"null selection", R"({"paths":["a"],"selected":null})", true},
      },
      read_voice_store);
  run_cases<ScriptModels>(
      {
          {"empty object", "{}", true, [](const ScriptModels& m) { EXPECT_EQ(m, ScriptModels{}); }},
          {"one key and an unknown one", R"({"whisper":"small","other":1})", true,
           [](const ScriptModels& m) { EXPECT_EQ(m, (ScriptModels{"small", "spleeter-fp16", "zipvoice-distill-int8"})); }},
          {"key twice", R"({"split":"a","split":"b"})", false},
          {"null value", R"({"voice":null})", false},
          {"short array", R"(["base"])", true,
           [](const ScriptModels& m) { EXPECT_EQ(m, (ScriptModels{"base", "spleeter-fp16", "zipvoice-distill-int8"})); }},
      },
      read_script_models);
}

TEST(VoiceAndModels, FilesAndChoices) {
  TempDir dir(true);
  testing::write_file(dir.data_file(kScriptModelsFile), R"({"whisper":"","voice":"nonsense"})");
  // An empty stored name counts as no choice and gives the default model.
  EXPECT_EQ(whisper_model_choice(), "tiny");
  EXPECT_EQ(voice_model_choice(), "nonsense") << "kept as stored; the tools map unknown ids";
  // Setting one choice rewrites the whole file, and the other two must come through as stored:
  // whisper stays empty and is not replaced by the tiny that whisper_model_choice returns for it.
  ASSERT_TRUE(set_split_model_choice("spleeter-int8"));
  EXPECT_EQ(split_model_choice(), "spleeter-int8");
  EXPECT_EQ(testing::read_file(dir.data_file(kScriptModelsFile)),
            "{\n  \"whisper\": \"\",\n  \"split\": \"spleeter-int8\",\n  \"voice\": \"nonsense\"\n}");

  VoiceStore v{{"/x.wav"}, std::nullopt};
  ASSERT_TRUE(save_voice_sources(v));
  EXPECT_EQ(testing::read_file(dir.data_file(kVoiceSourcesFile)),
            "{\n  \"paths\": [\n    \"/x.wav\"\n  ],\n  \"selected\": null\n}");
  EXPECT_EQ(load_voice_sources(), v);
  // A selection without the list of paths is refused, so the load falls back to the empty store
  // and sets the file aside.
  testing::write_file(dir.data_file(kVoiceSourcesFile), R"({"selected":"/x.wav"})");
  store::LoadReport report;
  EXPECT_EQ(load_voice_sources(&report), VoiceStore{});
  EXPECT_TRUE(report.set_aside);
}

// Files as the program writes them read and write back byte for byte.
TEST(ReelStoredForm, FixturesReadAndWriteBackByteForByte) {
  auto lib = testing_stores::expect_text_store_round_trip("frame_reel.json", read_reel_store, write_reel_store);
  ASSERT_TRUE(lib);
  // The largest 64-bit value must survive exactly. Read through a double it would round to
  // 18446744073709551616, which no longer fits the type.
  EXPECT_EQ(lib->compositions.at(0).spans.at(1).end_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(lib->prefs.filter_root.combine, FilterCombine::Or);
  ASSERT_EQ(lib->prefs.filter_root.children.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<FilterGroup>(lib->prefs.filter_root.children[1].node));
  EXPECT_EQ(lib->prefs.next_filter_id, 5u);
  auto history = testing_stores::expect_text_store_round_trip("frame_reel_export_history.json", read_export_history,
                                                              write_export_history);
  ASSERT_TRUE(history);
  EXPECT_EQ(history->entries.size(), 2u);
  auto ui = testing_stores::expect_text_store_round_trip("frame_reel_ui.json", read_reel_ui, write_reel_ui);
  ASSERT_TRUE(ui);
  // 2.7 has no exact float form, so the value is compared within a few units in the last place,
  // while the round trip above still demands identical text.
  EXPECT_FLOAT_EQ(ui->slicer.zoom, 2.7f);
  EXPECT_FALSE(ui->compositor.bound);
  auto voices = testing_stores::expect_text_store_round_trip("frame_reel_voice_sources.json", read_voice_store,
                                                             write_voice_store);
  ASSERT_TRUE(voices);
  EXPECT_EQ(voices->selected, "/home/ana/voices/me.wav");
  auto models = testing_stores::expect_text_store_round_trip("frame_reel_script_models.json", read_script_models,
                                                             write_script_models);
  ASSERT_TRUE(models);
  // An empty voice is kept as empty by the reader; putting the default in here would break the
  // byte-for-byte write.
  EXPECT_EQ(models->voice, "");
}

}  // namespace
}  // namespace wd::frame_reel
