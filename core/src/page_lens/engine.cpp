#include "page_lens/engine.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "page_lens/browser.hpp"
#include "page_lens/capture_hooks.hpp"
#include "page_lens/cert_authority.hpp"
#include "page_lens/proxy.hpp"
#include "platform/platform.hpp"

namespace wd::page_lens {

namespace fs = std::filesystem;

namespace {

// Passes what the proxy records on: to the run recorder, and to the window while the panel is on
// show.
struct ChangeRelay {
  std::function<void()> wake;
  std::shared_ptr<std::atomic<bool>> shown;
  std::mutex mu;
  std::shared_ptr<RunRecorder> recorder;

  void changed() {
    std::shared_ptr<RunRecorder> r;
    {
      std::lock_guard l(mu);
      r = recorder;
    }
    if (r) r->changed();
    if (shown->load() && wake) wake();
  }
  std::shared_ptr<RunRecorder> swap(std::shared_ptr<RunRecorder> next) {
    std::lock_guard l(mu);
    return std::exchange(recorder, std::move(next));
  }
};

struct Session {
  std::shared_ptr<CaptureStores> stores;
  std::shared_ptr<ChangeRelay> relay;
  std::unique_ptr<CaptureProxy> proxy;
  jobs::Job<void> browser;  // owns the browser process until cancelled
  BrowserLaunch launch;

  // Ends the browser, then the proxy (which lets open exchanges drain).
  void shut_down() {
    browser.cancel();
    browser.wait();
    if (proxy) proxy->stop();
  }
  // After shut_down: the kept run's last write, or none when `save` is false.
  void end_recorder(bool save) {
    auto r = relay ? relay->swap(nullptr) : nullptr;
    if (!r) return;
    if (save) r->finish();
    else r->drop();
  }
};

}  // namespace

struct CaptureEngine::State {
  EngineOptions options;
  std::mutex mu;
  std::shared_ptr<Session> session;
  bool starting = false;
  std::uint64_t generation = 0;  // a start that finishes after a stop is dropped
  std::optional<std::string> error;
  std::optional<std::uint16_t> port;
  bool port_pending = false;
  bool browser_ended = false;
  std::optional<RunTarget> target;  // the run to keep, for a capture still starting
  std::shared_ptr<std::atomic<bool>> shown = std::make_shared<std::atomic<bool>>(true);
  std::mutex saves_mu;
  std::vector<RecordedSave> saves;
};

CaptureEngine::CaptureEngine(jobs::JobRunner& runner, EngineOptions options)
    : runner_(runner), state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

CaptureEngine::~CaptureEngine() { stop(); }

namespace {

// A recorder of the session's run: its writes are kept for the panel, and wake the window when
// the panel is on show or a write failed.
std::shared_ptr<RunRecorder> make_recorder(jobs::JobRunner& runner, const std::shared_ptr<CaptureEngine::State>& state,
                                           const std::shared_ptr<CaptureStores>& stores, RunTarget target);

}  // namespace

namespace {

constexpr auto kBrowserGrace = std::chrono::seconds(8);

// The browser is started on the thread of the job that owns it and lives as long as it: it ends
// with that thread or with Workdeck (a kill -9 too), never outliving us. `started` gets the
// outcome of the start.
struct BrowserStart {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Status> started;
  void set(Status st) {
    {
      std::lock_guard l(mu);
      started = std::move(st);
    }
    cv.notify_all();
  }
};

// `ended` is called when the browser ends by itself (not when the job is cancelled).
jobs::Job<void> start_browser_job(jobs::JobRunner& runner, platform::ProcessSpec spec,
                                  std::shared_ptr<BrowserStart> start, std::function<void()> ended) {
  spec.end_with_parent = true;
  return runner.start("page_lens_browser", [spec, start, ended](jobs::JobContext& ctx) {
    auto started = platform::Process::start(spec);
    if (!started) {
      start->set(fail(started.error()));
      return;
    }
    auto proc = std::make_shared<platform::Process>(std::move(*started));
    proc->close_stdin();
    start->set({});
    // The browser's output is read and dropped, so it never blocks on a full pipe.
    std::string out, err;
    while (!ctx.cancelled()) {
      out.clear();
      err.clear();
      if (!proc->read_some(out, err, std::chrono::milliseconds(200))) {
        if (proc->poll_exit()) {
          if (ended) ended();
          return;
        }
        if (ctx.sleep_for(std::chrono::milliseconds(200))) break;
      }
    }
    // Ended as the browser expects (SIGTERM, then time to save its profile), so that the next
    // capture does not open with its "didn't shut down correctly" prompt; killed only when it
    // does not end in time.
    proc->terminate();
    const auto give_up = std::chrono::steady_clock::now() + kBrowserGrace;
    while (!proc->poll_exit() && std::chrono::steady_clock::now() < give_up) {
      out.clear();
      err.clear();
      if (!proc->read_some(out, err, std::chrono::milliseconds(50)))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!proc->poll_exit()) proc->kill();
    proc->wait();
  });
}

std::shared_ptr<RunRecorder> make_recorder(jobs::JobRunner& runner, const std::shared_ptr<CaptureEngine::State>& state,
                                           const std::shared_ptr<CaptureStores>& stores, RunTarget target) {
  std::weak_ptr<CaptureEngine::State> weak = state;
  auto wake = runner.wake_function();
  return std::make_shared<RunRecorder>(runner, stores, std::move(target), state->options.autosave_gap,
                                       [weak, wake](RecordedSave save) {
                                         auto st = weak.lock();
                                         if (!st) return;
                                         const bool failed = !save.run.has_value() && save.run.error() != "empty";
                                         {
                                           std::lock_guard l(st->saves_mu);
                                           st->saves.push_back(std::move(save));
                                         }
                                         if ((failed || st->shown->load()) && wake) wake();
                                       });
}

// The browser of the capture started as `gen` ended by itself: the capture ends as stop() ends it,
// its run saved, and the next poll tells it. (On the browser's job: the stop runs as a job of its
// own, which waits for that one to end.)
void browser_ended(jobs::JobRunner& runner, const std::shared_ptr<CaptureEngine::State>& st, std::uint64_t gen) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(st->mu);
    if (st->generation != gen) return;  // stopped already, or another capture
    ++st->generation;
    st->browser_ended = true;
    st->starting = false;
    st->port.reset();
    st->target.reset();
    session = std::move(st->session);
  }
  if (session && !runner.closing()) {
    runner.start("page_lens_stop", [session](jobs::JobContext&) {
      session->shut_down();
      session->end_recorder(true);
    });
  }
  if (st->shown->load())
    if (auto wake = runner.wake_function()) wake();
}

}  // namespace

