/*
 * Checks how the interface language is chosen, from the row stored in the system database or,
 * without one, from the system locale. Locale cases run the separate probe program through
 * RunProbe, since one process sees only one locale, and compare the three fields it prints. Cases
 * about the stored row call CLanguageSettings in this process or hand the probe a temporary root
 * built by StoredChoice. The database must be created, and closed again, before SQL is run on it
 * or a probe reads it.
 */
#include "libcommon/language-settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <string>
#include <sys/stat.h>

#include "lib/system-db/system-db.h"
#include "libcommon/quil-locale.h"
#include "tests/support/exec-sql.h"
#include "tests/support/temp-dir.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

struct ProbeResult {
    QString stored;
    QString installed;
    QString cancel_text;
};

// One start of the language, in an environment that holds only the given
// locale variables.
ProbeResult RunProbe(const QStringList& locale_vars, const QString& root = QString())
{
    // Starts empty, so no locale variable of the test's own environment reaches the probe and
    // changes the result.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    for (const QString& var : locale_vars) {
        // Splits at the first equals sign only: section 0 is the name, and everything from section
        // 1 on is the value.
        env.insert(var.section(QLatin1Char('='), 0, 0), var.section(QLatin1Char('='), 1));
    }
    QProcess probe;
    probe.setProcessEnvironment(env);
    // Without a root the probe gets no argument and does not read a database, which leaves the
    // choice at its default.
    probe.start(QString::fromUtf8(DV_LOCALE_PROBE_PATH), root.isEmpty() ? QStringList() : QStringList{root});
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
        ADD_FAILURE() << "the probe did not end well: " << probe.readAllStandardError().toStdString();
        return {};
    }
    // The line's end is cut off first, or it would stay on the button text. Empty fields are kept
    // by the split, so a well-formed line gives three parts even when one of them is empty.
    const QStringList fields =
        QString::fromUtf8(probe.readAllStandardOutput()).chopped(1).split(QLatin1Char('\t'));
    if (fields.size() != 3) {
        ADD_FAILURE() << "unexpected probe output: " << fields.join(QLatin1Char('|')).toStdString();
        return {};
    }
    return {fields[0], fields[1], fields[2]};
}

// ROOT/data/db/sys.sqlite as the system database writes it, holding
// language_sql's row when given.
class StoredChoice : public ::testing::Test {
protected:
    std::string DbPath() const { return m_root / "data/db/sys.sqlite"; }
    QString Root() const { return QString::fromStdString(m_root.path()); }

