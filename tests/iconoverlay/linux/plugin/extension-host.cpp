/*
 * Plays the file manager for a Nautilus extension built as a shared module. LoadModule must
 * succeed first: it registers the module's single type and keeps it in g_extension_type, which the
 * Extension constructor instantiates. Update passes a closure that counts completions in the
 * caller's Request, and late completions arrive while Iterate, Drain or AnswerReAsks run the
 * default main context.
 */
#include "tests/iconoverlay/linux/plugin/extension-host.h"

#include <gmodule.h>
#include <gtest/gtest.h>

#include "tests/support/timeout-recorder.h"

namespace {

// A type module that has nothing to load: the extension module is opened
// once and stays.
struct HostModule {
    GTypeModule parent;
};
struct HostModuleClass {
    GTypeModuleClass parent;
};

gboolean HostLoad(GTypeModule*)
{
    // g_type_module_use fails when load returns FALSE, so the empty hook must report success.
    return TRUE;
}

void HostUnload(GTypeModule*) {}

void HostModuleClassInit(gpointer klass, gpointer)
{
    G_TYPE_MODULE_CLASS(klass)->load = HostLoad;
    G_TYPE_MODULE_CLASS(klass)->unload = HostUnload;
}

GType HostModuleType()
{
    static GType type =
        g_type_register_static_simple(G_TYPE_TYPE_MODULE, "HostModule", sizeof(HostModuleClass),
                                      HostModuleClassInit, sizeof(HostModule), nullptr, GTypeFlags(0));
    return type;
}

GType g_extension_type = 0;

void OnComplete(NautilusInfoProvider*, NautilusOperationHandle*, NautilusOperationResult, gpointer data)
{
    ++static_cast<host::Extension::Request*>(data)->completions;
}

} // namespace

namespace host {

bool LoadModule(const std::string& path, std::string& error)
{
    // A later call returns here whatever its path, so the first module loaded serves the whole
    // process.
    if (g_extension_type != 0)
        return true;
    GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LAZY);
    if (module == nullptr) {
        error = g_module_error();
        return false;
    }
    gpointer init = nullptr;
    gpointer list = nullptr;
    if (!g_module_symbol(module, "nautilus_module_initialize", &init) ||
        !g_module_symbol(module, "nautilus_module_list_types", &list)) {
        error = g_module_error();
        return false;
    }
    auto* type_module = G_TYPE_MODULE(g_object_new(HostModuleType(), nullptr));
    // This use is never given back, so the count stays above zero and the types registered through
    // type_module stay loaded.
    g_type_module_use(type_module);
    reinterpret_cast<void (*)(GTypeModule*)>(init)(type_module);
    const GType* types = nullptr;
    int n = 0;
    reinterpret_cast<void (*)(const GType**, int*)>(list)(&types, &n);
    if (n != 1) {
        error = "the module lists " + std::to_string(n) + " types";
        return false;
    }
    g_extension_type = types[0];
    return true;
}

Extension::Extension() : m_object(G_OBJECT(g_object_new(g_extension_type, nullptr))) {}

Extension::~Extension()
{
    g_object_unref(m_object);
}

void Extension::Update(TestFileInfo* file, Request& request)
{
    GClosure* closure = g_cclosure_new(G_CALLBACK(OnComplete), &request, nullptr);
    g_closure_set_marshal(closure, g_cclosure_marshal_generic);
    // A new closure is floating: ref then sink leaves exactly one reference held here, dropped
    // after the call. A provider that completes later must hold its own.
    g_closure_ref(closure);
    g_closure_sink(closure);
    request.result = nautilus_info_provider_update_file_info(
        NAUTILUS_INFO_PROVIDER(m_object), NAUTILUS_FILE_INFO(file), closure, &request.handle);
    g_closure_unref(closure);
}

void Extension::Cancel(Request& request)
{
    nautilus_info_provider_cancel_update(NAUTILUS_INFO_PROVIDER(m_object), request.handle);
}

GList* Extension::FileItems(GList* files)
{
    return nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(m_object), files);
}

void Drain(std::chrono::milliseconds span)
{
    // The condition never holds, so Iterate runs for the full span; with 0 ms it makes one pass
    // over what is due.
    Iterate([] { return false; }, span);
}

std::vector<guint> AnswerReAsks(const std::function<bool()>& arrived, const std::function<void()>& answer,
                                size_t limit)
{
    size_t asked = 0;
    // asked is the number of time-outs already seen. With one recorded, asked becomes 1; if the
    // answer queues another, 2 > 1 goes round again, and if not, 1 > 1 ends the loop.
    while (dvtest::TimeoutIntervals().size() > asked && asked < limit) {
        asked = dvtest::TimeoutIntervals().size();
        if (!Iterate(arrived, std::chrono::seconds(30))) {
            ADD_FAILURE() << "re-ask " << asked << " never came";
            break;
        }
        answer();
    }
    return dvtest::TimeoutIntervals();
}

} // namespace host
