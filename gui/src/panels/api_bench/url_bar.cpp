#include "panels/api_bench/url_bar.hpp"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <optional>
#include <string>

#include "api_bench/commands.hpp"
#include "api_bench/panel_actions.hpp"
#include "api_bench/text_forms.hpp"
#include "api_bench/url_bar.hpp"
#include "common/seal.hpp"
#include "common/text.hpp"
#include "i18n.hpp"
#include "palette.hpp"
#include "panels/api_bench/url_pieces.hpp"
#include "wd/clipboard.hpp"
#include "wd/paint.hpp"
#include "wd/record_scope.hpp"
#include "wd/widgets.hpp"

namespace wd::api_bench_ui {

using api_bench::is_websocket_method;

namespace {

constexpr char32_t kChevronClosed = 0xE06D;
constexpr char32_t kChevronOpen = 0xE070;

std::string bench_prefixed(TextKey key) { return tr_prefixed(nullptr, "ApiBench", key); }

struct ImportedCommand {
  const api_bench::RequestItem* request;
  std::optional<std::string> pasted;  // the clipboard's text when this frame pastes
  std::optional<api_bench::RequestItem> filled;  // the request as the command fills it
  std::optional<api_bench::CommandKind> kind;
};

// The URL field's edit: a curl or wscat command fills a copy of the request (the field writes
// into the request's URL while it runs), and the field's text becomes the command's URL. A
// pasted command is read from the pasted text itself, with its line breaks, whatever the field
// held before; otherwise the field's whole text is read when it is a command.
int import_command_in_field(ImGuiInputTextCallbackData* data) {
  auto* imported = static_cast<ImportedCommand*>(data->UserData);
  api_bench::RequestItem filled = *imported->request;
  std::optional<api_bench::CommandKind> kind;
  if (imported->pasted && api_bench::looks_like_command(*imported->pasted))
    kind = api_bench::apply_pasted_command(filled, *imported->pasted);
  if (!kind) {
    const std::string text(data->Buf, static_cast<std::size_t>(data->BufTextLen));
    if (!api_bench::looks_like_command(text)) return 0;
    kind = api_bench::apply_pasted_command(filled, text);
  }
  if (!kind) return 0;
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, filled.url.c_str());
  imported->filled = std::move(filled);
  imported->kind = kind;
  return 0;
}

// Whether this frame's keys paste into the focused field (Ctrl+V or Shift+Insert).
bool paste_pressed() {
  const ImGuiIO& io = ImGui::GetIO();
  const bool ctrl_v = io.KeyCtrl && !io.KeyShift && !io.KeyAlt && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_V));
  const bool shift_insert = io.KeyShift && !io.KeyCtrl && !io.KeyAlt && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Insert));
  return ctrl_v || shift_insert;
}

bool send_pending(const api_bench::ApiBenchRuntimeState& rt) { return rt.pending_send && !rt.pending_send->response; }

// The method picker: an 88 x 28 box with the method and a chevron, opening the method list.
void show_method_picker(std::string& method, bool& dirty) {
  ImGui::PushID("api_bench_method");
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 size(88, 28);
  if (ImGui::InvisibleButton("picker", size)) ImGui::OpenPopup("popup");
  const bool hovered = ImGui::IsItemHovered();
  const bool open = ImGui::IsPopupOpen("popup");
  std::string shown = method.empty() ? std::string("GET") : api_bench::ascii_upper(method);
  const ImU32 colour = method_colour(shown);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), open || hovered ? palette::rgba(34, 42, 48) : palette::kCard, 8);
  draw->AddRect(at, ImVec2(at.x + size.x, at.y + size.y), open ? palette::kAccent : palette::kMutedText, 8);
  draw->PushClipRect(at, ImVec2(at.x + size.x - 22, at.y + size.y), true);
  paint::text_left_centred(draw, at.x + 8, at.y + size.y * 0.5f, colour, shown, 12.0f);
  draw->PopClipRect();
  paint::icon_centred(draw, ImVec2(at.x + size.x - 12, at.y + size.y * 0.5f), open || hovered ? colour : palette::kMutedText,
                      open ? kChevronOpen : kChevronClosed, 14.0f);
  ImGui::SetNextWindowPos(ImVec2(at.x, at.y + size.y + 2));
  if (ImGui::BeginPopup("popup")) {
    show_method_popup(88, method, dirty);
    ImGui::EndPopup();
  }
  ImGui::PopID();
}

}  // namespace

std::optional<std::string> localized_credentials_refusal(const std::string& status) {
  if (status != "ApiBench: " + api_bench::unopened_credentials_error()) return std::nullopt;
  return bench_prefixed(wd::seal::unopened_reason().empty() ? TextKey::not_sent_the_requests_credentials_9301
                                                            : TextKey::not_sent_the_requests_credentials_9300);
}

