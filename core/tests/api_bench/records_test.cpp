// The projects file: strict reading, the written form, the seed and the load lifecycle.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "api_bench/records.hpp"
#include "api_bench/resolve.hpp"
#include "api_bench/store.hpp"
#include "common/jobs.hpp"
#include "common/store.hpp"
#include "lists/ids.hpp"
#include "temp_data_dir.hpp"
#include "../stored_fixture.hpp"

namespace wd::api_bench {
namespace {

// A store with one project, one folder and one request whose JSON is `request`; the other
// records are given as `extra_project` members.
std::string store_with(const std::string& request, const std::string& extra_project = "",
                       const std::string& root_tail = R"(, "seed_version": 5)") {
  // The pieces are pasted in as plain text and nothing checks them here, so a case can pass a
  // wrong value such as a list. extra_project and root_tail must begin with a comma, because each
  // follows a finished member. An empty root_tail leaves seed_version out.
  return R"({"items": [{"id": "p1", "name": "P", "created": 1)" + extra_project +
         R"(, "folders": [{"id": "f1", "name": "F", "created": 2, "requests": [)" + request +
         R"(]}]}], "selected": "p1")" + root_tail + "}";
}

// Just id, name and created: a request that leaves out created is refused, while the other keys
// fall back to defaults.
const std::string kMinimalRequest = R"({"id": "r1", "name": "R", "created": 3})";

// A projects file written before: every record and key, secrets sealed elsewhere (kept as read).
TEST(ProjectsStoreFixture, AFileWrittenBeforeReadsAndWritesBackByteForByte) {
  // The fixture is compared as raw text further down, so a change in key order, indentation or
  // number form in the writer shows up here even when the parsed records stay equal.
  const std::string text = testing_stores::read_store_fixture("api_bench_projects.json");
  auto store = parse_projects_store(text);
  ASSERT_TRUE(store) << store.error();
  auto written = serialize_projects_store(*store);
  ASSERT_TRUE(written) << written.error();
  // For secrets that could not be opened this holds only if the writer puts back the sealed text
  // as it was read. Sealing the empty clear value instead would lose the user's secret.
  EXPECT_EQ(*written, text);
  const ProjectItem& p = store->items.at(0);
  const std::string sealed_elsewhere = "QWxhZGRpbjpvcGVuIHNlc2FtZUFsYWRkaW46b3BlbiBzZXNhbWU=";
  // A secret that does not open leaves the clear value empty and keeps its sealed text in the
  // separate field, so code that uses the value never takes sealed text for a real one.
  EXPECT_EQ(p.cookies.at(0).value, "");
  EXPECT_EQ(p.cookies.at(0).value_unopened, sealed_elsewhere);
  EXPECT_EQ(p.cookies.at(0).host, "shop.example");
  EXPECT_EQ(p.stages.at(0).vars.at(0).value_unopened, sealed_elsewhere);
  EXPECT_EQ(p.globals.at(1).value, "U2VhbGVkRWxzZXdoZXJlQW5kTm90T3BlbmluZ0hlcmVBdEFsbA==");  // sealed-looking, not a key variable: kept as a value
  const RequestItem& r = p.folders.at(0).requests.at(0);
  EXPECT_EQ(r.auth_token_unopened, sealed_elsewhere);
  EXPECT_EQ(r.body_kind, BodyKind::Multipart);
  EXPECT_EQ(r.multipart_fields.at(0).file_path, "/home/me/a.png");
  // An algorithm record without a builtin kind is a custom one, and it has to stay that way
  // through reading.
  EXPECT_FALSE(p.algorithms.at(1).builtin);
}

TEST(ProjectsReader, MinimalRecordsTakeTheirDefaults) {
  auto store = parse_projects_store(store_with(kMinimalRequest));
  ASSERT_TRUE(store) << store.error();
  const auto& r = store->items[0].folders[0].requests[0];
  // The reader fills in the method when the key is absent, so an empty method does not reach the
  // code that sends.
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "");
  EXPECT_EQ(r.body_json, "");  // not the example body of a new request
  EXPECT_EQ(r.listen_target, ListenTarget::Locals);
  EXPECT_EQ(r.encrypt_target, EncryptTarget::Body);
  EXPECT_EQ(r.body_kind, BodyKind::None);
  EXPECT_EQ(r.auth_kind, AuthKind::None);
  EXPECT_TRUE(store->items[0].stages.empty());
  // The selection is optional: an absent key reads as no selection, not as an empty id.
  EXPECT_FALSE(store->items[0].folders[0].selected_request);
  // This 5 comes from the default root_tail of store_with, not from a default of the reader.
  EXPECT_EQ(store->seed_version, 5u);
}

struct GoodCase {
  const char* what;
  std::string text;
  // Runs only on a store that parsed, so a check may index straight into the records its text
  // holds.
  std::function<void(const ProjectsStore&)> check;
};

TEST(ProjectsReader, AcceptsTheLenientForms) {
  // The spelled-out return type makes this return a reference into the store instead of a copy of
  // the request. The store lives for one turn of the loop below, which is as long as the checks
  // need it.
  auto req0 = [](const ProjectsStore& s) -> const RequestItem& { return s.items[0].folders[0].requests[0]; };
  std::vector<GoodCase> cases = {
      {"kv written with key", store_with(R"({"id":"r1","name":"R","created":3,"headers":[{"id":"k","key":"A","value":"1","created":0}]})"),
       [&](const ProjectsStore& s) {
         // The entry was written with "key" and lands in name. It also has no enabled member, and
         // a missing one means switched on.
         EXPECT_EQ(req0(s).headers[0].name, "A");
         EXPECT_TRUE(req0(s).headers[0].enabled);
       }},
      {"enum as one-member object", store_with(R"({"id":"r1","name":"R","created":3,"auth_kind":{"Bearer":null}})"),
       [&](const ProjectsStore& s) { EXPECT_EQ(req0(s).auth_kind, AuthKind::Bearer); }},
      {"multipart with three keys", store_with(R"({"id":"r1","name":"R","created":3,"multipart_fields":[{"id":"m","name":"n","value":"v"}]})"),
       [&](const ProjectsStore& s) {
         // Only id, name and value were given: the field counts as text, is switched on and has no
         // file path.
         const auto& f = req0(s).multipart_fields[0];
         EXPECT_FALSE(f.is_file);
         EXPECT_TRUE(f.enabled);
         EXPECT_EQ(f.file_path, "");
       }},
      {"unknown keys at every level", store_with(R"({"id":"r1","name":"R","created":3,"x":{"deep":[1,null]}})", R"(, "y": null)", R"(, "seed_version": 5, "z": 1)"),
       [](const ProjectsStore& s) { EXPECT_EQ(s.items.size(), 1u); }},
      {"method of any case kept", store_with(R"({"id":"r1","name":"R","created":3,"method":"pAtch"})"),
       [&](const ProjectsStore& s) { EXPECT_EQ(req0(s).method, "pAtch"); }},
      {"created at the u64 limits", store_with(R"({"id":"r1","name":"R","created":18446744073709551615})"),
       [&](const ProjectsStore& s) { EXPECT_EQ(req0(s).created, 18446744073709551615ull); }},
      {"algorithm with id and name only", store_with(kMinimalRequest, R"(, "algorithms": [{"id":"a","name":"mine"}])"),
       [](const ProjectsStore& s) {
         // Unlike a request, an algorithm may leave out created, which then reads as 0. A missing
         // builtin means custom, and a missing enabled means on.
         const auto& a = s.items[0].algorithms[0];
         EXPECT_FALSE(a.builtin);
         EXPECT_TRUE(a.enabled);
         EXPECT_EQ(a.created, 0u);
       }},
      {"builtin as object", store_with(kMinimalRequest, R"(, "algorithms": [{"id":"a","name":"x","builtin":{"aes_gcm":null}}])"),
       [](const ProjectsStore& s) { EXPECT_EQ(s.items[0].algorithms[0].builtin, EncryptAlgorithm::AesGcm); }},
      {"stale selection kept", store_with(kMinimalRequest, R"(, "selected_stage": "nowhere")"),
       [](const ProjectsStore& s) { EXPECT_EQ(s.items[0].selected_stage, "nowhere"); }},
      {"root without seed_version", store_with(kMinimalRequest, "", ""),
       [](const ProjectsStore& s) { EXPECT_EQ(s.seed_version, 0u); }},
  };
  // A text that fails to parse ends the whole test, since the assertion returns from it. The cases
  // after it are not run until that one is mended.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto store = parse_projects_store(c.text);
    ASSERT_TRUE(store) << store.error();
    c.check(*store);
  }
}

