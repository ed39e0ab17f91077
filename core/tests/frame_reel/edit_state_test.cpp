/*
 * Checks the JSON form in which the video edit state and the cue presets are kept, from strict
 * reading to byte-exact writing. read_edit_state turns text into a record or an error,
 * load_edit_state takes the text from the data file and brings values into range, and
 * EditStateSaver compares a record with the last one written to decide whether to write. The load
 * functions find their file by themselves, so tests that use them first create a TempDir with true
 * and put the text at its data_file() path.
 */
#include "frame_reel/edit_state.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "../stored_fixture.hpp"
#include "reel_test_support.hpp"

namespace wd::frame_reel {
namespace {

using testing::TempDir;

TEST(EditStateRead, EdgeCases) {
  // When ok is false the whole text must be refused. An empty check means that reading without an
  // error is all the case asks for.
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::function<void(const EditPersist&)> check;
  };
  // Integer fields take plain digits up to 2^64 - 1, so 1.5, -1, "1" and even 1e3 are refused.
  // Names must match in case, and a colour needs exactly four values of 0 to 255. Unknown keys are
  // skipped at any depth, but a repeated key is an error. The exception is the lane map at the top
  // level, where the later entry wins; a map of that name inside an unknown member gets no such
  // leave.
  const Case cases[] = {
      {"empty object is the default", "{}", true, [](const EditPersist& s) { EXPECT_EQ(s, EditPersist{}); }},
      {"cue without text", R"({"cues":[{"id":3,"start_ms":0,"end_ms":10}]})", true,
       [](const EditPersist& s) {
         // Guards the element access below. An ASSERT in a lambda leaves just the lambda, so the
         // loop goes on with the next case.
         ASSERT_EQ(s.cues.size(), 1u);
         EXPECT_EQ(s.cues[0].text, "");
         EXPECT_EQ(s.cues[0].end_ms, 10u);
       }},
      {"cue without end", R"({"markers":[{"id":1,"at_ms":5}],"cues":[{"id":3,"start_ms":0}]})", false, {}},
      {"marker without at", R"({"markers":[{"id":1}]})", false, {}},
      {"block without source", R"({"blocks":[{"id":1,"lane":"a","path":"a","start_ms":0,"len_ms":5}]})", false, {}},
      {"integer zoom", R"({"zoom":2})", true, [](const EditPersist& s) { EXPECT_EQ(s.zoom, 2.0f); }},
      {"fraction playhead", R"({"playhead_ms":1.5})", false, {}},
      {"negative playhead", R"({"playhead_ms":-1})", false, {}},
      {"string playhead", R"({"playhead_ms":"1"})", false, {}},
      {"exponent integer", R"({"next_id":1e3})", false, {}},
      {"integer past 64 bits", R"({"next_id":18446744073709551616})", false, {}},
      {"largest integer", R"({"next_id":18446744073709551615})", true,
       [](const EditPersist& s) { EXPECT_EQ(s.next_id, 18446744073709551615u); }},
      {"capital place", R"({"place":"Top"})", false, {}},
      {"unknown place", R"({"place":"left"})", false, {}},
      {"middle place", R"({"place":"middle"})", true, [](const EditPersist& s) { EXPECT_EQ(s.place, CuePlace::Middle); }},
      {"capital font", R"({"cue_style":{"font":"Sans"}})", false, {}},
      {"three-number colour", R"({"cue_style":{"text":[1,2,3]}})", false, {}},
      {"five-number colour", R"({"cue_style":{"bg":[1,2,3,4,5]}})", false, {}},
      {"colour value 256", R"({"cue_style":{"outline":[0,0,256,0]}})", false, {}},
      {"colour read", R"({"cue_style":{"bg":[1,2,3,4],"font":"korean"}})", true,
       [](const EditPersist& s) {
         EXPECT_EQ(s.cue_style.bg, (Rgba{1, 2, 3, 4}));
         EXPECT_EQ(s.cue_style.font, CueFont::Korean);
         // Members missing from cue_style keep their own defaults, here opaque white, even though
         // the object itself is present.
         EXPECT_EQ(s.cue_style.text, (Rgba{255, 255, 255, 255}));
       }},
      {"unknown keys anywhere", R"({"x":{"deep":[1,{"a":null}]},"cues":[{"id":1,"start_ms":0,"end_ms":1,"q":true}]})",
       true, [](const EditPersist& s) { EXPECT_EQ(s.cues.size(), 1u); }},
      {"duplicate key", R"({"zoom":2,"zoom":3})", false, {}},
      {"duplicate key inside a cue", R"({"cues":[{"id":1,"id":2,"start_ms":0,"end_ms":1}]})", false, {}},
      {"duplicate lane name keeps the later", R"({"track_names":{"k":"first","k":"second"}})", true,
       [](const EditPersist& s) { EXPECT_EQ(s.track_names.at("k"), "second"); }},
      {"duplicate in a nested member of that name", R"({"x":{"track_names":{"k":"a","k":"b"}}})", false, {}},
      {"text after the object", "{} x", false, {}},
      {"null selection", R"({"selected_track":null,"selected_cue":7})", true,
       [](const EditPersist& s) {
         // null is valid for the optional selections and means none, while a list refuses it, as
         // the next case shows.
         EXPECT_FALSE(s.selected_track);
         EXPECT_EQ(s.selected_cue, 7u);
       }},
      {"null list", R"({"order":null})", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_edit_state(c.text);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
    // Calling an empty std::function throws, so cases without a check must be passed over here.
    if (r && c.check) c.check(*r);
  }
}

// Values out of range are moved to the nearest limit instead of making the file unreadable: zoom
// 0.5 becomes 1, label_w 10 becomes 72 and side_pad 55 becomes 40. A next_id of 0 becomes 1.
TEST(EditStateRead, RangesAppliedOnLoad) {
  TempDir dir(true);
  testing::write_file(dir.data_file(kEditStateFile),
                      R"({"zoom":0.5,"label_w":10,"side_pad":55,"next_id":0,"cue_style":{"size_px":8,"outline_px":12}})");
  EditPersist s = load_edit_state();
  EXPECT_EQ(s.zoom, 1.0f);
  EXPECT_EQ(s.label_w, 72.0f);
  EXPECT_EQ(s.side_pad, 40.0f);
  EXPECT_EQ(s.next_id, 1u);
  EXPECT_EQ(s.cue_style.size_px, 14.0f);
  EXPECT_EQ(s.cue_style.outline_px, 8.0f);

  // The other ends of two ranges, 32 for zoom and 280 for label_w. The file is read anew on each
  // load, so the second text takes effect.
  testing::write_file(dir.data_file(kEditStateFile), R"({"zoom":40,"label_w":500})");
  s = load_edit_state();
  EXPECT_EQ(s.zoom, 32.0f);
  EXPECT_EQ(s.label_w, 280.0f);
}

TEST(EditStateWrite, GoldenLayoutAndRoundTrip) {
  EditPersist s;
  s.playhead_ms = 1500;
  s.markers = {{4, 900}};
  // Holds a two-byte UTF-8 letter, quotes and a line break: the letter must be written as it is,
  // the other two as escapes.
  s.cues = {{5, 100, 2100, "h\xC3\xA9llo \"q\"\n"}};
  const std::string audio = lane_key("/m/clip.mp4", LaneStream::Audio);
  s.order = {lane_key("/m/clip.mp4", LaneStream::Video), audio};
  s.blocks = {{6, audio, "/m/clip.mp4", 0, 250, 4000}};
  s.primed = {audio};
  s.place = CuePlace::Top;
  // 0.1 has no exact float value, so this checks that the shortest digits that read back the same
  // are written, and not 0.10000000149.
  s.side_pad = 0.1f;
  s.cue_style.font = CueFont::Cjk;
  s.cue_style.size_px = 8.0f;  // written within its range
  s.next_id = 7;
  s.zoom = 2.5f;
  s.selected_track = audio;
  s.selected_block = 6;
  s.source_paths = {"/m/clip.mp4"};
  // Given out of order on purpose: the map is written sorted by key, A before b.
  s.track_names = {{"b", "B lane"}, {"A", "A lane"}};
  // Fixes key order, indent and number form: floats keep a decimal point, as in 120.0, and an
  // empty selection is written as null. The raw string is broken around the accented letter
  // because escapes such as \xC3 have no effect inside one.
  const std::string golden = R"({
  "playhead_ms": 1500,
  "markers": [
    {
      "id": 4,
      "at_ms": 900
    }
  ],
  "cues": [
    {
      "id": 5,
      "start_ms": 100,
      "end_ms": 2100,
      "text": "h)" "\xC3\xA9" R"(llo \"q\"\n"
    }
  ],
  "order": [
    "\u0001v/m/clip.mp4",
    "\u0001a/m/clip.mp4"
  ],
  "blocks": [
    {
      "id": 6,
      "lane": "\u0001a/m/clip.mp4",
      "path": "/m/clip.mp4",
      "start_ms": 0,
      "source_ms": 250,
      "len_ms": 4000
    }
  ],
  "primed": [
    "\u0001a/m/clip.mp4"
  ],
  "place": "top",
  "side_pad": 0.1,
  "cue_style": {
    "font": "cjk",
    "size_px": 14.0,
    "text": [
      255,
      255,
      255,
      255
    ],
    "bg": [
      0,
      0,
      0,
      160
    ],
    "outline_px": 0.0,
    "outline": [
      0,
      0,
      0,
      255
    ]
  },
  "next_id": 7,
  "zoom": 2.5,
  "view_start_ms": 0,
  "selected_cue": null,
  "selected_marker": null,
  "selected_track": "\u0001a/m/clip.mp4",
  "selected_block": 6,
  "source_paths": [
    "/m/clip.mp4"
  ],
  "label_w": 120.0,
  "track_names": {
    "A": "A lane",
    "b": "B lane"
  }
})";
  const std::string written = write_edit_state(s);
  EXPECT_EQ(written, golden);
  auto back = read_edit_state(written);
  ASSERT_TRUE(back) << back.error();
  EditPersist expected = s;
  // The one difference after a round trip: the writer raised 8 to the lower limit of 14, so the
  // text does not hold the original size.
  expected.cue_style.size_px = 14.0f;
  EXPECT_EQ(*back, expected);
  EXPECT_EQ(parse_lane_key(back->blocks[0].lane).stream, LaneStream::Audio);

