/*
 * Builds small sample panels of the reusable controls, with fixed contents, and registers one
 * builder for each. Every builder returns a new top widget that the caller owns, while the
 * controls inside belong to it through Qt's parent links or layouts. Sizes go through Scaled so
 * that the pieces follow the display's scale factor, and several builders start from the same
 * white panel. Nothing is built until an entry of the map is called.
 */
#include "tests/ui-client/ui-client2/gallery/second-half.h"

#include <utility>

#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui-client/ui-client2/component/file-system-tree-widget-item.h"
#include "ui-client/ui-client2/component/paging/quil-paging-bar.h"
#include "ui-client/ui-client2/component/paging/quil-paging-model.h"
#include "ui-client/ui-client2/component/quil-combo-box.h"
#include "ui-client/ui-client2/component/quil-date-selector.h"
#include "ui-client/ui-client2/component/quil-folder-chooser.h"
#include "ui-client/ui-client2/component/quil-icon-button.h"
#include "ui-client/ui-client2/component/quil-tab-panel.h"
#include "ui-client/ui-client2/component/quil-tree-widget.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"

namespace {

int Scaled(int px)
{
    return static_cast<int>(px * DPIinfo::getInstance().getDPI());
}

std::unique_ptr<QWidget> WhitePanel()
{
    auto panel = std::make_unique<QWidget>();
    QPalette palette = panel->palette();
    palette.setColor(QPalette::Window, Qt::white);
    panel->setPalette(palette);
    // Without this flag a widget placed inside another one does not paint the Window colour set
    // above, and the parent would show through.
    panel->setAutoFillBackground(true);
    return panel;
}

std::unique_ptr<QWidget> IconButtons()
{
    auto row = WhitePanel();
    auto* layout = new QHBoxLayout(row.get());
    // Pairs an image id with its tooltip. The two "x pages" texts have a placeholder, which arg(5)
    // fills with the number of pages to jump.
    const std::pair<int, QString> buttons[] = {
        {DPIinfo::BT_PAGING_FIRST_NORMAL, StrTable::LoadStr(StrTable::first_page)},
        {DPIinfo::BT_PAGING_PREV_NORMAL, StrTable::LoadStr(StrTable::prev_x_pages).arg(5)},
        {DPIinfo::BT_PAGING_NEXT_NORMAL, StrTable::LoadStr(StrTable::next_x_pages).arg(5)},
        {DPIinfo::BT_PAGING_LAST_NORMAL, StrTable::LoadStr(StrTable::last_page)},
        {DPIinfo::BT_PAGING_RELOAD_NORMAL, StrTable::LoadStr(StrTable::refresh)}};
    for (const auto& [image, tooltip] : buttons) {
        auto* button = new QuilIconButton(image);
        // The disabled image is taken as the third id after the normal one, so these ids in
        // DPIinfo must keep that spacing; inserting a value between them would give the buttons a
        // wrong icon.
        button->setDisableIcon(image + 3);
        button->setToolTip(tooltip);
        layout->addWidget(button);
    }
    // Repeats the first button in its disabled state, since the enabled ones in the loop do not
    // bring up their disabled icon.
    auto* disabled = new QuilIconButton(DPIinfo::BT_PAGING_FIRST_NORMAL);
    disabled->setDisableIcon(DPIinfo::BT_PAGING_FIRST_DISABLE);
    disabled->setToolTip(StrTable::LoadStr(StrTable::first_page));
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    return row;
}

std::unique_ptr<QWidget> ComboBoxes()
{
    auto panel = WhitePanel();
    auto* layout = new QVBoxLayout(panel.get());
    auto* plain = new QuilComboBox(nullptr);
    plain->addItems({"English", "Deutsch", "Français"});
    auto* servers = new BHListComboBox(nullptr);
    servers->setEditable(true);
    servers->setAccessibleName(StrTable::LoadStr(StrTable::connection_server));
    servers->addItem("10.1.0.2(nas-1)", "10.1.0.2");
    // A braced list in a range loop needs one element type, and the two boxes have different
    // classes, hence the casts to their common base. The layout then gives both boxes to the
    // panel.
    for (QComboBox* box : {static_cast<QComboBox*>(plain), static_cast<QComboBox*>(servers)}) {
        box->setFixedSize(Scaled(260), Scaled(32));
        layout->addWidget(box);
    }
    return panel;
}

std::unique_ptr<QWidget> PagingBar()
{
    auto panel = WhitePanel();
    panel->resize(Scaled(620), Scaled(40));
    // The bar takes the model in its constructor, so the model has to exist first. The item count
    // is set on the bar afterwards.
    auto* model = new QuilPagingModel(200, panel.get());
    auto* bar = new QuilPagingBar(model, panel.get());
    bar->setItemCount(450);
    auto* layout = new QVBoxLayout(panel.get());
    layout->addWidget(bar);
    return panel;
}

std::unique_ptr<QWidget> DateSelector()
{
    auto panel = WhitePanel();
    auto* layout = new QHBoxLayout(panel.get());
    // One selector is left without a date and the other gets 5 March 2016, so the two looks stand
    // side by side.
    auto* empty = new QuilDateSelector("Start date", nullptr);
    auto* chosen = new QuilDateSelector("End date", nullptr);
    chosen->dateSelect(QDate(2016, 3, 5));
    // Aligned to the top because the calendar beside them is much taller, and they would otherwise
    // be centred against it.
    for (QuilDateSelector* selector : {empty, chosen}) {
        selector->setFixedWidth(Scaled(140));
        layout->addWidget(selector, 0, Qt::AlignTop);
    }
    // The calendar as its popup shows it, under the selector's sheet.
    auto* calendar = new QuilCalanderView(nullptr);
    // A style sheet reaches only a widget and its descendants. This calendar is a child of the
    // panel and not of a selector, so the sheet has to be copied.
    calendar->setStyleSheet(empty->styleSheet());
    // Turns the calendar to March 2016, the month of the chosen date, so the picture does not
    // change with the current day.
    calendar->setCurrentPage(2016, 3);
    calendar->setFixedSize(Scaled(240), Scaled(260));
    layout->addWidget(calendar);
    return panel;
}

std::unique_ptr<QWidget> FolderChooser()
{
    auto* tree = new QuilTreeWidget(nullptr);
    auto chooser = std::make_unique<QuilFolderChooser>(tree);
    chooser->setShowTitle(true);
    chooser->setShowActionBtn(true);
    chooser->setTitleIcon(
        DPIinfo::getInstance().getScaledPixmap(DPIinfo::APP_IMG).scaledToHeight(Scaled(16)));
    chooser->setTitleText("desk-of-alice (this computer, with a name longer than its row)");
    chooser->setActionBtnIcon(DPIinfo::getInstance().getScaledPixmap(DPIinfo::BT_PAGING_RELOAD_NORMAL));
    chooser->setActionBtnToolTip(StrTable::LoadStr(StrTable::refresh));
    chooser->initializeView();
    const char* names[] = {"Documents", "Photos", "Projects", "Shared (synced)"};
    for (const char* name : names) {
        // addTopLevelItem hands the item to the tree. The items keep the order of the names, so
        // index 1 is "Photos" and index 3 is "Shared (synced)" in the calls below; reordering the
        // names changes which rows they touch.
        auto* item = new FileSystemTreeWidgetItem;
        item->setText(0, name);
        tree->addTopLevelItem(item);
    }
    auto* child = new FileSystemTreeWidgetItem;
    child->setText(0, "2016");
    tree->topLevelItem(1)->addChild(child);
    // expandAll works on the items present at the time, so it comes after "2016" has been added
    // under "Photos".
    tree->expandAll();
    // The cast holds because every top-level item was created above as a FileSystemTreeWidgetItem.
    static_cast<FileSystemTreeWidgetItem*>(tree->topLevelItem(3))->setIsUsed(true);
    tree->setCurrentItem(tree->topLevelItem(1));
    chooser->resize(Scaled(280), Scaled(260));
    return chooser;
}

std::unique_ptr<QWidget> TabPanel()
{
    auto panel = std::make_unique<QuilTabPanel>();
    // The label needs a QString on the left, as two character pointers cannot be added; "Files"
    // gives "The page of Files".
    for (const char* title : {"Folders", "Files", "Advanced"})
        panel->insertTab(title, new QLabel(QString("The page of ") + title));
    panel->resize(Scaled(600), Scaled(400));
    return panel;
}

} // namespace

void AddSecondHalf(GalleryPieces& pieces)
{
    pieces.emplace("icon-buttons", IconButtons);
    pieces.emplace("combo-boxes", ComboBoxes);
    pieces.emplace("paging-bar", PagingBar);
    pieces.emplace("date-selector", DateSelector);
    pieces.emplace("folder-chooser", FolderChooser);
    pieces.emplace("tab-panel", TabPanel);
}
