/*
 * Builds one row of widgets, then refreshes just its bar and rate. The constructor settles what
 * stays fixed for a transfer: the icon picked from the action, the shortened name and the path
 * kept as identity. Later updates go through setProgress, so another file or action needs a new
 * row.
 */
#include "ui-client/ui-client2/popup/progressing-file-entry.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ui-client/ui-client2/popup/file-entry-texts.h"
#include "ui-client/ui-client2/style/scaled.h"
#include "ui-client/ui-client2/texts/str-table.h"

ProgressingFileEntry::ProgressingFileEntry(DriftvaleClient::FileAction action, const QString& name,
                                           const QString& full_name, QWidget* parent)
    : QWidget(parent), m_action_icon(new QLabel(this)), m_speed(new QLabel(this)),
      m_file_name(new QLabel(this)), m_progress_bar(new QProgressBar(this)), m_full_path(full_name)
{
    auto* bottom = new QHBoxLayout;
    bottom->setAlignment(Qt::AlignVCenter);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addWidget(m_progress_bar, 0, Qt::AlignLeft | Qt::AlignVCenter);
    bottom->addStretch();
    bottom->addWidget(m_speed, 0, Qt::AlignRight | Qt::AlignVCenter);

    auto* middle = new QVBoxLayout;
    middle->setAlignment(Qt::AlignVCenter);
    middle->setSpacing(style::Scaled(2));
    middle->addWidget(m_file_name, 0, Qt::AlignLeft);
    middle->addLayout(bottom);

    auto* row = new QHBoxLayout(this);
    row->setSpacing(style::Scaled(10));
    row->setContentsMargins(style::Scaled(12), 0, style::Scaled(12), 0);
    row->addWidget(m_action_icon);
    row->addLayout(middle);

    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    m_progress_bar->setTextVisible(false);
    m_progress_bar->setFixedSize(style::Scaled(200), style::Scaled(4));
    // Matches the per cent given to setProgress. QProgressBar ignores a value outside its range,
    // so 101 would leave the bar where it was.
    m_progress_bar->setRange(0, 100);
    // Set before the name is fitted: the label has no text yet, so the size hint used below rests
    // on this width.
    m_file_name->setFixedWidth(style::Scaled(285));
    m_file_name->setObjectName("NAME");
    m_speed->setObjectName("SPEED");
    setStyleSheet(style::ScaledSheet(30));

    m_action_icon->setPixmap(
        DPIinfo::getInstance().getScaledPixmap(DriftvaleClient::isServerAction(action) ? 81 : 82));
    // The path comes from the daemon: shown as it is, never as markup.
    m_file_name->setTextFormat(Qt::PlainText);
    // The part after the last slash: "docs/plan.txt" gives "plan.txt", and a name without a slash
    // stays whole.
    const QString shown = name.section(QLatin1Char('/'), -1);
    m_file_name->setText(QFontMetrics(m_file_name->font())
                             .elidedText(shown, Qt::ElideMiddle, m_file_name->sizeHint().width()));
    // What a screen reader says of the row's cell (the table shows no
    // widget of a cell to it).
    setAccessibleName(shown);
}

void ProgressingFileEntry::setProgress(qint64 progress, double rate)
{
    // The rate is ignored at this stage.
    if (progress == 0) {
        m_speed->setText(StrTable::LoadStr(StrTable::progress_preparing));
    } else {
        m_progress_bar->setValue(static_cast<int>(progress));
        m_speed->setText(RateText(rate));
    }
    // Read back from the label after either branch, so the spoken text matches the visible one.
    setAccessibleDescription(m_speed->text());
}
