#pragma once
// Background work. Every job runs on its own thread owned by one JobRunner (the app's): it reports
// progress (done/total and a short text), polls a cancel flag, and leaves its result in a slot
// that the panel takes in a frame. Reports and the end of a job wake the window. At exit the
// runner cancels every job and joins every thread; no job starts once it is closing.
//
//   auto job = runner.start<int>("count", [](jobs::JobContext& ctx) { ...; return 42; });
//   ...each frame: if (auto r = job.take()) { use *r or r->error() }
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "common/result.hpp"

namespace wd::jobs {

struct Progress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // 0: unknown
  std::string text;
};

// What a job shares with its handle and the runner.
class JobState {
 public:
  explicit JobState(std::string name, std::function<void()> wake)
      : name_(std::move(name)), wake_(std::move(wake)) {}
  virtual ~JobState() = default;

  const std::string& name() const { return name_; }
  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }
  // The flag itself, for callbacks that poll it (libcurl's progress function).
  const std::atomic<bool>& cancel_flag() const { return cancel_; }
  void cancel();
  bool finished() const { return finished_.load(std::memory_order_acquire); }
  Progress progress() const;
  void report(std::uint64_t done, std::uint64_t total, std::string text);
  // Waits up to `d`; returns early (true) when cancelled.
  bool wait_cancelled_for(std::chrono::milliseconds d);
  // Blocks until the job has ended (its result is set by then). Never in a frame.
  void wait_finished();
  // As wait_finished, up to `d`; true when the job ended.
  bool wait_finished_for(std::chrono::milliseconds d);
  // Asks the window for a frame.
  void wake() const {
    if (wake_) wake_();
  }
  void mark_finished();
  // The job's end wakes the window only when the job failed: for work whose success shows
  // nothing (a periodic write), so that a window at rest draws no frame for it.
  void wake_only_on_failure() { quiet_success_ = true; }
  void note_failed(bool failed) { failed_.store(failed, std::memory_order_relaxed); }

 private:
  std::string name_;
  std::function<void()> wake_;
  bool quiet_success_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Progress progress_;
};

// Given to the work function.
class JobContext {
 public:
  explicit JobContext(JobState& state) : state_(state) {}
  bool cancelled() const { return state_.cancelled(); }
  const std::atomic<bool>& cancel_flag() const { return state_.cancel_flag(); }
  // Sets the progress and wakes the window.
  void report(std::uint64_t done, std::uint64_t total, std::string text = {}) {
    state_.report(done, total, std::move(text));
  }
  // Sleeps up to `d`; true when the job was cancelled meanwhile.
  bool sleep_for(std::chrono::milliseconds d) { return state_.wait_cancelled_for(d); }
  void wake() const { state_.wake(); }
  // Lowers the job's own thread to below-normal priority (nice 10), for work that many jobs do at
  // once beside the window (a costly drawing's pieces), so that the window thread keeps the
  // processor and frames go on. The thread is the job's alone and ends with it. A failure leaves
  // the thread at normal priority.
  void lower_priority();

 private:
  JobState& state_;
};

template <class T>
struct UnwrapResult {
  using type = T;
};
template <class T>
struct UnwrapResult<Result<T>> {
  using type = T;
};

namespace detail {
template <class T>
class TypedState : public JobState {
 public:
  using JobState::JobState;
  void set(Result<T> r) {
    std::lock_guard lock(mu_);
    note_failed(!r.has_value());
    result_ = std::move(r);
  }
  std::optional<Result<T>> take() {
    std::lock_guard lock(mu_);
    if (!finished() || taken_ || !result_) return std::nullopt;
    taken_ = true;
    return std::move(result_);
  }

 private:
  std::mutex mu_;
  std::optional<Result<T>> result_;
  bool taken_ = false;
};
}  // namespace detail