  // The default record: all nineteen keys, nulls, empty lists and an empty map.
  const std::string dflt = write_edit_state(EditPersist{});
  for (const char* k : {"\"order\": []", "\"selected_cue\": null", "\"track_names\": {}", "\"side_pad\": 8.0",
                        "\"zoom\": 1.0", "\"next_id\": 1"})
    EXPECT_NE(dflt.find(k), std::string::npos) << k;
  EXPECT_NE(dflt.back(), '\n');
}

TEST(EditStateLaneKeys, KindsAndPaths) {
  struct Case {
    std::string path;
    LaneStream stream;
    std::string key;
  };
  // A stream key is the byte 1, then v or a, then the path; a bare path means the whole file. The
  // audio literal is split in two because a is a hex digit and would otherwise become part of the
  // \x01 escape.
  const Case cases[] = {
      {"/a/b.mp4", LaneStream::Video, "\x01v/a/b.mp4"},
      {"/a/b.mp4", LaneStream::Audio, "\x01" "a/a/b.mp4"},
      {"/a/b.wav", LaneStream::Whole, "/a/b.wav"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lane_key(c.path, c.stream), c.key);
    LaneKeyParts p = parse_lane_key(c.key);
    EXPECT_EQ(p.stream, c.stream);
    EXPECT_EQ(p.path, c.path);
  }
  // Any second character but 'a' names the video.
  EXPECT_EQ(parse_lane_key("\x01x/p").stream, LaneStream::Video);
  EXPECT_EQ(parse_lane_key("\x01x/p").path, "/p");
}

