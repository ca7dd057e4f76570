// The main window's widgets: the toolbar and its buttons, the status bar with the progress bar, the
// tray menu, the tray icon and the file dialogs.
#include "app/Application.h"
#include "app/ChineseFileModel.h"
#include "app/FileDialogs.h"
#include "app/SiteListCommands.h"
#include "app/uFrm_Main.h"
#include "app/uFrm_MainLayout.h"
#include "shell/MsgFrm.h"

#include <QAbstractButton>
#include <QAction>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <array>

namespace ardentia {
namespace {

using namespace main_window;
// ImageList1: the toolbar's pictures by their index (5 is not used by any button).
constexpr std::array<const char*, 13> kImageList1 = {
    "toolbar-check.svg",    "toolbar-import.svg", "toolbar-add.svg",
    "toolbar-edit.svg",     "toolbar-delete.svg", nullptr,
    "toolbar-about.svg",    "toolbar-exit.svg",   "toolbar-export.svg",
    "toolbar-settings.svg", "toolbar-stop.svg",   "toolbar-history.svg",
    "toolbar-changes.svg",
};
// Every tool button is fixed to this size, and each separator takes its height too, so the row
// stays even; the height of 45 equals kBandHeight, the band's minimum height.
const QSize kButtonSize(79, 45);
// Given both to the toolbar and to each button, so the button's own setting and the toolbar's
// agree.
const QSize kImageSize(24, 26);
constexpr int kSeparatorWidth = 8;
// Only panel 0 has a fixed width; panel 1 takes the stretch and FilterPanel takes the width of its
// text.
constexpr int kPanel0Width = 300;
// The progress bar is a child of the window and is not in any layout, so this size holds until
// something resizes it.
const QSize kProgressBarSize(300, 17);

// Enter and Return on a focused button click it (Qt's tool buttons take only Space); Ctrl+Tab
// and Ctrl+Shift+Tab lead from the toolbar back to the grid (the main window's central widget),
// as they lead from the grid to the toolbar.
class EnterPresses : public QObject {
public:
    // Parented to the window, so Qt deletes the filter with it; m_window is only used to reach the
    // central widget when a key comes in.
    explicit EnterPresses(QMainWindow* window) : QObject(window), m_window(window) {}

protected:
    // Ctrl+Tab is tested before the button check, so it works from any object the filter watches;
    // an Enter on a disabled button is still taken (true is returned), so it does not pass on to
    // the toolbar or the window.
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only key presses are handled here; releases and all other events go on untouched, so
        // Space keeps QAbstractButton's own handling.
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* keyEvent = static_cast<QKeyEvent*>(event);
        const int key = keyEvent->key();
        // Requiring Control leaves plain Tab and Shift+Tab to Qt's focus chain among the buttons;
        // without a central widget the key passes on.
        if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) &&
            (keyEvent->modifiers() & Qt::ControlModifier) && m_window->centralWidget()) {
            m_window->centralWidget()->setFocus(Qt::TabFocusReason);
            return true;
        }
        // Objects that are not buttons, and keys other than Return and keypad Enter
        // (Qt::Key_Enter), go on as usual.
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (button == nullptr || (key != Qt::Key_Return && key != Qt::Key_Enter))
            return false;
        if (button->isEnabled())
            button->click();
        return true;
    }

private:
    QMainWindow* m_window;
};

QIcon ToolbarImage(int index) {
    // Index 5 holds nullptr and gives an empty icon; at() throws std::out_of_range for any index
    // outside 0 to 12 instead of reading past the table.
    const char* file = kImageList1.at(static_cast<std::size_t>(index));
    return file != nullptr ? QIcon(QStringLiteral(":/app/") + QLatin1String(file)) : QIcon();
}

} // namespace

