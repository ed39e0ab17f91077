// The library side of keyring.hpp: the Secret Service through libsecret. Built into a loadable
// library of its own; only its entry function is visible outside it.
#include <libsecret/secret.h>

#include <chrono>
#include <memory>

#include "common/keyring.hpp"

namespace wd::keyring {

namespace {

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.workdeck.SealingKey";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "purpose";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}
constexpr const char* kPurpose = "sealing-key";
constexpr const char* kLabel = "Workdeck sealing key";

// One asynchronous Secret Service call run on a private main context, given up at the deadline.
// The call state lives on the heap: a call still running when we give up answers into it later
// without touching the stack.
struct Call {
  bool done = false;
  gchar* value = nullptr;  // lookup: the stored text
  gboolean stored = FALSE;  // store: success
  GError* error = nullptr;
};

template <class Start>
std::shared_ptr<Call> run_call(Start&& start, int timeout_ms) {
  auto call = std::make_shared<Call>();
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GCancellable* cancel = g_cancellable_new();
  auto* keep = new std::shared_ptr<Call>(call);  // released by the callback
  start(cancel, keep);
  // At the deadline the call is cancelled; a call that ignores that is left behind a little later.
  struct Timer {
    GCancellable* cancel;
    bool expired = false;
  } timer{cancel};
  GSource* soft = g_timeout_source_new(static_cast<guint>(timeout_ms));
  g_source_set_callback(
      soft,
      [](gpointer p) -> gboolean {
        auto* t = static_cast<Timer*>(p);
        g_cancellable_cancel(t->cancel);
        return G_SOURCE_REMOVE;
      },
      &timer, nullptr);
  g_source_attach(soft, ctx);
  GSource* hard = g_timeout_source_new(static_cast<guint>(timeout_ms + 500));
  g_source_set_callback(
      hard,
      [](gpointer p) -> gboolean {
        static_cast<Timer*>(p)->expired = true;
        return G_SOURCE_REMOVE;
      },
      &timer, nullptr);
  g_source_attach(hard, ctx);
  while (!call->done && !timer.expired) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(soft);
  g_source_unref(soft);
  g_source_destroy(hard);
  g_source_unref(hard);
  g_cancellable_cancel(cancel);
  g_object_unref(cancel);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
  return call;
}

void finish_lookup(GObject*, GAsyncResult* res, gpointer data) {
  auto* keep = static_cast<std::shared_ptr<Call>*>(data);
  auto& c = **keep;
  c.value = secret_password_lookup_finish(res, &c.error);
  c.done = true;
  delete keep;
}

void finish_store(GObject*, GAsyncResult* res, gpointer data) {
  auto* keep = static_cast<std::shared_ptr<Call>*>(data);
  auto& c = **keep;
  c.stored = secret_password_store_finish(res, &c.error);
  c.done = true;
  delete keep;
}

// Frees what a finished call returned. A call given up on keeps its state until it answers.
void release(Call& c) {
  if (!c.done) return;
  if (c.value) secret_password_free(c.value);
  if (c.error) g_error_free(c.error);
  c.value = nullptr;
  c.error = nullptr;
}

int lookup(int timeout_ms, char** value) {
  *value = nullptr;
  auto found = run_call(
      [](GCancellable* cancel, std::shared_ptr<Call>* keep) {
        secret_password_lookup(key_schema(), cancel, finish_lookup, keep, "purpose", kPurpose, nullptr);
      },
      timeout_ms);
  int answer = -1;
  if (found->done && !found->error) {
    answer = found->value ? 1 : 0;
    *value = found->value;
    found->value = nullptr;  // the caller's now
  }
  release(*found);
  return answer;
}

bool store(const char* text, int timeout_ms) {
  auto stored = run_call(
      [text](GCancellable* cancel, std::shared_ptr<Call>* keep) {
        secret_password_store(key_schema(), SECRET_COLLECTION_DEFAULT, kLabel, text, cancel, finish_store, keep,
                              "purpose", kPurpose, nullptr);
      },
      timeout_ms);
  const bool ok = stored->done && !stored->error && stored->stored;
  release(*stored);
  return ok;
}

void free_text(char* value) {
  if (value) secret_password_free(value);
}

void disconnect() { secret_service_disconnect(); }

const Library kLibrary{kVersion, &lookup, &store, &free_text, &disconnect};

}  // namespace

}  // namespace wd::keyring

extern "C" __attribute__((visibility("default"))) const wd::keyring::Library* workdeck_keyring_library() {
  return &wd::keyring::kLibrary;
}
