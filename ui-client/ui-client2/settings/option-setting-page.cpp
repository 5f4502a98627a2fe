/*
 * Shows the general options as check boxes, radio buttons and combo boxes, and stores them when
 * Apply is clicked. Showing the page loads the stored values into the controls; a change by the
 * user enables Apply, and okButtonnClicked writes everything back and triggers the side effects of
 * what changed. The sync folder combo box is hidden but still filled and read, so that the stored
 * folder survives a save. The owner must size the page before it calls initializePage.
 */
#include "ui-client/ui-client2/settings/option-setting-page.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <list>

#include "lib/system-db/system-db.h"
#include "libcommon/language-settings.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/component/quil-combo-box.h"
#include "ui-client/ui-client2/component/quil-msg-box.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/model/system-settings.h"
#include "ui-client/ui-client2/settings/button-row.h"
#include "ui-client/ui-client2/settings/general-setting.h"
#include "ui-client/ui-client2/settings/scaled-geometry.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// The code is kept as the combo box item's data and is what gets saved; the name is only for
// display.
struct Language {
    const char* code;
    const char* name; // null: the text table's "System default"
};

// The native names are not translated.
const Language kLanguages[] = {
    {"def", nullptr},
    {"chs", "简体中文"},
    {"cht", "繁體中文"},
    {"csy", "Český"},
    {"dan", "Dansk"},
    {"deu", "Deutsch"},
    {"enu", "English"},
    {"esn", "Español"},
    {"fra", "Français"},
    {"hun", "Magyar"},
    {"ita", "Italiano"},
    {"jpn", "日本語"},
    {"krn", "한국어"},
    {"nld", "Nederlands"},
    {"nor", "Norsk"},
    {"plk", "Polski"},
    {"ptb", "Português do Brasil"},
    {"ptg", "Português Europeu"},
    {"rus", "Русский"},
    {"sve", "Svenska"},
    {"trk", "Türkçe"},
};

// Without a focus policy a click does not pull keyboard focus onto the box.
QCheckBox* MakeCheckBox(int text_id, QWidget* page)
{
    auto* box = new QCheckBox(StrTable::LoadStr(text_id), page);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

QRadioButton* MakeRadio(int text_id, QWidget* page)
{
    auto* radio = new QRadioButton(StrTable::LoadStr(text_id), page);
    radio->setFocusPolicy(Qt::NoFocus);
    return radio;
}

} // namespace

// The parent must be a GeneralSetting, since it is cast without a check and later asked for
// hasPage. It is also the widget that Cancel closes.
OptionSettingPage::OptionSettingPage(bool from_wizard, QWidget* parent)
    : QWidget(parent), m_parent(static_cast<GeneralSetting*>(parent)),
      m_enable_notificaction_checkbox(MakeCheckBox(StrTable::manage_option_enable_desktop_notify, this)),
      m_enable_icon_overlay_checkbox(MakeCheckBox(StrTable::manage_option_enable_icon_overlay, this)),
      m_enable_filtered_icon_overlay_checkbox(
          MakeCheckBox(StrTable::manage_option_show_filtered_icons, this)),
      m_startup_active_checkbox(MakeCheckBox(StrTable::manage_option_enable_startup, this)),
      m_use_black_white_icon_checkbox(MakeCheckBox(StrTable::manage_option_use_black_white_icon, this)),
      m_show_tutorial(MakeCheckBox(StrTable::general_setting_show_tutorial, this)),
      m_language_setting_label(new QLabel(StrTable::LoadStr(StrTable::manage_option_language), this)),
      m_language_setting_combobox(new QuilComboBox(this)),
      m_openfolder_setting_label(new QLabel(StrTable::LoadStr(StrTable::title_icon_double_clicked), this)),
      m_openfolder_setting_combobox(new QuilComboBox(this)),
      m_sync_mode_label(new QLabel(StrTable::LoadStr(StrTable::manage_option_synchronization_mode), this)),
      m_sync_mode_radio(MakeRadio(StrTable::manage_option_sync_mode, this)),
      m_merge_mode_radio(MakeRadio(StrTable::manage_option_merge_mode, this)), m_from_wizard(from_wizard)
{
    for (const Language& language : kLanguages)
        m_language_setting_combobox->addItem(language.name ? QString::fromUtf8(language.name)
                                                           : StrTable::LoadStr(StrTable::language_default),
                                             QString::fromLatin1(language.code));
    m_language_setting_combobox->setAccessibleName(m_language_setting_label->text());

    // This installs a layout on the page for the button row alone; the other controls are not in
    // it and keep the positions initializePage gives them.
    const settings::ButtonRow row = settings::MakeButtonRow(this, parent, from_wizard);
    m_ok_button = row.ok;
    m_cancel_button = row.cancel;
    m_main_layout = row.main_layout;
    m_buttons_layout = row.buttons_layout;

    // clicked fires for the user's clicks but not for setChecked, so loading the boxes leaves
    // Apply alone.
    for (QCheckBox* box : {m_enable_notificaction_checkbox, m_enable_icon_overlay_checkbox,
                           m_enable_filtered_icon_overlay_checkbox, m_startup_active_checkbox,
                           m_use_black_white_icon_checkbox, m_show_tutorial})
        connect(box, SIGNAL(clicked()), this, SLOT(enableOkBtn()));
    // Unlike clicked, toggled and currentIndexChanged also fire when code changes the value, which
    // is why showEvent has to disable Apply again at its end.
    connect(m_sync_mode_radio, SIGNAL(toggled(bool)), this, SLOT(enableOkBtn()));
    connect(m_merge_mode_radio, SIGNAL(toggled(bool)), this, SLOT(enableOkBtn()));
    connect(m_language_setting_combobox, SIGNAL(currentIndexChanged(int)), this, SLOT(enableOkBtn()));
    connect(m_openfolder_setting_combobox, SIGNAL(currentIndexChanged(int)), this, SLOT(enableOkBtn()));
    connect(m_ok_button, SIGNAL(clicked()), this, SLOT(okButtonnClicked()));
}

