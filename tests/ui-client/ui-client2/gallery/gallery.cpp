// driftvale-gallery: opens the widget kit's sheets, masks and pieces over
// stand-in windows at a chosen DPI, for screenshots.
//
//   driftvale-gallery [--dpi 96|120] [--images DIR] --shots DIR
//       offscreen: grabs every piece into DIR/<piece>.png and exits, with
//       3 if a control of a piece has no accessible name (each listed).
//   driftvale-gallery [--dpi 96|120] [--images DIR] --show PIECE
//       on the display: shows one piece; a sheet runs its loop, and the
//       program prints "window 0x<id>" once it is up and "result <n>" when it
//       has ended, then stays until it is closed or terminated.
//
// The images come from DIR (by default the build's rendered images) through
// an install root of the program's own, which also takes the style
// library's copies.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include "tests/ui-client/ui-client2/gallery/control-center.h"
#include "tests/ui-client/ui-client2/gallery/history-windows.h"
#include "tests/ui-client/ui-client2/gallery/popup.h"
#include "tests/ui-client/ui-client2/gallery/second-half.h"
#include "tests/ui-client/ui-client2/gallery/selective-sync.h"
#include "tests/ui-client/ui-client2/gallery/sync-folder.h"
#include "tests/ui-client/ui-client2/gallery/task-pages.h"
#include "tests/ui-client/ui-client2/gallery/unnamed-controls.h"
#include "tests/ui-client/ui-client2/gallery/wizard-pieces.h"
#include "ui-client/ui-client2/component/custom-delegate.h"
#include "ui-client/ui-client2/component/msg-mask.h"
#include "ui-client/ui-client2/component/quil-button.h"
#include "ui-client/ui-client2/component/quil-mask.h"
#include "ui-client/ui-client2/component/quil-message-sheet.h"
#include "ui-client/ui-client2/component/quil-scrolling-text.h"
#include "ui-client/ui-client2/component/tab-widget.h"
#include "ui-client/ui-client2/help/about-window.h"
#include "ui-client/ui-client2/help/help-window.h"
#include "ui-client/ui-client2/server-calls/proto-ui.h"
#include "ui-client/ui-client2/settings/general-setting.h"
#include "ui-client/ui-client2/style/dpi-info.h"
#include "ui-client/ui-client2/texts/str-table.h"
#include "ui-client/ui-client2/tutorial/driftvale-tutorial.h"

namespace {

// The DPI stays text because it goes unchanged into an environment variable. Parse sees to it that
// one of shots and show is filled, and main picks the mode by that.
struct Options {
    std::string dpi = "96";
    std::string images = DV_GALLERY_IMAGES;
    std::string shots;
    std::string show;
};

// The result serves as exit status, kept apart from 1 for a failure and 3 for unnamed controls.
int Usage()
{
    fprintf(stderr, "usage: driftvale-gallery [--dpi 96|120] [--images DIR] (--shots DIR | --show PIECE)\n");
    return 2;
}

// Reads the arguments as pairs of option and value. If an option is repeated, the last value
// stands.
bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option at the end without a value is refused here, before its name is looked at.
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        // The value is part of the condition, so "--dpi 100" matches no branch and ends in the
        // final else like an unknown option.
        if (arg == "--dpi" && (value == "96" || value == "120"))
            options.dpi = value;
        else if (arg == "--images")
            options.images = value;
        else if (arg == "--shots")
            options.shots = value;
        else if (arg == "--show")
            options.show = value;
        else
            return false;
    }
    // True when exactly one of the two is filled: giving both or neither is a usage error. An
    // empty value counts as not given.
    return options.shots.empty() != options.show.empty();
}

// A plain backdrop by palette, not by a style sheet, which the pieces'
// own sheets would meet.
void Backdrop(QWidget& widget, const QColor& color)
{
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
    // Without this, Qt leaves the background of a widget inside another unpainted and the palette
    // colour would not show.
    widget.setAutoFillBackground(true);
}

// getDPI serves as a factor, not as dots per inch. With a factor of 1.25, 620 becomes 775, and 210
// becomes 262 because the cast cuts off the half.
int Scaled(int px)
{
    return static_cast<int>(px * DPIinfo::getInstance().getDPI());
}

