#include "agent_desk/model_cache.hpp"

#include <algorithm>
#include <cmath>

namespace wd::agent_desk {

ModelFetchNews ModelBook::start_fetch(jobs::JobRunner& runner, EnvMap env, std::string label, std::string cache_key,
                                      double now) {
  const std::uint64_t seq = fetch_.seq + 1;
  // The replaced fetch's answer is never read: stop its call early.
  if (fetch_.job.valid()) fetch_.job.cancel();
  auto started = start_model_list_fetch(runner, std::move(env), static_cast<double>(seq));
  fetch_ = ModelFetchState{std::move(label), std::move(cache_key), now, seq, std::move(started.slot),
                           std::move(started.job), true, false};
  return ModelFetchNews{ModelFetchNews::Kind::Loading, fetch_.label, {}, 0};
}

std::optional<ModelFetchNews> ModelBook::poll(double now, bool& repaint_soon) {
  if (!fetch_.running || !fetch_.slot) return std::nullopt;
  std::optional<ModelListState> taken;
  double stamp = 0;
  {
    std::lock_guard lock(fetch_.slot->mu);
    if (!std::holds_alternative<ModelListPending>(fetch_.slot->state)) {
      taken = std::move(fetch_.slot->state);
      stamp = fetch_.slot->stamp;
      fetch_.slot->state = ModelListPending{};
    }
  }
  if (taken) {
    if (stamp != static_cast<double>(fetch_.seq)) {
      repaint_soon = true;
      return std::nullopt;
    }
    record_model_latency(fetch_.cache_key, fetch_.started, now);
    ModelFetchNews news;
    news.label = fetch_.label;
    const std::string key = fetch_.cache_key;
    const std::uint64_t seq = fetch_.seq;
    fetch_ = ModelFetchState{};
    fetch_.seq = seq;  // numbers keep rising, so a late answer of an old fetch never matches
    if (auto* error = std::get_if<std::string>(&*taken)) {
      news.kind = ModelFetchNews::Kind::Failed;
      news.error = *error;
    } else {
      auto& names = std::get<std::vector<std::string>>(*taken);
      news.kind = ModelFetchNews::Kind::Listed;
      news.count = names.size();
      merge_model_list(key, names);
    }
    return news;
  }
  if (fetch_.started > 0 && now - fetch_.started >= kSlowFetchSeconds) {
    record_model_latency(fetch_.cache_key, fetch_.started, now);
    fetch_.running = false;
    fetch_.slow = true;
    fetch_.slot.reset();
    if (fetch_.job.valid()) fetch_.job.cancel();
    return ModelFetchNews{ModelFetchNews::Kind::Slow, fetch_.label, {}, 0};
  }
  repaint_soon = true;
  if (fetch_.label.empty()) return std::nullopt;
  return ModelFetchNews{ModelFetchNews::Kind::Loading, fetch_.label, {}, 0};
}

std::optional<std::string> ModelBook::fetch_slow_for(const std::string& key) const {
  if (fetch_.slow && fetch_.cache_key == key) return fetch_.label;
  return std::nullopt;
}

std::optional<double> ModelBook::fetch_elapsed_for(const std::string& key, double now) const {
  if (!fetch_running_for(key) || fetch_.started <= 0) return std::nullopt;
  return std::clamp(now - fetch_.started, 0.0, kSlowFetchSeconds);
}

std::optional<double> ModelBook::model_latency(const std::string& key) const {
  for (const auto& [k, v] : latency_)
    if (k == key) return v;
  return std::nullopt;
}

void ModelBook::record_model_latency(const std::string& key, double started, double now) {
  const double value = started <= 0 ? kSlowFetchSeconds : std::clamp(now - started, 0.0, kSlowFetchSeconds);
  for (auto& [k, v] : latency_)
    if (k == key) {
      v = value;
      return;
    }
  latency_.emplace_back(key, value);
}

std::vector<std::string> ModelBook::cached_models(const std::string& key) const {
  for (const auto& [k, v] : cache_)
    if (k == key) return v;
  return {};
}

void ModelBook::store_cached_models(const std::string& key, std::vector<std::string> names) {
  for (auto& [k, v] : cache_)
    if (k == key) {
      v = std::move(names);
      return;
    }
  cache_.emplace_back(key, std::move(names));
}

void ModelBook::merge_model_list(const std::string& key, const std::vector<std::string>& fetched) {
  auto has = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  std::vector<std::string> merged;
  for (const auto& name : cached_models(key))
    if (has(fetched, name) && !has(merged, name)) merged.push_back(name);
  for (const auto& name : fetched)
    if (!has(merged, name)) merged.push_back(name);
  store_cached_models(key, std::move(merged));
}

int speed_bars(double latency_seconds) {
  const double lit = 10.0 - std::clamp(latency_seconds, 0.0, kSlowFetchSeconds) * 5.0;
  return static_cast<int>(std::round(lit));  // std::round rounds halves away from zero
}

bool reorder_model(std::vector<std::string>& names, std::size_t from, std::size_t to) {
  if (from >= names.size() || to >= names.size()) return false;
  if (from == to) return true;
  std::string moved = std::move(names[from]);
  names.erase(names.begin() + static_cast<std::ptrdiff_t>(from));
  names.insert(names.begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  return true;
}

}  // namespace wd::agent_desk
