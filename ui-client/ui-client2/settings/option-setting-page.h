#pragma once

#include <QWidget>

class GeneralSetting;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QRadioButton;
class QVBoxLayout;
class QuilButton;

// The General tab of the global settings: notifications, emblems, start at
// login, the black-and-white tray icon, the tips, the relink mode and the
// language. "Apply" stores them and carries out what a change asks for.
class OptionSettingPage : public QWidget {
    Q_OBJECT
public:
    // parent is the owning GeneralSetting.
    OptionSettingPage(bool from_wizard, QWidget* parent);
    ~OptionSettingPage() override;

    // Styles and places the controls, after the owner fixed the page's size.
    void initializePage();
    void setStartUpOption(bool enable);
    void setIconOverlayOption();
    void InitOpenFolderComboBox();
    void insertOpenFolderItem(QString text);

public slots:
    void okButtonnClicked();
    void enableOkBtn();

signals:
    void sigOkButtonClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    GeneralSetting* const m_parent;
    QCheckBox* m_enable_notificaction_checkbox;
    QCheckBox* m_enable_icon_overlay_checkbox;
    QCheckBox* m_enable_filtered_icon_overlay_checkbox;
    QCheckBox* m_startup_active_checkbox;
    QCheckBox* m_use_black_white_icon_checkbox;
    QCheckBox* m_show_tutorial;
    QLabel* m_language_setting_label;
    QComboBox* m_language_setting_combobox;
    QLabel* m_openfolder_setting_label;
    QComboBox* m_openfolder_setting_combobox;
    QLabel* m_sync_mode_label;
    QRadioButton* m_sync_mode_radio;
    QRadioButton* m_merge_mode_radio;
    QuilButton* m_cancel_button;
    QuilButton* m_ok_button;
    QVBoxLayout* m_main_layout;
    QHBoxLayout* m_buttons_layout;
    const bool m_from_wizard;
};
