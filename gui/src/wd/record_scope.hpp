#pragma once
// The id scope of the record an edit field edits. Every field drawn inside a RecordScope has an id
// that the same field of another record never has, so what the toolkit keeps for a field being
// typed in (its edit buffer, a code editor's document with its selection and undo) never writes
// into the record shown in its place next: after an event moved the selection, a list was
// reordered, or a window was reopened for another item. Parts name the record from its owner
// down (project, workflow, node) where the record's own id is unique only within its owner.
//
//   RecordScope scope(request.id);
//   ImGui::InputText("##url", &request.url);
#include <imgui.h>

#include <initializer_list>
#include <string_view>

namespace wd {

class RecordScope {
 public:
  explicit RecordScope(std::string_view record_id) { push(record_id); }
  RecordScope(std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) push(part);
  }
  ~RecordScope() {
    for (; depth_ > 0; --depth_) ImGui::PopID();
  }
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;

 private:
  void push(std::string_view part) {
    // No record (nothing selected) is a scope of its own; an empty view may hold no pointer.
    if (part.empty()) ImGui::PushID("\x1f");
    else ImGui::PushID(part.data(), part.data() + part.size());
    ++depth_;
  }
  int depth_ = 0;
};

}  // namespace wd
