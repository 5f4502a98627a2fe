/*
 * Keeps two hash tables in step, one from path to object and one back, so a file can be found from
 * either side. Register clears any entry that clashes with the new pair before inserting it, and a
 * weak reference on each object calls WhenFileDies, which removes the pair through Forget.
 */
#include "iconoverlay/linux/plugin/file-registry.h"

#include <cstring>

FileRegistry::FileRegistry()
    : m_name2obj(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, nullptr)),
      m_obj2name(g_hash_table_new_full(g_direct_hash, g_direct_equal, nullptr, g_free))
{
}

FileRegistry::~FileRegistry()
{
    // Without this, an object that outlives the registry would later call WhenFileDies on freed
    // memory.
    for (NautilusFileInfo* file : Files())
        g_object_weak_unref(G_OBJECT(file), WhenFileDies, this);
    g_hash_table_destroy(m_obj2name);
    g_hash_table_destroy(m_name2obj);
}

// Leaves the weak reference alone: callers drop it first, except WhenFileDies, where it has
// already fired.
void FileRegistry::Forget(NautilusFileInfo* file)
{
    const auto* path = static_cast<const char*>(g_hash_table_lookup(m_obj2name, file));
    if (path == nullptr)
        return;
    // The path string belongs to obj2name: its key in name2obj goes first.
    g_hash_table_remove(m_name2obj, path);
    g_hash_table_remove(m_obj2name, file);
}

void FileRegistry::Register(NautilusFileInfo* file, const char* path)
{
    const auto* known = static_cast<const char*>(g_hash_table_lookup(m_obj2name, file));
    if (known != nullptr && std::strcmp(known, path) == 0)
        return;
    if (known != nullptr) {
        g_object_weak_unref(G_OBJECT(file), WhenFileDies, this);
        Forget(file);
    }
    // If A holds /x and B registers as /x, A leaves both tables, and its later death calls nothing
    // here.
    auto* other = static_cast<NautilusFileInfo*>(g_hash_table_lookup(m_name2obj, path));
    if (other != nullptr) {
        g_object_weak_unref(G_OBJECT(other), WhenFileDies, this);
        Forget(other);
    }
    g_object_weak_ref(G_OBJECT(file), WhenFileDies, this);
    g_hash_table_insert(m_name2obj, g_strdup(path), file);
    g_hash_table_insert(m_obj2name, file, g_strdup(path));
}

NautilusFileInfo* FileRegistry::Find(const char* path) const
{
    return static_cast<NautilusFileInfo*>(g_hash_table_lookup(m_name2obj, path));
}

std::vector<NautilusFileInfo*> FileRegistry::Files() const
{
    std::vector<NautilusFileInfo*> files;
    GHashTableIter it;
    gpointer key = nullptr;
    g_hash_table_iter_init(&it, m_obj2name);
    while (g_hash_table_iter_next(&it, &key, nullptr))
        files.push_back(static_cast<NautilusFileInfo*>(key));
    return files;
}

size_t FileRegistry::Size() const
{
    return g_hash_table_size(m_obj2name);
}

// The object is already being torn down, so its pointer serves only as a lookup key.
void FileRegistry::WhenFileDies(gpointer registry, GObject* file)
{
    static_cast<FileRegistry*>(registry)->Forget(reinterpret_cast<NautilusFileInfo*>(file));
}