void TFrm_Main::CreateToolBar() {
    // The filter has to exist before AddToolButton installs it on each button; because addWidget
    // appends, the order of the calls below is also the buttons' left-to-right order.
    m_enterPresses = new EnterPresses(this);
    CoolBar1 = new QWidget(this);
    CoolBar1->setObjectName(QStringLiteral("CoolBar1"));
    CoolBar1->setMinimumHeight(kBandHeight);
    auto* band = new QHBoxLayout(CoolBar1);
    band->setContentsMargins(2, 1, 2, 1);
    ToolBar2 = new QToolBar(CoolBar1);
    ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
    ToolBar2->setMovable(false);
    ToolBar2->setFloatable(false);
    ToolBar2->setIconSize(kImageSize);
    ToolBar2->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    band->addWidget(ToolBar2);
    // As the menu widget, the band sits above the central widget in the menu-bar slot rather than
    // in a QToolBar area.
    setMenuWidget(CoolBar1);

    // The third argument indexes kImageList1; for example 1 gives toolbar-import.svg, and 0 on the
    // next button gives toolbar-check.svg.
    ToolButton5 = AddToolButton("ToolButton5", QStringLiteral("导入网站列表"), 1,
                                &TFrm_Main::ToolButton5Click);
    ToolButton7 = AddSeparator("ToolButton7");
    ToolButton6 =
        AddToolButton("ToolButton6", QStringLiteral("开始检查"), 0, &TFrm_Main::ToolButton6Click);
    ToolButton16 = AddToolButton("ToolButton16", QStringLiteral("停止检查"), 10,
                                 &TFrm_Main::ToolButton16Click);
    // Starts disabled, like its tray twin N10.
    ToolButton16->setEnabled(false);
    ToolButton14 = AddSeparator("ToolButton14");
    ToolButton1 =
        AddToolButton("ToolButton1", QStringLiteral(" 新增网站 "), 2, &TFrm_Main::ToolButton1Click);
    ToolButton2 =
        AddToolButton("ToolButton2", QStringLiteral("修改网站"), 3, &TFrm_Main::ToolButton2Click);
    ToolButton4 =
        AddToolButton("ToolButton4", QStringLiteral("删除网站"), 4, &TFrm_Main::ToolButton4Click);
    ToolButton15 = AddSeparator("ToolButton15");
    ToolButton13 =
        AddToolButton("ToolButton13", QStringLiteral("导出列表"), 8, &TFrm_Main::ToolButton13Click);
    ToolButton17 = AddToolButton("ToolButton17", QStringLiteral("检查历史"), 11,
                                 &TFrm_Main::ToolButton17Click);
    // The button's state is the filter's, however it changes: a click, Space or Enter, an
    // accessibility client's toggle, a reload that clears the filter.
    ToolButton18 = AddToolButton("ToolButton18", QStringLiteral("只看变化"), 12, nullptr);
    // With a nullptr handler, AddToolButton connects no clicked signal, so a click runs
    // ToolButton18Click once, through toggled, and not twice.
    ToolButton18->setCheckable(true);
    connect(ToolButton18, &QToolButton::toggled, this,
            [this] { Run(&TFrm_Main::ToolButton18Click); });
    ToolButton10 = AddSeparator("ToolButton10");
    SettingsButton =
        AddToolButton("SettingsButton", QStringLiteral("设置"), 9, &TFrm_Main::SettingsClick);
    SettingsButton->setAccessibleName(QStringLiteral("设置"));
    SettingsSeparator = AddSeparator("SettingsSeparator");
    // Uses N5Click, the same handler as the tray's "关于我们" item.
    ToolButton8 = AddToolButton("ToolButton8", QStringLiteral("关于我们"), 6, &TFrm_Main::N5Click);
    ToolButton11 = AddSeparator("ToolButton11");
    ToolButton12 =
        AddToolButton("ToolButton12", QStringLiteral("退出程序"), 7, &TFrm_Main::ToolButton12Click);
}

QToolButton* TFrm_Main::AddToolButton(const char* name, const QString& caption, int image,
                                      void (TFrm_Main::*handler)()) {
    auto* button = new QToolButton(ToolBar2);
    button->setObjectName(QLatin1String(name));
    button->setText(caption);
    button->setIcon(ToolbarImage(image));
    button->setIconSize(kImageSize);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setFixedSize(kButtonSize);
    // Tab reaches the buttons; a click leaves the focus where it was. Space and Enter press them.
    button->setFocusPolicy(Qt::TabFocus);
    button->installEventFilter(m_enterPresses);
    // A nullptr handler leaves the button with no clicked connection, as ToolButton18 needs. The
    // lambda has this as its context, so the connection ends with the window.
    if (handler != nullptr)
        connect(button, &QToolButton::clicked, this, [this, handler] { Run(handler); });
    ToolBar2->addWidget(button);
    return button;
}

QFrame* TFrm_Main::AddSeparator(const char* name) {
    auto* separator = new QFrame(ToolBar2);
    separator->setObjectName(QLatin1String(name));
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    // 8 px wide and as tall as a button (45), so the separators line up with the buttons.
    separator->setFixedSize(kSeparatorWidth, kButtonSize.height());
    ToolBar2->addWidget(separator);
    return separator;
}

