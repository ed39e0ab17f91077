/*
 * Runs each job on a thread of its own and tracks it from launch to join. The job's state carries
 * cancel, progress and finish between the worker and those who wait, under the state's lock; the
 * runner's separate lock guards the list of entries. Finished threads are joined at the next
 * launch or wait_idle(), the rest at shutdown.
 */
#include "common/jobs.hpp"

#include <list>
#include <thread>

#include "platform/platform.hpp"

namespace wd::jobs {

void JobContext::lower_priority() { platform::lower_this_thread_priority(); }

void JobState::cancel() {
  {
    std::lock_guard lock(mu_);
    cancel_.store(true, std::memory_order_relaxed);
  }
  cv_.notify_all();
}

Progress JobState::progress() const {
  std::lock_guard lock(mu_);
  return progress_;
}

void JobState::report(std::uint64_t done, std::uint64_t total, std::string text) {
  {
    std::lock_guard lock(mu_);
    progress_.done = done;
    progress_.total = total;
    progress_.text = std::move(text);
  }
  // Called after the lock is released, so that code it leads to can take it again, as progress()
  // does.
  wake();
}

bool JobState::wait_cancelled_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return cancel_.load(std::memory_order_relaxed); });
}

void JobState::wait_finished() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return finished(); });
}

bool JobState::wait_finished_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return finished(); });
}

void JobState::mark_finished() {
  {
    // Under the lock, so a waiter between its check and its sleep does not miss the end.
    std::lock_guard lock(mu_);
    finished_.store(true, std::memory_order_release);
  }
  cv_.notify_all();
  // A quiet job that succeeded ends without a wake, but a failed one still wakes, so the failure
  // must be recorded before this call.
  if (!quiet_success_ || failed_.load(std::memory_order_relaxed)) wake();
}

struct JobRunner::Entry {
  std::shared_ptr<JobState> state;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> exited = std::make_shared<std::atomic<bool>>(false);
};

struct Entries {
  std::list<JobRunner::Entry> list;
};

JobRunner::JobRunner(std::function<void()> wake) : wake_(std::move(wake)), entries_(std::make_unique<Entries>()) {}

JobRunner::~JobRunner() { shutdown(); }

void JobRunner::launch(std::shared_ptr<JobState> state, std::function<void(JobContext&)> body,
                       std::function<void(std::string)> fail) {
  std::lock_guard lock(mu_);
  reap_locked();
  if (closing_.load()) {
    state->cancel();
    fail(kClosingError);
    state->mark_finished();
    return;
  }
  auto& e = entries_->list.emplace_back();
  e.state = state;
  e.thread = std::thread([this, state, body = std::move(body), exited = e.exited]() mutable {
    JobContext ctx(*state);
    body(ctx);
    // Drop the work function (and what it captured) before the job counts as ended.
    body = nullptr;
    state->mark_finished();
    {
      // launch() holds this lock until `e.thread` is assigned, so an entry marked exited has its
      // thread in place. The worker takes no lock after this block, which lets reap_locked() join
      // it while holding `mu_`.
      std::lock_guard l(mu_);
      exited->store(true);
    }
    idle_cv_.notify_all();
  });
}

void JobRunner::reap_locked() {
  for (auto it = entries_->list.begin(); it != entries_->list.end();) {
    if (it->exited->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = entries_->list.erase(it);
    } else {
      ++it;
    }
  }
}

void JobRunner::cancel_all() {
  std::lock_guard lock(mu_);
  for (auto& e : entries_->list) e.state->cancel();
}

void JobRunner::shutdown() {
  std::list<Entry> all;
  {
    std::lock_guard lock(mu_);
    closing_.store(true);
    for (auto& e : entries_->list) e.state->cancel();
    all.swap(entries_->list);
  }
  // Joined without the lock, since each worker needs `mu_` to mark its exit and would otherwise
  // block forever.
  for (auto& e : all)
    if (e.thread.joinable()) e.thread.join();
}

std::size_t JobRunner::running() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (auto& e : entries_->list)
    if (!e.exited->load()) ++n;
  return n;
}

void JobRunner::wait_idle() {
  std::unique_lock lock(mu_);
  idle_cv_.wait(lock, [&] {
    for (auto& e : entries_->list)
      if (!e.exited->load()) return false;
    return true;
  });
  reap_locked();
}

}  // namespace wd::jobs
