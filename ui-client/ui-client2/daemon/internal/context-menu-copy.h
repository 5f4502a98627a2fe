#pragma once

#include <string>

#include "ustring/ustring.h"

// The file manager's context-menu copy: the extension writes a list file
// (the destination folder on the first line, then one source path a line)
// into its folder and order-handler names it to the notice server. The
// copy goes to the file manager as one D-Bus call, CopyURIs on
// org.gnome.Nautilus.FileOperations of the session bus, placed without
// waiting for its answer, with fully encoded file URIs.
//
// Only a regular file of our own user, directly in the extension's folder
// and named there without a link, is read and then deleted; anything else
// named is left alone. A list that is no text of absolute paths, or that
// names no source, is logged and left in place. 0 when the copy was
// requested, else -1.
int DoContextMenuFileCopy(const ustring& metafile);

// The folder the extension writes its list files into: "/tmp" unless set
// (tests set their own).
void SetContextMenuListFolder(const std::string& folder);
