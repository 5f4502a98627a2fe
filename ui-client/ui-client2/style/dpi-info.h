#pragma once

#include <map>

#include <QPixmap>
#include <QString>

// Orders the file-type icons' extensions so that "JPG" and "jpg" are one key.
struct CaseLessCompare {
    bool operator()(const QString& lhs, const QString& rhs) const;
};

// How large the screen draws, and the images and style sheets scaled to it.
// Sizes in the client are written for 96 DPI at pixel ratio 1; the DPI
// factor is the desktop's logical DPI over 96 and the pixel ratio the
// desktop's device pixel ratio, both read once when the instance is made.
// Making it also writes the DPI-scaled copies of the background images that
// style sheets name by path into DATA/tmp_images, DATA being the install
// root's "data" folder. For the Qt main thread only.
class DPIinfo {
public:
    // Images by number (getScaledPixmap).
    enum {
        ICON_BH_CLICK = 0,
        ICON_BH_DISABLE = 1,
        ICON_BH_HOVER = 2,
        ICON_BH_NORMAL = 3,
        BT_ICON_CREATE = 4,
        BT_ICON_SETTING = 5,
        BT_ICON_LOG = 6,
        STATUS_S_CONNECTION = 7,
        STATUS_S_DISABLE = 8,
        STATUS_S_DONE = 9,
        STATUS_S_DOWNLOAD = 10,
        STATUS_S_ERROR = 11,
        STATUS_S_PAUSE = 12,
        STATUS_S_SYNCING = 13,
        STATUS_L_CONNECTION = 14,
        STATUS_L_DISABLE = 15,
        STATUS_L_DONE = 16,
        STATUS_L_ERROR = 17,
        STATUS_L_PAUSE = 18,
        STATUS_L_SYNCING = 19,
        SHADOW_CATEGORY = 20, // no image: the category list's shadow is a copy
        BT_DEL = 21,
        BT_DEL_DISABLE = 22,
        BT_FOLDER = 23,
        BT_FOLDER_DISABLE = 24,
        BT_SETTING = 25,
        BT_DOWNLOAD = 26,
        FOLDER_READ_ONLY = 27,
        LOADING = 28,
        BT_ICON_CREATE2 = 29,
        BT_PAUSE = 30,
        WIZARD_BKG_H = 31,
        WIZARD = 32,
        WIZERD_BG = 33,
        THUMBNAIL_WIN1 = 34,
        THUMBNAIL_WIN2 = 35,
        THUMBNAIL_MAC1 = 36,
        THUMBNAIL_MAC2 = 37,
        THUMBNAIL_LINUX1 = 38,
        THUMBNAIL_LINUX2 = 39,
        WIZARD_TREE_PC_ICON = 40,
        WIZARD_TREE_BH_ICON = 41,
        WIZARD_TREE_ADD_FOLDER_ICON = 42,
        WIZARD_TREE_SHOW_INFORMATION = 43,
        WIZARD_TREE_SYNC_ICON = 44,
        BH_MANAGE_BTN = 45,
        STATUS_UPTODATE = 46,
        STATUS_SYNCING = 47,
        STATUS_PAUSE = 48,
        STATUS_CONNECTION = 49,
        STATUS_ERROR = 50,
        ICON_TASK_NORMAL = 51,
        ICON_TASK_CLICK = 52,
        ICON_SETTING_NORMAL = 53,
        ICON_SETTING_CLICK = 54,
        ICON_DOWNLOAD_NORMAL = 55,
        ICON_DOWNLOAD_CLICK = 56,
        ICON_LOG_NORMAL = 57,
        ICON_LOG_CLICK = 58,
        BT_PAGING_FIRST_NORMAL = 59,
        BT_PAGING_FIRST_HOVER = 60,
        BT_PAGING_FIRST_PRESS = 61,
        BT_PAGING_FIRST_DISABLE = 62,
        BT_PAGING_LAST_NORMAL = 63,
        BT_PAGING_LAST_HOVER = 64,
        BT_PAGING_LAST_PRESS = 65,
        BT_PAGING_LAST_DISABLE = 66,
        BT_PAGING_NEXT_NORMAL = 67,
        BT_PAGING_NEXT_HOVER = 68,
        BT_PAGING_NEXT_PRESS = 69,
        BT_PAGING_NEXT_DISABLE = 70,
        BT_PAGING_PREV_NORMAL = 71,
        BT_PAGING_PREV_HOVER = 72,
        BT_PAGING_PREV_PRESS = 73,
        BT_PAGING_PREV_DISABLE = 74,
        BT_PAGING_RELOAD_NORMAL = 75,
        BT_PAGING_RELOAD_HOVER = 76,
        BT_PAGING_RELOAD_PRESS = 77,
        BT_ADVANCE_SEARCH = 78,
        BT_ADVANCE_SEARCH_HOVER = 79,
        BT_ADVANCE_SEARCH_PRESS = 80,
        TRAY_PROGRESS_DOWNLOAD = 81,
        TRAY_PROGRESS_UPLOAD = 82,
        TRAY_WARNING = 83,
        TRAY_RECENTLY_BACKGROUND = 84,
        BT_TRAY_SHARE = 85,
        BT_TRAY_SHARE_HOVER = 86,
        BT_TRAY_FOLDER = 87,
        BT_TRAY_FOLDER_HOVER = 88,
        BT_TRAY_FOLDERS = 89,
        BT_TRAY_FOLDERS_HOVER = 90,
        BT_TRAY_SETTING = 91,
        BT_TRAY_SETTING_HOVER = 92,
        BT_TRAY_HELP = 93,
        BT_TRAY_HELP_HOVER = 94,
        BT_TRAY_MORE = 95,
        BT_TRAY_MORE_HOVER = 96,
        STATUS_TRAY_DONE = 97,
        STATUS_TRAY_ERROR = 98,
        STATUS_TRAY_PAUSE = 99,
        STATUS_TRAY_PAUSE_CLICK = 100,
        STATUS_TRAY_RESUME = 101,
        STATUS_TRAY_RESUME_CLICK = 102,
        STATUS_TRAY_SYNCING = 103,
        STATUS_TRAY_CONNECTING = 104,
        APP_IMG = 105,
        ICON_BH_NORMAL1 = 106,
        TUTORIAL1 = 107,
        TUTORIAL2 = 108,
        TUTORIAL3 = 109,
        TUTORIAL4 = 110,
        TUTORIAL1_MAC = 111,
        TUTORIAL2_MAC = 112,
        TUTORIAL3_MAC = 113,
        TUTORIAL4_MAC = 114,
        TUTORIAL_NEXT_BTN = 115,
        TUTORIAL_NEXT_BTN_DISABLE = 116,
        TUTORIAL_PREV_BTN = 117,
        TUTORIAL_PREV_BTN_DISABLE = 118,
        TUTORIAL_CLOSE_BTN = 119,
        TUTORIAL_CLOSE_BTN_HOVER = 120,
        WIZARD1 = 121,
        WIZARD2 = 122,
        TUTORIAL_BG_LEFT_TOP = 123,
        TUTORIAL_BG_TOP = 124,
        TUTORIAL_BG_RIGHT_TOP = 125,
        TUTORIAL_BG_RIGHT = 126,
        TUTORIAL_BG_RIGHT_BOTTOM = 127,
        TUTORIAL_BG_BOTTOM = 128,
        TUTORIAL_BG_LEFT_BOTTOM = 129,
        TUTORIAL_BG_LEFT = 130,
    };

