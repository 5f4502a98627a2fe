#pragma once

#include <QString>

// The user's language choice, a code or "def" (follow the system), held for
// the life of the process. It is stored in "sys.sqlite" (system_table, key
// 'language'); a change is stored at once and shows at the next start, as
// the translator installed at start-up stays.
class CLanguageSettings {
public:
    CLanguageSettings() = delete;

    // Reads the stored choice from ROOT/data/db/sys.sqlite, ROOT being two
    // folders above the program's, before the system database is opened.
    // The file is only read: a missing one is not created. A missing file
    // or row, or one that cannot be read, gives "def".
    static void initialize();
    // The same under another root (tests, and a start-up told its root).
    static void initializeFromRoot(const QString& root);

    static QString getLanguage();
    // Takes effect in memory at once; a failed store is logged, not
    // reported, and the choice stays changed.
    static void setLanguage(const QString& code);

private:
    static QString m_language;
};