TEST(ProjectsReader, RejectsTheWholeFile) {
  // The members of a valid request without their braces. The cases close the object after adding
  // one bad member, so the refusal can only come from that member.
  const std::string r = R"("id":"r1","name":"R","created":3)";
  std::vector<std::pair<const char*, std::string>> cases = {
      {"kv with name and key", store_with("{" + r + R"(,"query":[{"id":"k","name":"a","key":"b","value":"","created":0}]})")},
      {"kv without created", store_with("{" + r + R"(,"query":[{"id":"k","name":"a","value":""}]})")},
      {"kv without value", store_with("{" + r + R"(,"query":[{"id":"k","name":"a","created":0}]})")},
      {"request without created", store_with(R"({"id":"r1","name":"R"})")},
      {"lower-case body kind", store_with("{" + r + R"(,"body_kind":"json"})")},
      {"capitalised listen target", store_with("{" + r + R"(,"listen_target":"Locals"})")},
      {"enum object with a value", store_with("{" + r + R"(,"auth_kind":{"Bearer":1}})")},
      {"enum object with two members", store_with("{" + r + R"(,"auth_kind":{"Bearer":null,"Basic":null}})")},
      {"enum as number", store_with("{" + r + R"(,"auth_kind":0})")},
      {"enum null", store_with("{" + r + R"(,"auth_kind":null})")},
      {"negative created", store_with(R"({"id":"r1","name":"R","created":-1})")},
      {"fractional created", store_with(R"({"id":"r1","name":"R","created":1.5})")},
      {"exponent created", store_with(R"({"id":"r1","name":"R","created":1e9})")},
      {"created in quotes", store_with(R"({"id":"r1","name":"R","created":"3"})")},
      {"created beyond u64", store_with(R"({"id":"r1","name":"R","created":18446744073709551616})")},
      {"null text", store_with("{" + r + R"(,"url":null})")},
      {"null list", store_with("{" + r + R"(,"headers":null})")},
      {"duplicate key", store_with("{" + r + R"(,"url":"a","url":"b"})")},
      {"duplicate selection key", store_with(kMinimalRequest, R"(, "selected_folder": null, "selected_folder": null)")},
      {"builtin with hyphen", store_with(kMinimalRequest, R"(, "algorithms": [{"id":"a","name":"x","builtin":"aes-gcm"}])")},
      {"builtin in capitals", store_with(kMinimalRequest, R"(, "algorithms": [{"id":"a","name":"x","builtin":"AES_GCM"}])")},
      {"root names its list item", R"({"item": [], "selected": null, "seed_version": 5})"},
      {"request not an object", store_with("[]")},
      {"text after the value", store_with(kMinimalRequest) + " {}"},
      {"byte-order mark", "\xEF\xBB\xBF" + store_with(kMinimalRequest)},
      {"seed_version beyond u32", store_with(kMinimalRequest, "", R"(, "seed_version": 4294967296)")},
  };
  // Here a failed expectation does not stop the loop, so one run lists every text that was wrongly
  // accepted. The reader must refuse the file as a whole instead of dropping the bad record,
  // because a later save would then write the file without it.
  for (const auto& [what, text] : cases) {
    EXPECT_FALSE(parse_projects_store(text)) << what;
  }
}

