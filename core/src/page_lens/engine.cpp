#include "page_lens/engine.hpp"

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

struct Session {
  std::shared_ptr<CaptureStores> stores;
  std::unique_ptr<CaptureProxy> proxy;
  jobs::Job<void> browser;  // owns the browser process until cancelled
  BrowserLaunch launch;

  // Ends the browser, then the proxy (which lets open exchanges drain).
  void shut_down() {
    browser.cancel();
    while (browser.running()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (proxy) proxy->stop();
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
};

CaptureEngine::CaptureEngine(jobs::JobRunner& runner, EngineOptions options)
    : runner_(runner), state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

CaptureEngine::~CaptureEngine() { stop(); }

namespace {

constexpr auto kBrowserGrace = std::chrono::seconds(8);

jobs::Job<void> start_browser_job(jobs::JobRunner& runner, platform::Process process) {
  auto proc = std::make_shared<platform::Process>(std::move(process));
  return runner.start("page_lens_browser", [proc](jobs::JobContext& ctx) {
    // The browser's output is read and dropped, so it never blocks on a full pipe.
    std::string out, err;
    while (!ctx.cancelled()) {
      out.clear();
      err.clear();
      if (!proc->read_some(out, err, std::chrono::milliseconds(200))) {
        if (proc->poll_exit()) return;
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
    // What the proxy records wakes the window; at rest the panel asks for no frames.
    session->stores->on_change = runner->wake_function();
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
    auto process = platform::Process::start(spec);
    if (!process) {
      session->shut_down();
      return finish_error(process.error());
    }
    process->close_stdin();
    session->browser = start_browser_job(*runner, std::move(*process));
    std::unique_lock l(state->mu);
    if (state->generation != gen) {
      l.unlock();
      session->shut_down();  // stopped while starting
      return;
    }
    state->session = session;
    state->port = session->proxy->port();
    state->port_pending = true;
    state->starting = false;
  });
}

void CaptureEngine::stop() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(state_->mu);
    state_->starting = false;
    ++state_->generation;
    state_->error.reset();
    state_->port.reset();
    session = std::move(state_->session);
  }
  if (!session) return;
  if (runner_.closing()) {
    session->shut_down();
    return;
  }
  runner_.start("page_lens_stop", [session](jobs::JobContext&) { session->shut_down(); });
}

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
