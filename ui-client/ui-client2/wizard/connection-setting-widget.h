#pragma once

#include <QWidget>

class BHListComboBox;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The form of a server connection: the computer's name (shown only for a
// relink), the server's name (a host name, an address or a Hopwire ID, or
// a server the LAN search lists), the account, the SSL choice and the
// "Settings" button of the proxy. Every field is found by its placeholder's
// text on the accessibility bus; the password is masked.
class ConnectionSettingWidget : public QWidget {
    Q_OBJECT

public:
    // widget_stretch widens the form for its creator; parent owns it.
    ConnectionSettingWidget(double widget_stretch, QWidget* parent);

    QLineEdit* computerName() const { return m_computer_name_lineedit; }
    BHListComboBox* serverName() const { return m_server_name_combobox; }
    QLineEdit* userName() const { return m_username_lineedit; }
    QLineEdit* password() const { return m_password_lineedit; }
    QPushButton* preferenceButton() const { return m_preference_button; }
    QCheckBox* useSsl() const { return m_use_ssl_chkbox; }

public slots:
    // A server chosen from the LAN list puts its address into the field.
    void changeEditText(int from_current_data_index);

private:
    QLineEdit* m_computer_name_lineedit;
    BHListComboBox* m_server_name_combobox;
    QLineEdit* m_username_lineedit;
    QLineEdit* m_password_lineedit;
    QPushButton* m_preference_button;
    QCheckBox* m_use_ssl_chkbox;
    const double m_widget_stretch;
};