TEST(ProjectsWriter, WritesEveryKeyInOrderAndReadsBack) {
  ProjectsStore store;
  store.items.push_back(new_project_item("Demo"));
  // A reference into the vector: adding another project to store.items could move the records and
  // leave it dangling.
  auto& p = store.items[0];
  auto folder = new_folder_item("F");
  auto req = new_request_item("new");
  req.headers.push_back(new_kv_item("X-A", "1"));
  req.multipart_fields.push_back(new_multipart_field("f", "v"));
  // push_back stores a copy, so headers and fields have to be added to req before this line. The
  // same holds for the folder on the next line.
  folder.requests.push_back(req);
  p.folders.push_back(folder);
  store.selected = p.id;
  store.seed_version = 5;
  auto text = serialize_projects_store(store);
  ASSERT_TRUE(text) << text.error();
  // The file ends at its closing brace, without a final line break.
  EXPECT_NE(text->back(), '\n');
  // A find result of 0 means the text starts with this: two spaces for each level, items as the
  // first root key and id as the first key of a project.
  EXPECT_EQ(text->find("{\n  \"items\": [\n    {\n      \"id\": "), 0u);
  // A new request carries all twenty keys in their order with its example body.
  const char* keys[] = {"\"id\"", "\"name\"", "\"created\"", "\"method\": \"GET\"", "\"url\"", "\"headers\"",
                        "\"query\": []", "\"listen\": []", "\"listen_target\": \"locals\"", "\"encrypt\": []",
                        "\"encrypt_target\": \"body\"", "\"body_kind\": \"None\"",
                        "\"body_json\": \"{\\n  \\\"message\\\": \\\"hello\\\"\\n}\\n\"", "\"body_raw\": \"\"",
                        "\"form_fields\": []", "\"multipart_fields\"", "\"auth_kind\": \"None\"",
                        "\"auth_token\": \"\"", "\"auth_username\": \"\"", "\"auth_password\": \"\""};
  // The search starts at the request list, because the project and the folder carry id, name and
  // created keys of their own further up.
  std::size_t pos = text->find("\"requests\"");
  for (const char* k : keys) {
    // Each search begins where the previous key was found. A key written too early lies before
    // that point and is missed, unless the same text turns up again later.
    auto at = text->find(k, pos);
    ASSERT_NE(at, std::string::npos) << k;
    pos = at;
  }
  // An unset selection is written as null and not left out, so the set of keys does not depend on
  // the state.
  EXPECT_NE(text->find("\"selected_algorithm\": null"), std::string::npos);
  auto back = parse_projects_store(*text);
  ASSERT_TRUE(back) << back.error();
  // Compares the complete records, ids and creation times included, so a field the writer forgets
  // shows up here if its value differs from the reader's default.
  EXPECT_EQ(*back, store);
  // Counted out: brace and line break 2, indent 2, the quoted key 9, colon and space 2, the quoted
  // value 7, line break 1, brace and line break 2, which makes 25.
  EXPECT_EQ(std::string(kNewRequestJsonBody).size(), 25u);
}

