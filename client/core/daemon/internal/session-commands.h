#pragma once

#include "client/core/daemon-services/registry.h"
#include "ustring/ustring.h"

// What a session command changes on disk, beside the command bodies in
// DriftvaleApp.

// Makes room for a session that no longer syncs below its top level: in
// each top-level folder of the sync folder (the working directory aside)
// deletes the regular files whose event-database record they still match
// (kind, size, mtime; a name the forced-hash list names never matches) and
// then the folders left empty; the top-level folders themselves stay. A
// link is never followed nor deleted. Whatever stays, unsynced work
// included, is kept in place with one WARNING per top-level folder.
// Returns the number of top-level folders that keep something.
int RemoveSyncedSubfolders(const Registry::Entry& entry);
