#pragma once

#include <memory>
#include <string>
#include <vector>

#include "iconoverlay/lib/context-menu-item.h"
#include "iconoverlay/lib/menu-sessions.h"

// Which submenu a selection gets, apart from the file manager: the callers
// turn each root into the file manager's menu items.
namespace IconOverlay {

// One selected file as the file manager describes it.
struct SelectedFile {
    bool local = false;    // path is set only for a local file
    std::string path;      // the local path
    std::string mime_type; // empty when unknown
};

// The root entry "Quillmar Driftvale" and its submenu, in order.
struct MenuRoot {
    const char* builder = ""; // the function that made it, for its log lines
    std::vector<std::unique_ptr<ContextMenuItem>> items;
};

extern const char kRootName[];
extern const char kRootLabel[];
extern const char kRootTip[];

// Each appends at most one root; their conditions exclude each other.
void QueryContextMenu_SingleFile(const std::vector<SelectedFile>& files,
                                 const std::vector<SessionInfo>& sessions, std::vector<MenuRoot>& list);
void QueryContextMenu_Folders(const std::vector<SelectedFile>& files,
                              const std::vector<SessionInfo>& sessions, std::vector<MenuRoot>& list);
void QueryContextMenu_SendToDriftvale(const std::vector<SelectedFile>& files,
                                      const std::vector<SessionInfo>& sessions, std::vector<MenuRoot>& list);

// The three in turn.
std::vector<MenuRoot> BuildContextMenu(const std::vector<SelectedFile>& files,
                                       const std::vector<SessionInfo>& sessions);

} // namespace IconOverlay