TEST(ProjectsWriter, OneMemberEnumAndKeyAliasAreWrittenInTheirStoredForm) {
  auto store = parse_projects_store(store_with(
      R"({"id":"r1","name":"R","created":3,"auth_kind":{"Basic":null},"headers":[{"id":"k","key":"A","value":"1","created":0}]})"));
  ASSERT_TRUE(store);
  auto text = serialize_projects_store(*store);
  ASSERT_TRUE(text);
  // Reading accepts both spellings but writing knows one, so a lenient file takes the usual form
  // at its next save.
  EXPECT_NE(text->find("\"auth_kind\": \"Basic\""), std::string::npos);
  EXPECT_EQ(text->find("\"key\""), std::string::npos);
  EXPECT_NE(text->find("\"name\": \"A\""), std::string::npos);
}

TEST(ProjectRepairs, BuiltinAlgorithmsAndStages) {
  std::vector<AlgorithmItem> algs;
  auto custom = new_custom_algorithm("mine", "/bin/enc");
  algs.push_back(custom);
  AlgorithmItem aes;
  aes.id = "x";
  aes.name = "renamed";
  aes.builtin = EncryptAlgorithm::AesGcm;
  // A key variable of nothing but spaces counts as unset, and the repair puts the default name
  // back.
  aes.key_var = "  ";
  aes.program_path = "/tmp/p";
  aes.enabled = false;
  aes.created = 7;
  algs.push_back(aes);
  // True reports that something was changed. The list starts as custom, aes and ends as rsa, hmac,
  // custom, aes: two kinds were missing, and the existing aes record is repaired where it stands.
  EXPECT_TRUE(ensure_builtin_algorithms(algs));
  ASSERT_EQ(algs.size(), 4u);
  // New built-ins go before the first custom record, in kind order.
  EXPECT_EQ(algs[0].id, "builtin_rsa_oaep");
  EXPECT_EQ(algs[1].id, "builtin_hmac_sha256");
  // Holds only if the custom id begins with its four-character prefix and was left alone by the
  // repair.
  EXPECT_EQ(algs[2].id, "alg_" + custom.id.substr(4));
  const auto& fixed = algs[3];
  EXPECT_EQ(fixed.id, "builtin_aes_gcm");
  EXPECT_EQ(fixed.name, "aes-gcm");
  EXPECT_EQ(fixed.key_var, "aesKey");
  EXPECT_EQ(fixed.program_path, "");
  // The user's own choices survive: a switched-off built-in stays off and keeps its creation time,
  // while id, name, key variable and program path are set back.
  EXPECT_FALSE(fixed.enabled);
  EXPECT_EQ(fixed.created, 7u);
  // Repairing a repaired list changes nothing and says so. Without this, a caller that saves on
  // true would save every time.
  EXPECT_FALSE(ensure_builtin_algorithms(algs));

  ProjectItem p;
  // A project without stages gets the three defaults and has the first one selected.
  EXPECT_TRUE(ensure_default_stages(p));
  ASSERT_EQ(p.stages.size(), 3u);
  EXPECT_EQ(p.stages[0].name, "DEV");
  EXPECT_EQ(p.stages[2].name, "PROD");
  EXPECT_EQ(p.selected_stage, p.stages[0].id);
  EXPECT_FALSE(ensure_default_stages(p));
  // The reader keeps a selection that names no stage; this repair is the step that points it back
  // to the first one.
  p.selected_stage = "gone";
  EXPECT_TRUE(ensure_default_stages(p));
  EXPECT_EQ(p.selected_stage, p.stages[0].id);
}

