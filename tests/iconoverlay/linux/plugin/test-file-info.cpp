/*
 * Implements a GObject file whose state is one URI, the emblem names added and a count of
 * invalidations. An extension reaches it through the interface functions set in FileInfoInit,
 * while tests read and reset the same fields through the plain functions at the end.
 */
#include "tests/iconoverlay/linux/plugin/test-file-info.h"

struct _TestFileInfo {
    GObject parent;
    std::string* uri;
    std::vector<std::string>* emblems;
    int invalidations;
};

namespace {

char* GetUri(NautilusFileInfo* info)
{
    // The caller owns the returned string and frees it with g_free, hence a copy.
    return g_strdup(TEST_FILE_INFO(info)->uri->c_str());
}

void AddEmblem(NautilusFileInfo* info, const char* name)
{
    TEST_FILE_INFO(info)->emblems->push_back(name);
}

void InvalidateExtensionInfo(NautilusFileInfo* info)
{
    ++TEST_FILE_INFO(info)->invalidations;
}

void FileInfoInit(NautilusFileInfoInterface* iface)
{
    iface->get_uri = GetUri;
    iface->add_emblem = AddEmblem;
    iface->invalidate_extension_info = InvalidateExtensionInfo;
}

} // namespace

G_DEFINE_TYPE_WITH_CODE(TestFileInfo, test_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, FileInfoInit))

static void test_file_info_finalize(GObject* object)
{
    TestFileInfo* self = TEST_FILE_INFO(object);
    delete self->uri;
    delete self->emblems;
    G_OBJECT_CLASS(test_file_info_parent_class)->finalize(object);
}

static void test_file_info_class_init(TestFileInfoClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = test_file_info_finalize;
}

static void test_file_info_init(TestFileInfo* self)
{
    // GObject allocates the instance as zeroed memory and runs no C++ constructors, so the C++
    // members are pointers, created here and deleted in finalize.
    self->uri = new std::string;
    self->emblems = new std::vector<std::string>;
    self->invalidations = 0;
}

TestFileInfo* NewTestFileInfo(const std::string& uri)
{
    auto* file = TEST_FILE_INFO(g_object_new(TEST_TYPE_FILE_INFO, nullptr));
    *file->uri = uri;
    return file;
}

void SetTestFileUri(TestFileInfo* file, const std::string& uri)
{
    *file->uri = uri;
}

const std::vector<std::string>& TestFileEmblems(TestFileInfo* file)
{
    return *file->emblems;
}

int TestFileInvalidations(TestFileInfo* file)
{
    return file->invalidations;
}

void ResetTestFile(TestFileInfo* file)
{
    // The URI stays, so the same file can be asked about again with fresh records.
    file->emblems->clear();
    file->invalidations = 0;
}