    void MakeDatabase(const std::string& language_sql = "")
    {
        ASSERT_EQ(mkdir((m_root / "data").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((m_root / "data/db").c_str(), 0700), 0);
        // Opening the store creates the file with its tables. It is closed at once so that the SQL
        // below works on a file nobody else holds open.
        ASSERT_EQ(SystemDB::initialize(ustring(DbPath())), 0);
        SystemDB::destroy();
        if (!language_sql.empty()) {
            dvtest::ExecSql(DbPath(), language_sql);
        }
    }

    dvtest::TempDir m_root;
};

TEST(QuilLocaleTest, TheSystemLocaleMapsToItsCatalogue)
{
    struct Case {
        QStringList vars;
        const char* code;
    };
    // The territory decides between the two Chinese and the two Portuguese catalogues. Elsewhere
    // the language does: sv_FI gives Swedish, while fi_FI has no catalogue and falls back to
    // English.
    const Case cases[] = {
        {{"LANG=zh_TW.UTF-8"}, "cht"},
        {{"LANG=zh_HK.UTF-8"}, "cht"},
        {{"LANG=zh_MO.UTF-8"}, "cht"},
        {{"LANG=zh_CN.UTF-8"}, "chs"},
        {{"LANG=zh_SG.UTF-8"}, "chs"},
        {{"LANG=pt_PT.UTF-8"}, "ptg"},
        {{"LANG=pt_BR.UTF-8"}, "ptb"},
        {{"LANG=nb_NO.UTF-8"}, "nor"},
        {{"LANG=nn_NO.UTF-8"}, "nor"},
        {{"LANG=no_NO.UTF-8"}, "nor"},
        {{"LANG=sv_FI.UTF-8"}, "sve"},
        {{"LANG=fi_FI.UTF-8"}, "enu"},
        {{"LANG=de_DE.UTF-8"}, "deu"},
        {{"LANG=cs_CZ.UTF-8"}, "csy"},
        {{"LANG=C"}, "enu"},
        {{"LANG=POSIX"}, "enu"},
        {{}, "enu"},
        // LC_ALL outranks LANG.
        {{"LANG=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8"}, "fra"},
        {{"LANG=ja_JP.UTF-8", "LC_ALL=C"}, "enu"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vars.join(QLatin1Char(' ')).toStdString());
        const ProbeResult result = RunProbe(c.vars);
        // The locale decides only what is installed; the stored choice still reads as the default.
        EXPECT_EQ(result.stored, QStringLiteral("def"));
        EXPECT_EQ(result.installed, QLatin1String(c.code));
    }
}

TEST(QuilLocaleTest, OnlyTheShippedCodesAreInstalled)
{
    for (const char* code : {"chs", "cht", "csy", "dan", "deu", "enu", "esn", "fra", "hun", "ita",
                             "jpn", "krn", "nld", "nor", "plk", "ptb", "ptg", "rus", "sve", "trk"}) {
        EXPECT_TRUE(QuilLocale::isLanguageInstalled(QLatin1String(code))) << code;
    }
    // Codes are matched exactly: upper case, a two-letter code, the word for the default and a
    // path are all turned down.
    for (const char* code : {"fin", "ENU", "", "en", "def", "../enu"}) {
        EXPECT_FALSE(QuilLocale::isLanguageInstalled(QLatin1String(code))) << code;
    }
}

TEST_F(StoredChoice, AMissingDatabaseIsDefaultAndIsNotCreated)
{
    CLanguageSettings::initializeFromRoot(Root());
    EXPECT_EQ(CLanguageSettings::getLanguage(), QStringLiteral("def"));
    struct stat st {};
    // Reading must leave no trace: neither the folder nor the file may appear.
    EXPECT_NE(stat((m_root / "data").c_str(), &st), 0);
    EXPECT_NE(stat(DbPath().c_str(), &st), 0);
}

TEST_F(StoredChoice, ADatabaseWithoutALanguageRowOrNotADatabaseIsDefault)
{
    MakeDatabase();
    CLanguageSettings::initializeFromRoot(Root());
    EXPECT_EQ(CLanguageSettings::getLanguage(), QStringLiteral("def"));

    dvtest::WriteFile(DbPath(), "not a database, just words");
    CLanguageSettings::initializeFromRoot(Root());
    EXPECT_EQ(CLanguageSettings::getLanguage(), QStringLiteral("def"));
    // The unreadable file keeps its content; it is not replaced by a fresh database.
    EXPECT_EQ(dvtest::ReadFile(DbPath()), "not a database, just words");
}

TEST_F(StoredChoice, AStoredCodeIsInstalledUnderAnyLocale)
{
    MakeDatabase("INSERT OR REPLACE INTO system_table (key, value) VALUES ('language', 'deu');");
    // The Japanese locale would give another catalogue, so German can only come from the row.
    const ProbeResult result = RunProbe({"LANG=ja_JP.UTF-8"}, Root());
    EXPECT_EQ(result.stored, QStringLiteral("deu"));
    EXPECT_EQ(result.installed, QStringLiteral("deu"));
    EXPECT_EQ(result.cancel_text, QStringLiteral("Abbrechen"));
}

TEST_F(StoredChoice, ACodeWithoutCatalogueOrARowOfAnyBytesShowsEnglishAndStaysStored)
{
    const std::string rows[] = {
        "'fin'",
        "X'FF00C3282E2E2F'", // invalid UTF-8 with a zero byte
        "'../../../etc/passwd'",
        "''",
        "12345",
    };
    MakeDatabase();
    for (const std::string& row : rows) {
        SCOPED_TRACE(row);
        const std::string sql =
            "INSERT OR REPLACE INTO system_table (key, value) VALUES ('language', " + row + ");";
        dvtest::ExecSql(DbPath(), sql);
        // Taken after the row is written, so the comparison below covers the probe's run alone.
        const std::string before = dvtest::ReadFile(DbPath());
        const ProbeResult result = RunProbe({"LANG=de_DE.UTF-8"}, Root());
        // The locale here is German, so English shows that an unusable row does not fall back to
        // the locale.
        EXPECT_EQ(result.cancel_text, QStringLiteral("Cancel"));
        EXPECT_EQ(dvtest::ReadFile(DbPath()), before);
    }
}

TEST_F(StoredChoice, ANewChoiceIsReadAtOnceAndStoredForTheNextStart)
{
    MakeDatabase();
    // The store must be open for the new choice to be written as well as kept in memory.
    ASSERT_EQ(SystemDB::initialize(ustring(DbPath())), 0);
    CLanguageSettings::initializeFromRoot(Root());
    CLanguageSettings::setLanguage(QStringLiteral("fra"));
    EXPECT_EQ(CLanguageSettings::getLanguage(), QStringLiteral("fra"));
    // This process keeps the language of its start.
    EXPECT_EQ(StrTable::LoadStr(StrTable::btn_cancel), QStringLiteral("Cancel"));
    SystemDB::destroy();

    EXPECT_EQ(RunProbe({"LANG=en_US.UTF-8"}, Root()).cancel_text, QStringLiteral("Annuler"));

    // With the store closed the choice still changes in memory.
    CLanguageSettings::setLanguage(QStringLiteral("ita"));
    EXPECT_EQ(CLanguageSettings::getLanguage(), QStringLiteral("ita"));
    CLanguageSettings::initializeFromRoot(Root());
    // Reading the root again brings back the stored row, which shows that the last choice was not
    // written while the store was closed.
    EXPECT_EQ(CLanguageSettings::getLanguage(), QStringLiteral("fra"));
}

} // namespace

// The application object and the text table are set up once for all tests. No translator is
// installed here, which is why the button text stays English in this process even after another
// language is chosen.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    // The program links the text table, whose loading registers the catalogues.
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