// ---- seed and load lifecycle ----

class ProjectsStoreFiles : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so each one starts with its own directory and
  // no projects file.
  testing::TempDataDir dir;
  void write(const std::string& text) {
    std::filesystem::create_directories(dir.data());
    // Binary mode keeps the bytes exactly as given. The unnamed stream closes at the end of the
    // statement, so the text is on disk before a test loads it.
    std::ofstream(dir.file(kProjectsFile), std::ios::binary) << text;
  }
  std::string read() {
    // A file that cannot be read comes back as empty text, so a missing file and an empty one look
    // the same to the tests.
    auto t = wd::store::read_file(dir.file(kProjectsFile));
    return t ? *t : std::string();
  }
};

TEST(PlaygroundSeed, ContentAndSelections) {
  auto s1 = seed_playground_project();
  ASSERT_EQ(s1.items.size(), 1u);
  const auto& p = s1.items[0];
  EXPECT_EQ(p.name, "ApiBench Playground");
  EXPECT_EQ(s1.selected, p.id);
  EXPECT_EQ(s1.seed_version, 5u);
  ASSERT_EQ(p.folders.size(), 1u);
  const auto& f = p.folders[0];
  EXPECT_EQ(p.selected_folder, f.id);
  // Asserted and not merely expected, because the lines below index up to request 31.
  ASSERT_EQ(f.requests.size(), 34u);
  EXPECT_EQ(f.selected_request, f.requests[0].id);
  EXPECT_EQ(f.requests[0].name, "01 Health");
  EXPECT_EQ(f.selected_local, f.locals[0].id);
  EXPECT_EQ(p.globals.size(), 1u);
  EXPECT_EQ(p.algorithms.size(), 3u);
  EXPECT_EQ(p.stages.size(), 3u);

  // With the folder's variables the demo requests aim at the local demo server.
  auto vars = collect_request_vars(s1);
  EXPECT_EQ(resolve_request(f.requests[0], vars, std::nullopt).url, "http://127.0.0.1:8765/health");
  // The number in a name is not the position: request 29 sits at index 31 and request 16 at index
  // 18. Adding a demo request in the middle shifts these indexes.
  const auto& ws = f.requests[31];
  EXPECT_EQ(ws.name, "29 WS echo");
  EXPECT_EQ(resolve_request(ws, vars, std::nullopt).url, "ws://127.0.0.1:8765/ws/echo");
  const auto& raw = f.requests[18];
  EXPECT_EQ(raw.name, "16 Echo raw body");
  // The example JSON body stays in the record even though this request sends its raw body.
  EXPECT_EQ(raw.body_json, kNewRequestJsonBody);
  EXPECT_EQ(raw.headers[0].name, "Content-Type");
  EXPECT_NE(f.requests[23].auth_token, "sandbox-apikey77");  // the bad-token demo

  // Seeding twice: same names and order, fresh ids.
  auto s2 = seed_playground_project();
  // Ids must differ between two seeds, so the loop below compares by name.
  EXPECT_NE(s1.items[0].id, s2.items[0].id);
  for (std::size_t i = 0; i < 34; ++i) EXPECT_EQ(f.requests[i].name, s2.items[0].folders[0].requests[i].name);
}