    // Style sheets by number (getOrigStyleSheet).
    enum {
        CHECK_BOX = 0,
        SHARE_CHECK_BOX = 1,
        RADIO_BUTTON = 2,
        TAB_WIDGET = 3,
        COMBO_BOX = 4,
        DATE_SELECTOR = 5,
        BH_BUTTON = 6,
        APPLY_BUTTON = 7,
        CANCEL_BUTTON = 8,
        PROXY_BUTTON = 9,
        DEFAULT_BUTTON = 10,
        ICON_BUTTON = 11,
        SELECT_PAGING_BUTTON = 12,
        NONSELECT_PAGING_BUTTON = 13,
        MENU_ICON_BUTTON = 14,
        WIZARD_WELCOME_BUTTON = 15,
        WIZARD_APPLY_BUTTON = 16,  // no sheet: empty
        WIZARD_CANCEL_BUTTON = 17, // no sheet: empty
        CONTROL_LIST_WIDGET = 18,
        DROP_DOWN_BUTTON = 19,
        DROP_DOWN_MENU = 20,
        WIZARD_TREE_WIDGET = 21,
        WIZARD_TREE_TITLE = 22,
        TABLE_HEADER = 23,
        TABLE = 24,
        TABLE_BUTTON = 25,
        SCROLLBAR = 26,
        FILTER_MENU = 27,
        TRAY_MENU = 28,
        RECENTLY_CHANGE = 29,
        PROGRESS_FILE = 30,
        TRAY_FOOT = 31,
        TRAY_STATUS = 32,
        BH_LIST = 33,
    };

