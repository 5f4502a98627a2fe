// The six exports of emblem-plugin, which the extension module forwards the
// file manager's calls to, and what they run on the main thread: the file
// registrations, the emblem lookups of pending update handles, and the
// refreshes the worker thread hands over.

#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include "iconoverlay/lib/emblem-lookup.h"
#include "iconoverlay/lib/extension-log.h"
#include "iconoverlay/lib/refresh-service.h"
#include "iconoverlay/linux/plugin/context-menu-handler.h"
#include "iconoverlay/linux/plugin/dfvl-exports.h"
#include "iconoverlay/linux/plugin/file-registry.h"
#include "iconoverlay/linux/plugin/pending-sources.h"
#include "iconoverlay/linux/plugin/retry-row.h"
#include "lib/util/home-dir.h"

#define DFVL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const kDebugMarker = "/.Driftvale/Driftvale.app/log_template/syncfolder_c.debug";

// One extension instance's state (the instance's context).
class DFVLPrivateInfo : public RefreshTarget {
public:
    DFVLPrivateInfo() : service(*this) {}
    // The threads stop first, then what they queued is taken back, so no
    // callback outlives the context.
    ~DFVLPrivateInfo() override
    {
        service.Stop();
        sources.RemoveAll();
    }

    // The worker's requests, handed to the main thread.
    void RefreshAll() override;
    void RefreshPath(const std::string& path) override;
    // A menu request read the sessions, or could not. The file manager keeps
    // a selection's answer for every right-click on it, so after a failure
    // it is told the items changed, and asks again, until a request reads.
    void MenuAnswered(bool read, NautilusMenuProvider* provider);

    FileRegistry registry;
    PendingSources sources;
    // Main thread only: the busy lookups in a row per path, and the menu
    // requests in a row that could not read the sessions.
    std::map<std::string, RetryRow> busy_retries;
    RetryRow menu_retries;
    bool menu_retry_queued = false;
    NautilusMenuProvider* menu_provider = nullptr; // the instance itself
    RefreshService service;
};

DFVLPrivateInfo* ContextOf(DFVLExtension* extension)
{
    return extension != nullptr ? static_cast<DFVLPrivateInfo*>(extension->context) : nullptr;
}

// One refresh of one path on the main thread.
struct PathRefresh {
    DFVLPrivateInfo* context;
    std::string path;
};

void FreePathRefresh(gpointer data)
{
    delete static_cast<PathRefresh*>(data);
}

gboolean ref(gpointer data)
{
    const auto* param = static_cast<PathRefresh*>(data);
    param->context->sources.Done();
    if (NautilusFileInfo* file = param->context->registry.Find(param->path.c_str()))
        nautilus_file_info_invalidate_extension_info(file);
    return G_SOURCE_REMOVE;
}

struct FileRefresh {
    DFVLPrivateInfo* context;
    NautilusFileInfo* file; // referenced
};

void FreeFileRefresh(gpointer data)
{
    auto* param = static_cast<FileRefresh*>(data);
    g_object_unref(param->file);
    delete param;
}

gboolean update_single_file(gpointer data)
{
    const auto* param = static_cast<FileRefresh*>(data);
    param->context->sources.Done();
    nautilus_file_info_invalidate_extension_info(param->file);
    return G_SOURCE_REMOVE;
}

void reset_file(DFVLPrivateInfo* context, NautilusFileInfo* file)
{
    auto* param = new FileRefresh{context, NAUTILUS_FILE_INFO(g_object_ref(file))};
    context->sources.Add(update_single_file, param, FreeFileRefresh);
}

gboolean update_all(gpointer data)
{
    auto* context = static_cast<DFVLPrivateInfo*>(data);
    context->sources.Done();
    for (NautilusFileInfo* file : context->registry.Files())
        reset_file(context, file);
    return G_SOURCE_REMOVE;
}

void DFVLPrivateInfo::RefreshAll()
{
    sources.Add(update_all, this, nullptr);
}

void DFVLPrivateInfo::RefreshPath(const std::string& path)
{
    sources.Add(ref, new PathRefresh{this, path}, FreePathRefresh);
}

gboolean ask_menu_again(gpointer data)
{
    auto* context = static_cast<DFVLPrivateInfo*>(data);
    context->sources.Done();
    context->menu_retry_queued = false;
    nautilus_menu_provider_emit_items_updated_signal(context->menu_provider);
    return G_SOURCE_REMOVE;
}

void DFVLPrivateInfo::MenuAnswered(bool read, NautilusMenuProvider* provider)
{
    if (read) {
        menu_retries.End();
        return;
    }
    if (menu_retry_queued)
        return;
    if (const guint wait = menu_retries.Next(); wait != 0) {
        menu_provider = provider;
        menu_retry_queued = true;
        sources.Add(ask_menu_again, this, nullptr, wait);
    }
}