void CaptureEngine::start_capture(const std::string& url) {
  std::lock_guard lock(state_->mu);
  State& st = *state_;
  if (st.session) {
    auto s = st.session;
    {
      std::lock_guard l(s->stores->rows_mu);
      ++s->stores->rows_gen;
      s->stores->rows.clear();
      s->stores->rows_dropped = 0;
    }
    // A second start with the same profile hands the address to the running browser.
    BrowserLaunch again = s->launch;
    again.url = url;
    auto spec = browser_spec(again);
    for (const auto& [k, v] : st.options.browser_env) spec.env[k] = v;
    spec.timeout = std::chrono::seconds(20);
    runner_.start("page_lens_navigate", [spec](jobs::JobContext&) { (void)platform::run_process(spec); });
    return;
  }
  if (st.starting) return;
  st.starting = true;
  st.error.reset();
  st.browser_ended = false;
  std::uint64_t gen = ++st.generation;
  auto state = state_;
  jobs::JobRunner* runner = &runner_;
  runner_.start("page_lens_start", [state, runner, gen, url](jobs::JobContext&) {
    auto finish_error = [&](std::string e) {
      std::lock_guard l(state->mu);
      if (state->generation == gen) {
        state->error = std::move(e);
        state->starting = false;
      }
    };
    auto program = find_browser();
    if (!program) return finish_error("browser_not_found");
    auto data = state->options.data_dir ? state->options.data_dir : platform::data_dir();
    if (!data) return finish_error("no storage dir");
    auto ca = CertAuthority::load_or_create(*data / "page_lens_ca");
    if (!ca) return finish_error(ca.error());
    fs::path profile = *data / "page_lens_profile";
    if (auto t = trust_in_profile(profile, (*ca)->cert_path()); !t) return finish_error(t.error());
    auto session = std::make_shared<Session>();
    session->stores = std::make_shared<CaptureStores>();
    // What the proxy records reaches the run's recorder, and wakes the window while the panel is
    // on show; at rest the panel asks for no frames.
    session->relay = std::make_shared<ChangeRelay>();
    session->relay->wake = runner->wake_function();
    session->relay->shown = state->shown;
    session->stores->on_change = [relay = session->relay] { relay->changed(); };
    ProxyOptions po;
    po.stores = session->stores;
    po.ca = *ca;
    po.extra_upstream_roots = state->options.extra_upstream_roots;
    po.drain = state->options.drain;
    auto proxy = CaptureProxy::start(std::move(po));
    if (!proxy) return finish_error(proxy.error());
    session->proxy = std::move(*proxy);
    session->launch = {*program, profile, session->proxy->port(), url, state->options.browser_args};
    auto spec = browser_spec(session->launch);
    for (const auto& [k, v] : state->options.browser_env) spec.env[k] = v;
    auto launched = std::make_shared<BrowserStart>();
    session->browser = start_browser_job(*runner, spec, launched, [weak = std::weak_ptr<State>(state), runner, gen] {
      if (auto st = weak.lock()) browser_ended(*runner, st, gen);
    });
    {
      std::unique_lock l(launched->mu);
      while (!launched->started && !session->browser.finished()) launched->cv.wait_for(l, std::chrono::milliseconds(100));
      const Status started = launched->started.value_or(fail("Workdeck is closing"));
      if (!started) {
        l.unlock();
        session->shut_down();
        return finish_error(started.error());
      }
    }
    std::unique_lock l(state->mu);
    if (state->generation != gen) {
      l.unlock();
      session->shut_down();  // stopped while starting
      return;
    }
    if (state->target) session->relay->swap(make_recorder(*runner, state, session->stores, std::move(*state->target)));
    state->target.reset();
    state->session = session;
    state->port = session->proxy->port();
    state->port_pending = true;
    state->starting = false;
  });
}