TEST_F(ProjectsStoreFiles, MissingFileIsSeededAndWritten) {
  auto store = load_projects_store();
  ASSERT_EQ(store.items.size(), 1u);
  auto back = parse_projects_store(read());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->items.size(), 1u);
  // Each seeding makes fresh ids, so an equal id proves that the file holds the very store the
  // caller got and not a second seed.
  EXPECT_EQ(back->selected, store.items[0].id);
  EXPECT_EQ(back->seed_version, 5u);
}

TEST_F(ProjectsStoreFiles, UnreadableFileIsKeptAsideBeforeTheSeedIsSaved) {
  write("{ not json");
  auto store = load_projects_store();
  EXPECT_EQ(store.items.at(0).name, "ApiBench Playground");
  bool kept = false;
  // The name ends in a suffix the test does not know, so it looks for the fixed start of it. rfind
  // with position 0 matches only at the beginning.
  for (const auto& e : std::filesystem::directory_iterator(dir.data()))
    if (e.path().filename().string().rfind("api_bench_projects.json.unreadable-", 0) == 0) {
      std::ifstream in(e.path());
      std::string content((std::istreambuf_iterator<char>(in)), {});
      kept = content == "{ not json";
    }
  EXPECT_TRUE(kept);
  // Saving is allowed here because the bad text already lies under another name. The next test
  // covers the case where nothing could be set aside.
  EXPECT_TRUE(save_projects_store(store));
  EXPECT_TRUE(parse_projects_store(read()));
}

TEST_F(ProjectsStoreFiles, FileThatCannotBeReadIsNeitherMovedNorSavedOver) {
  // A folder in its place: it opens but cannot be read, even by root.
  std::filesystem::create_directories(dir.data() / kProjectsFile / "inside");
  wd::store::LoadReport report;
  wd::store::SaveResult saved;
  auto store = load_projects_store(&report, &saved);
  EXPECT_EQ(store.items.at(0).name, "ApiBench Playground");  // the seed, in memory
  // The two outcomes are kept apart: text that was read but made no sense is set aside, while a
  // file that could not be read stays in place, since nobody knows what it holds.
  EXPECT_TRUE(report.read_failed);
  EXPECT_FALSE(report.set_aside);
  EXPECT_TRUE(std::filesystem::is_directory(dir.data() / kProjectsFile / "inside"));
  EXPECT_FALSE(save_projects_store(store));  // refused, with a text for the status line
  // With the folder removed, the next load meets a plain missing file. It is that load which makes
  // saving possible again, and it fills the same report and result anew.
  std::filesystem::remove_all(dir.data() / kProjectsFile);
  load_projects_store(&report, &saved);  // missing now: seeded and written
  EXPECT_TRUE(saved);
  EXPECT_TRUE(parse_projects_store(read()));
}

