/*
 * Builds a bordered frame with an optional title row and, below it, the folder tree given to the
 * constructor. initializeView turns the values stored by the setters into widgets, so a setter
 * called later does not change what is built; the title text is the exception, as showEvent reads
 * it at each show. The tree gets its scrolling, style and delegate here, while a click on the
 * action button only leaves as a signal.
 */
#include "ui-client/ui-client2/component/quil-folder-chooser.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/internal/icon-size.h"
#include "ui-client/ui-client2/component/quil-tree-widget.h"
#include "ui-client/ui-client2/style/scaled.h"

// The tree is only remembered here. It gets a parent inside this panel, and is deleted with it,
// once setUpTree adds it to the layout.
QuilFolderChooser::QuilFolderChooser(QuilTreeWidget* tree) : m_tree(tree) {}

QuilFolderChooser::~QuilFolderChooser()
{
    // Layouts that no widget holds any more, and the delegate, which the
    // tree only uses.
    delete m_tree_item_delegate;
}

void QuilFolderChooser::initializeView()
{
    // Needs to run once only, as Qt refuses a second layout on a widget that has one.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* block = new QWidget;
    block->setObjectName("WIZARDTREEBLOCK");
    // The rule names the block's object name because a style sheet also applies to the widgets
    // inside; a plain QWidget rule would draw the border around those too.
    block->setStyleSheet(
        style::ScaledSheet(QStringLiteral("QObject#WIZARDTREEBLOCK { border: 1px solid #D7E1EB; \n }")));
    outer->addWidget(block);
    m_main_v_layout = new QVBoxLayout(block);
    m_main_v_layout->setSpacing(0);
    m_main_v_layout->setAlignment(Qt::AlignTop);
    // As wide as the border, 1 px before scaling, so that the title row and the tree do not paint
    // over it.
    const int margin = style::Scaled(1);
    m_main_v_layout->setContentsMargins(margin, margin, margin, margin);
    if (m_show_title)
        buildTitleRow();
    if (m_tree)
        setUpTree();
}

void QuilFolderChooser::buildTitleRow()
{
    DPIinfo& dpi = DPIinfo::getInstance();
    m_pc_name = new QLabel(m_title_text);
    // A name holding markup characters, such as "a<b>c", is shown as it is written.
    m_pc_name->setTextFormat(Qt::PlainText);
    // A long name takes the room the row has and does not widen it.
    m_pc_name->setMinimumWidth(1);
    m_pc_name->setStyleSheet(style::ScaledSheet(QStringLiteral("QLabel { color: #505A64; }")));
    auto* icon = new QLabel;
    icon->setPixmap(m_title_pixmap);
    m_name_h_layout = new QHBoxLayout;
    m_name_h_layout->setSpacing(0);
    m_name_h_layout->setContentsMargins(0, 0, 0, 0);
    m_name_h_layout->setAlignment(Qt::AlignLeft);
    m_name_h_layout->addSpacing(style::Scaled(18));
    m_name_h_layout->addWidget(icon);
    m_name_h_layout->addSpacing(style::Scaled(8));
    m_name_h_layout->addWidget(m_pc_name);
    m_title_h_layout = new QHBoxLayout;
    m_title_h_layout->setContentsMargins(0, 0, 0, 0);
    m_title_h_layout->addLayout(m_name_h_layout);
    if (m_show_action_btn) {
        m_action_btn = new QPushButton;
        m_action_btn->setIcon(QIcon(m_title_action_btn_pixmap));
        // Icon and button share one size, which leaves no frame around the image.
        const QSize size = kit::IconSize(m_title_action_btn_pixmap);
        m_action_btn->setIconSize(size);
        m_action_btn->setFixedSize(size);
        // setStyleSheet replaces the sheet set before, so both parts are joined into one string
        // first.
        m_action_btn->setStyleSheet(
            dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(DPIinfo::WIZARD_TREE_TITLE, 0) +
                                    "QPushButton { \n\tborder: none; \n} \nQPushButton::hover {} \n"));
        m_action_btn->setFocusPolicy(Qt::NoFocus);
        m_action_btn->setToolTip(m_title_action_btn_tooltip);
        m_action_btn->setAccessibleName(m_title_action_btn_tooltip);
        connect(m_action_btn, SIGNAL(clicked()), this, SIGNAL(sigActionBtnClicked()));
        m_title_h_layout->addWidget(m_action_btn);
    }
    auto* row = new QWidget;
    row->setFixedHeight(style::Scaled(30));
    row->setStyleSheet(style::ScaledSheet(DPIinfo::WIZARD_TREE_TITLE));
    // The label, icon and button were made without a parent; this call makes them children of the
    // row, which then owns them.
    row->setLayout(m_title_h_layout);
    m_main_v_layout->addWidget(row);
}

void QuilFolderChooser::setUpTree()
{
    // The view stays where the user scrolled it: an item that becomes current does not pull it
    // along.
    m_tree->setAutoScroll(false);
    m_tree->header()->hide();
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_tree->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tree->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_tree->setAttribute(Qt::WA_MacShowFocusRect, false);
    DPIinfo& dpi = DPIinfo::getInstance();
    m_tree->setStyleSheet(dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(DPIinfo::WIZARD_TREE_WIDGET, 0) +
                                                  dpi.getOrigStyleSheet(DPIinfo::SCROLLBAR, 0)));
    m_tree_item_delegate = new ItemDelegate;
    m_tree->setItemDelegate(m_tree_item_delegate);
    // The layout is installed on the block, so the tree becomes the block's child. It comes after
    // the title row because the layout stacks widgets in the order they are added.
    m_main_v_layout->addWidget(m_tree);
}

void QuilFolderChooser::showEvent(QShowEvent* event)
{
    // The elision starts from the full m_title_text, not from the label's shortened text, so a
    // panel that is wider at its next show regains the letters it had cut.
    QWidget::showEvent(event);
    // The label's width is that of this show's layout.
    if (layout())
        layout()->activate();
    if (m_pc_name)
        m_pc_name->setText(
            m_pc_name->fontMetrics().elidedText(m_title_text, Qt::ElideRight, m_pc_name->width()));
}
