// libnautilus-driftvale-extension.so: the module the file manager loads. It
// registers one extension type with the info and menu providers and
// forwards every call to emblem-plugin, the library the desktop client
// installs in the user's home folder; it holds no logic of its own. Without
// that library the file manager shows no emblems and no menu, and nothing
// is logged.

#include <dlfcn.h>
#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "iconoverlay/linux/plugin/dfvl-exports.h"

namespace {

const char* const kPluginPath = "/.Driftvale/Driftvale.app/icon-overlay/current/lib/emblem-plugin.so";
constexpr size_t kPathBuffer = 4096;

// Process-wide, shared by every instance; the file manager calls in on its
// main thread only.
GType g_extension_type = 0;
GObjectClass* g_parent_class = nullptr;
void* g_library = nullptr;
DfvlUpdateFileInfo g_update_file_info = nullptr;
DfvlCancelFileInfo g_cancel_file_info = nullptr;
DfvlGetLocationWidget g_get_location_widget = nullptr;
DfvlPrivateInitialize g_private_initialize = nullptr;
DfvlPrivateDeinitialize g_private_deinitialize = nullptr;
DfvlPrivateGetFileItem g_private_get_file_item = nullptr;

DFVLExtension* ExtensionOf(gpointer provider)
{
    return G_TYPE_CHECK_INSTANCE_CAST(provider, g_extension_type, DFVLExtension);
}

// Looks one export up; a missing one is logged under its printed name and
// its pointer stays empty.
template <typename Fn>
void Resolve(Fn& fn, const char* symbol, const char* printed)
{
    fn = reinterpret_cast<Fn>(dlsym(g_library, symbol));
    if (fn == nullptr)
        syslog(LOG_CRIT, "'%s' dlsym failed: [%s]\n", printed, dlerror());
}

void ForgetLibrary()
{
    g_update_file_info = nullptr;
    g_cancel_file_info = nullptr;
    g_get_location_widget = nullptr;
    g_private_initialize = nullptr;
    g_private_deinitialize = nullptr;
    g_private_get_file_item = nullptr;
    if (g_library != nullptr) {
        dlclose(g_library);
        g_library = nullptr;
    }
}

void instance_init(GTypeInstance* instance, gpointer /*klass*/)
{
    auto* extension = reinterpret_cast<DFVLExtension*>(instance);
    extension->context = nullptr;
    if (const struct passwd* pw = getpwuid(getuid())) {
        char path[kPathBuffer];
        std::snprintf(path, sizeof path, "%s%s", pw->pw_dir, kPluginPath);
        if (access(path, F_OK) != 0)
            return;
        void* library = dlopen(path, RTLD_NOW);
        if (library == nullptr) {
            syslog(LOG_INFO, "dlopen failed: [%s]\n", dlerror());
        } else {
            if (g_library != nullptr)
                dlclose(g_library);
            g_library = library;
            Resolve(g_update_file_info, "dfvl_update_file_info", "update_file_info");
            Resolve(g_cancel_file_info, "dfvl_cancel_file_info", "cancel_file_info");
            Resolve(g_get_location_widget, "dfvl_get_location_widget", "get_location_widget");
            Resolve(g_private_initialize, "dfvl_private_initialize", "dfvl_private_initialize");
            Resolve(g_private_deinitialize, "dfvl_private_deinitialize", "dfvl_private_deinitialize");
            Resolve(g_private_get_file_item, "dfvl_private_get_file_item", "dfvl_private_get_file_item");
        }
    }
    if (g_private_initialize != nullptr)
        g_private_initialize(extension);
}

void finalize(GObject* object)
{
    syslog(LOG_INFO, "libnautilus-driftvale-extension.so deinit\n");
    if (g_private_deinitialize != nullptr)
        g_private_deinitialize(ExtensionOf(object));
    // The pointers go with the library: a later instance must not call
    // into code that is no longer mapped.
    ForgetLibrary();
    g_parent_class->finalize(object);
}

void class_init(gpointer klass, gpointer /*data*/)
{
    g_parent_class = G_OBJECT_CLASS(g_type_class_peek_parent(klass));
    syslog(LOG_INFO, "libnautilus-driftvale-extension.so init\n");
    G_OBJECT_CLASS(klass)->finalize = finalize;
}

NautilusOperationResult update_file_info(NautilusInfoProvider* provider, NautilusFileInfo* file,
                                         GClosure* update_complete, NautilusOperationHandle** handle)
{
    if (g_update_file_info == nullptr)
        return NAUTILUS_OPERATION_COMPLETE;
    return g_update_file_info(ExtensionOf(provider), provider, file, update_complete, handle);
}

void cancel_update(NautilusInfoProvider* provider, NautilusOperationHandle* handle)
{
    if (g_cancel_file_info != nullptr)
        g_cancel_file_info(ExtensionOf(provider), provider, handle);
}

GList* get_file_items(NautilusMenuProvider* provider, GList* files)
{
    if (g_private_get_file_item == nullptr)
        return nullptr;
    return g_private_get_file_item(provider, nullptr, files);
}

void info_provider_init(gpointer iface, gpointer /*data*/)
{
    auto* info = static_cast<NautilusInfoProviderInterface*>(iface);
    info->update_file_info = update_file_info;
    info->cancel_update = cancel_update;
}

void menu_provider_init(gpointer iface, gpointer /*data*/)
{
    static_cast<NautilusMenuProviderInterface*>(iface)->get_file_items = get_file_items;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void nautilus_module_initialize(GTypeModule* module)
{
    const GTypeInfo info = {
        sizeof(GObjectClass),  nullptr, nullptr,       class_init, nullptr, nullptr,
        sizeof(DFVLExtension), 0,       instance_init, nullptr,
    };
    g_extension_type =
        g_type_module_register_type(module, G_TYPE_OBJECT, "DFVLExtension", &info, GTypeFlags(0));
    const GInterfaceInfo info_provider = {info_provider_init, nullptr, nullptr};
    g_type_module_add_interface(module, g_extension_type, NAUTILUS_TYPE_INFO_PROVIDER, &info_provider);
    const GInterfaceInfo menu_provider = {menu_provider_init, nullptr, nullptr};
    g_type_module_add_interface(module, g_extension_type, NAUTILUS_TYPE_MENU_PROVIDER, &menu_provider);
}

extern "C" __attribute__((visibility("default"))) void nautilus_module_list_types(const GType** types, int* n)
{
    static GType list[1];
    list[0] = g_extension_type;
    *types = list;
    *n = 1;
}

extern "C" __attribute__((visibility("default"))) void nautilus_module_shutdown() {}