OptionSettingPage::~OptionSettingPage() = default;

void OptionSettingPage::initializePage()
{
    const int width = this->width();
    const int x = settings::Scaled(20);
    const int height = settings::Scaled(32);
    int row = 0;
    // Places a widget on the next row and moves the counter on. The six check boxes take rows 0 to
    // 5, so the sync mode label lands on row 6, at 32 * 6 = 192 before scaling.
    auto place = [&](QWidget* widget) {
        widget->setGeometry(x, settings::Scaled(32 * row++), width, height);
    };
    for (QCheckBox* box : {m_enable_notificaction_checkbox, m_enable_icon_overlay_checkbox,
                           m_enable_filtered_icon_overlay_checkbox, m_startup_active_checkbox,
                           m_use_black_white_icon_checkbox, m_show_tutorial}) {
        box->setStyleSheet(settings::ScaledSheet(DPIinfo::CHECK_BOX));
        place(box);
    }
    for (QRadioButton* radio : {m_merge_mode_radio, m_sync_mode_radio})
        radio->setStyleSheet(settings::ScaledSheet(DPIinfo::RADIO_BUTTON));
    for (QLabel* label : {m_sync_mode_label, m_language_setting_label, m_openfolder_setting_label})
        label->setStyleSheet(settings::LabelSheet());
    place(m_sync_mode_label);
    place(m_merge_mode_radio);
    place(m_sync_mode_radio);
    place(m_language_setting_label);
    m_language_setting_combobox->setFont(QFont("Arial"));
    // Placed by hand because it has a width of its own. The counter stands at 10 here, so it sits
    // at 320 before scaling, one row below its label.
    m_language_setting_combobox->move(x, settings::Scaled(32 * row));
    m_language_setting_combobox->setFixedWidth(settings::Scaled(200));
    // Hidden but not removed: InitOpenFolderComboBox still fills the combo box and Apply reads the
    // folder back from it.
    m_openfolder_setting_label->hide();
    m_openfolder_setting_combobox->hide();
}

void OptionSettingPage::enableOkBtn()
{
    m_ok_button->setEnabled(true);
}

void OptionSettingPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Outside running mode the General page is not offered, so the stored options are not loaded.
    if (!m_parent->hasPage(0))
        return;
    m_ok_button->setEnabled(false);
    const GeneralOptions options = SystemSettings::getGeneralOption();
    m_enable_notificaction_checkbox->setChecked(options.enable_desktop_notification);
    m_enable_icon_overlay_checkbox->setChecked(options.enable_iconoverlay);
    m_enable_filtered_icon_overlay_checkbox->setChecked(options.enable_filtered_iconoverlay);
    m_startup_active_checkbox->setChecked(options.enable_startup);
    m_use_black_white_icon_checkbox->setChecked(options.use_bw_icon);
    m_show_tutorial->setChecked(options.show_tutorial);
    // Matched by language code, not by the displayed name. A code that is not in the table gives
    // -1, which shows no language.
    m_language_setting_combobox->setCurrentIndex(m_language_setting_combobox->findData(
        CLanguageSettings::getLanguage(), Qt::UserRole, Qt::MatchExactly));
    // Both radio buttons have this page as parent, so Qt makes them exclusive and checking one
    // clears the other. A stored value other than 1 counts as merge mode.
    if (options.sync_mode == 1)
        m_sync_mode_radio->setChecked(true);
    else
        m_merge_mode_radio->setChecked(true);
    InitOpenFolderComboBox();
    // Loading the radio buttons and combo boxes above may have enabled Apply through their
    // signals. Nothing has been edited yet, so it is switched off again, and this has to stay the
    // last step.
    m_ok_button->setEnabled(false);
}

