#pragma once

#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <string>
#include <vector>

// A file as the file manager hands it to an extension: a GObject that
// implements NautilusFileInfo for one URI and records what the extension
// does to it.
G_BEGIN_DECLS
#define TEST_TYPE_FILE_INFO (test_file_info_get_type())
G_DECLARE_FINAL_TYPE(TestFileInfo, test_file_info, TEST, FILE_INFO, GObject)
G_END_DECLS

// A new file object (one reference, the caller's) for uri.
TestFileInfo* NewTestFileInfo(const std::string& uri);
void SetTestFileUri(TestFileInfo* file, const std::string& uri);
const std::vector<std::string>& TestFileEmblems(TestFileInfo* file);
int TestFileInvalidations(TestFileInfo* file);
void ResetTestFile(TestFileInfo* file);