// A stand-in for a window the kit shows its sheets in: a title and a list
// of sync tasks, so that the mask's cover shows over something.
std::unique_ptr<QWidget> TaskWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle("Driftvale");
    window->resize(Scaled(620), Scaled(420));
    Backdrop(*window, QColor(0xF5, 0xF8, 0xFB));
    // The layout belongs to the window, and widgets added to it become the window's children, so
    // nothing made with new here needs deleting.
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new QLabel("Sync tasks"));
    auto* list = new QListWidget;
    list->addItems({"Documents  →  /home/Documents", "Photos  →  /Photos", "Projects  →  /home/Projects"});
    layout->addWidget(list);
    return window;
}

struct SheetPiece {
    QuilMessageSheet::MessageType type;
    QString text;
    QString informative;
};

// These names serve as file names in Shots and as arguments to --show. Show looks here before it
// looks in Pieces, so a name used in both would open the sheet.
const std::map<std::string, SheetPiece>& Sheets()
{
    static const std::map<std::string, SheetPiece> sheets{
        {"sheet-processing", {QuilMessageSheet::Processing, "Searching...", ""}},
        {"sheet-informing", {QuilMessageSheet::Informing, "The settings have been saved.", ""}},
        {"sheet-warning",
         {QuilMessageSheet::Warning,
          "The local sync folder cannot be found. Check that the drive holding it is connected, then try "
          "again.",
          ""}},
        {"sheet-confirming",
         {QuilMessageSheet::Confirming, "Remove the sync task \"Photos\"?",
          "The files stay on this computer and on the server."}},
    };
    return sheets;
}

// The sheet is a child of the window, yet both callers also hold it in a unique_ptr. That works
// only while the pointer is declared after the window's: the sheet then goes first and takes
// itself off its parent. The other way round it would be deleted twice.
QuilMessageSheet* SheetOver(QWidget& window, const SheetPiece& piece)
{
    auto* sheet = new QuilMessageSheet(piece.type, piece.text, &window);
    sheet->setInformativeText(piece.informative);
    QuilMask::createMask(sheet, &window);
    return sheet;
}

// A wizard-sized dialog with its hint mask up.
std::unique_ptr<QWidget> MaskedWizard()
{
    auto wizard = std::make_unique<QDialog>();
    wizard->setFixedSize(Scaled(620), Scaled(420));
    Backdrop(*wizard, Qt::white);
    auto* layout = new QVBoxLayout(wizard.get());
    layout->addWidget(new QLabel("Choose the folders to pair"));
    layout->addStretch();
    // The mask is a child of the wizard but not in its layout, so it has to be placed and sized by
    // hand. The wizard's own size is fixed, so the two can't drift apart. Save calls show on it
    // explicitly.
    auto* mask =
        new MsgMask("Pick a shared folder on the server on the left, then a folder on this computer on the "
                    "right. Folders already paired are greyed out.",
                    wizard.get());
    // Black with an alpha of 20 out of 255, so the page stays readable beneath it.
    mask->setBackground(QColor(0, 0, 0, 20));
    mask->move(0, 0);
    mask->setFixedSize(wizard->size());
    return wizard;
}

// The scrolling text as the status block shows it: its sheet takes the
// scroll bar out of sight.
std::unique_ptr<QWidget> ScrollingTexts()
{
    auto block = std::make_unique<QWidget>();
    block->setObjectName("TrayStatus");
    // Makes the widget draw the background that its style sheet gives it.
    block->setAttribute(Qt::WA_StyledBackground);
    DPIinfo& dpi = DPIinfo::getInstance();
    // The original sheet is scaled before it is set, so its measures match the fixed sizes
    // computed with Scaled below.
    block->setStyleSheet(dpi.getScaledStyleSheet(dpi.getOrigStyleSheet(DPIinfo::TRAY_STATUS, 0)));
    auto* layout = new QVBoxLayout(block.get());
    auto* still = new QuilScrollingText("Up to date", nullptr);
    auto* running = new QuilScrollingText(nullptr);
    for (QuilScrollingText* text : {still, running}) {
        text->setFixedSize(Scaled(210), Scaled(30));
        text->setSpeed(40);
        layout->addWidget(text);
    }
    block->show();
    // Set after the block is shown, so the text arrives in a label that already has its final size
    // and is on screen. The angle brackets and the ampersand show whether a file name is taken as
    // plain text or as markup.
    running->setText("Syncing 12 files: /home/Projects/notes/<draft> & plans.txt");
    return block;
}

