#include "ui-client/ui-client2/component/quil-combo-box.h"

#include <arpa/inet.h>

#include <cstring>

#include <QAbstractItemView>
#include <QApplication>
#include <QFutureWatcher>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyledItemDelegate>
#include <QtConcurrent>

#include "ui-client/ui-client2/component/bh-list.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

void StyleBox(QComboBox& box, int list_sheet)
{
    DPIinfo& dpi = DPIinfo::getInstance();
    box.setStyleSheet(dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(list_sheet, 0) +
                                              dpi.getOrigStyleSheet(DPIinfo::SCROLLBAR, 0)));
    // A plain delegate lets the style sheet reach the entries; the view owns it.
    box.view()->setItemDelegate(new QStyledItemDelegate(box.view()));
}

QString Dotted(uint32_t ip)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &ip, text, sizeof text);
    return QString::fromLatin1(text);
}

// A server's name as it came, up to its terminator within its field,
// without the control characters a network may put in.
QString ShownName(const NASINFO& record)
{
    const QString name =
        QString::fromUtf8(record.szName, static_cast<int>(strnlen(record.szName, sizeof record.szName)));
    QString shown;
    for (const QChar c : name)
        if (!c.isNonCharacter() && c.category() != QChar::Other_Control &&
            c.category() != QChar::Other_Format)
            shown += c;
    return shown;
}

} // namespace

QuilComboBox::QuilComboBox(QWidget* parent) : QComboBox(parent)
{
    StyleBox(*this, DPIinfo::COMBO_BOX);
}

BHListComboBox::BHListComboBox(QWidget* parent) : QComboBox(parent)
{
    StyleBox(*this, DPIinfo::BH_LIST);
    setToolTip(StrTable::LoadStr(StrTable::wizard_find_local_bh_tooltip));
}

bool BHListComboBox::event(QEvent* event)
{
    // The field is what a screen reader lands on; the box's name says what
    // it takes.
    if (event->type() == QEvent::Show && lineEdit() != nullptr && lineEdit()->accessibleName().isEmpty())
        lineEdit()->setAccessibleName(accessibleName());
    if (event->type() != QEvent::ToolTip)
        return QComboBox::event(event);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QPoint at = static_cast<QHelpEvent*>(event)->pos();
    if (style()->hitTestComplexControl(QStyle::CC_ComboBox, &option, at, this) == QStyle::SC_ComboBoxArrow)
        return QComboBox::event(event);
    return true;
}

void BHListComboBox::showPopup()
{
    // The box may go with its window while the sheet's loop runs.
    QPointer<BHListComboBox> self(this);
    QPointer<QuilMessageSheet> sheet = new QuilMessageSheet(
        QuilMessageSheet::Processing, StrTable::LoadStr(StrTable::local_bh_search), this);
    QuilMask::createMask(sheet, window());
    QFutureWatcher<void> watcher;
    connect(&watcher, &QFutureWatcher<void>::finished, sheet, &QWidget::hide);
    watcher.setFuture(QtConcurrent::run(findBH));
    sheet->exec();
    // The search writes the list until it ends; the sheet may have been
    // hidden by other means.
    watcher.waitForFinished();
    delete sheet.data();
    if (!self)
        return;
    clear();
    for (const NASINFO& record : BHList::getInstance()) {
        const QString address = Dotted(record.ulIP);
        addItem(address + "(" + ShownName(record) + ")", address);
    }
    if (QApplication::activeWindow())
        QComboBox::showPopup();
}