void send_selected_request(UrlBarContext& ctx) {
  if (send_pending(ctx.runtime)) {
    ctx.status = bench_prefixed(TextKey::a_request_is_already_in);
    return;
  }
  api_bench::VarMap vars = api_bench::collect_request_vars(ctx.store);
  api_bench::ProjectItem* project = api_bench::selected_project(ctx.store);
  if (!project) {
    ctx.status = bench_prefixed(TextKey::select_a_project_request_first);
    return;
  }
  if (!project->selected_folder) {
    ctx.status = bench_prefixed(TextKey::select_a_folder_request_first);
    return;
  }
  api_bench::FolderItem* folder = api_bench::selected_folder(*project);
  if (!folder) return;
  if (!folder->selected_request) {
    ctx.status = bench_prefixed(TextKey::select_a_request_first);
    return;
  }
  api_bench::RequestItem* stored = api_bench::selected_request(*folder);
  if (!stored) return;
  // Read in place: nothing below changes the folder's requests (the cookies merged are the
  // project's), and the snapshot copies what the send needs.
  const api_bench::RequestItem& request = *stored;
  if (is_websocket_method(request.method)) {
    ctx.status = bench_prefixed(TextKey::switch_to_connect_for_websocket);
    return;
  }
  // The URL is substituted once: its host picks the cookies, then the rest of the request follows.
  api_bench::ResolvedUrl url = api_bench::resolve_url(request, vars);
  const std::string host = api_bench::url_host(url.text);
  const bool https = api_bench::url_is_https(url.text);
  if (api_bench::merge_request_cookie_headers(*project, request, host)) ctx.dirty = true;
  auto snap = api_bench::snapshot_request(request, *project, std::move(vars), std::move(url),
                                          api_bench::cookie_header_for_host(*project, host, https),
                                          api_bench::collect_sealed_vars(ctx.store));
  if (api_bench::cookies_unopened_for_host(*project, host, https)) snap.request.credentials_unopened = true;

  // The slot's URL goes to the history and the list of recent sends.
  auto slot = api_bench::make_send_slot(request.id, request.method,
                                        api_bench::mask_secrets(snap.request.url, snap.request.secrets));
  ctx.runtime.pending_send = slot;
  ctx.status = bench_prefixed(TextKey::sending_735);
  api_bench::PrepareFn prepare = [target = snap.encrypt_target, rules = std::move(snap.encrypt_rules),
                                  algorithms = std::move(snap.algorithms),
                                  vars = std::move(snap.vars)](api_bench::ResolvedRequest& r) {
    return api_bench::apply_encrypt_rules(r, target, rules, algorithms, vars);
  };
  api_bench::start_send_job(ctx.runner, *slot, std::move(snap.request), std::move(prepare), ctx.send_options);
}

void toggle_websocket(UrlBarContext& ctx) {
  auto& session = ctx.runtime.ws_session;
  if (api_bench::ws_is_connected(session)) {
    api_bench::ws_disconnect(session);
    ctx.status = bench_prefixed(TextKey::disconnecting);
    return;
  }
  const api_bench::VarMap vars = api_bench::collect_request_vars(ctx.store);
  api_bench::RequestItem* request = api_bench::selected_request(ctx.store);
  if (!request) {
    ctx.status = bench_prefixed(TextKey::select_a_websocket_request_first);
    return;
  }
  // A session whose credentials did not open is not opened without them.
  if (api_bench::resolve_request(*request, vars, std::nullopt, api_bench::collect_sealed_vars(ctx.store))
          .credentials_unopened) {
    ctx.status = *localized_credentials_refusal("ApiBench: " + api_bench::unopened_credentials_error());
    return;
  }
  api_bench::WebSocketTarget target = api_bench::websocket_target(*request, vars);
  api_bench::ws_connect(ctx.runner, session, std::move(target.url), std::move(target.headers));
  ctx.status = bench_prefixed(TextKey::connecting_websocket);
}

