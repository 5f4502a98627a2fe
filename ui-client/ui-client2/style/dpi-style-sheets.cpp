// The numbered style sheets, written for 96 DPI, and the scaling of a
// sheet's pixel values to the screen.

#include <QRegularExpression>

#include "ui-client/ui-client2/style/dpi-info.h"

namespace {

// Builds Qt style sheet text on demand: getOrigStyleSheet picks a helper by number, and the helper
// joins fragments shared by several sheets with the rules of its own. Scaling is a separate step,
// since getOrigStyleSheet returns lengths for 96 DPI and the caller passes the text to
// getScaledStyleSheet once. Images come either from the compiled-in resources, stretched to a box
// whose size is scaled with the text, or from copies on disk that are already scaled. The order of
// rules matters: where two selectors are equally specific and both match, Qt takes the later one.
// No sheet is kept between calls.
QString Gradient(const char* top, const char* bottom)
{
    return QString("qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 %1, stop: 1 %2)").arg(top, bottom);
}

// A border image of the compiled-in resources, stretched to its box.
QString ResourceImage(const char* name)
{
    // The four zero slices leave no fixed edges, so the whole picture stretches to its box. They
    // carry no "px" and therefore pass through scaling unchanged. The name is given without
    // ".png".
    return QString("border-image: url(:/images/%1.png) 0 0 0 0 stretch stretch;").arg(name);
}

// url() of a copy in the copies folder by its absolute path; Qt reads the
// path to the closing bracket, blanks and brackets in it included. The
// copies exist only once the instance is made.
QString CopyUrl(const char* copy)
{
    // The name must be "tmp_" plus a file from the table the constructor writes its copies from,
    // otherwise the rule points at no image. The copy already has the DPI factor in its size, so
    // rules using it need no width or height.
    return "url(" + DPIinfo::copiesFolder() + copy + ")";
}

// The six indicator states of a check box or radio button; the first four
// when all_states is false.
QString Indicators(const char* widget, const char* image, bool all_states)
{
    // Pairs a pseudo-state selector with the ending of its image name; 2 stands for checked and 1
    // for unchecked.
    struct State {
        const char* selector;
        const char* image;
    };
    // The two disabled states must stay last, because the loop stops after four entries when they
    // are not wanted. A disabled box then falls back on the plain :checked or :!checked image.
    const State states[] = {
        {":checked", "2_normal"},           {":checked:hover", "2_hover"},
        {":!checked", "1_normal"},          {":!checked:hover", "1_hover"},
        {":checked:disabled", "2_disable"}, {":!checked:disabled", "1_disable"},
    };
    QString sheet;
    for (int i = 0; i < (all_states ? 6 : 4); ++i) {
        // For "checkbox" and the second entry this gives "checkbox2_hover", so the rule reads
        // QCheckBox::indicator:checked:hover with :/images/checkbox2_hover.png. The byte array has
        // to outlive the ResourceImage call, which gets only a pointer into it.
        const QByteArray name = QByteArray(image) + states[i].image;
        sheet += QString("%1::indicator%2 { width: 22px; height: 22px; %3 }\n")
                     .arg(widget, states[i].selector, ResourceImage(name.constData()));
    }
    return sheet;
}

QString LabelledIndicators(const char* widget, const char* image)
{
    // A single arg call replaces both occurrences of %1, so the normal and the disabled rule name
    // the same widget. The indicator rules are appended afterwards with their own placeholders
    // already filled.
    return QString("%1 { font-size: 12px; spacing: 8px; color: #505A64; }\n"
                   "%1:disabled { color: #C0CCD2; }\n")
               .arg(widget) +
           Indicators(widget, image, true);
}

// Declarations without a selector or braces, inserted into the highlighted-item rule of the combo
// boxes and menus so that they all share one look.
const char kSelectedItem[] = "background: #0086E5; color: #FFFFFF; border: 1px solid #0086E5;";

// Kept apart from the disabled and hover rules because the date selector takes this one alone,
// while the server list takes only the others.
const char kComboNormal[] = "QComboBox { color: #505A64; border: 1px solid #C8D2DC; background: white; }\n";

const char kComboDisabledAndHover[] =
    "QComboBox:disabled { color: #96A0AA; background: #F6F8FA; }\n"
    "QComboBox:hover { border: 1px solid #B4BEC8; font-size: 12px; color: #505A64; background: #FFFFFF; }\n";

// The drop-down button drawn by one image per state, in the order
// normal, hover, disabled, open; a null name leaves the state out.
QString DropDown(const char* width, const char* height, const char* normal, const char* hover,
                 const char* disabled, const char* open)
{
    // The normal image is not tested for null as the others are, so a caller has to name one.
    // Width and height are texts with their unit, such as "26px", so that the later scaling finds
    // them.
    QString sheet = QString("QComboBox::drop-down { %1 color: #0086E5; width: %2; height: %3; }\n")
                        .arg(ResourceImage(normal), width, height);
    // Open stands last so that its image wins over the hover image while the popup is open and the
    // cursor is on the button. A state left out shows the normal image, as the disabled date
    // button does.
    const char* states[][2] = {{":hover", hover}, {":disabled", disabled}, {":open", open}};
    for (const auto& state : states) {
        if (state[1] != nullptr)
            sheet += QString("QComboBox::drop-down%1 { %2 }\n").arg(state[0], ResourceImage(state[1]));
    }
    return sheet;
}

// Leaves the highlight out on purpose of reuse: the combo box adds it for the selected item, the
// server list for the item under the cursor.
const char kListItem[] =
    "QListView { outline: none; }\n"
    "QListView::item { height: 26px; background: #FFFFFF; font-size: 12px; color: #505A64; "
    "padding: 0px; padding-left: 8px; }\n";

QString MenuItems()
{
    // Covers the items only. The border and background of the menu itself are for the calling
    // sheet to set, as the table's does.
    return QString("QMenu::item { height: 26px; background: #FFFFFF; font-size: 12px; color: #505A64; "
                   "padding: 0px; "
                   "padding-left: 8px; padding-right: 8px; }\n"
                   "QMenu::item:selected { %1 }\n")
        .arg(kSelectedItem);
}

// Zero-sized arrows and line buttons leave just the handle visible, and the transparent pages let
// the background show beside it. Appended to each sheet that styles scroll bars.
const char kScrollBarEnds[] =
    "QScrollBar::up-arrow, QScrollBar::down-arrow, QScrollBar::left-arrow, QScrollBar::right-arrow, "
    "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }\n"
    "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n";

// The blue primary button: its states first, then the plain block with
// what differs between the apply button and the wizard's wide button.
QString BlueButton(const QString& plain_extra)
{
    // The state rules may precede the plain block because a pseudo-state makes a selector more
    // specific. Among themselves their order counts: pressed follows hover, as both hold while the
    // mouse button is down. The disabled and plain rules share gradient %3. The text for %4 lands
    // between two declarations, so it must consist of complete ones, each closed by a semicolon.
    return QString("QAbstractButton:hover { color: #FFFFFF; border: 1px solid #0077CC; background: %1; }\n"
                   "QAbstractButton:pressed { border: 1px solid #0077CC; background: %2; }\n"
                   "QAbstractButton:disabled { color: #99D4FF; border: 1px solid #1687D9; background: %3; }\n"
                   "QAbstractButton { color: #FFFFFF; font-size: 12px; %4border: 1px solid #1687D9; "
                   "border-radius: 3px; min-width: 52px; height: 28px; background: %3; }\n")
        .arg(Gradient("#25A4FF", "#028AEB"), Gradient("#1897F2", "#0182DF"), Gradient("#32AAFF", "#1994EB"),
             plain_extra);
}

QString Margin(double spacing)
{
    // The 'g' format drops trailing zeros: 10 gives "10px" and 7.5 gives "7.5px". The decimal sign
    // is a point in every locale, which the pixel pattern in getScaledStyleSheet relies on. At a
    // factor of 1.25 the 7.5 becomes 9.375 and is cut to 9.
    return QString("margin-right: %1px; \n").arg(spacing, 0, 'g', 6);
}

QString ApplyButton(double spacing)
{
    // The narrowest box is 52 for the content, 14 on either side and a border of 1 on either side:
    // 82 pixels before the margin. The cancel button uses the same numbers, so change both
    // together to keep the pair equal in width.
    return BlueButton("outline: 0px; " + Margin(spacing) + "padding-left: 14px; padding-right: 14px; ");
}

QString CancelButton(double spacing)
{
    // The margin goes straight into the plain rule here, as this button has no wide variant to
    // share a builder with. The disabled state repeats the plain gradient %3 and differs by its
    // text colour.
    return QString("QAbstractButton:hover { color: #505A64; border: 1px solid #B4BEC8; background: %1; }\n"
                   "QAbstractButton:pressed { border: 1px solid #B4BEC8; background: %2; }\n"
                   "QAbstractButton:disabled { color: #96A0AA; border: 1px solid #C8D2DC; background: %3; }\n"
                   "QAbstractButton { color: #505A64; font-size: 12px; border: 1px solid #C8D2DC; "
                   "border-radius: 3px; %4padding-left: 14px; padding-right: 14px; min-width: 52px; height: "
                   "28px; "
                   "background: %3; }\n")
        .arg(Gradient("#F5FAFF", "#E7ECF1"), Gradient("#EBF0F5", "#E1E6EB"), Gradient("#F5FAFF", "#EBF0F5"),
             Margin(spacing));
}

// The grey push button; the proxy page's has a fixed size.
QString GreyPushButton(const char* size)
{
    // The size text is either empty or complete declarations ending in a semicolon, since "color"
    // follows it directly. The disabled rule sets only the text colour and so keeps the plain
    // border and gradient.
    return QString("QPushButton { font: 12px; border-radius: 3px; padding-left: 14px; padding-right: 14px; %1"
                   "color: #505A64; border: 1px solid #C8D2DC; background: %2; }\n"
                   "QPushButton:hover { border: 1px solid #B4BEC8; background: %3; }\n"
                   "QPushButton:pressed { border: 1px solid #B4BEC8; background: %4; }\n"
                   "QPushButton:disabled { color: #96A0AA; }\n")
        .arg(size, Gradient("#F5FAFF", "#F0F5FA"), Gradient("#F5FAFF", "#EBF0F5"),
             Gradient("#EBF0F5", "#E6EBF0"));
}

const char kBorderlessToolButtonStates[] =
    "QToolButton:pressed, QToolButton:disabled { border: none; padding: 0px; }\n";

QString SelectedPagingButton()
{
    // Filled in first and then used twice below, so the selected page looks the same disabled as
    // enabled. Hover and pressed use the same gradient too, so the current page shows no reaction
    // to the mouse.
    const QString plain =
        QString("font: 12px; padding-left: 6px; padding-right: 6px; color: #FFFFFF; border: none; "
                "background: %1;")
            .arg(Gradient("#25A4FF", "#028AEB"));
    return QString("QPushButton { %1 }\n"
                   "QPushButton:hover, QPushButton:pressed { border: none; background: %2; }\n"
                   "QPushButton:disabled { %1 }\n")
        .arg(plain, Gradient("#25A4FF", "#028AEB"));
}

QString OtherPagingButton()
{
    // Disabled is white on white: the label disappears while the button keeps its place in the
    // row. Pressed takes the gradient of the selected page.
    return QString("QPushButton { font: 12px; padding-left: 6px; padding-right: 6px; color: #0086e5; border: "
                   "none; "
                   "background: #FFFFFF; }\n"
                   "QPushButton:hover { background: #e6f5ff; }\n"
                   "QPushButton:pressed { color: #FFFFFF; background: %1; }\n"
                   "QPushButton:disabled { color: #FFFFFF; background: #FFFFFF; }\n")
        .arg(Gradient("#25A4FF", "#028AEB"));
}

QString TabWidget()
{
    // One copy is tiled along the bottom of the whole list, the other is drawn once, centred under
    // the selected item. Both are 16 x 10 at 96 DPI, so 24 x 15 at a factor of 1.5, and change
    // size together.
    return QString("QListWidget { background-image: %1; background-repeat: repeat-x; background-position: "
                   "bottom; "
                   "background-origin: content; border: none; font-size: 12px; }\n"
                   "QListWidget::item { border: 1px solid #D7E1EB; border-top: none; border-bottom: none; "
                   "border-style: none; }\n"
                   "QListWidget::item:selected { background-image: %2; background-repeat: no-repeat; "
                   "background-position: bottom center; }\n")
        .arg(CopyUrl("tmp_tab2.png"), CopyUrl("tmp_tab.png"));
}

QString ComboBox()
{
    // The QListView rules sit in the combo box's sheet because a style sheet also applies to child
    // widgets, and the popup list is one.
    return QString(kComboNormal) + kComboDisabledAndHover +
           DropDown("26px", "28px", "trigger_normal", "trigger_hover", "trigger_disable", "trigger_click") +
           kListItem + QString("QListView::item:selected { %1 }\n").arg(kSelectedItem);
}

QString DateSelector()
{
    // Most of these rules are for the calendar that pops up: its month button and menu, its year
    // spin box and its navigation bar. The bar is reached by the object name Qt itself gives it,
    // so that name must be kept exactly. Disabled has no image of its own, hence the null.
    return QString(kComboNormal) +
           DropDown("26px", "28px", "trigger_date", "trigger_date_hover", nullptr, "trigger_date_press") +
           "QToolButton { color: #0086e5; background: #FFFFFF; border: none; }\n"
           "QToolButton::menu-indicator { width: 0px; height: 0px; }\n"
           "QSpinBox::up-button, QSpinBox::down-button { width: 0px; height: 0px; }\n" +
           MenuItems() + "QWidget#qt_calendar_navigationbar { background: #FFFFFF; color: #FFFFFF; }\n";
}

QString ControlListWidget()
{
    // The shadow copy is 4 pixels wide at 96 DPI and tiled down the right edge. The items' right
    // margin of 15 keeps the selection colour clear of it, and both grow with the DPI factor.
    return QString(
               "QListWidget { background-image: %1; background-position: right; background-repeat: repeat-y; "
               "border-bottom: none; border-left: none; border-top: none; padding-top: 8px; }\n"
               "QListWidget::item { border-radius: 3px; margin-right: 15px; margin-left: 8px; }\n"
               "QListWidget::item:selected { background: #0086E5; }\n")
        .arg(CopyUrl("tmp_shadow_category.png"));
}

QString DropDownButton()
{
    // The indicator is placed at the right edge and then moved 14 pixels inward, matching the
    // right padding. Scaling handles the negative offset because the pattern matches only the
    // digits and the minus sign is copied: -14px becomes -21px at a factor of 1.5.
    return QString("QPushButton { font: 12px; padding-right: 14px; padding-left: 14px; min-width: 52px; "
                   "height: 28px; "
                   "color: #505A64; border: 1px solid #C8D2DC; border-radius: 3px; background: %1; }\n"
                   "QPushButton:hover { border: 1px solid #B4BEC8; background: %2; }\n"
                   "QPushButton:open { color: #505A64; border: 1px solid #B4BEC8; background: %3; }\n"
                   "QPushButton:disabled { color: #96A0AA; border: 1px solid #C8D2DC; background: %2; }\n"
                   "QPushButton::menu-indicator, QPushButton::menu-indicator:pressed, "
                   "QPushButton::menu-indicator:open { subcontrol-origin: border; subcontrol-position: right "
                   "center; "
                   "left: -14px; top: 0px; }\n")
        .arg(Gradient("#F5FAFF", "#F0F5FA"), Gradient("#F5FAFF", "#EBF0F5"), Gradient("#EBF0F5", "#E6EBF0"));
}

QString WizardTreeWidget()
{
    // An expanded branch also has children, so it matches both pairs of rules with equal weight.
    // The :open pair must stay last, or expanded branches would show the arrows of closed ones. In
    // the copies' names the first digit is 1 for open and 2 for closed, the second is 2 for
    // selected.
    return QString("QTreeWidget { outline: 0px; border: none; font-size: 12px; color: #505A64; "
                   "selection-background-color: transparent; selection-color: white; }\n"
                   "QTreeWidget::branch:has-children:selected { image: %1; }\n"
                   "QTreeWidget::branch:has-children:!selected { image: %2; }\n"
                   "QTreeWidget::branch:open:selected { image: %3; }\n"
                   "QTreeWidget::branch:open:!selected { image: %4; }\n")
        .arg(CopyUrl("tmp_tree_arrow2-2.png"), CopyUrl("tmp_tree_arrow2-1.png"),
             CopyUrl("tmp_tree_arrow1-2.png"), CopyUrl("tmp_tree_arrow1-1.png"));
}

// Without a left border, neighbouring sections share the single line drawn by the right border of
// the one before. The last section drops that one too, leaving the header open at its end.
const char kTableHeader[] =
    "QHeaderView::section { color: #0086E5; background: white; border: 1px solid #E1EBF5; border-left: none; "
    "padding-left: 8px; height: 28px; font-size: 12px; font-weight: normal; }\n"
    "QHeaderView::section:last { border-right: none; }\n"
    "QHeaderView::section:hover { color: #0095FF; }\n"
    "QHeaderView::section:pressed { color: #0077CC; }\n"
    "QHeaderView::section:disabled { color: #9DCFF2; }\n";

QString Table()
{
    // Selected comes after hover, so a selected cell keeps its colour under the cursor. The QLabel
    // and QMenu rules reach labels and menus that are children of the table.
    return QString("QTableWidget { color: #505A64; border: none; outline: none; }\n"
                   "QLabel { color: #505A64; }\n"
                   "QTableWidget::item { border: none; border-bottom: 1px solid #EBF0F5; }\n"
                   "QTableWidget::item:hover { background: #F5FAFF; }\n"
                   "QTableWidget::item:selected { color: #505A64; background: #E6F5FF; }\n"
                   "QMenu { background: #FFFFFF; border: 1px solid #A0AAB4; }\n") +
           MenuItems();
}

QString ScrollBar()
{
    // The minimum handle lengths keep the handle large enough to grab when the content is very
    // long. Pressed follows hover so that it wins while the handle is dragged.
    return QString("QScrollBar:vertical { border: none; background: transparent; width: 12px; margin-right: "
                   "3px; }\n"
                   "QScrollBar:horizontal { border: none; background: transparent; height: 12px; "
                   "margin-bottom: 3px; }\n"
                   "QScrollBar::handle { background: #E0E0E0; }\n"
                   "QScrollBar::handle:vertical { min-height: 20px; }\n"
                   "QScrollBar::handle:horizontal { min-width: 20px; }\n"
                   "QScrollBar::handle:hover { background: #C0C0C0; }\n"
                   "QScrollBar::handle:pressed { background: #A0A0A0; }\n") +
           kScrollBarEnds;
}

QString TrayMenu()
{
    // TRAYMENU is matched against the widget's object name, letter case included. Labels are
    // transparent so that the hover colour of the row beneath shows through. The vertical scroll
    // bar is restated here, narrower than the general one.
    return QString("#TRAYMENU { border: 1px solid #b4b6b8; background: white; }\n"
                   "QLabel { background: transparent; }\n"
                   "QHeaderView::section { color: #505a64; background: #f0f4f8; border: none; padding-left: "
                   "12px; "
                   "height: 28px; font-size: 12px; font-weight: 900; }\n"
                   "QTableWidget { border: none; background: transparent; outline: none; }\n"
                   "QTableWidget::item { border: none; background: transparent; border-bottom: 1px solid "
                   "#eaecee; }\n"
                   "QTableWidget::item:hover { background: #f5faff; }\n"
                   "QScrollBar:vertical { border: none; background: transparent; width: 8px; margin-right: "
                   "2px; }\n"
                   "QScrollBar::handle:vertical { background: #acaeb0; min-height: 20px; }\n"
                   "QScrollBar::handle:vertical:hover { background: #C0C0C0; }\n"
                   "QScrollBar::handle:vertical:pressed { background: #A0A0A0; }\n") +
           kScrollBarEnds;
}

// These selectors work through object names, so a label named neither NAME nor TIME gets nothing
// from this sheet.
const char kRecentlyChange[] =
    "QLabel#NAME { color: #505a64; background: transparent; font-size: 13px; font-weight: 900; }\n"
    "QLabel#TIME { color: #9ea5a9; background: transparent; font-size: 12px; font-weight: normal; }\n"
    "#TOOLBAR { background: transparent; }\n";

// The chunk width makes the filled part of the bar consist of blocks 2 pixels wide at 96 DPI,
// without gaps as no margin is set.
const char kProgressFile[] =
    "QLabel#NAME { color: #505a64; font-size: 13px; font-weight: 900; }\n"
    "QLabel#SPEED { color: #9ea5a9; background: transparent; font-size: 12px; font-weight: normal; }\n"
    "QProgressBar { background: #eaecee; border: none; }\n"
    "QProgressBar::chunk { background: #0086e6; width: 2px; }\n";

QString TrayFoot()
{
    // With no repeat mode given, Qt tiles the 8 x 36 footer copy over the bar, so the narrow
    // picture serves any width. Pressed sets no colour and therefore keeps the hover colour under
    // the cursor.
    return QString(
               "#MENUFOOTBAR { background-image: %1; }\n"
               "QToolButton { color: #007fda; font-size: 12px; border: none; padding: 0px; outline: none; }\n"
               "QToolButton:hover { color: #0a6eb9; }\n"
               "QToolButton:pressed { border: none; padding: 0px; }\n"
               "QToolButton:disabled { color: #505a64; }\n")
        .arg(CopyUrl("tmp_bg_tray_footer.png"));
}

QString TrayStatus()
{
    // The named labels are more specific than the plain QLabel rule, so their 12px replaces its
    // 22px. LINK sets no colour and takes the one from the plain rule.
    return QString("#TrayStatus { background: white; }\n"
                   "#TrayStatus:hover { background: #f5faff; }\n"
                   "QLabel { background: transparent; color: #505a64; font-size: 22px; }\n"
                   "QScrollArea { background: transparent; border: none; }\n"
                   "QLabel#SLAVE { background: transparent; color: #505a64; font-size: 12px; }\n"
                   "QLabel#LINK { background: transparent; font-size: 12px; }\n"
                   "QToolButton { background: transparent; }\n"
                   "QScrollBar:horizontal { border: none; background: transparent; width: 0px; margin-right: "
                   "0px; }\n"
                   "QScrollBar::handle:horizontal { min-height: 0px; }\n") +
           kScrollBarEnds;
}

QString ServerList()
{
    // Has its own normal rule instead of kComboNormal, because combobox-popup: 0 makes Qt open a
    // plain list rather than a menu-like popup. Focus follows hover, so a focused box keeps its
    // blue border under the cursor. The open image repeats the normal one, which stops the hover
    // image from showing while the list is open.
    return QString(
               "QComboBox { font-size: 12px; color: #505A64; combobox-popup: 0; border: 1px solid #C8D2DC; "
               "background: white; }\n") +
           kComboDisabledAndHover +
           "QComboBox:focus { border: 1px solid #0086E6; font-size: 12px; color: #505A64; background: "
           "#FFFFFF; }\n" +
           DropDown("27px", "26px", "bt_searchbh", "bt_searchbh_hover", "bt_searchbh_disable",
                    "bt_searchbh") +
           kListItem + QString("QListView::item:hover { %1 }\n").arg(kSelectedItem);
}

} // namespace