void CaptureEngine::keep_run(RunTarget target) {
  std::lock_guard lock(state_->mu);
  State& st = *state_;
  if (!st.session) {
    st.target = std::move(target);
    return;
  }
  if (auto old = st.session->relay->swap(make_recorder(runner_, state_, st.session->stores, std::move(target))))
    old->drop();
}

void CaptureEngine::stop(bool save) {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_->mu);
    state_->starting = false;
    ++state_->generation;
    state_->error.reset();
    state_->browser_ended = false;
    state_->port.reset();
    state_->target.reset();
    session = std::move(state_->session);
  }
  if (!session) return;
  if (runner_.closing()) {
    session->shut_down();
    session->end_recorder(save);
    return;
  }
  runner_.start("page_lens_stop", [session, save](jobs::JobContext&) {
    session->shut_down();
    session->end_recorder(save);
  });
}

std::optional<RecordedSave> CaptureEngine::stop_and_save_now() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_->mu);
    state_->starting = false;
    ++state_->generation;
    state_->target.reset();
    session = std::move(state_->session);
  }
  if (!session) return std::nullopt;
  session->shut_down();
  session->end_recorder(true);
  std::optional<RecordedSave> last;
  for (auto& s : take_saves())
    if (s.last) last = std::move(s);
  return last;
}

std::vector<RecordedSave> CaptureEngine::take_saves() {
  std::lock_guard l(state_->saves_mu);
  return std::exchange(state_->saves, {});
}

void CaptureEngine::set_shown(bool shown) { state_->shown->store(shown); }

CapturePoll CaptureEngine::poll() {
  CapturePoll p;
  std::unique_lock lock(state_->mu, std::try_to_lock);
  if (!lock.owns_lock()) return p;
  State& st = *state_;
  p.error = std::move(st.error);
  st.error.reset();
  p.port = st.port;
  p.running = st.session != nullptr;
  p.starting = st.starting;
  p.port_reported = st.port_pending && st.session;
  st.port_pending = false;
  p.browser_ended = std::exchange(st.browser_ended, false);
  if (!st.session) return p;
  if (st.session->proxy) p.refused_peers = st.session->proxy->refused_peers();
  CaptureStores& s = *st.session->stores;
  {
    std::lock_guard l(s.rows_mu);
    p.rows = s.rows;
  }
  {
    std::lock_guard l(s.console_mu);
    p.console = s.console;
  }
  {
    std::lock_guard l(s.storage_mu);
    p.storage = s.storage;
  }
  {
    std::lock_guard l(s.elements_mu);
    p.snap = s.elements;
  }
  {
    std::lock_guard l(s.dynamic_mu);
    p.dynamic = s.dynamic;
  }
  return p;
}