TEST_F(ProjectsStoreFiles, SeedUpgradeCases) {
  // Empty items: the Playground comes back and is selected, whatever the version.
  write(R"({"items": [], "selected": "x", "seed_version": 9})");
  auto s = load_projects_store();
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.selected, s.items[0].id);

  // Version 4 without a Playground: inserted first, a set selection stays.
  write(R"({"items": [{"id":"p9","name":"Mine","created":1}], "selected": "p9", "seed_version": 4})");
  s = load_projects_store();
  ASSERT_EQ(s.items.size(), 2u);
  // The Playground takes index 0, which moves the user's project to index 1 for the checks below.
  EXPECT_EQ(s.items[0].name, "ApiBench Playground");
  EXPECT_EQ(s.selected, "p9");
  EXPECT_EQ(s.seed_version, 5u);
  // The repairs gave the user's project its algorithms and stages, and it was all saved.
  EXPECT_EQ(s.items[1].algorithms.size(), 3u);
  EXPECT_EQ(s.items[1].stages.size(), 3u);
  // Equality with the file includes the freshly made ids, so the load must have saved after its
  // last change and not before the repairs.
  EXPECT_EQ(*parse_projects_store(read()), s);

  // Version 4 with the old name: renamed, its Playground folder refreshed in place.
  write(R"({"items": [{"id":"p1","name":"API Playground","created":1,
      "folders":[{"id":"keep","name":"Other","created":1},
                 {"id":"pg","name":"Playground","created":1,"requests":[{"id":"old","name":"edited","created":1}]}],
      "globals":[{"id":"g","name":"mine","value":"1","created":0}],
      "stages":[{"id":"s1","name":"ONLY","created":0}], "selected_stage":"s1"}],
      "selected": "p1", "seed_version": 4})");
  s = load_projects_store();
  ASSERT_EQ(s.items.size(), 1u);
  const auto& p = s.items[0];
  EXPECT_EQ(p.name, "ApiBench Playground");
  ASSERT_EQ(p.folders.size(), 2u);
  EXPECT_EQ(p.folders[0].id, "keep");
  // The folder keeps its id and its place after the other one; only what it holds is replaced. The
  // request with id "old" gives way to the 34 seeded ones.
  EXPECT_EQ(p.folders[1].id, "pg");
  EXPECT_EQ(p.folders[1].requests.size(), 34u);
  EXPECT_EQ(p.folders[1].selected_request, p.folders[1].requests[0].id);
  // The user's own variable stays, and the seed's single global is not added beside it.
  EXPECT_EQ(p.globals.size(), 1u);
  EXPECT_EQ(p.globals[0].name, "mine");
  // One stage is enough to count as set up: the three defaults go only to a project that has none.
  ASSERT_EQ(p.stages.size(), 1u);

  // Version 5 without the Playground: the user's deletion stands.
  write(R"({"items": [{"id":"p9","name":"Mine","created":1}], "selected": "p9", "seed_version": 5})");
  // The same project list as in the first version 4 case, so only the version decides that nothing
  // is inserted. This assignment also replaces the records p refers to, so p must not be used from
  // here on.
  s = load_projects_store();
  ASSERT_EQ(s.items.size(), 1u);
  EXPECT_EQ(s.items[0].name, "Mine");
}

TEST_F(ProjectsStoreFiles, UpToDateFileIsNotRewritten) {
  auto seed = seed_playground_project();
  ASSERT_TRUE(save_projects_store(seed));
  // The raw text is the stricter check: sealing uses a fresh nonce, so rewriting a store that
  // holds a credential would change the bytes even with equal records.
  auto before = read();
  auto s = load_projects_store();
  EXPECT_EQ(s, seed);
  EXPECT_EQ(read(), before);
}

}  // namespace
}  // namespace wd::api_bench

