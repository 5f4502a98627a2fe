#pragma once

#include <QString>

#include "ui-client/ui-client2/texts/str-table-ids.h"

// Every text the desktop client shows, by number. The enumeration, the keys
// and the English texts are generated from strings.tsv; LoadStr passes the
// English text through the installed translator (context "global"), so a
// text the catalogue lacks, or every text when none is installed, shows in
// English.
namespace StrTable {

// The English text and the key of each id; filled by InitStrTable and
// never changed afterwards.
extern const char* stab[NUM_STRING_IDS];
extern const char* ktab[NUM_STRING_IDS];

// Start-up calls it once, after installing the translator and before any
// window is built; calling it again changes nothing.
void InitStrTable();

// The id is not checked: callers pass StringID values. A translation's
// two-character sequences backslash-n and backslash-t become a line break
// and a tab. Safe from any thread once InitStrTable has run.
QString LoadStr(int id);

} // namespace StrTable