void CaptureEngine::poll_shared(SharedCapturePoll& p) {
  std::unique_lock lock(state_->mu, std::try_to_lock);
  p.error.reset();
  p.port_reported = false;
  p.browser_ended = false;
  if (!lock.owns_lock()) {
    p.running = p.starting = false;
    p.port.reset();
    p.busy = true;
    return;
  }
  p.busy = false;
  State& st = *state_;
  p.error = std::move(st.error);
  st.error.reset();
  p.port = st.port;
  p.running = st.session != nullptr;
  p.starting = st.starting;
  p.port_reported = st.port_pending && st.session;
  st.port_pending = false;
  p.browser_ended = std::exchange(st.browser_ended, false);
  if (!st.session) return;
  p.refused_peers = st.session->proxy ? st.session->proxy->refused_peers() : 0;
  CaptureStores& s = *st.session->stores;
  const void* key = &s;
  if (p.stores != key) {
    // Another capture: nothing copied before is kept.
    p.rows.reset();
    p.console.reset();
    p.storage.reset();
    p.snap.reset();
    p.dynamic.reset();
    p.have_rows = p.have_console = p.have_storage = p.have_snap = p.have_dynamic = false;
    p.stores = key;
  }
  auto refresh = [](std::mutex& mu, std::uint64_t gen_now, std::uint64_t& gen_seen, bool& fresh, auto& out,
                    const auto& list) {
    std::lock_guard l(mu);
    if (fresh && gen_now == gen_seen) return;
    using T = typename std::decay_t<decltype(out)>::element_type;
    out = std::make_shared<const T>(list);
    gen_seen = gen_now;
    fresh = true;
  };
  refresh(s.rows_mu, s.rows_gen, p.rows_gen, p.have_rows, p.rows, s.rows);
  {
    std::lock_guard l(s.rows_mu);
    p.rows_dropped = s.rows_dropped;
  }
  refresh(s.console_mu, s.console_gen, p.console_gen, p.have_console, p.console, s.console);
  refresh(s.storage_mu, s.storage_gen, p.storage_gen, p.have_storage, p.storage, s.storage);
  refresh(s.elements_mu, s.elements_gen, p.elements_gen, p.have_snap, p.snap, s.elements);
  refresh(s.dynamic_mu, s.dynamic_gen, p.dynamic_gen, p.have_dynamic, p.dynamic, s.dynamic);
}

namespace {
template <class F>
void with_stores(CaptureEngine::State& st, std::mutex& mu, std::shared_ptr<Session>& session, F&& f) {
  std::unique_lock lock(mu, std::try_to_lock);
  if (!lock.owns_lock() || !session) return;
  f(*session->stores);
  (void)st;
}
}  // namespace

void CaptureEngine::trust_host(const std::string& host_port) {
  std::lock_guard lock(state_->mu);
  if (!state_->session) return;
  CaptureStores& s = *state_->session->stores;
  std::lock_guard l(s.trust_mu);
  s.trusted_hosts.insert(host_port);
}

void CaptureEngine::set_highlight_option(bool quiet) {
  with_stores(*state_, state_->mu, state_->session, [&](CaptureStores& s) { s.quiet = quiet; });
}
void CaptureEngine::set_highlight_flag(bool pick) {
  with_stores(*state_, state_->mu, state_->session, [&](CaptureStores& s) { s.pick_mode = pick; });
}
void CaptureEngine::set_highlight_selector(std::optional<std::string> selector) {
  with_stores(*state_, state_->mu, state_->session, [&](CaptureStores& s) {
    std::lock_guard l(s.highlight_mu);
    s.highlight_selector = std::move(selector);
  });
}
bool CaptureEngine::take_pick_ended() {
  bool ended = false;
  with_stores(*state_, state_->mu, state_->session, [&](CaptureStores& s) { ended = s.pick_off.exchange(false); });
  return ended;
}
std::optional<PickedElement> CaptureEngine::take_picked_element() {
  std::optional<PickedElement> out;
  with_stores(*state_, state_->mu, state_->session, [&](CaptureStores& s) {
    std::lock_guard l(s.picked_mu);
    out = std::move(s.picked);
    s.picked.reset();
  });
  return out;
}
void CaptureEngine::clear_exchanges() {
  with_stores(*state_, state_->mu, state_->session, [](CaptureStores& s) {
    std::lock_guard l(s.rows_mu);
    ++s.rows_gen;
    s.rows.clear();
    s.rows_dropped = 0;
  });
}
void CaptureEngine::clear_storage() {
  with_stores(*state_, state_->mu, state_->session, [](CaptureStores& s) {
    std::lock_guard l(s.storage_mu);
    ++s.storage_gen;
    s.storage.clear();
  });
}
void CaptureEngine::clear_console() {
  with_stores(*state_, state_->mu, state_->session, [](CaptureStores& s) {
    std::lock_guard l(s.console_mu);
    ++s.console_gen;
    s.console.clear();
  });
}
void CaptureEngine::clear_snapshot() {
  with_stores(*state_, state_->mu, state_->session, [](CaptureStores& s) {
    std::lock_guard l(s.elements_mu);
    ++s.elements_gen;
    s.elements = DomSnap{};
  });
}
void CaptureEngine::clear_dynamic() {
  with_stores(*state_, state_->mu, state_->session, [](CaptureStores& s) {
    std::lock_guard l(s.dynamic_mu);
    ++s.dynamic_gen;
    s.dynamic.clear();
  });
}

}  // namespace wd::page_lens
