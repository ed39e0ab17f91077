// The built-in Playground project: demo requests aimed at a local demo server through the
// folder's variables.
#include "api_bench/store.hpp"

namespace wd::api_bench {

namespace {

// Lets the rows below be written as brace lists. It only borrows its two pointers, which here
// point to string literals.
struct Row {
  const char* name;
  const char* value;
};

// Whatever is not set here keeps what new_request_item gives it. References such as {{baseUrl}}
// stay in the URL as text and are replaced only when the request is resolved, so editing the
// folder's variable redirects the requests that use it.
RequestItem demo(const char* name, const char* method, const char* url) {
  RequestItem r = new_request_item(name);
  r.method = method;
  r.url = url;
  return r;
}

// Appends in list order and keeps the rows already there.
void add_rows(std::vector<KvItem>& rows, std::initializer_list<Row> list) {
  for (const auto& r : list) rows.push_back(new_kv_item(r.name, r.value));
}

// A request has a separate place for each kind of body, so body_kind must be set along with the
// text to say which one counts.
RequestItem json_demo(const char* name, const char* method, const char* url, const char* body) {
  RequestItem r = demo(name, method, url);
  r.body_kind = BodyKind::Json;
  r.body_json = body;
  return r;
}

}  // namespace

// The order matters: seed_playground_project selects the first request, so the list must not be
// empty. The numbers are merely part of the names and have to be kept in step by hand.
std::vector<RequestItem> seed_playground_requests() {
  std::vector<RequestItem> out;
  out.push_back(demo("01 Health", "GET", "{{baseUrl}}/health"));
  out.push_back(demo("02 Root", "GET", "{{baseUrl}}/"));
  out.push_back(demo("03 Plain text", "GET", "{{baseUrl}}/text"));
  out.push_back(demo("03b HTML page", "GET", "{{baseUrl}}/html"));
  out.push_back(demo("03c PNG image", "GET", "{{baseUrl}}/image/png"));
  out.push_back(demo("03d Binary download", "GET", "{{baseUrl}}/download/bin"));
  {
    // The block scope lets each request reuse the name r. Query rows are kept apart from the URL,
    // and their values are text, even a number such as 3.
    auto r = demo("04 Echo query", "GET", "{{baseUrl}}/echo/query");
    add_rows(r.query, {{"name", "workdeck"}, {"count", "3"}});
    out.push_back(std::move(r));
  }
  {
    // Here 42 is part of the path itself, while q travels as a query row.
    auto r = demo("05 Echo path", "GET", "{{baseUrl}}/echo/path/42");
    add_rows(r.query, {{"q", "demo"}});
    out.push_back(std::move(r));
  }
  {
    auto r = demo("06 Method GET", "GET", "{{baseUrl}}/echo/method");
    add_rows(r.query, {{"via", "get"}});
    out.push_back(std::move(r));
  }
  out.push_back(json_demo("07 Method POST", "POST", "{{baseUrl}}/echo/method",
                          "{\n  \"action\": \"create\",\n  \"n\": 1\n}\n"));
  out.push_back(json_demo("08 Method PUT", "PUT", "{{baseUrl}}/echo/method",
                          "{\n  \"action\": \"replace\",\n  \"n\": 2\n}\n"));
  out.push_back(json_demo("09 Method PATCH", "PATCH", "{{baseUrl}}/echo/method",
                          "{\n  \"action\": \"patch\",\n  \"n\": 3\n}\n"));
  {
    auto r = demo("10 Method DELETE", "DELETE", "{{baseUrl}}/echo/method");
    add_rows(r.query, {{"id", "99"}});
    out.push_back(std::move(r));
  }
  out.push_back(demo("11 Method HEAD", "HEAD", "{{baseUrl}}/echo/method"));
  out.push_back(demo("12 Method OPTIONS", "OPTIONS", "{{baseUrl}}/echo/method"));
  out.push_back(json_demo("13 Echo JSON", "POST", "{{baseUrl}}/echo/json",
                          "{\n  \"message\": \"hello from Workdeck\",\n  \"data\": { \"ok\": true }\n}\n"));
  {
    auto r = demo("14 Echo form", "POST", "{{baseUrl}}/echo/form");
    r.body_kind = BodyKind::Form;
    add_rows(r.form_fields, {{"username", "demo"}, {"note", "form-urlencoded post"}});
    out.push_back(std::move(r));
  }
  {
    auto r = demo("15 Echo multipart", "POST", "{{baseUrl}}/echo/multipart");
    r.body_kind = BodyKind::Multipart;
    // The field gets just a name and a value, so the demo needs no file on disk.
    r.multipart_fields.push_back(new_multipart_field("title", "playground upload"));
    out.push_back(std::move(r));
  }
  {
    auto r = demo("16 Echo raw body", "POST", "{{baseUrl}}/echo/method");
    // Raw text says nothing about its own type, so the Content-Type is given as an ordinary header
    // row.
    add_rows(r.headers, {{"Content-Type", "text/plain"}});
    r.body_kind = BodyKind::Raw;
    r.body_raw = "plain raw payload from Workdeck\n";
    out.push_back(std::move(r));
  }
  {
    auto r = demo("17 Headers inspect", "GET", "{{baseUrl}}/headers/inspect");
    add_rows(r.headers, {{"X-Demo", "workdeck-gui"}, {"X-Client", "Workdeck"}});
    out.push_back(std::move(r));
  }
  out.push_back(demo("18 Cookies set", "GET", "{{baseUrl}}/cookies/set"));
  out.push_back(demo("19 Cookies read", "GET", "{{baseUrl}}/cookies/read"));
  {
    auto r = demo("20 Auth bearer", "GET", "{{baseUrl}}/auth/bearer");
    r.auth_kind = AuthKind::Bearer;
    // Refers to the folder's token row, so a new token is entered once there and request 31
    // follows as well.
    r.auth_token = "{{token}}";
    out.push_back(std::move(r));
  }
  {
    auto r = demo("21 Auth bearer (bad token)", "GET", "{{baseUrl}}/auth/bearer");
    r.auth_kind = AuthKind::Bearer;
    // A literal instead of {{token}}: it must stay different from the folder's token row, or this
    // request would repeat the previous one.
    r.auth_token = "wrong-token";
    out.push_back(std::move(r));
  }
  {
    auto r = demo("22 Auth basic", "GET", "{{baseUrl}}/auth/basic");
    r.auth_kind = AuthKind::Basic;
    r.auth_username = "{{basicUser}}";
    r.auth_password = "{{basicPass}}";
    out.push_back(std::move(r));
  }
  {
    auto r = demo("23 Auth basic (bad password)", "GET", "{{baseUrl}}/auth/basic");
    r.auth_kind = AuthKind::Basic;
    // The user name repeats the value of basicUser, so only the password differs from request 22.
    // When basicUser changes, this literal has to change with it.
    r.auth_username = "demo";
    r.auth_password = "nope";
    out.push_back(std::move(r));
  }
  out.push_back(demo("24 Status 200", "GET", "{{baseUrl}}/status/200"));
  out.push_back(demo("25 Status 404", "GET", "{{baseUrl}}/status/404"));
  out.push_back(demo("26 Status 500", "GET", "{{baseUrl}}/status/500"));
  out.push_back(demo("27 Delay 500ms", "GET", "{{baseUrl}}/delay/500"));
  {
    // The space after the last escape also ends it: a hex escape takes in every hex digit that
    // follows directly.
    auto r = demo("28 Redirect \xE2\x86\x92 health", "GET", "{{baseUrl}}/redirect");
    add_rows(r.query, {{"to", "/health"}});
    out.push_back(std::move(r));
  }
  // WebSocket requests carry WS in the method field and start from wsUrl, since their scheme
  // differs from that of baseUrl.
  out.push_back(demo("29 WS echo", "WS", "{{wsUrl}}/ws/echo"));
  out.push_back(demo("30 WS broadcast", "WS", "{{wsUrl}}/ws/broadcast"));
  {
    // The host is written out rather than taken from a variable. The .invalid domain is reserved
    // and does not resolve, so this request has no server to reach; only its token comes from the
    // folder.
    auto r = demo("31 WS wscat export demo", "WS", "wss://stream.example.invalid/v1/stream");
    add_rows(r.query, {{"channel", "main"}, {"lang", "en"}});
    add_rows(r.headers, {{"Origin", "https://app.example.invalid"},
                         {"Sec-WebSocket-Protocol", "graphql-ws"},
                         {"X-Client-Version", "1.4.2"},
                         {"X-Request-Id", "7f3c9a2e-1234-4bcd-9abc-0123456789ab"}});
    r.auth_kind = AuthKind::Bearer;
    r.auth_token = "{{token}}";
    out.push_back(std::move(r));
  }
  return out;
}

// Builds from the inside out: the folder is complete before it moves into the project, and the
// project before it moves into the store.
ProjectsStore seed_playground_project() {
  ProjectItem project = new_project_item("ApiBench Playground");
  FolderItem folder = new_folder_item("Playground");
  // These names must match the references in the requests exactly. baseUrl and wsUrl name the same
  // host and port, so change them together.
  add_rows(folder.locals, {{"baseUrl", "http://127.0.0.1:8765"},
                           {"wsUrl", "ws://127.0.0.1:8765"},
                           {"token", "sandbox-apikey77"},
                           {"basicUser", "demo"},
                           {"basicPass", "quokka"}});
  // Selections hold ids, not positions, so they still point at the same item after a reorder.
  // front() relies on the rows added just above.
  folder.selected_local = folder.locals.front().id;
  folder.requests = seed_playground_requests();
  folder.selected_request = folder.requests.front().id;
  // Project variables win over folder variables of the same name, so a global called baseUrl would
  // override the folder's row for the requests that use it.
  project.globals.push_back(new_kv_item("app", "Workdeck"));
  // The id is copied before the folder is moved away, since a moved-from string has no dependable
  // value; the project's id is taken first for the same reason.
  project.selected_folder = folder.id;
  project.folders.push_back(std::move(folder));
  ProjectsStore store;
  store.selected = project.id;
  store.items.push_back(std::move(project));
  // Marks the store with the version of the seed it was built from.
  store.seed_version = kSeedVersion;
  return store;
}

}  // namespace wd::api_bench
