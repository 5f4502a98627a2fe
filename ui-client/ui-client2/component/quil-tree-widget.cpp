#include "ui-client/ui-client2/component/quil-tree-widget.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "ui-client/ui-client2/component/file-system-tree-widget-item.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

const int kRowHeight = 28;
const int kInset = 3;

// A file name may not be longer than this many bytes on the disk.
const int kNameMaxBytes = 255;

// The first character neither a point, a backslash nor a slash; no later
// one a backslash or a slash; and a name the disk can hold, so that a long
// paste is refused whole rather than cut.
class NameValidator : public QRegularExpressionValidator {
public:
    explicit NameValidator(QObject* parent)
        : QRegularExpressionValidator(QRegularExpression(QStringLiteral("^[^\\.\\\\/][^\\\\/]*")), parent)
    {
    }
    State validate(QString& input, int& pos) const override
    {
        if (input.toUtf8().size() > kNameMaxBytes)
            return Invalid;
        return QRegularExpressionValidator::validate(input, pos);
    }
};

} // namespace

QSize ItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QSize(QItemDelegate::sizeHint(option, index).width(), kRowHeight);
}

bool ItemDelegate::isAcceptableName(const QString& name)
{
    QString text = name;
    int at = 0;
    return NameValidator(nullptr).validate(text, at) == QValidator::Acceptable;
}

void ItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* line = qobject_cast<QLineEdit*>(editor)) {
        // Owned by the editor, so that it goes with it.
        line->setValidator(new NameValidator(line));
        line->setStyleSheet(style::ScaledSheet(QStringLiteral("QLineEdit { border: none; }")));
        line->setAttribute(Qt::WA_MacShowFocusRect, false);
        // The editor has no label beside it: the bus knows it by what it takes.
        line->setAccessibleName(StrTable::LoadStr(StrTable::folder_name));
    }
    QItemDelegate::setEditorData(editor, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor))
        line->selectAll();
}

bool ItemDelegate::eventFilter(QObject* editor, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
        emit sigKeyPressed(static_cast<QKeyEvent*>(event));
    return QItemDelegate::eventFilter(editor, event);
}

QuilTreeWidget::QuilTreeWidget(QWidget* parent) : QTreeWidget(parent) {}

void QuilTreeWidget::keyPressEvent(QKeyEvent* event)
{
    emit sigKeyPressEvent(event);
    QTreeWidget::keyPressEvent(event);
}

void QuilTreeWidget::drawRow(QPainter* painter, const QStyleOptionViewItem& options,
                             const QModelIndex& index) const
{
    const auto* item = dynamic_cast<const FileSystemTreeWidgetItem*>(itemFromIndex(index));
    const bool used = item && item->getIsUsed();
    if (selectionModel()->isRowSelected(index.row(), index.parent()) && !used) {
        painter->save();
        painter->setPen(Qt::white);
        painter->setBrush(QColor(0, 134, 229));
        painter->drawRoundedRect(options.rect.adjusted(kInset, 0, -kInset, 0), 0, 0);
        painter->restore();
    }
    QTreeWidget::drawRow(painter, options, index);
}
