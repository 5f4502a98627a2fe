/*
 * Checks the string table against fixed samples and against the message catalogues that translate
 * it. The arrays ktab and stab are read by id for keys and English texts, and LoadStr's answers
 * are compared with them, first with no catalogue installed and then with one. An installed
 * translator affects the whole application, so the tests hold each one in a scoped object and the
 * next test starts in English again. main creates the application object and initialises the table
 * before the tests run.
 */
#include "ui-client/ui-client2/texts/str-table.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSet>
#include <QTranslator>
#include <memory>
#include <string>

namespace {

// Installs a catalogue for the scope of a test, as start-up installs one.
class InstalledCatalogue {
public:
    explicit InstalledCatalogue(const QString& path)
    {
        loaded = translator.load(path);
        // A failed load installs nothing, so LoadStr would go on answering in English; tests check
        // loaded to tell the two apart.
        if (loaded) {
            QCoreApplication::installTranslator(&translator);
        }
    }
    // Runs before the translator member is destroyed, so the application never keeps a pointer to
    // a dead one. After a failed load there is nothing to remove and the call merely returns
    // false.
    ~InstalledCatalogue() { QCoreApplication::removeTranslator(&translator); }

    QTranslator translator;
    bool loaded = false;
};

const char* const kCodes[] = {"chs", "cht", "csy", "dan", "deu", "enu", "esn", "fra", "hun", "ita",
                              "jpn", "krn", "nld", "nor", "plk", "ptb", "ptg", "rus", "sve", "trk"};

TEST(StrTableTest, TheTableHoldsEveryIdWithItsKeyAndEnglishText)
{
    ASSERT_EQ(StrTable::NUM_STRING_IDS, 611);
    struct Row {
        int id;
        const char* key;
        const char* text;
    };
    const Row rows[] = {
        {StrTable::main_desc_last_upload, "main_desc_last_upload", "Last uploaded:"},
        {StrTable::quick_mode_end_msg, "quick_mode_end_msg",
         "Congratulations, your Driftvale folder is ready. You can find it here: %1. You can launch it from "
         "your "
         "desktop at any time."},
        {StrTable::desc_cannot_share_link, "desc_cannot_share_link",
         "Failed to create the file sharing link. Please try again."},
        {StrTable::language_default, "language_default", "System default"},
        {StrTable::msg_language_restart, "msg_language_restart",
         "Please restart %1 to apply the new language settings."},
        {StrTable::title_bubble_sharing, "title_bubble_sharing", "Sharing %1"},
        {StrTable::app_name, "app_name", "Driftvale Backup"},
        {StrTable::history_time, "history_time", "Date & Time"},
        {StrTable::msg_share_bubble_suffix, "msg_share_bubble_suffix",
         "The file sharing link for %1 has been copied to your clipboard."},
        {StrTable::msg_disabled, "msg_disabled", "Disabled"},
    };
    // Pins absolute ids. An entry inserted ahead of app_name would make it 319 while its key and
    // text moved along with it, which the row comparisons below would not notice.
    EXPECT_EQ(StrTable::main_desc_last_upload, 0);
    EXPECT_EQ(StrTable::app_name, 318);
    EXPECT_EQ(StrTable::msg_disabled, 600);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_STREQ(StrTable::ktab[row.id], row.key);
        EXPECT_STREQ(StrTable::stab[row.id], row.text);
        EXPECT_EQ(StrTable::LoadStr(row.id), QString::fromUtf8(row.text));
    }
    EXPECT_STREQ(StrTable::stab[StrTable::connection_use_hopwire], StrTable::stab[StrTable::use_hop_wire]);
}

TEST(StrTableTest, KeysAreUniqueIgnoringCaseAndEveryEntryHasAText)
{
    QSet<QString> folded;
    int installer_texts = 0;
    for (int id = 0; id < StrTable::NUM_STRING_IDS; ++id) {
        SCOPED_TRACE(id);
        // The null checks are fatal because the lines below build strings from these pointers.
        ASSERT_NE(StrTable::ktab[id], nullptr);
        ASSERT_NE(StrTable::stab[id], nullptr);
        EXPECT_NE(std::string(StrTable::stab[id]), "");
        const QString key = QString::fromLatin1(StrTable::ktab[id]);
        EXPECT_FALSE(folded.contains(key.toLower())) << StrTable::ktab[id];
        folded.insert(key.toLower());
        // Tested on the key as written, not on its folded form, so the case of both prefixes
        // counts.
        if (key.startsWith(QLatin1String("inst_")) || key.startsWith(QLatin1String("SETUP_"))) {
            ++installer_texts;
        }
    }
    // The two installer families keep their 78 and 3 entries under neutral keys.
    EXPECT_EQ(installer_texts, 81);
    EXPECT_STREQ(StrTable::ktab[102], "conflict_other_client");
}