// One pending emblem lookup, the file manager's operation handle.
struct UpdateHandle {
    GClosure* update_complete; // referenced
    NautilusInfoProvider* provider;
    NautilusFileInfo* file; // referenced
    std::string filename;
    int cancelled;
    DFVLPrivateInfo* context;
};

void FreeUpdateHandle(gpointer data)
{
    auto* handle = static_cast<UpdateHandle*>(data);
    g_closure_unref(handle->update_complete);
    g_object_unref(handle->file);
    delete handle;
}

// Adds the file's emblem; false when the database was busy.
bool AddEmblem(const UpdateHandle& handle)
{
    IconOverlayInfo info;
    const int rc = GetIconOverlayInfoByPath(handle.filename, info);
    if (rc == EMBLEM_LOOKUP_BUSY)
        return false;
    if (rc == 0 && info.enable == 1) {
        if (const char* emblem = EmblemName(info.file_status))
            nautilus_file_info_add_emblem(handle.file, emblem);
    }
    return true;
}

gboolean refresh_handle(gpointer data)
{
    auto* handle = static_cast<UpdateHandle*>(data);
    DFVLPrivateInfo* context = handle->context;
    context->sources.Done();
    if (!handle->cancelled) {
        if (AddEmblem(*handle)) {
            context->busy_retries.erase(handle->filename);
        } else if (const guint wait = context->busy_retries[handle->filename].Next(); wait != 0) {
            // The main thread never waits out a writer: the file is asked
            // about again once the lock is likely gone.
            context->sources.Add(ref, new PathRefresh{context, handle->filename}, FreePathRefresh, wait);
        } else {
            context->busy_retries.erase(handle->filename);
        }
    }
    nautilus_info_provider_update_complete_invoke(handle->update_complete, handle->provider,
                                                  reinterpret_cast<NautilusOperationHandle*>(handle),
                                                  NAUTILUS_OPERATION_COMPLETE);
    return G_SOURCE_REMOVE;
}

bool FileExists(const std::string& path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

} // namespace

DFVL_EXPORT void dfvl_private_initialize(DFVLExtension* extension)
{
    auto context = std::make_unique<DFVLPrivateInfo>();
    ustring home;
    if (GetCurrentUserHomePath(home) == 0 &&
        FileExists(std::string(home.c_str(), home.length()) + kDebugMarker))
        EnableDebug();
    StartProcessLogger();
    context->service.Start();
    extension->context = context.release();
}

DFVL_EXPORT void dfvl_private_deinitialize(DFVLExtension* extension)
{
    if (DFVLPrivateInfo* context = ContextOf(extension)) {
        delete context;
        extension->context = nullptr;
    }
    StopProcessLogger();
}

DFVL_EXPORT NautilusOperationResult dfvl_update_file_info(DFVLExtension* extension,
                                                          NautilusInfoProvider* provider,
                                                          NautilusFileInfo* file, GClosure* update_complete,
                                                          NautilusOperationHandle** handle)
{
    DFVLPrivateInfo* context = ContextOf(extension);
    if (context == nullptr)
        return NAUTILUS_OPERATION_COMPLETE;
    gchar* uri = nautilus_file_info_get_uri(file);
    gchar* filename = uri != nullptr ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
    g_free(uri);
    if (filename == nullptr)
        return NAUTILUS_OPERATION_COMPLETE;
    context->registry.Register(file, filename);
    auto* pending = new UpdateHandle{g_closure_ref(update_complete),
                                     provider,
                                     NAUTILUS_FILE_INFO(g_object_ref(file)),
                                     filename,
                                     0,
                                     context};
    g_free(filename);
    *handle = reinterpret_cast<NautilusOperationHandle*>(pending);
    context->sources.Add(refresh_handle, pending, FreeUpdateHandle);
    return NAUTILUS_OPERATION_IN_PROGRESS;
}

DFVL_EXPORT void dfvl_cancel_file_info(DFVLExtension* /*extension*/, NautilusInfoProvider* /*provider*/,
                                       NautilusOperationHandle* handle)
{
    reinterpret_cast<UpdateHandle*>(handle)->cancelled = 1;
}

DFVL_EXPORT void* dfvl_get_location_widget(DFVLExtension* /*extension*/, const char* /*uri*/,
                                           void* /*window*/)
{
    return nullptr;
}

DFVL_EXPORT GList* dfvl_private_get_file_item(NautilusMenuProvider* provider, void* /*window*/, GList* files)
{
    GList* items = nullptr;
    const int rc = IconOverlay::GetFileItems(provider, files, items);
    // The module hands the provider over as it is: the extension instance.
    if (DFVLPrivateInfo* context = ContextOf(reinterpret_cast<DFVLExtension*>(provider)))
        context->MenuAnswered(rc == 0, provider);
    return items;
}
