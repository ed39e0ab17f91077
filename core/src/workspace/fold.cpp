#include "workspace/fold.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/ron.hpp"

namespace wd::workspace {

WdFoldState fresh_fold_state(std::size_t n) {
  WdFoldState s;
  s.collapsed.assign(n, false);
  s.weights.assign(n, n == 0 ? 0.0f : 1.0f / static_cast<float>(n));
  return s;
}

void ensure_len(WdFoldState& state, std::size_t n) {
  if (state.collapsed.size() != n || state.weights.size() != n) state = fresh_fold_state(n);
}

std::vector<std::size_t> open_panel_indices(const WdFoldState& state, std::size_t from,
                                            std::size_t to) {
  std::vector<std::size_t> out;
  to = std::min(to, state.collapsed.size());
  for (std::size_t i = from; i < to; ++i)
    if (!state.collapsed[i]) out.push_back(i);
  return out;
}

std::vector<float> fold_body_heights(const WdFoldState& state, float available_height) {
  const std::size_t n = state.collapsed.size();
  std::vector<float> height(n, 0.0f);
  const float free = std::max(available_height - kFoldPanelOverhead * static_cast<float>(n), 0.0f);
  const auto open = open_panel_indices(state, 0, n);
  if (!(free > 0) || open.empty()) return height;
  float total_weight = 0;
  for (auto i : open) total_weight += std::max(state.weights[i], kFoldMinWeight);
  for (auto i : open) height[i] = std::max(state.weights[i], kFoldMinWeight) / total_weight * free;
  if (free >= kFoldMinBody * static_cast<float>(open.size())) {
    float sum = 0;
    for (auto i : open) sum += (height[i] = std::max(height[i], kFoldMinBody));
    if (sum > free)
      for (auto i : open) height[i] *= free / sum;
  }
  float sum = 0;
  for (auto i : open) sum += height[i];
  if (sum > 0 && std::fabs(sum - free) > 0.5f)
    for (auto i : open) height[i] *= free / sum;
  return height;
}

std::vector<float> fold_body_heights(const WdFoldState& state, float available_height, std::span<const float> wanted) {
  std::vector<float> height = fold_body_heights(state, available_height);
  const std::size_t n = height.size();
  const auto open = open_panel_indices(state, 0, n);
  std::vector<bool> fitted(n, false);
  // Each round fits the panels that want less than they now have and shares out what they
  // left; a round that fits none ends it (at most one round per panel).
  for (std::size_t round = 0; round <= open.size(); ++round) {
    float freed = 0;
    for (auto i : open) {
      if (fitted[i] || i >= wanted.size() || !std::isfinite(wanted[i])) continue;
      const float want = std::max(wanted[i], 0.0f);
      if (want >= height[i] - 0.5f) continue;
      freed += height[i] - want;
      height[i] = want;
      fitted[i] = true;
    }
    if (!(freed > 0)) break;
    float rest = 0;
    for (auto i : open)
      if (!fitted[i]) rest += height[i];
    if (!(rest > 0)) break;  // every open panel is fitted: the room left stays below them
    for (auto i : open)
      if (!fitted[i]) height[i] += freed * height[i] / rest;
  }
  return height;
}

void drag_fold_separator(WdFoldState& state, std::size_t i, std::size_t j,
                         std::span<const float> heights, float dy) {
  if (i >= state.weights.size() || j >= state.weights.size() || i >= heights.size() ||
      j >= heights.size() || !std::isfinite(dy))
    return;
  const float pair_weight = std::max(state.weights[i] + state.weights[j], 0.1f);
  const float pair_height = std::max(heights[i] + heights[j], 1.0f);
  const float lo = std::min(kFoldMinBody, pair_height / 2);
  const float hi = std::max(pair_height - kFoldMinBody, lo);
  const float body = std::clamp(heights[i] + dy, lo, hi);
  const float share = body / pair_height;
  state.weights[i] = pair_weight * share;
  state.weights[j] = pair_weight * (1 - share);
}

namespace {

std::string float_text(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string fold_to_ron(const WdFoldState& s) {
  std::string out = "(collapsed:[";
  for (std::size_t i = 0; i < s.collapsed.size(); ++i) {
    if (i) out += ',';
    out += s.collapsed[i] ? "true" : "false";
  }
  out += "],weights:[";
  for (std::size_t i = 0; i < s.weights.size(); ++i) {
    if (i) out += ',';
    out += float_text(s.weights[i]);
  }
  out += "])";
  return out;
}

Result<WdFoldState> fold_from_ron(const ron::Value& v) {
  if (v.kind != ron::Value::Kind::Struct) return fail("WdFoldState: expected a record");
  WdFoldState s;
  const ron::Value* collapsed = v.field("collapsed");
  const ron::Value* weights = v.field("weights");
  if (!collapsed || collapsed->kind != ron::Value::Kind::List)
    return fail("WdFoldState: missing field `collapsed`");
  if (!weights || weights->kind != ron::Value::Kind::List)
    return fail("WdFoldState: missing field `weights`");
  for (const auto& item : collapsed->items) {
    if (item.kind != ron::Value::Kind::Bool) return fail("WdFoldState: `collapsed` holds a non-boolean");
    s.collapsed.push_back(item.boolean);
  }
  for (const auto& item : weights->items) {
    if (item.kind != ron::Value::Kind::Number) return fail("WdFoldState: `weights` holds a non-number");
    char* end = nullptr;
    const float f = std::strtof(item.text.c_str(), &end);
    if (end == item.text.c_str()) return fail("WdFoldState: bad weight");
    s.weights.push_back(f);
  }
  return s;
}

}  // namespace

std::string rail_persist_to_ron(const RailPersist& p) {
  std::string out = "(active_tab_id:" + ron::write_text(p.active_tab_id) + ",tabs:{";
  bool first = true;
  for (const auto& [id, state] : p.tabs) {
    if (!first) out += ',';
    first = false;
    out += ron::write_text(id) + ':' + fold_to_ron(state);
  }
  out += "})";
  return out;
}

Result<RailPersist> rail_persist_from_ron(std::string_view text) {
  auto parsed = ron::parse(text);
  if (!parsed) return fail("RailPersist: " + parsed.error());
  const ron::Value& v = *parsed;
  if (v.kind != ron::Value::Kind::Struct) return fail("RailPersist: expected a record");
  RailPersist p;
  if (const ron::Value* active = v.field("active_tab_id")) {
    if (active->kind != ron::Value::Kind::Text) return fail("RailPersist: `active_tab_id` is not a text");
    p.active_tab_id = active->text;
  }
  if (const ron::Value* tabs = v.field("tabs")) {
    if (tabs->kind != ron::Value::Kind::Map) return fail("RailPersist: `tabs` is not a map");
    for (const auto& [key, value] : tabs->entries) {
      if (key.kind != ron::Value::Kind::Text) return fail("RailPersist: a tab id is not a text");
      auto state = fold_from_ron(value);
      if (!state) return fail(state.error());
      p.tabs.insert_or_assign(key.text, std::move(*state));
    }
  }
  return p;
}

}  // namespace wd::workspace
