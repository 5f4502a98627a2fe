#pragma once

#include <ctime>

#include "ustring/ustring.h"

// Moves a local file aside under a conflict name in its own folder, so that
// the server's version can take its place:
//   <name>_<client>_<Mon-DD-HHMMSS-YYYY>_<reason>[_<n>]<extension>
// with the local time, English month names whatever the user's locale, and
// the first counter n (1 to 100) whose name is free when the plain name is
// taken. A name is taken in the same step as the rename, so nothing that
// appears there meanwhile is overwritten. Log lines go to the component
// "conflict_rename_debug".

// 0, or FSRename's codes: -1 (empty path, or every name through counter 100
// taken), -2 (old_path missing), -3 (the rename failed), -100 (name too
// long). On failure the file stays where it was.
int ConflictRename(const ustring& old_path, const ustring& client_name, const ustring& reason);

// The same for an entry that lies elsewhere on the same file system but
// belongs at named_after: it takes named_after's first free conflict name,
// which new_path receives (empty when every one was taken).
int ConflictRenameAs(const ustring& old_path, const ustring& named_after, const ustring& client_name,
                     const ustring& reason, ustring& new_path);

// For a file whose name basename ends in blanks: moves it to the name
// without them, or, when that is taken, to a conflict name of that name
// with the reason "WhiteSpaceConflict". Codes as ConflictRename.
int WhiteSpaceConflictRename(const ustring& fullpath, const ustring& basename, const ustring& clientname);

// Source of the time in conflict names; nullptr (the default) reads the
// system clock.
using ConflictClock = time_t (*)();
void SetConflictClock(ConflictClock clock);

// The rename under both functions, 0 or -errno with -EEXIST for a taken
// name; nullptr (the default) is RenameNoReplace. Lets a test put something
// at a name just before it is used, or make the rename fail.
using ConflictRenameOp = int (*)(const ustring& from, const ustring& to);
void SetConflictRenameOp(ConflictRenameOp op);