void show_url_bar(UrlBarContext& ctx) {
  api_bench::RequestItem* request = api_bench::selected_request(ctx.store);
  if (!request) {
    paint::label(tr(TextKey::select_a_request), 12.0f, palette::kMutedText);
    return;
  }
  const bool websocket = is_websocket_method(request->method);
  const bool connected = websocket && api_bench::ws_is_connected(ctx.runtime.ws_session);
  const bool connecting = websocket && !connected && api_bench::ws_is_active(ctx.runtime.ws_session);
  const char* label = tr(websocket ? (connected ? TextKey::disconnect : TextKey::connect) : TextKey::send_903).data();
  const bool enabled = websocket ? !connecting : !send_pending(ctx.runtime);

  const float button_w = paint::text_width(label, 12.5f) + 28.0f;
  const float width = ImGui::GetContentRegionAvail().x;
  // The field takes what the picker and the buttons leave; the trailing item moves to the next
  // line when it would squeeze the field below a usable width.
  constexpr float kMinField = 160.0f;
  const float bar_w = 88.0f + button_w + 8.0f;
  ctx.trailing_fits = ctx.trailing_width <= 0 || width - bar_w - ctx.trailing_width - 4.0f >= kMinField;
  const float field_w = std::max(width - bar_w - (ctx.trailing_fits ? ctx.trailing_width + 4.0f : 0.0f), 40.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, (28.0f - ImGui::GetFontSize()) * 0.5f));
  ImGui::SetNextItemWidth(field_w);
  const char* hint = websocket ? "ws://\xE2\x80\xA6  \xC2\xB7 paste wscat / curl" : "https://\xE2\x80\xA6  \xC2\xB7 paste curl / wscat";
  // A pasted or typed command is imported inside the field's edit, which then holds the URL it
  // gave: the field's own copy of its text wins over the request's while it is being edited, so
  // an import made afterwards would be undone in the next frame and the command pasted again
  // onto the old one.
  ImportedCommand imported{request, std::nullopt, std::nullopt, std::nullopt};
  // The field carries its request's id: a URL being typed never reaches another request.
  std::optional<RecordScope> scope(std::in_place, request->id);
  if (ImGui::GetActiveID() == ImGui::GetID("##api_bench_url") && paste_pressed()) imported.pasted = clipboard::text();
  const bool edited = ImGui::InputTextWithHint("##api_bench_url", hint, &request->url, ImGuiInputTextFlags_CallbackEdit,
                                               &import_command_in_field, &imported);
  scope.reset();
  ImGui::PopStyleVar();
  if (edited) ctx.dirty = true;
  if (imported.filled) {
    *request = std::move(*imported.filled);
    ctx.status = bench_prefixed(*imported.kind == api_bench::CommandKind::Wscat ? TextKey::parsed_wscat : TextKey::parsed_curl);
  }
  ImGui::SameLine();
  show_method_picker(request->method, ctx.dirty);
  ImGui::SameLine();
  const bool pressed = icon_text_button(std::nullopt, label, enabled);
  ImGui::PopStyleVar();
  if (!pressed || !enabled) return;
  if (websocket) toggle_websocket(ctx);
  else send_selected_request(ctx);
}

void start_copy_command(UrlBarContext& ctx, CopyCommandState& copy) {
  if (copy.job.running()) {
    ctx.status = std::string(tr(TextKey::apibench_a_copy_is_still));
    return;
  }
  api_bench::VarMap vars = api_bench::collect_request_vars(ctx.store);
  api_bench::ProjectItem* project = api_bench::selected_project(ctx.store);
  api_bench::FolderItem* folder = project ? api_bench::selected_folder(*project) : nullptr;
  api_bench::RequestItem* request = folder ? api_bench::selected_request(*folder) : nullptr;
  if (!request) {
    ctx.status = bench_prefixed(TextKey::select_a_request_first);
    return;
  }
  api_bench::ResolvedUrl url = api_bench::resolve_url(*request, vars);
  const std::string host = api_bench::url_host(url.text);
  const bool https = api_bench::url_is_https(url.text);
  auto snap = api_bench::snapshot_request(*request, *project, std::move(vars), std::move(url),
                                          api_bench::cookie_header_for_host(*project, host, https),
                                          api_bench::collect_sealed_vars(ctx.store));
  if (api_bench::cookies_unopened_for_host(*project, host, https)) snap.request.credentials_unopened = true;
  copy.websocket = snap.websocket;
  copy.job = ctx.runner.start("api_bench_copy_command", [snap = std::move(snap)](jobs::JobContext&) mutable {
    return api_bench::build_copy_command(std::move(snap));
  });
}

void poll_copy_command(CopyCommandState& copy, std::string& status) {
  if (!copy.job.valid()) return;
  auto done = copy.job.take();
  if (!done) return;
  copy.job = {};
  if (!*done) {
    status = localized_credentials_refusal("ApiBench: " + done->error()).value_or("ApiBench: " + done->error());
    return;
  }
  if (!clipboard::set_text(**done)) {
    status = "ApiBench: " + clipboard::refused_text(done->value().size());
    return;
  }
  status = bench_prefixed(copy.websocket ? TextKey::copied_wscat : TextKey::copied_curl);
}

namespace {
std::string_view copy_command_label(const UrlBarContext& ctx) {
  api_bench::RequestItem* request = api_bench::selected_request(ctx.store);
  const bool websocket = request && is_websocket_method(request->method);
  return tr(websocket ? TextKey::copy_wscat : TextKey::copy_curl);
}
}  // namespace

float copy_command_button_width(const UrlBarContext& ctx) {
  return paint::text_width(copy_command_label(ctx), 12.5f) + 28.0f;
}

void show_copy_command_button(UrlBarContext& ctx, CopyCommandState& copy) {
  poll_copy_command(copy, ctx.status);
  if (icon_text_button(std::nullopt, copy_command_label(ctx))) start_copy_command(ctx, copy);
}

}  // namespace wd::api_bench_ui