// The parameter is a plain int, and the image numbers overlap these: 23 is TABLE_HEADER here but
// BT_FOLDER among the images, and the compiler accepts either. The spacing is meant in 96 DPI
// pixels, as getScaledStyleSheet multiplies it along with the rest of the sheet.
QString DPIinfo::getOrigStyleSheet(int style_type, double spacing) const
{
    switch (style_type) {
    case CHECK_BOX:
        return LabelledIndicators("QCheckBox", "checkbox");
    // Uses the four enabled states only and sets no text rules, so the label keeps its inherited
    // font and colour.
    case SHARE_CHECK_BOX:
        return "QCheckBox { margin: 25px; }\n" + Indicators("QCheckBox", "checkbox", false);
    case RADIO_BUTTON:
        return LabelledIndicators("QRadioButton", "radio_button");
    case TAB_WIDGET:
        return TabWidget();
    case COMBO_BOX:
        return ComboBox();
    case DATE_SELECTOR:
        return DateSelector();
    case BH_BUTTON:
        return "QAbstractButton { color: #0086E5; min-height: 20px; font-size: 16px; font-weight: bold; "
               "border: none; "
               "background: none; }\n";
    case APPLY_BUTTON:
        return ApplyButton(spacing);
    case CANCEL_BUTTON:
        return CancelButton(spacing);
    case PROXY_BUTTON:
        return GreyPushButton("width: 52px; height: 26px; ");
    case DEFAULT_BUTTON:
        return GreyPushButton("");
    case ICON_BUTTON:
        return QString(
                   "QToolButton { border: none; padding: 0px; outline: none; background: transparent; }\n") +
               kBorderlessToolButtonStates;
    case SELECT_PAGING_BUTTON:
        return SelectedPagingButton();
    case NONSELECT_PAGING_BUTTON:
        return OtherPagingButton();
    case MENU_ICON_BUTTON:
        return QString("QToolButton { padding: 0px; border: none; outline: none; }\n"
                       "QToolButton::menu-indicator { width: 0px; height: 0px; }\n") +
               kBorderlessToolButtonStates;
    case WIZARD_WELCOME_BUTTON:
        return BlueButton("padding-left: 20px; padding-right: 20px; ");
    case CONTROL_LIST_WIDGET:
        return ControlListWidget();
    case DROP_DOWN_BUTTON:
        return DropDownButton();
    case DROP_DOWN_MENU:
        return "QMenu { border: 1px solid #C8D2DC; background: #FFFFFF; margin: 0px; padding: 4px; }\n"
               "QMenu::separator { border-color: #EBF0F5; }\n"
               "QMenu::item:selected { background: #0086E6; color: #FFFFFF; height: 28px; }\n";
    case WIZARD_TREE_WIDGET:
        return WizardTreeWidget();
    case WIZARD_TREE_TITLE:
        return QString("QWidget { background-image: %1; }\n").arg(CopyUrl("tmp_bg_title.png"));
    case TABLE_HEADER:
        return kTableHeader;
    case TABLE:
        return Table();
    // Only the pressed state is styled. Padding at the top and left alone shifts the content down
    // and to the right, which makes the button look pushed in.
    case TABLE_BUTTON:
        return "QPushButton:pressed { border-style: inset; border-width: 2px; border-color: #A9A9A9; "
               "padding-top: 2px; padding-left: 2px; }\n";
    case SCROLLBAR:
        return ScrollBar();
    case FILTER_MENU:
        return "QMenu { background: White; border: 1px solid; border-color: #A0AAB4; }\n"
               "QLabel { color: #505A64; font-size: 12px; }\n";
    case TRAY_MENU:
        return TrayMenu();
    case RECENTLY_CHANGE:
        return kRecentlyChange;
    case PROGRESS_FILE:
        return kProgressFile;
    case TRAY_FOOT:
        return TrayFoot();
    case TRAY_STATUS:
        return TrayStatus();
    case BH_LIST:
        return ServerList();
    // Also reached by WIZARD_APPLY_BUTTON and WIZARD_CANCEL_BUTTON, which have no case above.
    default:
        return QString();
    }
}