    // The one instance, made by the first call, which must come after the
    // QApplication.
    static DPIinfo& getInstance();

    // The install root the instance reads its images from and writes its
    // copies under, for programs and tests run outside an install; by
    // default two folders above the program's. Takes effect only before the
    // first getInstance call.
    static void setInstallRoot(const QString& root);

    DPIinfo(const DPIinfo&) = delete;
    DPIinfo& operator=(const DPIinfo&) = delete;

    double getDPI() const { return m_dpi; }
    double getDPR() const { return m_dpr; }

    // Image img_type read from the images folder and scaled to its base size
    // times the DPI factor and the pixel ratio, keeping its aspect ratio,
    // with the pixel ratio set; a null pixmap for a number without an image
    // or a file that cannot be read. Read and scaled anew on every call.
    QPixmap getScaledPixmap(int img_type) const;

    // The 32 x 32 icon of files with the extension ext (no dot, any case),
    // "xxx.png" for one without an icon of its own, scaled as
    // getScaledPixmap does but left at pixel ratio 1: in device pixels.
    QPixmap getFileTypePixmap(QString ext) const;
    // The name of that icon's file in the images folder.
    QString getFileTypeImageName(const QString& ext) const;

    // Style sheet style_type as written for 96 DPI; empty for a number
    // without a sheet. spacing is the right margin of the apply and cancel
    // buttons' sheets (7 and 8) and ignored by the others. The sheets 3, 18,
    // 21, 22 and 31 name the copies by path, so they are asked for only
    // once the instance exists.
    QString getOrigStyleSheet(int style_type, double spacing = 0) const;

    // style with every pixel value ("12px", "2.5px") times the DPI factor,
    // cut toward zero; everything else unchanged.
    QString getScaledStyleSheet(QString style) const;

    // The folder the copies are written into, with a closing "/".
    static QString copiesFolder();
    // The package's images folder, with a closing "/".
    static QString imagesFolder();

private:
    DPIinfo();
    ~DPIinfo() = default;

    // Writes "tmp_" + file_name, the image scaled to exactly width x height
    // times the DPI factor, into the copies folder.
    void createTmpPngFile(QString file_name, int width, int height);
    // Maps every blank-separated extension of the list to file_name.
    void mappingFile(QString file_name, QString extensions);

    double m_dpi;
    double m_dpr;
    std::map<QString, QString, CaseLessCompare> m_file_type_img;
};

// Device pixels per unscaled pixel: the DPI factor times the pixel ratio.
double GetImageScaleRatio();