void TFrm_Main::CreateStatusBar() {
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(kStatusBarHeight);
    // A reference to each pointer, so the loop fills the array in place; plain text shows any text
    // exactly as written, with no markup read into it.
    for (QLabel*& panel : StatusPanels) {
        panel = new QLabel(StatusBar1);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setTextFormat(Qt::PlainText);
    }
    StatusPanels[0]->setObjectName(QStringLiteral("StatusPanel0"));
    StatusPanels[0]->setFixedWidth(kPanel0Width);
    StatusPanels[1]->setObjectName(QStringLiteral("StatusPanel1"));
    StatusPanels[1]->setText(QString::fromUtf8(kLegendText));
    FilterPanel = new QLabel(QStringLiteral("没有备案情况发生变化的网站"), StatusBar1);
    FilterPanel->setObjectName(QStringLiteral("FilterPanel"));
    FilterPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FilterPanel->setTextFormat(Qt::PlainText);
    // Left to right: panel 0, the hidden FilterPanel, then panel 1; a hidden widget takes no
    // space, so panel 1 sits beside panel 0 until the filter panel is shown.
    StatusBar1->addWidget(StatusPanels[0]);
    StatusBar1->addWidget(FilterPanel);
    FilterPanel->hide();
    // The last panel takes the rest of the bar.
    StatusBar1->addWidget(StatusPanels[1], 1);
    setStatusBar(StatusBar1);

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->resize(kProgressBarSize);
    ProgressBar1->hide();
}

void TFrm_Main::CreatePopupMenu() {
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    const auto add = [this](const char* name, const QString& caption,
                            void (TFrm_Main::*handler)()) {
        QAction* item = PopupMenu1->addAction(caption);
        item->setObjectName(QLatin1String(name));
        // Menu items go through Run just as the toolbar buttons do; N10 and ToolButton16 share
        // ToolButton16Click, so both stop a check the same way.
        connect(item, &QAction::triggered, this, [this, handler] { Run(handler); });
        return item;
    };
    const auto separator = [this](const char* name) {
        QAction* item = PopupMenu1->addSeparator();
        item->setObjectName(QLatin1String(name));
        return item;
    };
    // Items are appended, so the order of these calls is the menu's order.
    N1 = add("N1", QStringLiteral("显示主窗口"), &TFrm_Main::N1Click);
    N10 = add("N10", QStringLiteral("停止检查"), &TFrm_Main::ToolButton16Click);
    N10->setEnabled(false);
    N9 = separator("N9");
    SettingsItem = add("SettingsItem", QStringLiteral("设置"), &TFrm_Main::SettingsClick);
    SettingsItemSeparator = separator("SettingsItemSeparator");
    N4 = add("N4", QStringLiteral("官方网站"), &TFrm_Main::N4Click);
    N5 = add("N5", QStringLiteral("关于我们"), &TFrm_Main::N5Click);
    N6 = separator("N6");
    N7 = add("N7", QStringLiteral("退出程序"), &TFrm_Main::N7Click);
}

void TFrm_Main::CreateSysTray() {
    SysTray1 = new TSysTray(this);
    SysTray1->setObjectName(QStringLiteral("SysTray1"));
    SysTray1->SetIcon(ProgramIcon());
    SysTray1->SetActive(true);
    SysTray1->SetHint(QLatin1String(kApplicationTitle));
    // PopupMenu1 is only set in CreatePopupMenu, so that method has to run before this one.
    SysTray1->SetPopupMenu(PopupMenu1);
    SysTray1->PopupMode = pmRightClick;
    SysTray1->PopupAlign = paRight;
    // Passes the tray's double-click arguments on unchanged.
    SysTray1->OnIconDoubleClick = [this](TSysTray* sender, TMouseButton button, int x, int y) {
        SysTray1IconDoubleClick(sender, button, x, y);
    };
}

void TFrm_Main::CreateDialogs() {
    // Qt's own dialogs, so that they speak the program's language on every desktop.
    OpenDialog1 =
        new QFileDialog(this, QStringLiteral("请选择网站列表文件(Txt格式，每行一个网址)"));
    OpenDialog1->setObjectName(QStringLiteral("OpenDialog1"));
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    // In open mode, AnyFile also accepts a typed name that does not exist, so the import has to
    // cope with a missing file.
    OpenDialog1->setFileMode(QFileDialog::AnyFile);
    SetUpImportDialog(*OpenDialog1);

    SaveDialog1 = new QFileDialog(this, QStringLiteral("请输入导出Excel文件名"));
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setOption(QFileDialog::DontUseNativeDialog);
    // Qt asks nothing when the chosen file already exists; the export goes ahead without a prompt.
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite);
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    SetUpExportDialog(*SaveDialog1);
    // Chinese throughout, type names and dates included, whatever the system's locale.
    MakeFileDialogChinese(*OpenDialog1);
    MakeFileDialogChinese(*SaveDialog1);
}

} // namespace ardentia
