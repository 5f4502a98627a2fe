#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The entries of the extension's context submenu and what choosing one does.
// Execute runs on the file manager's main thread and never waits: it starts
// order-handler, which tells the desktop client, and returns.
namespace IconOverlay {

class ContextMenuItem {
public:
    ContextMenuItem(std::string text, std::string name, std::string tip)
        : strText(std::move(text)), strName(std::move(name)), strTip(std::move(tip))
    {
    }
    virtual ~ContextMenuItem() = default;
    ContextMenuItem(const ContextMenuItem&) = delete;
    ContextMenuItem& operator=(const ContextMenuItem&) = delete;

    // 0, or -1 when nothing could be started.
    virtual int Execute() const = 0;

    std::string strText; // the label, translated
    std::string strName; // the file manager's item identifier
    std::string strTip;
    bool isEnabled = true;
};

class ContextMenuItem_BrowseVersion : public ContextMenuItem {
public:
    explicit ContextMenuItem_BrowseVersion(std::string file);
    int Execute() const override;

    std::string path;
};

class ContextMenuItem_GetShareLink : public ContextMenuItem {
public:
    explicit ContextMenuItem_GetShareLink(std::string file);
    int Execute() const override;

    std::string path;
};

enum ActionType { ACTION_ADD_FILTER_RULE = 0, ACTION_REMOVE_FILTER_RULE = 1, ACTION_UNKNOWN = 2 };

// Stops or resumes syncing folders: edits the session's black list, then
// has the desktop client reload the session.
class ContextMenuItem_FilterFolder : public ContextMenuItem {
public:
    ContextMenuItem_FilterFolder(std::string text, std::string name, std::string tip)
        : ContextMenuItem(std::move(text), std::move(name), std::move(tip))
    {
    }
    int Execute() const override;

    ActionType action = ACTION_UNKNOWN;
    uint64_t sessionId = 0;
    std::vector<std::string> paths; // relative to the sync folder, each from "/"
};

// Copies files from outside every sync folder into one, through a list file
// the desktop client reads.
class ContextMenuItem_SendToDriftvale : public ContextMenuItem {
public:
    ContextMenuItem_SendToDriftvale(std::string text, std::string name, std::string tip)
        : ContextMenuItem(std::move(text), std::move(name), std::move(tip))
    {
    }
    int Execute() const override;

    std::string session_path; // the target sync folder, as stored
    std::vector<std::string> files;
};

// Starts "~/.Driftvale/Driftvale.app/bin/order-handler" with the arguments,
// without waiting, its output going nowhere: 0 when the program path is
// known, whether or not it started; -1 otherwise.
int InvokeOrderHandler(const std::vector<std::string>& arguments);

// Where list files are made: the desktop client accepts only those under it.
std::string GetTempFolder();

} // namespace IconOverlay