// Pass it a sheet straight from getOrigStyleSheet and only once, since the result looks like any
// other sheet: at a factor of 1.5 a 12px becomes 18px, and a second pass would make it 27px. The
// pixel ratio plays no part here.
QString DPIinfo::getScaledStyleSheet(QString style) const
{
    // Compiled once and shared by all calls. A value needs a digit before any point and no blank
    // before "px", so write "0.5px" rather than ".5px". Colours, gradient stops and font weights
    // have no unit and do not match.
    static const QRegularExpression pixel_value("(\\d+\\.?\\d*)(px)");
    QString scaled;
    scaled.reserve(style.size());
    // End of the last match, and so the start of the text not yet copied.
    int from = 0;
    for (auto matches = pixel_value.globalMatch(style); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        scaled += style.midRef(from, match.capturedStart() - from);
        // Each value is cut on its own, so sums can fall short of the exact scale. At 1.25 the
        // apply button's 52, 14 and 1 become 65, 17 and 1, a box of 101 rather than 102.5. Below a
        // factor of 1 a 1px border becomes 0px.
        scaled += QString("%1px").arg(static_cast<int>(match.capturedRef(1).toDouble() * m_dpi));
        from = match.capturedEnd();
    }
    // Copies what follows the last value; with no match at all this is the whole sheet, and an
    // empty sheet stays empty.
    scaled += style.midRef(from);
    return scaled;
}
