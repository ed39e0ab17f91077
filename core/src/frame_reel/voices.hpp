#pragma once
// FrameReel's voice sources: audio or video files whose voice the voice change and cloning
// imitate, one of them selected. Every operation loads the stored list afresh and saves right
// after its change; a failed save is handed back to the caller.
#include <optional>
#include <string>
#include <vector>

#include "common/store.hpp"

namespace wd::frame_reel {

// The listed paths that still name regular files; drops the others (and a selection among them)
// and saves only when something was dropped.
std::vector<std::string> voice_source_paths(store::SaveResult* saved = nullptr);
std::optional<std::string> selected_voice_source();
// Adds the path when new and selects it; true when it was already listed.
bool pick_voice_source(const std::string& path, store::SaveResult* saved = nullptr);
// Selects a listed, existing path; anything else changes nothing.
void select_voice_source(const std::string& path, store::SaveResult* saved = nullptr);
void remove_voice_source(const std::string& path, store::SaveResult* saved = nullptr);

}  // namespace wd::frame_reel
