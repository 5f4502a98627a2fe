/*
 * Builds the form as a grid of fixed-size fields and lends those fields to the page that holds it,
 * which registers and reads them. The constructor does nearly all the work; afterwards the form
 * itself acts only when the combo box's index changes, and changeEditText then swaps the shown
 * text for the item's data. The edits and the combo box start with click focus only, so a page
 * that wants Tab to reach them must raise their policy.
 */
#include "ui-client/ui-client2/wizard/connection-setting-widget.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include <cmath>

#include "ui-client/ui-client2/component/quil-combo-box.h"
#include "ui-client/ui-client2/model/shell-api.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

// The pixel sizes here are unscaled; Label passes the sheet through ScaledSheet before use.
const char kLineEditSheet[] =
    "QLineEdit { border: 1px solid #C8D2DC; font-size: 12px; color: #505A64; background: #FFFFFF; }\n"
    "QLineEdit:hover { border: 1px solid #B4BEC8; }\n"
    "QLineEdit:focus { border: 1px solid #0086E6; }\n"
    "QLineEdit:disabled { border: 1px solid #C8D2DC; color: #96A0AA; background: #F6F8FA; }";

// A field whose only label is its placeholder is found by that text.
void Label(QLineEdit* edit, const QString& text)
{
    edit->setPlaceholderText(text);
    edit->setAccessibleName(text);
    edit->setFocusPolicy(Qt::ClickFocus);
    edit->setStyleSheet(style::ScaledSheet(QString::fromLatin1(kLineEditSheet)));
}

} // namespace

ConnectionSettingWidget::ConnectionSettingWidget(double widget_stretch, QWidget* parent)
    : QWidget(parent), m_computer_name_lineedit(new QLineEdit(this)),
      m_server_name_combobox(new BHListComboBox(this)), m_username_lineedit(new QLineEdit(this)),
      m_password_lineedit(new QLineEdit(this)), m_preference_button(new QPushButton(this)),
      m_use_ssl_chkbox(new QCheckBox(this)), m_widget_stretch(widget_stretch)
{
    // Widths follow both the display's factor and the creator's stretch. At a factor of 1 and a
    // stretch of 0.9 the form is 518 * 0.9 = 466.2, rounded to 466 wide, and a field 410 * 0.9 =
    // 369.
    const double s = style::Factor() * m_widget_stretch;
    setFixedSize(static_cast<int>(std::lround(518 * s)), static_cast<int>(std::lround(164 * s)));
    const int field_width = static_cast<int>(410 * s);
    const int row_height = style::Scaled(28);

    Label(m_computer_name_lineedit, StrTable::LoadStr(StrTable::title_name));
    // No name may start with a full stop or hold a character that a file
    // or share name cannot.
    m_computer_name_lineedit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[^.\\\\/:*?\"<>|][^\\\\/:*?\"<>|]*")), m_computer_name_lineedit));
    // If the host name cannot be read, the edit stays empty and shows its placeholder.
    QString host;
    if (SHAPIGetComputerName(host))
        m_computer_name_lineedit->setText(host);
    m_computer_name_lineedit->setFixedSize(field_width, row_height);
    // Hidden but filled: a page that registers it as a field gets the host name without showing
    // it.
    m_computer_name_lineedit->hide();

    // Must come before the line edit is used below, since a combo box that is not editable has
    // none and lineEdit() returns null.
    m_server_name_combobox->setEditable(true);
    // Enter would otherwise add the typed text as an item, one without the data that
    // changeEditText reads.
    m_server_name_combobox->setInsertPolicy(QComboBox::NoInsert);
    Label(m_server_name_combobox->lineEdit(), StrTable::LoadStr(StrTable::connection_server));
    // The combo box and the edit inside it are separate widgets, so the name and the focus policy
    // that Label gave the edit are set on the box too.
    m_server_name_combobox->setAccessibleName(StrTable::LoadStr(StrTable::connection_server));
    m_server_name_combobox->setFocusPolicy(Qt::ClickFocus);
    m_server_name_combobox->setFixedSize(field_width, row_height);

    Label(m_username_lineedit, StrTable::LoadStr(StrTable::connection_username));
    m_username_lineedit->setFixedSize(field_width, row_height);
    m_password_lineedit->setEchoMode(QLineEdit::Password);
    Label(m_password_lineedit, StrTable::LoadStr(StrTable::connection_password));
    m_password_lineedit->setFixedSize(field_width, row_height);

    m_use_ssl_chkbox->setText(StrTable::LoadStr(StrTable::connection_ssl));
    // Without a focus policy a click on the check box, or on the button below, leaves the focus in
    // the field being typed in.
    m_use_ssl_chkbox->setFocusPolicy(Qt::NoFocus);
    m_use_ssl_chkbox->setStyleSheet(style::ScaledSheet(DPIinfo::CHECK_BOX));
    m_use_ssl_chkbox->setFixedSize(field_width, row_height);

    m_preference_button->setText(StrTable::LoadStr(StrTable::btn_settings));
    m_preference_button->setFocusPolicy(Qt::NoFocus);
    m_preference_button->setStyleSheet(style::ScaledSheet(DPIinfo::PROXY_BUTTON));
    m_preference_button->setFixedSize(static_cast<int>(82 * s), row_height);

    auto* grid = new QGridLayout(this);
    grid->setAlignment(Qt::AlignLeft);
    // Five rows of 28 with their spacing fill the form's 164 exactly so.
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(style::Scaled(4));
    // A hidden widget takes no room in a layout, so while the computer name is hidden the form
    // begins with the server.
    grid->addWidget(m_computer_name_lineedit, 0, 0);
    auto* server_row = new QHBoxLayout;
    server_row->setContentsMargins(0, 0, 0, 0);
    server_row->setSpacing(0);
    server_row->addWidget(m_server_name_combobox);
    grid->addLayout(server_row, 1, 0);
    grid->addWidget(m_preference_button, 1, 1);
    grid->addWidget(m_username_lineedit, 2, 0);
    grid->addWidget(m_password_lineedit, 3, 0);
    grid->addWidget(m_use_ssl_chkbox, 4, 0);

    // qOverload picks the int form, as some Qt versions also have this signal with a string.
    connect(m_server_name_combobox, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &ConnectionSettingWidget::changeEditText);
}

void ConnectionSettingWidget::changeEditText(int from_current_data_index)
{
    // The index is -1 when no item is current, for instance after the list is cleared; the text is
    // then left alone.
    if (from_current_data_index < 0)
        return;
    // The combo box has already put the item's label into the edit. Replacing it also emits
    // editTextChanged, so a field registered on that signal takes the item's data and not its
    // label.
    m_server_name_combobox->setEditText(
        m_server_name_combobox->itemData(from_current_data_index, Qt::UserRole).toString());
}
