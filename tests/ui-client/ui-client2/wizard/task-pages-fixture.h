#pragma once

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <list>
#include <memory>
#include <string>

#include "lib/server-protocol/proto-records.h"
#include "lib/system-db/system-db.h"
#include "tests/support/recording-wizard-host.h"
#include "tests/support/temp-dir.h"
#include "tests/ui-client/ui-client2/settings/settings-fixture.h"
#include "ui-client/ui-client2/wizard/wizard.h"

namespace wizardtest {

// Takes the folders the windows ask the file manager to open.
class FolderOpener : public QObject {
    Q_OBJECT
public:
    FolderOpener() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~FolderOpener() override { QDesktopServices::unsetUrlHandler("file"); }
    QStringList opened;
public slots:
    void open(const QUrl& url) { opened.append(url.toLocalFile()); }
};

// Whether a label or a button of w shows text, whole or, with part, within.
inline bool Shows(const QWidget& w, const QString& text, bool part = false)
{
    const auto matches = [&](const QString& shown) { return part ? shown.contains(text) : shown == text; };
    for (const QLabel* label : w.findChildren<QLabel*>())
        if (matches(label->text()))
            return true;
    for (const QAbstractButton* button : w.findChildren<QAbstractButton*>())
        if (matches(button->text()))
            return true;
    return false;
}

// A temporary root with the package's default black list, a home folder,
// and the server's shares as the connection pages leave them.
class TaskPagesFixture : public settingstest::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root / "Driftvale.app/conf")));
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root / "data")));
        dvtest::WriteFile(root / "Driftvale.app/conf/blacklist.filter",
                          dvtest::ReadFile(DV_DEFAULT_BLACKLIST));
    }

    static View Share(uint64_t id, const char* name)
    {
        View view;
        view.view_id = id;
        view.node_id = id * 10;
        view.name = name;
        return view;
    }
    // A stored task of connection 1.
    static void StoreTask(const char* share, const std::string& folder, bool enabled = true)
    {
        SessionInfo info;
        info.share_name = share;
        info.view_id = 1;
        info.conn_id = 1;
        info.sync_folder = folder;
        if (!enabled)
            info.setDisabled();
        ASSERT_EQ(SystemDB::addNewSessionInfo(info), 0);
    }
    std::string Home() const { return root / "home"; }
    // A wizard of mode shown on page, for a server with these shares.
    std::unique_ptr<Wizard> OnPage(Wizard::wizard_mode mode, Wizard::page_type page, std::list<View> shares)
    {
        auto wizard = std::make_unique<Wizard>(mode, &host);
        wizard->m_v_list = std::move(shares);
        wizard->setStartId(page);
        wizard->show();
        wizard->restart();
        return wizard;
    }

    dvtest::RecordingWizardHost host;
};

} // namespace wizardtest
