#pragma once
// The provider dialog's model lists: one fetch at a time (a job of the shared runner), the
// two-second limit after which a provider is called slow, the latency of each provider for its
// speed bars, and the per-provider cache that keeps the user's order. Held by the panel for the
// life of the program; nothing of it is written to disk.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent_desk/panel_models.hpp"

namespace wd::agent_desk {

struct ModelFetchState {
  std::string label;      // the provider's short label, for messages
  std::string cache_key;  // "openai", "ollama:local", ...
  double started = 0;     // input clock when the fetch began
  std::uint64_t seq = 0;  // number of this fetch; a result of another number is dropped
  std::shared_ptr<ModelListSlot> slot;
  jobs::Job<void> job;
  bool running = false;
  bool slow = false;
};

// What a poll tells the status line.
struct ModelFetchNews {
  enum class Kind { Loading, Slow, Failed, Listed };
  Kind kind = Kind::Loading;
  std::string label;
  std::string error;      // Failed
  std::size_t count = 0;  // Listed: names received, before merging
};

inline constexpr double kSlowFetchSeconds = 2.0;

class ModelBook {
 public:
  // Starts a fetch with the provider's variables, replacing the current one (and a slow mark):
  // an older fetch's answer is never read. Returns the Loading news.
  ModelFetchNews start_fetch(jobs::JobRunner& runner, EnvMap env, std::string label, std::string cache_key, double now);
  // Once per frame: collects an answer of the current fetch, or calls it slow after two seconds.
  // `repaint_soon` is set while a fetch runs (the spinner and the bars move).
  std::optional<ModelFetchNews> poll(double now, bool& repaint_soon);

  const ModelFetchState& state() const { return fetch_; }
  bool fetch_running() const { return fetch_.running; }
  bool fetch_running_for(const std::string& key) const { return fetch_.running && fetch_.cache_key == key; }
  std::optional<std::string> fetch_slow_for(const std::string& key) const;
  std::optional<double> fetch_elapsed_for(const std::string& key, double now) const;

  std::optional<double> model_latency(const std::string& key) const;
  void record_model_latency(const std::string& key, double started, double now);

  std::vector<std::string> cached_models(const std::string& key) const;
  void store_cached_models(const std::string& key, std::vector<std::string> names);
  // Keeps the user's order: cached names still offered, then new names in the provider's order.
  void merge_model_list(const std::string& key, const std::vector<std::string>& fetched);

 private:
  ModelFetchState fetch_;
  std::vector<std::pair<std::string, double>> latency_;
  std::vector<std::pair<std::string, std::vector<std::string>>> cache_;
};

// Lit speed bars (of ten) for a latency: round(10 - latency * 5), halves away from zero.
int speed_bars(double latency_seconds);

// Moves the name at `from` to `to` (both within the list); false when either is out of range.
bool reorder_model(std::vector<std::string>& names, std::size_t from, std::size_t to);

}  // namespace wd::agent_desk