TEST(EditStateSave, WritesOnlyRealChangesAndRetriesFailures) {
  TempDir dir;
  const auto file = dir.root() / "edit.json";
  EditStateSaver saver(EditPersist{});
  EditPersist s;
  // The result has two layers: whether a write was tried at all, and inside it whether the write
  // worked. Here it is empty, since nothing differs from the record given to the constructor.
  EXPECT_FALSE(saver.save_to(file, s)) << "the loaded record counts as written";
  EXPECT_FALSE(std::filesystem::exists(file));

  s.markers.push_back({1, 10});
  auto r = saver.save_to(file, s);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(*read_edit_state(testing::read_file(file)), s);

  // While playing or dragging, view-only changes stay in memory; other changes are written.
  s.playhead_ms = 999;
  s.zoom = 3.0f;
  s.label_w = 200.0f;
  // Floats near 8 lie about 9.5e-7 apart, so adding 5e-8 rounds back to 8, and side_pad does not
  // count as a change.
  s.side_pad = 8.0f + 5e-8f;
  // The last argument says that playing or dragging is going on. Playhead, zoom and label width
  // then wait, and the call with false below writes them.
  EXPECT_FALSE(saver.save_to(file, s, true));
  EXPECT_TRUE(saver.save_to(file, s, false));
  s.cues.push_back({2, 0, 5, "x"});
  // A new cue is content and not just view, so it is written even during playback.
  EXPECT_TRUE(saver.save_to(file, s, true));

  // A failed write is not counted as written: the same state is tried again.
  const auto blocked = dir.root() / "file_in_the_way";
  // A plain file stands where the folder would have to be, so nothing can be created below it and
  // the write fails.
  testing::write_file(blocked, "x");
  EditStateSaver saver2;
  auto bad = saver2.save_to(blocked / "edit.json", s);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(*bad);
  EXPECT_FALSE(saver2.last_written());
  // True here means that a write was tried again, not that it worked: the blocking file is still
  // in place.
  EXPECT_TRUE(saver2.save_to(blocked / "edit.json", s));
}

