/*
 * Keeps the language choice in memory and in the system database. Start-up reads the stored value
 * straight through SQLite into m_language; later changes update m_language first and are then
 * stored through SystemDB. The mutex guards the in-memory value, not the database work.
 */
#include "libcommon/language-settings.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <mutex>

#include "lib/log/logger.h"
#include "lib/system-db/system-db.h"

QString CLanguageSettings::m_language = QStringLiteral("def");

namespace {

// Start-up reads while the other threads of the settings page may later
// write; one lock keeps the QString whole.
std::mutex g_languageMutex;

QString ReadStoredChoice(const QString& db_path)
{
    // Every failure below leaves this value in place.
    QString choice = QStringLiteral("def");
    if (!QFileInfo::exists(db_path)) {
        return choice;
    }
    sqlite3* db = nullptr;
    // Read-only, so that an absent or half-made file is never created.
    if (sqlite3_open_v2(QFile::encodeName(db_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT value from system_table WHERE key = 'language';", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // An SQL NULL gives a null pointer and keeps the default.
            if (text != nullptr) {
                // The byte count is asked for after the text, so it describes the UTF-8 form just
                // fetched.
                choice = QString::fromUtf8(text, sqlite3_column_bytes(statement, 0));
            }
        }
        // Must precede the close, since an open statement would keep the connection from closing;
        // a null statement is harmless.
        sqlite3_finalize(statement);
    }
    // A failed open can still hand back a handle that has to be released.
    sqlite3_close(db);
    return choice;
}

} // namespace

void CLanguageSettings::initialize()
{
    initializeFromRoot(QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../..")));
}

void CLanguageSettings::initializeFromRoot(const QString& root)
{
    const QString db_path =
        QDir::cleanPath(root + QStringLiteral("/data")) + QStringLiteral("/db/sys.sqlite");
    // Read before taking the lock, so getLanguage() does not wait for the disk.
    const QString choice = ReadStoredChoice(db_path);
    std::lock_guard<std::mutex> lock(g_languageMutex);
    m_language = choice;
}

QString CLanguageSettings::getLanguage()
{
    std::lock_guard<std::mutex> lock(g_languageMutex);
    return m_language;
}

void CLanguageSettings::setLanguage(const QString& code)
{
    {
        std::lock_guard<std::mutex> lock(g_languageMutex);
        m_language = code;
    }
    if (SystemDB::setLanguageOptions(ustring(code.toStdString())) != 0) {
        LOG_WARNING("ui_mgr_debug", "Failed to store the language choice.");
    }
}
