// The URL bar and the Encrypt tab headless: a curl command typed into the URL field is imported,
// Send delivers the encrypted request to the loopback server, Copy curl runs a program rule in a
// job, and Add in the Encrypt tab appends a rule.
#include "panels/api_bench/url_bar.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "api_bench/encrypt.hpp"
#include "clipboard_limit.hpp"
#include "i18n.hpp"
#include "panels/api_bench/request_tabs.hpp"
#include "panels/api_bench/response_view.hpp"
#include "support/gui_harness.hpp"
#include "support/loopback_server.hpp"
#include "common/seal.hpp"
#include "api_bench/store.hpp"
#include "api_bench/ws_session.hpp"
#include "wd/clipboard.hpp"

namespace wd::api_bench_ui {
namespace {

namespace fs = std::filesystem;
using test::GuiHarness;

// Everything a test needs to drive the URL bar without a window: a harness, a job runner, and a
// store with one project, one folder and one request. ctx is built from the members above it and
// works on them directly, so a test that passes only ctx still reads the outcome in status, dirty,
// rt and store. A copy of a Fixture would have a ctx tied to the first one, so use it in place.
struct Fixture {
  GuiHarness h;
  jobs::JobRunner runner;
  api_bench::ProjectsStore store;
  api_bench::ApiBenchRuntimeState rt;
  bool dirty = false;
  std::string status;
  UrlBarContext ctx{store, rt, runner, dirty, status};
  CopyCommandState copy;