TEST(EditStateLoad, DamagedFileIsKeptAsideAndReported) {
  TempDir dir(true);
  const auto file = dir.data_file(kEditStateFile);
  // The marker is valid and just the cue lacks its end, yet the result is the default record:
  // nothing is rescued from a file that fails in part.
  testing::write_file(file, R"({"markers":[{"id":1,"at_ms":5}],"cues":[{"id":2,"start_ms":0}]})");
  store::LoadReport report;
  EditPersist s = load_edit_state(&report);
  EXPECT_EQ(s, EditPersist{});
  EXPECT_TRUE(report.existed);
  EXPECT_FALSE(report.loaded);
  ASSERT_TRUE(report.set_aside);
  EXPECT_EQ(testing::set_aside_count(file), 1);
  // The damaged file was moved and not copied, so a later save creates a new file and does not
  // overwrite the old content.
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(CuePresets, ReadWriteAndFailures) {
  struct Case {
    std::string text;
    std::size_t presets;  // SIZE_MAX: unreadable
  };
  // A preset needs both a name and a style, and one bad entry makes the whole text unreadable. The
  // style itself may be empty and then takes the defaults.
  const Case cases[] = {
      {"{}", 0},
      {R"({"presets":[{"style":{}}]})", SIZE_MAX},
      {R"({"presets":[{"name":"x"}]})", SIZE_MAX},
      {R"({"presets":[{"name":"x","style":{}},{"name":"y","style":{"size_px":30}}]})", 2},
  };
  for (const Case& c : cases) {
    auto r = read_cue_presets(c.text);
    if (c.presets == SIZE_MAX) {
      EXPECT_FALSE(r) << c.text;
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->presets.size(), c.presets);
    }
  }

  TempDir dir(true);
  CuePresetStore store;
  // Every style member differs from its default here except the font's neighbours in the second
  // preset, so a member lost on the way would show up in the comparison below.
  store.presets.push_back({"Yellow", CueStyle{CueFont::Sans, 33.5f, {255, 255, 0, 255}, {0, 0, 0, 0}, 2.0f, {1, 2, 3, 4}}});
  store.presets.push_back({"Second", CueStyle{}});
  ASSERT_TRUE(save_cue_presets(store));
  EXPECT_EQ(load_cue_presets(), store);
  const std::string text = testing::read_file(dir.data_file(kCuePresetsFile));
  // rfind with position 0 can match only at the start, so this tests how the text begins, without
  // fixing what follows.
  EXPECT_EQ(text.rfind("{\n  \"presets\": [\n    {\n      \"name\": \"Yellow\",\n      \"style\": {\n        \"font\": \"sans\",\n        \"size_px\": 33.5,", 0), 0u)
      << text;

  testing::write_file(dir.data_file(kCuePresetsFile), R"({"presets":[{"name":"x"}]})");
  // A file that cannot be read gives an empty list and not an error, so callers need no separate
  // failure path.
  EXPECT_TRUE(load_cue_presets().presets.empty());
}

// Files as the program writes them read and write back byte for byte.
TEST(EditStateStoredForm, FixturesReadAndWriteBackByteForByte) {
  // Checks both directions on a stored sample and hands back the parsed record, so that the lines
  // below can confirm that its values were really read.
  auto edit = testing_stores::expect_text_store_round_trip("frame_reel_video_edit.json", read_edit_state,
                                                           write_edit_state);
  ASSERT_TRUE(edit);
  EXPECT_FLOAT_EQ(edit->side_pad, 7.3f);
  EXPECT_EQ(edit->cue_style.font, CueFont::Cjk);
  EXPECT_EQ(edit->track_names.size(), 2u);
  EXPECT_FALSE(edit->selected_marker);
  auto presets = testing_stores::expect_text_store_round_trip("frame_reel_cue_presets.json", read_cue_presets,
                                                              write_cue_presets);
  ASSERT_TRUE(presets);
  // at() throws if the list is empty, which fails the test instead of reading past its end.
  EXPECT_EQ(presets->presets.at(0).style.bg[3], 0);
}

}  // namespace
}  // namespace wd::frame_reel
