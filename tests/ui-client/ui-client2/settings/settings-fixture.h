#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include "lib/system-db/system-db.h"
#include "libcommon/language-settings.h"
#include "tests/support/command-output.h"
#include "tests/support/temp-dir.h"
#include "tests/support/wait-for.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/style/dpi-info.h"

namespace settingstest {

// The texts of every message sheet that opens over window while it lives,
// each answered with OK as soon as it shows. Given answers, only the sheets
// with buttons are answered, each by pressing the next answer's button
// (the busy sheet ends by itself), and the last answer serves the rest.
class SheetAnswerer {
public:
    explicit SheetAnswerer(QWidget& window, QStringList answers = {}) : m_answers(std::move(answers))
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this, &window] {
            for (QuilMessageSheet* sheet : window.findChildren<QuilMessageSheet*>()) {
                if (!sheet->isVisible())
                    continue;
                const QList<QAbstractButton*> buttons = sheet->findChildren<QAbstractButton*>();
                if (!m_answers.isEmpty() && buttons.isEmpty())
                    continue;
                for (const QLabel* label : sheet->findChildren<QLabel*>())
                    if (!label->text().isEmpty())
                        m_texts += label->text() + "\n";
                if (m_answers.isEmpty()) {
                    sheet->done(0);
                    continue;
                }
                const QString answer = m_answers.size() > 1 ? m_answers.takeFirst() : m_answers.front();
                for (QAbstractButton* button : buttons)
                    if (button->text() == answer)
                        button->click();
            }
        });
        m_timer.start();
    }
    QString texts() const { return m_texts; }

private:
    QTimer m_timer;
    QString m_texts;
    QStringList m_answers;
};

// A system database, the desktop's proxy script, a home folder for the
// autostart entry and the system-wide package's desktop file, all in a
// temporary root.
class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* folder : {"Driftvale.app", "Driftvale.app/bin", "home", "opt"})
            ASSERT_EQ(::mkdir((root / folder).c_str(), 0700), 0);
        SetInstallRoot(root.path());
        ASSERT_EQ(SystemDB::initialize(root / "sys.sqlite"), 0);
        SystemSettings::initialize();
        CLanguageSettings::setLanguage("def");
        Desktop("echo no_proxy");
        m_home = getenv("HOME") ? getenv("HOME") : "";
        setenv("HOME", (root / "home").c_str(), 1);
        dvtest::WriteFile(root / "opt/quillmar-driftvale-autostart", dvtest::ReadFile(DV_AUTOSTART_SOURCE));
        SHAPISetSystemWideFolder(QString::fromStdString(root / "opt"));
    }
    void TearDown() override
    {
        SystemSettings::setProxySetting(ProxyInfo());
        SystemSettings::setGeneralOption(GeneralOptions());
        SystemDB::destroy();
        SetInstallRoot("");
        setenv("HOME", m_home.c_str(), 1);
    }

    // The desktop's proxy script runs this shell text.
    void Desktop(const std::string& body) const
    {
        const std::string path = root / "Driftvale.app/bin/get_system_proxy.sh";
        dvtest::WriteFile(path, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0700);
    }
    // A value of system_table as another program reads it.
    std::string StoredValue(const std::string& key) const
    {
        std::string value =
            dvtest::CommandOutput("sqlite3 '" + (root / "sys.sqlite") +
                                  "' \"select value from system_table where key='" + key + "'\"");
        if (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
    static ProxyInfo Stored()
    {
        ProxyInfo proxy;
        EXPECT_EQ(SystemDB::getUserProxyInfo(proxy), 0);
        return proxy;
    }

    template <typename T>
    static T* ByText(QWidget& window, const QString& text)
    {
        for (T* widget : window.findChildren<T*>())
            if (widget->text() == text)
                return widget;
        ADD_FAILURE() << "no control " << text.toStdString();
        return nullptr;
    }
    static QLineEdit* Field(QWidget& window, const QString& name)
    {
        for (QLineEdit* edit : window.findChildren<QLineEdit*>())
            if (edit->accessibleName() == name)
                return edit;
        ADD_FAILURE() << "no field " << name.toStdString();
        return nullptr;
    }
    // Puts text into a field as the user does, after emptying it: typed,
    // or pasted when no keys make it (control characters, a long text).
    static void Type(QWidget& window, const QString& name, const QString& text)
    {
        QLineEdit* edit = Field(window, name);
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        const bool typable =
            text.size() < 100 && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
        if (typable) {
            QTest::keyClicks(edit, text);
            return;
        }
        QApplication::clipboard()->setText(text);
        QTest::keySequence(edit, QKeySequence::Paste);
    }
    static QAbstractButton* Visible(QWidget& window, const QString& text)
    {
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
            if (button->text() == text && button->isVisible())
                return button;
        return nullptr;
    }
    static void Click(QWidget& window, const QString& text)
    {
        QAbstractButton* button = Visible(window, text);
        ASSERT_NE(button, nullptr) << "no visible button " << text.toStdString();
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, button->height() / 2));
    }
    static int Scaled(int pixels) { return static_cast<int>(pixels * DPIinfo::getInstance().getDPI()); }

    dvtest::TempDir root;

private:
    std::string m_home;
};

} // namespace settingstest