// Rebuilds the list of sync folders from the enabled sessions and selects the stored one. Entries
// go in at the top, so sessions A, B, C are listed as C, B, A.
void OptionSettingPage::InitOpenFolderComboBox()
{
    const GeneralOptions options = SystemSettings::getGeneralOption();
    std::list<SessionInfo> sessions;
    SystemDB::getEnabledSession(sessions, 0);
    // The page can be shown more than once; without clearing, the folders would pile up.
    m_openfolder_setting_combobox->clear();
    m_openfolder_setting_combobox->setInsertPolicy(QComboBox::InsertAtTop);
    for (const SessionInfo& session : sessions)
        insertOpenFolderItem(QString::fromUtf8(session.sync_folder.c_str_utf8()));
    const QString open_folder = QString::fromUtf8(options.open_folder.c_str_utf8());
    // The full path lives in the tooltip role, because the visible text is just a shortened folder
    // name that two sessions may share.
    int index = m_openfolder_setting_combobox->findData(open_folder, Qt::ToolTipRole, Qt::MatchExactly);
    // A stored folder that no enabled session uses is added on top and selected, so saving does
    // not lose it. With no stored folder the index stays -1 and nothing is selected.
    if (index < 0 && !open_folder.isEmpty()) {
        insertOpenFolderItem(open_folder);
        index = 0;
    }
    m_openfolder_setting_combobox->setCurrentIndex(index);
}

void OptionSettingPage::insertOpenFolderItem(QString text)
{
    // Takes the last non-empty part of the path, so a trailing slash does no harm:
    // "/home/me/Drive/" gives "Drive".
    const QString name = text.section('/', -1, -1, QString::SectionSkipEmpty);
    const QFontMetrics metrics(m_openfolder_setting_combobox->font());
    m_openfolder_setting_combobox->insertItem(
        0, metrics.elidedText(name, Qt::ElideRight, settings::Scaled(165)), QVariant());
    // Must follow the insertion, since index 0 is the new entry only from then on. Lookup and
    // saving both depend on this role.
    m_openfolder_setting_combobox->setItemData(0, text, Qt::ToolTipRole);
}

void OptionSettingPage::setStartUpOption(bool enable)
{
    if (enable)
        SHAPILinkStartUp();
    else
        SHAPIUnlinkStartUp();
}

// The refresh call carries no values; okButtonnClicked stores the new overlay flags before it gets
// here.
void OptionSettingPage::setIconOverlayOption()
{
    SHAPIRefreshIconOverlay();
}

void OptionSettingPage::okButtonnClicked()
{
    // The old options and language are read before anything is stored, because the comparisons
    // below need them to tell what has changed.
    const GeneralOptions present = SystemSettings::getGeneralOption();
    const QString present_language = CLanguageSettings::getLanguage();
    GeneralOptions options;
    options.enable_desktop_notification = m_enable_notificaction_checkbox->isChecked();
    options.enable_iconoverlay = m_enable_icon_overlay_checkbox->isChecked();
    options.enable_filtered_iconoverlay = m_enable_filtered_icon_overlay_checkbox->isChecked();
    options.enable_startup = m_startup_active_checkbox->isChecked();
    options.use_bw_icon = m_use_black_white_icon_checkbox->isChecked();
    options.show_tutorial = m_show_tutorial->isChecked();
    // The tooltip holds the whole path; the item's text may be cut short. With nothing selected
    // this yields an empty path.
    options.open_folder =
        ustring(m_openfolder_setting_combobox->currentData(Qt::ToolTipRole).toString().toStdString());
    // Mirrors showEvent, where 1 selects the sync button and other values the merge button.
    options.sync_mode = m_sync_mode_radio->isChecked() ? 1 : 0;
    const QString language = m_language_setting_combobox->currentData(Qt::UserRole).toString();

    SystemSettings::setGeneralOption(options);
    CLanguageSettings::setLanguage(language);
    m_ok_button->setEnabled(false);
    // The user is told about a restart only when the language differs from the one in force before
    // the save.
    if (language != present_language)
        showInfoMsg(
            StrTable::LoadStr(StrTable::app_name),
            StrTable::LoadStr(StrTable::msg_language_restart).arg(StrTable::LoadStr(StrTable::app_name)),
            this);
    // The start-up link and the icon overlays are touched only if their own options changed, so
    // saving an unrelated option does not redo them.
    if (options.enable_startup != present.enable_startup)
        setStartUpOption(options.enable_startup);
    if (options.enable_iconoverlay != present.enable_iconoverlay ||
        options.enable_filtered_iconoverlay != present.enable_filtered_iconoverlay)
        setIconOverlayOption();
    // Emitted from the event loop once this slot has returned, so listeners do not run inside the
    // click handler. GeneralSetting passes it on as sigIssueSystemSettingChange. If the page is
    // destroyed first, the timer's call is dropped.
    QTimer::singleShot(0, this, &OptionSettingPage::sigOkButtonClicked);
}
