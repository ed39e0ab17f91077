#pragma once
// The Encrypt and Listen tabs of ApiBench's request editor. Each draws the selected request's
// rules from the store it is given and sets `dirty` on a change (the panel saves).
#include <optional>
#include <string>

#include "api_bench/records.hpp"
#include "api_bench/resolve.hpp"
#include "api_bench/response.hpp"
#include "panels/api_bench/file_pick.hpp"

namespace wd::api_bench {
struct ApiBenchRuntimeState;
}

namespace wd::api_bench_ui {

// The rules, Add, the target chooser, row drags and deletes, the target's hint line, and
// "key derived with SHA-256" under the rows when the AES key text is neither hex nor base64 of a
// key length.
void show_encrypt_tab(api_bench::ProjectsStore& store, const api_bench::VarMap& vars, bool& dirty);

// The rules with the value each would take from the last response, Add, the target chooser, and
// "Apply last response" (the outcome goes to the status line).
void show_listen_tab(api_bench::ProjectsStore& store, const api_bench::HttpResponseView& last_response, bool& dirty,
                     std::string& status);

// Headers (which 0) or query parameters (which 1): Add (and Presets… for headers), the rows with
// drags and deletes, and the header presets window.
void show_params_headers_tab(api_bench::ProjectsStore& store, int which, bool& dirty);
// The authentication kind (None, Bearer, Basic) and its fields; `dirty` only on a change.
void show_auth_tab(api_bench::ProjectsStore& store, bool& dirty);

// The body kind chooser and the editor of that kind: JSON and raw text in the code editor, form
// rows, multipart rows; `status` takes the beautify messages. A multipart file field's Browse…
// opens a file dialog through `pick` (the panel polls it and stores the chosen path). For a
// WebSocket request the tab is the composer of the next message instead, over the session and
// the message text of `runtime` (nothing is shown without one); the stored body stays as it is.
void show_body_tab(api_bench::ProjectsStore& store, bool& dirty, std::string& status, FilePick* pick = nullptr,
                   dialogs::DialogService* dialogs = nullptr, api_bench::ApiBenchRuntimeState* runtime = nullptr);
// The WebSocket message composer: its label, the text and "Send message", active while connected.
void show_ws_composer(api_bench::ApiBenchRuntimeState& runtime);
// Stores a path chosen for a multipart file field of the selected request; false when the field
// is gone (nothing changes then).
bool apply_multipart_pick(api_bench::ProjectsStore& store, const PickedFile& picked);

// The hint under the encrypt rules for a target.
std::string_view encrypt_target_hint(api_bench::EncryptTarget target);

}  // namespace wd::api_bench_ui