// The panel's handle on one job. Copyable; an empty handle is not running and has no result.
template <class T>
class Job {
 public:
  Job() = default;
  explicit Job(std::shared_ptr<detail::TypedState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool running() const { return state_ && !state_->finished(); }
  bool finished() const { return state_ && state_->finished(); }
  Progress progress() const { return state_ ? state_->progress() : Progress{}; }
  void cancel() const {
    if (state_) state_->cancel();
  }
  bool cancelled() const { return state_ && state_->cancelled(); }
  // Blocks until the job has ended, woken by its end (an empty handle returns at once). For exit
  // steps and jobs that wait on other jobs: never in a frame.
  void wait() const {
    if (state_) state_->wait_finished();
  }
  // As wait, giving up after `d`; true when the job is not running (ended, or an empty handle).
  bool wait_for(std::chrono::milliseconds d) const { return !state_ || state_->wait_finished_for(d); }
  // The result, once, after the job ended (a job that threw gives its error); none before and
  // after it was taken.
  std::optional<Result<T>> take() const { return state_ ? state_->take() : std::nullopt; }
  // Forgets the job (cancelling it when it still runs): its result is dropped.
  void reset() {
    cancel();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::TypedState<T>> state_;
};

class JobRunner {
 public:
  // `wake` asks the window for a frame; it is called from job threads.
  explicit JobRunner(std::function<void()> wake = {});
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Starts `work` on a thread of its own. The work returns T or Result<T>; an exception becomes
  // the result's error. Once the runner is closing, the job ends at once with an error and no
  // thread is started.
  template <class F>
  auto start(std::string name, F&& work) {
    return start_job(std::move(name), std::forward<F>(work), false);
  }
  // As start, for work whose success shows nothing: its end wakes the window only when it failed.
  template <class F>
  auto start_unseen(std::string name, F&& work) {
    return start_job(std::move(name), std::forward<F>(work), true);
  }

  // Cancels every running job.
  void cancel_all();
  // Cancels every job and waits for all threads; afterwards no job starts. Idempotent.
  void shutdown();
  bool closing() const { return closing_.load(); }
  // Jobs whose thread has not ended yet.
  std::size_t running() const;
  // Waits until every job started so far has ended (tests; never in a frame).
  void wait_idle();

  // The wake function, for code that must ask for a frame outside a job.
  const std::function<void()>& wake_function() const { return wake_; }

 private:
  template <class F>
  auto start_job(std::string name, F&& work, bool unseen) {
    using R = std::invoke_result_t<F&, JobContext&>;
    using T = typename UnwrapResult<R>::type;
    auto state = std::make_shared<detail::TypedState<T>>(std::move(name), wake_);
    if (unseen) state->wake_only_on_failure();
    std::function<void(JobContext&)> body = [state_raw = state.get(), w = std::forward<F>(work)](
                                                JobContext& ctx) mutable {
      Result<T> out = run_caught<T, R>(w, ctx);
      state_raw->set(std::move(out));
    };
    std::function<void(std::string)> fail_fn = [state_raw = state.get()](std::string error) {
      state_raw->set(tl::unexpected(std::move(error)));
    };
    launch(state, std::move(body), std::move(fail_fn));
    return Job<T>(std::move(state));
  }

  template <class T, class R, class W>
  static Result<T> run_caught(W& w, JobContext& ctx) {
    try {
      if constexpr (std::is_void_v<R>) {
        w(ctx);
        return {};
      } else {
        return Result<T>(w(ctx));
      }
    } catch (const std::exception& e) {
      return tl::unexpected(std::string(e.what()));
    } catch (...) {
      return tl::unexpected(std::string("the job failed"));
    }
  }

  void launch(std::shared_ptr<JobState> state, std::function<void(JobContext&)> body,
              std::function<void(std::string)> fail);
  void reap_locked();

  std::function<void()> wake_;
  std::atomic<bool> closing_{false};
  mutable std::mutex mu_;
  std::condition_variable idle_cv_;
  std::unique_ptr<struct Entries> entries_;

 public:
  struct Entry;  // one thread and its job (defined where the runner is)
};

// The error a job gets when it is started while the runner is closing.
inline constexpr const char* kClosingError = "Workdeck is closing";

}  // namespace wd::jobs