  // push_back stores a copy, so each item must be complete, its selected id included, before it
  // goes into its parent. A selected_folder set on the local project after the last line would not
  // reach the store, and no request would be selected.
  Fixture() {
    set_current_lang(h.context(), AppLocale::En);
    auto project = api_bench::new_project_item("P");
    auto folder = api_bench::new_folder_item("F");
    auto request = api_bench::new_request_item("R");
    folder.selected_request = request.id;
    folder.requests.push_back(request);
    project.selected_folder = folder.id;
    project.folders.push_back(folder);
    // The key behind the hmac-sha256 rule: SendAppliesEncryptRulesBeforeTheExchange expects a
    // signature made with "k3y".
    project.globals.push_back(api_bench::new_kv_item("hmacKey", "k3y"));
    store.selected = project.id;
    store.items.push_back(project);
  }
  // Looks the request up afresh on each call, so it stays right after a test appends to requests.
  // A reference kept across such a push_back could dangle when the vector grows.
  api_bench::RequestItem& request() { return store.items[0].folders[0].requests[0]; }
  // The closure captures this, so the fixture has to outlive every frame drawn with it. The bar is
  // drawn first, which puts the URL field where the tests click, at (60, 22). Drawing the copy
  // button also picks up a finished copy job and writes its outcome to status.
  test::Body bar() {
    return [this] {
      show_url_bar(ctx);
      show_copy_command_button(ctx, copy);
    };
  }
};

TEST(UrlBar, TypedCurlCommandIsImported) {
  Fixture f;
  f.h.frame(f.bar());
  f.h.click(ImVec2(60, 22), f.bar());  // focus the URL field
  // The command arrives as typed characters, without the clipboard, so it has to be recognised
  // from the field's own text.
  f.h.type_text("curl 'https://x.test/a' -H 'X-A: 1' --data-raw 'k=v'");
  f.h.frames(2, f.bar());
  EXPECT_EQ(f.request().url, "https://x.test/a");
  ASSERT_EQ(f.request().headers.size(), 1u);
  EXPECT_EQ(f.request().headers[0].name, "X-A");
  // Importing fills in the URL, headers and body but leaves the request's name alone.
  EXPECT_EQ(f.request().name, "R");
  EXPECT_EQ(f.status, "ApiBench: Parsed curl");
  EXPECT_TRUE(f.dirty);
}

// A URL being typed stays with its request: when another request is shown under the field (by
// any event), the field's text is written into neither, and the keys that follow go nowhere.
TEST(UrlBar, AUrlBeingTypedNeverReachesTheRequestShownNext) {
  Fixture f;
  auto other = api_bench::new_request_item("Other");
  other.url = "https://other.test/";
  // Appended at index 1, so request() still means the first request while the selection moves to
  // the second one below.
  f.store.items[0].folders[0].requests.push_back(other);
  f.request().url = "https://a.test/";
  f.h.frame(f.bar());
  f.h.click(ImVec2(60, 22), f.bar());
  f.h.press_key(ImGuiKey_End, f.bar());
  f.h.type_text("x");
  f.h.frame(f.bar());
  ASSERT_EQ(f.request().url, "https://a.test/x");
  f.store.items[0].folders[0].selected_request = other.id;
  f.h.type_text("y");
  f.h.frames(3, f.bar());
  EXPECT_EQ(f.store.items[0].folders[0].requests[1].url, "https://other.test/");
  EXPECT_EQ(f.request().url, "https://a.test/x");
}

// Ctrl+V of a multi-line curl command, tapped or held over slow frames (an idle window draws
// only on input), imports it once, and the field then holds the command's URL. The line breaks
// inside its quoted body stay in the body, although the one-line field drops them from its text.
TEST(UrlBar, PastedCurlCommandIsImportedOnce) {
  // Each timing gets a new fixture, so an import left over from the tapped key cannot hide a
  // missing one for the held key.
  for (test::Timing timing : test::kTimings) {
    SCOPED_TRACE(test::timing_name(timing));
    Fixture f;
    f.h.frame(f.bar());
    f.h.click(ImVec2(60, 22), f.bar());  // focus the URL field
    // The backslash breaks between the options are only shell continuation and vanish. The CRLF
    // and the tab inside the quotes are part of the body and must come out byte for byte, as the
    // check of body_raw shows.
    ImGui::SetClipboardText("curl 'https://x.test/a' \\\n  -H 'X-A: 1' \\\n  --data-raw 'first line\r\nsecond\tline'");
    // Dear ImGui's default key repeat delay is 0.275 s, so at 0.3 s a frame a V that stays down
    // for one more frame already counts as repeated. That is the case in which one key press could
    // paste twice.
    f.h.io().DeltaTime = 0.3f;
    f.h.set_mods(true);
    f.h.press_key(ImGuiKey_V, f.bar(), timing);
    f.h.set_mods(false);
    f.h.frames(3, f.bar());
    f.h.io().DeltaTime = 1.0f / 60.0f;
    EXPECT_EQ(f.request().url, "https://x.test/a");
    ASSERT_EQ(f.request().headers.size(), 1u);
    EXPECT_EQ(f.request().headers[0].name, "X-A");
    EXPECT_EQ(f.status, "ApiBench: Parsed curl");
    EXPECT_EQ(f.request().body_kind, api_bench::BodyKind::Raw);
    EXPECT_EQ(f.request().body_raw, "first line\r\nsecond\tline");
    EXPECT_TRUE(f.h.find_text("https://x.test/a"));
    // The field shows its own buffer while it is being edited, so a correct request is not enough:
    // the command must be gone from the screen too.
    EXPECT_FALSE(f.h.find_text("curl 'https", false));
    // Typing on goes on from the URL, not from the command.
    f.h.type_text("b");
    f.h.frames(2, f.bar());
    // The letter lands behind the imported address, turning /a into /ab. The header count below
    // stays at one, so the edit did not run the import again.
    EXPECT_EQ(f.request().url, "https://x.test/ab");
    EXPECT_EQ(f.request().headers.size(), 1u);
  }
}

// A command pasted at the end of an address already in the field is read from the pasted text:
// the field then holds the command's address alone.
TEST(UrlBar, ACommandPastedAfterExistingTextIsImported) {
  Fixture f;
  f.request().url = "http://x/";
  f.h.frame(f.bar());
  f.h.click(ImVec2(60, 22), f.bar());
  f.h.press_key(ImGuiKey_End, f.bar());
  ImGui::SetClipboardText("curl 'http://127.0.0.1:9/p' \\\n  -H 'X-Word: 1' \\\n  -X PUT \\\n  --data-raw '{\"a\":1}'");
  f.h.set_mods(true);
  f.h.press_key(ImGuiKey_V, f.bar());
  f.h.set_mods(false);
  f.h.frames(3, f.bar());
  EXPECT_EQ(f.request().url, "http://127.0.0.1:9/p");
  EXPECT_EQ(f.request().method, "PUT");
  ASSERT_EQ(f.request().headers.size(), 1u);
  EXPECT_EQ(f.request().headers[0].name, "X-Word");
  // The same --data-raw option gives a Json body here and a Raw one in the test above: the kind
  // follows from whether the text is JSON.
  EXPECT_EQ(f.request().body_kind, api_bench::BodyKind::Json);
  // Looks for the key only, so the test does not depend on how the imported JSON is spaced or
  // broken into lines.
  EXPECT_NE(f.request().body_json.find("\"a\""), std::string::npos);
  EXPECT_EQ(f.status, "ApiBench: Parsed curl");
  // A plain address pasted there is kept as typed.
  ImGui::SetClipboardText("more");
  f.h.set_mods(true);
  f.h.press_key(ImGuiKey_V, f.bar());
  f.h.set_mods(false);
  f.h.frames(2, f.bar());
  // The paste goes in at the cursor, which the import left behind the address: "/p" and "more"
  // give "/pmore".
  EXPECT_EQ(f.request().url, "http://127.0.0.1:9/pmore");
}

// Send, Connect and Copy as curl with a token that did not open (sealed under the keyring of an
// earlier run): each refuses with the reason, and nothing goes out.
TEST(UrlBar, CredentialsThatDoNotOpenRefuseSendConnectAndCopy) {
  // Sealed under a key made up for this line, so the text is well formed but does not open with
  // the key the program uses.
  const std::string sealed = *wd::seal::seal("their-secret", std::vector<std::uint8_t>(32, 0x42));
  for (const bool cookie : {false, true}) {
    SCOPED_TRACE(cookie ? "a cookie of the host" : "a Bearer token");
    Fixture f;
    testsupport::LoopbackServer server;
    server.route("/s", [](const auto&) { return testsupport::reply(200, "ok"); });
    auto& r = f.request();
    r.url = server.url("/s");
    if (cookie) {
      api_bench::KvItem sid = api_bench::new_kv_item("sid", "");
      // The plain value stays empty and the sealed text goes into the unopened field, which is how
      // a credential looks after it failed to open. Sending the empty value instead would silently
      // drop the login.
      sid.value_unopened = sealed;
      // The cookie must belong to the host in the request's URL. For another host it would not be
      // part of the request, and there would be nothing to refuse.
      sid.host = "127.0.0.1";
      f.store.items[0].cookies = {sid};
    } else {
      r.auth_kind = api_bench::AuthKind::Bearer;
      r.auth_token_unopened = sealed;
    }
    // Compared as a whole, so Connect and Copy must give the very same reason.
    const std::string refusal =
        "ApiBench: Not sent: the request's credentials could not be opened: they were altered, or sealed under the "
        "desktop keyring, which is not available now";
    if (!cookie) {  // a WebSocket session carries no project cookies
      r.method = "WS";
      // Connect refuses within the call itself: status is checked at once, with no job to wait
      // for.
      toggle_websocket(f.ctx);
      EXPECT_EQ(f.status, refusal);
      EXPECT_FALSE(api_bench::ws_is_active(f.rt.ws_session));
    }
    r.method = "GET";
    start_copy_command(f.ctx, f.copy);
    // The copy is made in a job. No frame is drawn in this test, so the result is taken by hand
    // with poll_copy_command, and only after the job has ended.
    f.runner.wait_idle();
    poll_copy_command(f.copy, f.status);
    EXPECT_EQ(f.status, refusal);
    send_selected_request(f.ctx);  // refused by its job
    // Without this wait an empty request list would prove nothing, since the job might not have
    // reached the server yet.
    f.runner.wait_idle();
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(UrlBar, APlaygroundRequestSentAsPostGoesOutAsPost) {
  Fixture f;
  testsupport::LoopbackServer server;
  server.route("/s", [](const auto&) { return testsupport::reply(200, "ok"); });
  auto& r = f.request();
  const std::string id = r.id;
  r = api_bench::seed_playground_requests().at(0);
  // The assignment above replaced the whole request, id included. The folder's selected_request
  // still names the old id, so without putting it back Send would find no selected request.
  r.id = id;
  // Changed after the seed was copied in, so anything the seed brings along has to give way to the
  // method chosen here.
  r.method = "POST";
  r.url = server.url("/s");
  send_selected_request(f.ctx);
  f.runner.wait_idle();
  ASSERT_TRUE(server.wait_for_requests(1));
  EXPECT_EQ(server.requests()[0].method, "POST");
}

TEST(UrlBar, SendAppliesEncryptRulesBeforeTheExchange) {
  Fixture f;
  testsupport::LoopbackServer server;
  server.route("/s", [](const auto&) { return testsupport::reply(200, "{\"ok\":true}", {{"Content-Type", "application/json"}}); });
  auto& r = f.request();
  r.method = "POST";
  r.url = server.url("/s");
  r.headers = {api_bench::new_kv_item("X-Sign", "payload"), api_bench::new_kv_item("Cookie", "sid=7")};
  // The rule spells the header in lower case while the request has "X-Sign": names are matched
  // without regard to case. The rule's value names the algorithm.
  r.encrypt = {api_bench::new_kv_item("x-sign", "hmac-sha256")};
  r.encrypt_target = api_bench::EncryptTarget::Headers;
  send_selected_request(f.ctx);
  EXPECT_EQ(f.status, "ApiBench: Sending\xE2\x80\xA6");
  // The slot exists as soon as Send returns, before the exchange is over. ASSERT, because the
  // lines below dereference it.
  ASSERT_TRUE(f.rt.pending_send);
  // Nothing has polled the slot yet, so the first send still counts as in flight. The check
  // further down that the server got exactly one request shows that this call started none.
  send_selected_request(f.ctx);
  EXPECT_EQ(f.status, "ApiBench: A request is already in flight.");
  f.runner.wait_idle();
  // poll_send moves the finished job's result into response. Reading response before it would
  // dereference an empty optional.
  ASSERT_TRUE(api_bench::poll_send(*f.rt.pending_send));
  EXPECT_EQ(f.rt.pending_send->response->status, 200);
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  // The header on the wire is the base64 HMAC-SHA256 of "payload" under the project's global
  // hmacKey, "k3y".
  EXPECT_EQ(got[0].header("X-Sign"), api_bench::hmac_sha256_base64("k3y", "payload"));
  EXPECT_EQ(f.request().headers[0].value, "payload") << "the stored request keeps its plain text";
  EXPECT_EQ(f.store.items[0].cookies.size(), 1u) << "the Cookie header merged into the project";
}

TEST(UrlBar, CopyCurlRunsAProgramRuleInAJob) {
  Fixture f;
  std::random_device rd;
  // A random number in the name keeps test runs that share the temp directory from overwriting
  // each other's script.
  fs::path script = fs::temp_directory_path() / ("wd_enc_prog_" + std::to_string(rd()));
  // The script reads its input to the end, so the writer does not meet a closed pipe, then sleeps
  // so that the second copy below finds the first still running. The temporary stream closes at
  // the end of this statement, which matters because Linux refuses to run a file that is still
  // open for writing.
  std::ofstream(script) << "#!/bin/sh\ncat >/dev/null\nsleep 0.3\nprintf 'ENC'\n";
  ::chmod(script.c_str(), 0755);
  f.store.items[0].algorithms.push_back(api_bench::new_custom_algorithm("mine", script.string()));
  auto& r = f.request();
  r.url = "https://x.test/q";
  r.query = {api_bench::new_kv_item("token", "plain")};
  // The rule ties the query parameter "token" to the algorithm by its name, "mine", so the value
  // "plain" is replaced by what the script prints, without the newline: token=ENC.
  r.encrypt = {api_bench::new_kv_item("token", "mine")};
  r.encrypt_target = api_bench::EncryptTarget::Query;
  start_copy_command(f.ctx, f.copy);
  start_copy_command(f.ctx, f.copy);
  EXPECT_EQ(f.status, "ApiBench: A copy is still being made");
  f.runner.wait_idle();
  // The frame draws the copy button, and that is what moves the finished job's text to the
  // clipboard and sets status.
  f.h.frame(f.bar());
  EXPECT_EQ(f.status, "ApiBench: Copied curl");
  EXPECT_NE(clipboard::text().find("token=ENC"), std::string::npos) << clipboard::text();
  fs::remove(script);
}

TEST(UrlBar, ACurlCommandPastWhatTheClipboardTakesIsToldNotCopied) {
  // The limit is set through a free function and outlives the test. Restoring it in a destructor
  // also covers the early return of a failing ASSERT.
  struct RestoreLimit {
    ~RestoreLimit() { clipboard_limit::set_text_bytes(std::nullopt); }
  } restore;
  Fixture f;
  f.request().url = "https://x.test/q";
  // Eight bytes take "held", which has four, but not the command, whose URL alone has sixteen.
  clipboard_limit::set_text_bytes(8);
  ASSERT_TRUE(clipboard::set_text("held"));
  start_copy_command(f.ctx, f.copy);
  f.runner.wait_idle();
  f.h.frame(f.bar());
  // rfind with position 0 tests for a prefix. The byte count that follows is left open, so a
  // change in how the command is written does not break the test.
  EXPECT_EQ(f.status.rfind("ApiBench: Not copied: ", 0), 0u) << f.status;
  EXPECT_NE(f.status.find(" B is more than the clipboard takes"), std::string::npos) << f.status;
  EXPECT_EQ(clipboard::text(), "held");
}

TEST(EncryptTab, AddAppendsARuleWithTheFirstEnabledAlgorithm) {
  Fixture f;
  bool dirty = false;
  f.store.items[0].algorithms.clear();  // as a store written without them
  // Passes the local dirty instead of f.dirty, so the flag tells only what the Encrypt tab did.
  auto tab = [&] { show_encrypt_tab(f.store, {}, dirty); };
  f.h.frame(tab);
  EXPECT_TRUE(dirty) << "the built-in algorithms were added";
  EXPECT_EQ(f.store.items[0].algorithms.size(), 3u);
  auto add = f.h.find_text("Add");
  ASSERT_TRUE(add);
  // pos is the top left corner of the label, so a few pixels further in lands on the button.
  f.h.click(ImVec2(add->pos.x + 4, add->pos.y + 5), tab);
  ASSERT_EQ(f.request().encrypt.size(), 1u);
  EXPECT_EQ(f.request().encrypt[0].value, "rsa-oaep");
  EXPECT_TRUE(f.h.find_text("Body field: JSON path when Body is JSON, field name when Form / Multipart."));

  // Every algorithm disabled: Add still names rsa-oaep.
  for (auto& a : f.store.items[0].algorithms) a.enabled = false;
  // Uses the position found before the first rule existed, so this click also relies on Add
  // staying where it was when a row appeared.
  f.h.click(ImVec2(add->pos.x + 4, add->pos.y + 5), tab);
  ASSERT_EQ(f.request().encrypt.size(), 2u);
  EXPECT_EQ(f.request().encrypt[1].value, "rsa-oaep");
}

}  // namespace
}  // namespace wd::api_bench_ui

namespace wd::api_bench_ui {
namespace {

TEST(AuthTab, DirtyOnlyOnAChange) {
  Fixture f;
  bool dirty = false;
  auto tab = [&] { show_auth_tab(f.store, dirty); };
  // Drawing alone, several times over, must not mark the store as changed, or merely opening the
  // tab would ask for a save.
  f.h.frames(3, tab);
  EXPECT_FALSE(dirty);
  // The kind is set from outside the tab, so the tab has to show the new fields without claiming
  // the change as its own.
  f.request().auth_kind = api_bench::AuthKind::Basic;
  f.h.frame(tab);
  EXPECT_TRUE(f.h.find_text("Username"));
  EXPECT_FALSE(dirty);
}

TEST(ResponseStrip, SelectedRequestDecidesWhatShows) {
  Fixture f;
  f.rt.current_response.status = 404;
  f.rt.current_response.status_text = "Not Found";
  // A finished 404 and a running send for "other" exist side by side. The id in the selection
  // picks between them: "mine" shows the response, "other" the send, and a WebSocket selection
  // shows neither but the session's state.
  f.rt.pending_send = api_bench::make_send_slot(std::string("other"), "GET", "http://x");
  BodyViewSelection mine{std::string("mine"), false};
  auto text = response_strip_text(f.rt, mine);
  EXPECT_EQ(text.text, "404 Not Found \xC2\xB7 0 ms \xC2\xB7 0 B") << "a send of another request";
  EXPECT_EQ(text.colour, api_bench::colours::kErrorRed);
  BodyViewSelection other{std::string("other"), false};
  // Only the start is compared, as the text after the dot is not fixed by this test.
  EXPECT_TRUE(response_strip_text(f.rt, other).text.starts_with("Sending\xE2\x80\xA6 \xC2\xB7 "));
  BodyViewSelection ws{std::string("mine"), true};
  EXPECT_EQ(response_strip_text(f.rt, ws).text, "Disconnected");
}

}  // namespace
}  // namespace wd::api_bench_ui

namespace wd::api_bench_ui {
namespace {

TEST(BodyTab, KindEditorsEditTheRequest) {
  Fixture f;
  bool dirty = false;
  std::string status;
  auto tab = [&] { show_body_tab(f.store, dirty, status); };
  f.request().body_kind = api_bench::BodyKind::Multipart;
  f.h.frame(tab);
  // One add button per kind of field; the kind is no unlabelled box in the row.
  for (const char* label : {"Add text field", "Add file field", "Add file field"}) {
    // Looked up again on each pass, because every added row may move the buttons.
    auto add = f.h.find_text(label);
    ASSERT_TRUE(add) << label;
    f.h.click(ImVec2(add->pos.x + 4, add->pos.y + 5), tab);
  }
  // A reference to the live vector: the lines below change other members of the request, so it
  // stays valid and follows the clicks.
  const auto& fields = f.request().multipart_fields;
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "field");
  EXPECT_FALSE(fields[0].is_file);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(fields[i].name, "file");
    EXPECT_TRUE(fields[i].is_file);
    EXPECT_TRUE(fields[i].enabled);
    EXPECT_TRUE(fields[i].value.empty());
  }
  EXPECT_TRUE(dirty);
  f.h.frame(tab);
  // The texts come from a frame drawn after the last click, so the row it added is included. count
  // compares whole labels, so "Add text field" does not count as "Add".
  const auto drawn = f.h.drawn_texts();
  auto count = [&](std::string_view text) {
    return std::count_if(drawn.begin(), drawn.end(), [&](const test::DrawnText& t) { return t.text == text; });
  };
  EXPECT_EQ(count("Browse\xE2\x80\xA6"), 2);
  EXPECT_EQ(count("(no file)"), 2);
  EXPECT_EQ(count("Add"), 0);