namespace wd::api_bench {
namespace {

TEST(ItemIds, ManyMadeAtOnceAreAllDistinctAndKeepTheStoredForm) {
  // Four threads making ids as fast as they can: the clock alone repeats readings here.
  constexpr int kThreads = 4, kEach = 20000;
  // Sized before the threads start and never grown while they run. Each thread appends only to its
  // own inner list, so no lock is needed.
  std::vector<std::vector<std::string>> made(kThreads);
  {
    jobs::JobRunner runner;
    for (int t = 0; t < kThreads; ++t)
      runner.start("ids", [&made, t](jobs::JobContext&) {
        // Even turns make a request id and odd turns a kv id, which is why the first two entries
        // of a list cover both kinds.
        for (int i = 0; i < kEach; ++i) made[t].push_back(i % 2 ? new_kv_item("k", "v").id : new_request_item("r").id);
      });
    // All four jobs must have finished before their lists are read below.
    runner.wait_idle();
  }
  std::set<std::string> numbers;
  // Nineteen digits without a leading zero: a count of nanoseconds since 1970 has that length from
  // 2001, when it passed 10^18, until 2286.
  const std::regex stored_form("(kv|req)_[1-9][0-9]{18}");
  for (const auto& list : made)
    for (const auto& id : list) {
      auto number = id.substr(id.find('_') + 1);
      ASSERT_TRUE(number.size() == 19 && number.find_first_not_of("0123456789") == std::string::npos) << id;
      // Both kinds go into one set, so a request and a kv item sharing a number would count as a
      // duplicate too.
      numbers.insert(std::move(number));
    }
  EXPECT_TRUE(std::regex_match(made[0][0], stored_form)) << made[0][0];
  EXPECT_TRUE(std::regex_match(made[0][1], stored_form)) << made[0][1];
  // 4 threads times 20,000 ids means 80,000 different numbers; a single repeat makes the set
  // smaller.
  EXPECT_EQ(numbers.size(), std::size_t{kThreads} * kEach);
  // A clock that stands still or steps back still gives new numbers.
  auto now = static_cast<std::uint64_t>(lists::unix_nanos(lists::Clock::now()));
  std::uint64_t last = lists::unique_nanos_from(now);
  // The same reading twice, then one a whole second back, then the first again. Each result must
  // still lie above the one before, so the function has to remember what it last gave out.
  for (std::uint64_t reading : {now, now, now - 1'000'000'000, now}) {
    auto next = lists::unique_nanos_from(reading);
    EXPECT_GT(next, last);
    last = next;
  }
  // rfind limited to position 0 asks whether the id starts with the prefix.
  EXPECT_EQ(new_folder_item("f").id.rfind("fold_", 0), 0u);
  EXPECT_EQ(new_project_item("p").id.rfind("proj_", 0), 0u);
  EXPECT_EQ(new_stage_item("s").id.rfind("stage_", 0), 0u);
  EXPECT_EQ(new_custom_algorithm("a", "/bin/true").id.rfind("alg_", 0), 0u);
}

TEST(Credentials, SealedInTheFileClearInMemory) {
  ProjectsStore store;
  store.items.push_back(new_project_item("P"));
  auto folder = new_folder_item("F");
  auto r = new_request_item("R");
  // The last character takes two bytes in UTF-8, so the way through sealing and back is also tried
  // with text beyond ASCII.
  r.auth_token = "tok-\xC3\xA9";
  r.auth_password = "pw";
  folder.requests.push_back(r);
  store.items[0].folders.push_back(folder);
  auto text = serialize_projects_store(store);
  ASSERT_TRUE(text) << text.error();
  // The hyphen is not in the standard base64 alphabet, so sealed text cannot contain this piece by
  // chance. The two-letter password is searched with its quotes for the same reason.
  EXPECT_EQ(text->find("tok-"), std::string::npos);
  EXPECT_EQ(text->find("\"pw\""), std::string::npos);
  auto back = parse_projects_store(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->items[0].folders[0].requests[0].auth_token, r.auth_token);
  EXPECT_EQ(back->items[0].folders[0].requests[0].auth_password, "pw");
  // Sealing twice gives different texts (fresh nonce).
  EXPECT_NE(*text, *serialize_projects_store(store));

  // Older files hold clear values: read unchanged, written sealed at the next save; valid base64
  // that is no sealed text stays as it is.
  auto old = parse_projects_store(
      R"({"items":[{"id":"p","name":"P","created":1,"folders":[{"id":"f","name":"F","created":1,"requests":[
        {"id":"r","name":"R","created":1,"auth_token":"QUJDREVGR0hJSktMTU5PUFFSU1RVVldY","auth_password":"plain"}]}]}]})");
  ASSERT_TRUE(old);
  const auto& q = old->items[0].folders[0].requests[0];
  EXPECT_EQ(q.auth_token, "QUJDREVGR0hJSktMTU5PUFFSU1RVVldY");
  // Text that is not in sealed form is taken as the value itself, so credentials from older files
  // go on working before the first save.
  EXPECT_EQ(q.auth_password, "plain");
  auto rewritten = serialize_projects_store(*old);
  ASSERT_TRUE(rewritten);
  EXPECT_EQ(rewritten->find("\"plain\""), std::string::npos);
}

}  // namespace
}  // namespace wd::api_bench