TEST(StrTableTest, WithoutACatalogueEveryTextIsEnglish)
{
    for (int id = 0; id < StrTable::NUM_STRING_IDS; ++id) {
        // Fatal, so a catalogue left installed gives one failure rather than one for each id.
        ASSERT_EQ(StrTable::LoadStr(id), QString::fromUtf8(StrTable::stab[id])) << StrTable::ktab[id];
    }
}

TEST(StrTableTest, ATranslationsEscapesBecomeALineBreakAndATab)
{
    InstalledCatalogue catalogue(QString::fromUtf8(DV_TEST_CATALOGUE));
    ASSERT_TRUE(catalogue.loaded);
    // The expected text holds a real line break and a real tab; a backslash followed by a letter
    // would not match.
    EXPECT_EQ(StrTable::LoadStr(StrTable::msg_disabled), QStringLiteral("Aus\nbis auf\tWeiteres"));
    // One source text translated once serves every key that carries it.
    for (int id : {StrTable::btn_proxy, StrTable::setting_tab_proxy, StrTable::manage_proxy_tab_name}) {
        EXPECT_EQ(StrTable::LoadStr(id), QStringLiteral("Proxy-Server")) << StrTable::ktab[id];
    }
    EXPECT_EQ(StrTable::LoadStr(StrTable::connection_use_hopwire), QStringLiteral("Zu Hopwire wechseln?"));
    EXPECT_EQ(StrTable::LoadStr(StrTable::use_hop_wire), QStringLiteral("Zu Hopwire wechseln?"));
    // What the catalogue lacks stays English, placeholders and all.
    EXPECT_EQ(StrTable::LoadStr(StrTable::title_bubble_sharing), QStringLiteral("Sharing %1"));
    EXPECT_EQ(StrTable::LoadStr(StrTable::main_desc_last_upload), QStringLiteral("Last uploaded:"));
}

TEST(StrTableTest, EveryShippedCatalogueLoadsFromTheResourcesAndTranslatesTableTexts)
{
    for (const char* code : kCodes) {
        SCOPED_TRACE(code);
        // For "deu" the path is ":/deu.qm". The object dies at the end of each pass, so no earlier
        // language can fill in for texts the next one lacks.
        InstalledCatalogue catalogue(QStringLiteral(":/") + QLatin1String(code) + QStringLiteral(".qm"));
        ASSERT_TRUE(catalogue.loaded);
        // The English texts equal the table's, so the count below would be 0; they are compared
        // after the loop instead.
        if (qstrcmp(code, "enu") == 0) {
            continue;
        }
        ASSERT_FALSE(catalogue.translator.isEmpty());
        // A catalogue whose sources drifted from the table would translate nothing.
        int translated = 0;
        for (int id = 0; id < StrTable::NUM_STRING_IDS; ++id) {
            // Counts ids, not distinct sources: three keys sharing one translated text add three,
            // and a translation spelt like the English adds none.
            translated += StrTable::LoadStr(id) != QString::fromUtf8(StrTable::stab[id]) ? 1 : 0;
        }
        EXPECT_GE(translated, 4);
    }
    // English is the table's own wording, blanks and all.
    InstalledCatalogue english(QStringLiteral(":/enu.qm"));
    for (int id = 0; id < StrTable::NUM_STRING_IDS; ++id) {
        EXPECT_EQ(StrTable::LoadStr(id), QString::fromUtf8(StrTable::stab[id])) << StrTable::ktab[id];
    }
    EXPECT_EQ(StrTable::LoadStr(StrTable::add), QStringLiteral("File added: "));
    // No such resource exists, so load must report failure; "fin" is not among the codes above.
    InstalledCatalogue missing(QStringLiteral(":/fin.qm"));
    EXPECT_FALSE(missing.loaded);
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Translators can only be installed once this object exists, and it must outlive the test run.
    QCoreApplication app(argc, argv);
    StrTable::InitStrTable();
    return RUN_ALL_TESTS();
}
