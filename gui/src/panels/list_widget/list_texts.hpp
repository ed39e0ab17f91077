#pragma once
// The texts and ids of every list that uses the widget, looked up in the current language.
#include <cstdint>

#include "lists/list_state.hpp"

namespace wd::lists {

enum class ListKind : std::uint8_t {
  ForgeQueries, ForgeDatabases, ForgeTables, ForgeFiles,
  PierConnections, PierQueries, PierDatabases, PierTables,
  YardProjects, YardWorkflows,
  AgentDeskProjects, AgentDeskChats,
  ReelFolders, ReelCompositions, ReelClips,
  InkLayers, InkPages, InkArtboards,
  PaperFolders,
  LensMaterials, LensSites, LensSessions, LensSource, LensMedia,
};

// The list's texts in the current GUI context's language. `refreshing` picks the "Refreshing
// tables…" empty text of the two tables lists.
NamedListTexts list_texts(ListKind kind, bool refreshing = false);

}  // namespace wd::lists