std::unique_ptr<QWidget> Tabs()
{
    auto row = std::make_unique<QWidget>();
    Backdrop(*row, Qt::white);
    auto* layout = new QHBoxLayout(row.get());
    layout->setSpacing(0);
    // True for the first title alone: "Sync tasks" is drawn selected and the other three are not.
    bool first = true;
    for (const char* title : {"Sync tasks", "Sync log", "Download history", "Settings"}) {
        auto* tab = new TabWidget(title, nullptr, first);
        first ? tab->handleSelected() : tab->handleUnSelected();
        first = false;
        layout->addWidget(tab);
    }
    layout->addStretch();
    return row;
}

std::unique_ptr<QWidget> HistoryTable()
{
    auto view = std::make_unique<QTableView>();
    // The view is the model's parent because setModel doesn't take ownership.
    auto* model = new QStandardItemModel(4, 3, view.get());
    model->setHorizontalHeaderLabels({"Name", "Action", "Time"});
    // The third row is blank to try the delegate on empty text, and the fourth holds angle
    // brackets that must not be read as markup. The loops below run over 4 rows and 3 columns, so
    // a change here also means changing them and the model's size.
    const char* rows[][3] = {{"report.odt", "Uploaded", "10:02"},
                             {"photo 1.jpg", "Downloaded", "10:05"},
                             {"", "", ""},
                             {"plan <v2>.txt", "Renamed", "10:11"}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            model->setItem(r, c, new QStandardItem(rows[r][c]));
    view->setModel(model);
    // A view doesn't own its delegate either, hence the parent.
    view->setItemDelegate(new CustomDelegate(view.get()));
    view->setShowGrid(false);
    view->verticalHeader()->hide();
    view->setStyleSheet("QTableView { background-color: #FFFFFF; border: none; }");
    // Comes after the model and the delegate are set, since the widths are worked out from them.
    view->resizeColumnsToContents();
    view->resize(Scaled(420), Scaled(170));
    return view;
}

std::unique_ptr<QWidget> Buttons()
{
    auto row = std::make_unique<QWidget>();
    Backdrop(*row, Qt::white);
    auto* layout = new QHBoxLayout(row.get());
    // Indexed by button type, so each value from BLUE_BUTTON to DEFAULT_BUTTON needs its caption
    // at that same position. A new type in that range needs a caption here, or the loop reads the
    // wrong one or runs past the end.
    const char* names[] = {"Apply", "Cancel", "Server", "Icon", "1", "2", "Default"};
    for (int type = QuilButton::BLUE_BUTTON; type <= QuilButton::DEFAULT_BUTTON; ++type)
        layout->addWidget(new QuilButton(names[type], type));
    auto* with_icon = new QuilButton("New task", QuilButton::DEFAULT_BUTTON);
    with_icon->setScaledIcon(DPIinfo::BT_ICON_CREATE2);
    layout->addWidget(with_icon);
    return row;
}

// The settings, help, about and tutorial windows over the settings cache's
// defaults (no database) and the package's English help page.
std::unique_ptr<QWidget> SettingsOnPage(int page)
{
    auto window = std::make_unique<GeneralSetting>(true, false);
    window->show();
    window->setCurrentPage(page);
    window->slotMoveBackTabs();
    return window;
}

std::unique_ptr<QWidget> TutorialOverControlCentre()
{
    auto centre = std::make_unique<QWidget>();
    const double f = DPIinfo::getInstance().getDPI();
    // The size must be set before the overlay copies the rectangle below, as no layout would
    // stretch the overlay later. With a factor of 1.25 this gives 1125 by 637.
    centre->resize(static_cast<int>(900 * f), static_cast<int>(510 * f));
    auto* overlay = new DriftvaleTutorial(centre.get());
    overlay->setTransparent(QColor(0, 0, 0, 20));
    overlay->setGeometry(centre->rect());
    return centre;
}

const std::map<std::string, std::function<std::unique_ptr<QWidget>()>>& SettingsPieces()
{
    static const std::map<std::string, std::function<std::unique_ptr<QWidget>()>> pieces{
        {"settings-wizard",
         [] { return std::unique_ptr<QWidget>(std::make_unique<GeneralSetting>(false, true)); }},
        {"settings-general", [] { return SettingsOnPage(0); }},
        {"settings-proxy", [] { return SettingsOnPage(1); }},
        {"help", [] { return std::unique_ptr<QWidget>(std::make_unique<HelpWindow>()); }},
        {"about", [] { return std::unique_ptr<QWidget>(std::make_unique<AboutWindow>()); }},
        {"tutorial", TutorialOverControlCentre},
    };
    return pieces;
}

// Every piece that is not a sheet, by name.
const std::map<std::string, std::function<std::unique_ptr<QWidget>()>>& Pieces()
{
    // Filled on the first call and kept. It holds functions, not widgets, so looking a piece up
    // builds none of them, and every call of a function gives a new widget.
    static const std::map<std::string, std::function<std::unique_ptr<QWidget>()>> pieces = [] {
        GalleryPieces all{
            {"msg-mask", MaskedWizard}, {"scrolling-text", ScrollingTexts},
            {"tab-widgets", Tabs},      {"history-delegate", HistoryTable},
            {"buttons", Buttons},
        };
        // insert keeps the entry that is already there, so a name used twice would drop a piece
        // silently. Piece names must differ across all the groups added here.
        all.insert(SettingsPieces().begin(), SettingsPieces().end());
        AddSecondHalf(all);
        AddHistoryWindows(all);
        AddSelectiveSync(all);
        AddWizardPieces(all);
        AddTaskPages(all);
        AddPopup(all);
        AddSyncFolder(all);
        AddControlCenter(all);
        return all;
    }();
    return pieces;
}

// The order matters: Shots takes the maximum as the worst outcome, so the values must run from
// good to bad.
enum class Saved { Done, Unnamed, Failed };

// Shows the widget, lets Qt lay it out and paint it, then writes the picture and checks the
// controls' names. A picture that can't be written returns at once, without the name check.
Saved Save(QWidget& widget, const QString& file)
{
    widget.show();
    for (MsgMask* mask : widget.findChildren<MsgMask*>())
        mask->show();
    // Handling events can post new ones, such as a repaint after a layout. The second round takes
    // those in before the picture is grabbed.
    QApplication::processEvents();
    QApplication::processEvents();
    if (!widget.grab().save(file, "PNG")) {
        fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return Saved::Failed;
    }
    printf("%s\n", qPrintable(file));
    const QStringList unnamed = UnnamedControls(widget);
    for (const QString& control : unnamed)
        fprintf(stderr, "%s: a control without a name: %s\n", qPrintable(file), qPrintable(control));
    return unnamed.isEmpty() ? Saved::Done : Saved::Unnamed;
}

// Goes through all sheets and then all other pieces, even after a failure, and turns the worst
// outcome into the exit status.
int Shots(const QString& folder)
{
    if (!QDir().mkpath(folder)) {
        fprintf(stderr, "cannot make %s\n", qPrintable(folder));
        return 1;
    }
    Saved worst = Saved::Done;
    // Keeps the highest value seen: Unnamed followed by Done stays Unnamed, and a later Failed
    // replaces it.
    const auto note = [&worst](Saved saved) { worst = std::max(worst, saved); };
    for (const auto& [name, piece] : Sheets()) {
        // A new window for each sheet, so no mask or sheet is left over from the one before. Both
        // go at the end of the round, the sheet first.
        const std::unique_ptr<QWidget> window = TaskWindow();
        const std::unique_ptr<QuilMessageSheet> sheet(SheetOver(*window, piece));
        // Uses show and not exec, which would wait here for an answer that nobody gives.
        sheet->show();
        note(Save(*window, folder + "/" + QString::fromStdString(name) + ".png"));
    }
    for (const auto& [name, make] : Pieces()) {
        const std::unique_ptr<QWidget> widget = make();
        note(Save(*widget, folder + "/" + QString::fromStdString(name) + ".png"));
    }
    switch (worst) {
    case Saved::Done:
        return 0;
    case Saved::Unnamed:
        return 3;
    // Leaves the switch for the return of 1 below. There is no default, so a compiler can warn
    // when a new outcome is not handled.
    case Saved::Failed:
        break;
    }
    return 1;
}

// One piece on the display, for the program tests and a look by hand.
int Show(const std::string& name)
{
    // Sheets take a path of their own because they run a loop and have a result to print. A name
    // in neither map ends as a usage error with status 2.
    const auto sheet_piece = Sheets().find(name);
    if (sheet_piece == Sheets().end()) {
        const auto piece = Pieces().find(name);
        if (piece == Pieces().end())
            return Usage();
        const std::unique_ptr<QWidget> widget = piece->second();
        widget->show();
        printf("window 0x%lx\n", static_cast<unsigned long>(widget->winId()));
        // Output to a pipe is buffered, and the program now goes on running. Without the flush a
        // test waiting for this line would not get it.
        fflush(stdout);
        return QApplication::exec();
    }
    const std::unique_ptr<QWidget> window = TaskWindow();
    window->show();
    const std::unique_ptr<QuilMessageSheet> sheet(SheetOver(*window, sheet_piece->second));
    // The timer fires once a loop runs, which is the one started by the exec below, so the line
    // tells a reader that the sheet is up. Printed directly, it would come before the sheet.
    // Capturing by reference holds because exec does not return until the sheet has ended.
    QTimer::singleShot(0, [&] {
        printf("window 0x%lx\n", static_cast<unsigned long>(window->winId()));
        fflush(stdout);
    });
    const int result = sheet->exec();
    printf("result %d\n", result);
    fflush(stdout);
    // A second loop keeps the window on the display after the answer, until it is closed or the
    // process is ended.
    return QApplication::exec();
}

} // namespace

