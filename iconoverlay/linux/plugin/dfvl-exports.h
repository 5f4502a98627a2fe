#pragma once

// The contract between the file manager's extension module (the loader) and
// emblem-plugin, the per-user library that does the work: the instance the
// loader registers, and the six functions it looks up by these names.

#include <gio/gio.h>
#include <glib-object.h>
// The extension header declares the module entry points without C linkage
// for C++; the file manager looks them up by their C names.
#ifdef __cplusplus
extern "C" {
#endif
#include <nautilus-extension.h>
#ifdef __cplusplus
}
#endif

G_BEGIN_DECLS

// The loader's instance type, "DFVLExtension". context belongs to
// emblem-plugin, from dfvl_private_initialize to dfvl_private_deinitialize.
typedef struct {
    GObject parent;
    gpointer context;
} DFVLExtension;

typedef NautilusOperationResult (*DfvlUpdateFileInfo)(DFVLExtension* extension,
                                                      NautilusInfoProvider* provider, NautilusFileInfo* file,
                                                      GClosure* update_complete,
                                                      NautilusOperationHandle** handle);
typedef void (*DfvlCancelFileInfo)(DFVLExtension* extension, NautilusInfoProvider* provider,
                                   NautilusOperationHandle* handle);
// The file manager of this API has no location widgets; the loader never
// calls it.
typedef void* (*DfvlGetLocationWidget)(DFVLExtension* extension, const char* uri, void* window);
typedef void (*DfvlPrivateInitialize)(DFVLExtension* extension);
typedef void (*DfvlPrivateDeinitialize)(DFVLExtension* extension);
// window is NULL: menu requests of this API name none.
typedef GList* (*DfvlPrivateGetFileItem)(NautilusMenuProvider* provider, void* window, GList* files);

G_END_DECLS