  // Reset, so that the Form editor's Add has to set the flag by itself.
  dirty = false;
  f.request().body_kind = api_bench::BodyKind::Form;
  f.h.frame(tab);
  auto add = f.h.find_text("Add");
  ASSERT_TRUE(add);
  f.h.click(ImVec2(add->pos.x + 4, add->pos.y + 5), tab);
  EXPECT_EQ(f.request().form_fields.size(), 1u);
  EXPECT_TRUE(dirty);

  f.request().body_kind = api_bench::BodyKind::Json;
  f.request().body_json = "{\"k\": 1}";
  f.h.frames(2, tab);
  EXPECT_TRUE(f.h.find_text("\"k\"", false));
}

}  // namespace
}  // namespace wd::api_bench_ui

namespace wd::api_bench_ui {
namespace {

// A WebSocket request's Body tab composes the next message; the stored body waits untouched.
TEST(BodyTab, WebSocketRequestComposesTheNextMessage) {
  Fixture f;
  testsupport::LoopbackServer server;
  server.websocket("/echo", testsupport::WsRoute{.on_message = [](testsupport::WsPeer& p, const testsupport::WsMessage& m) {
                     p.send_text(m.data);
                   }});
  // Lower case on purpose: the tab must treat "ws" like "WS".
  f.request().method = "ws";
  f.request().body_kind = api_bench::BodyKind::Json;
  f.request().body_json = "{\"keep\": 1}";
  // Here the tab also gets the runtime state, through which it reaches the message being written
  // and the session. KindEditorsEditTheRequest draws it without one.
  auto tab = [&] { show_body_tab(f.store, f.dirty, f.status, nullptr, nullptr, &f.rt); };
  f.h.frame(tab);
  EXPECT_TRUE(f.h.find_text("WebSocket message"));
  EXPECT_FALSE(f.h.find_text("JSON"));
  // Counts only entries of kind Sent, so the server's echo of the same "hello" does not add to the
  // number.
  auto sent = [&] {
    const auto log = api_bench::ws_snapshot(f.rt.ws_session).log;
    return std::count_if(log.begin(), log.end(), [](const api_bench::WsLogEntry& e) {
      return e.kind == api_bench::WsLogKind::Sent && e.text == "hello";
    });
  };
  // A failing ASSERT returns from this lambda only: the failure is recorded, nothing is clicked,
  // and the test goes on.
  auto click_send = [&] {
    auto button = f.h.find_text("Send message");
    ASSERT_TRUE(button);
    f.h.click(ImVec2(button->pos.x + 4, button->pos.y + 5), tab);
  };
  f.rt.ws_message = "hello";
  click_send();  // not connected: the button takes no click
  EXPECT_EQ(sent(), 0);

  api_bench::ws_connect(f.runner, f.rt.ws_session, server.ws_url("/echo"), {});
  // The connection is made in a job, so frames are drawn until it is up. A click before that would
  // be ignored like the one above.
  ASSERT_TRUE(f.h.frames_until(tab, [&] { return api_bench::ws_is_connected(f.rt.ws_session); }));
  click_send();
  click_send();
  // Two clicks give two messages, because the text stays in the box after sending, as the next
  // check confirms.
  EXPECT_TRUE(f.h.frames_until(tab, [&] { return sent() == 2; }));
  EXPECT_EQ(f.rt.ws_message, "hello");
  EXPECT_FALSE(f.dirty);
  api_bench::ws_disconnect(f.rt.ws_session);

  f.request().method = "POST";
  f.h.frame(tab);
  EXPECT_TRUE(f.h.find_text("JSON"));
  EXPECT_EQ(f.request().body_json, "{\"keep\": 1}");
}

}  // namespace
}  // namespace wd::api_bench_ui