// Prepares the environment and the install root first, then starts Qt, then loads the texts and
// runs one of the two modes. Qt and the style code look these things up as they start, so the
// order has to stay.
int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options))
        return Usage();
    // Qt reads both variables when the application object is made, so they must be set before it.
    // The 1 replaces a value the caller may have set.
    setenv("QT_FONT_DPI", options.dpi.c_str(), 1);
    if (!options.shots.empty())
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Declared before the application, so the folder is removed after the application is gone.
    const QTemporaryDir root;
    if (!root.isValid() || !QDir(root.path()).mkpath("data") || !QDir(root.path()).mkpath("Driftvale.app")) {
        fprintf(stderr, "cannot make an install root\n");
        return 1;
    }
    // The path is made absolute because a relative link target would be looked up from the folder
    // of the link, not from where the program was started. An empty --images skips the link.
    if (!options.images.empty() && !QFile::link(QDir(QString::fromStdString(options.images)).absolutePath(),
                                                root.path() + "/Driftvale.app/images")) {
        fprintf(stderr, "cannot link the images\n");
        return 1;
    }
    // Both holders of the install root are told before anything is loaded from it.
    DPIinfo::setInstallRoot(root.path());
    SetInstallRoot(root.path().toStdString());
    if (!QDir(root.path()).mkpath("Driftvale.app/help") ||
        !QFile::copy(QString(DV_GALLERY_HELP_PAGES) + "/help_enu.html",
                     root.path() + "/Driftvale.app/help/help_enu.html")) {
        fprintf(stderr, "cannot install the help page\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    StrTable::InitStrTable();
    // Asked for here, with the install root set and the application made, so that no piece has to
    // be the first to do so.
    DPIinfo::getInstance();
    if (!options.shots.empty())
        return Shots(QString::fromStdString(options.shots));
    return Show(options.show);
}
