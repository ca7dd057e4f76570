#include "siteedit/uFrmSite_Edit.h"

#include "check/SiteAddress.h"
#include "shell/LinkLabel.h"
#include "shell/MessageBox.h"
#include "shell/SongFont.h"
#include "shell/Title.h"
#include "siteedit/DBFieldLink.h"
#include "siteedit/GbkLengthValidator.h"
#include "store/SiteDataset.h"
#include "store/SiteSaveRules.h"

#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <exception>

namespace ardentia {

namespace {

constexpr int kClientWidth = 412;
constexpr int kClientHeight = 264;

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top) {
    auto* label = new QLabel(text, parent);
    label->move(left, top);
    label->adjustSize();
    return label;
}

QPushButton* MakeButton(QWidget* parent, const QString& text, int left) {
    auto* button = new QPushButton(text, parent);
    button->setGeometry(left, 220, 78, 28);
    // Neither button is pressed by Enter.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

TFrmSite_Edit::TFrmSite_Edit(SiteDataset& AdoSiteInfo, const QString& homePage, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      m_list(&AdoSiteInfo), m_homePage(homePage), m_openUrl(OpenUrlOnDesktop) {
    setObjectName(QStringLiteral("FrmSite_Edit"));
    setWindowTitle(QStringLiteral("网站信息编辑"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(SongFont(12));
    setAutoFillBackground(true);

    // The header band: white with a grey outline.
    Shape1 = new QFrame(this);
    Shape1->setGeometry(0, 0, kClientWidth, 65);
    Shape1->setFrameShape(QFrame::Box);
    Shape1->setFrameShadow(QFrame::Plain);
    Shape1->setLineWidth(1);
    QPalette band = Shape1->palette();
    band.setColor(QPalette::Window, Qt::white);
    band.setColor(QPalette::WindowText, QColor(128, 128, 128));
    Shape1->setPalette(band);
    Shape1->setAutoFillBackground(true);

    Label1 =
        MakeLabel(this, QStringLiteral("设置网站信息，网站名称、地址等信息（支持对网页）"), 22, 19);
    QPalette black = Label1->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    Label1->setPalette(black);

    Image2 = new QLabel(this);
    Image2->setGeometry(352, 17, 32, 32);
    Image2->setPixmap(style()->standardIcon(QStyle::SP_DriveNetIcon).pixmap(32, 32));

    Label2 = MakeLabel(this, QStringLiteral("网站名称："), 32, 85);
    DBEdit1 = new QLineEdit(this);
    DBEdit1->setGeometry(96, 81, 273, 20);
    DBEdit1->setValidator(new GbkLengthValidator(kNameMaxBytes, DBEdit1));
    // Named by their labels, without the colon, for screen readers.
    DBEdit1->setObjectName(QStringLiteral("DBEdit1"));
    DBEdit1->setAccessibleName(QStringLiteral("网站名称"));
    Label2->setBuddy(DBEdit1);

    Label4 = MakeLabel(this, QStringLiteral("网站地址："), 32, 122);
    DBMemo1 = new QPlainTextEdit(this);
    DBMemo1->setGeometry(96, 120, 273, 73);
    DBMemo1->setTabChangesFocus(true);
    DBMemo1->setObjectName(QStringLiteral("DBMemo1"));
    DBMemo1->setAccessibleName(QStringLiteral("网站地址"));
    Label4->setBuddy(DBMemo1);

    lblQueryDomain = new QLabel(this);
    lblQueryDomain->setObjectName(QStringLiteral("lblQueryDomain"));
    lblQueryDomain->setGeometry(96, 194, 273, 18);
    lblQueryDomain->setTextFormat(Qt::PlainText);
    connect(DBMemo1, &QPlainTextEdit::textChanged, this, &TFrmSite_Edit::showQueryDomain);

    Bevel1 = new QFrame(this);
    // Below the domain line with room to spare, so that the line does not sit on it.
    Bevel1->setGeometry(23, 215, 370, 2);
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);

    CheckBox1 = new QCheckBox(QStringLiteral("连续新增网站"), this);
    CheckBox1->move(40, 226);
    CheckBox1->adjustSize();
    CheckBox1->setChecked(false);

    BtnSave = MakeButton(this, QStringLiteral("保存(&S)"), 206);
    BtnClose = MakeButton(this, QStringLiteral("取消(&C)"), 302);
    connect(BtnSave, &QPushButton::clicked, this, &TFrmSite_Edit::BtnSaveClick);
    connect(BtnClose, &QPushButton::clicked, this, &QDialog::reject);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    BtnSave->setObjectName(QStringLiteral("BtnSave"));
    BtnClose->setObjectName(QStringLiteral("BtnClose"));
    // The home page under the program's name, not as a raw address (often a long file path).
    // A link: Tab reaches it, and Enter, Space or a screen reader's press open the page as a
    // click does. Made after the boxes and buttons, so that the dialog opens in the name box and
    // the link comes last in the Tab order.
    lbWebSite = new LinkLabel(QLatin1String(kApplicationTitle), this);
    lbWebSite->move(25, 36);
    lbWebSite->adjustSize();
    lbWebSite->setObjectName(QStringLiteral("lbWebSite"));
    lbWebSite->setToolTip(homePage);
    lbWebSite->setAccessibleName(QLatin1String(kApplicationTitle));
    lbWebSite->setAccessibleDescription(homePage);
    QPalette blue = lbWebSite->palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    lbWebSite->setPalette(blue);
    lbWebSite->installEventFilter(this);
    connect(lbWebSite, &LinkLabel::activated, this, &TFrmSite_Edit::lbWebSiteClick);

    m_nameLink = new DBFieldLink(AdoSiteInfo, SiteColumn::sitename, DBEdit1);
    // The validator stops typing at the limit; the link holds it for every other way in.
    m_nameLink->setMaxGbkLength(kNameMaxBytes);
    m_addressLink = new DBFieldLink(AdoSiteInfo, SiteColumn::sitedesc, DBMemo1);
    showQueryDomain();

    // In the middle of the desktop.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TFrmSite_Edit::~TFrmSite_Edit() {
    // The links leave the list's listeners before the boxes go.
    delete m_nameLink;
    delete m_addressLink;
}

void TFrmSite_Edit::BtnSaveClick() {
    try {
        // The boxes' texts reach the record first, whether or not the click took the focus.
        m_nameLink->updateRecord();
        m_addressLink->updateRecord();
        switch (SaveSiteRecord(*m_list)) {
        case SaveOutcome::NameMissing:
            MessageBox::Information(this, FromUtf8(kSiteNameMissingMessage));
            return;
        case SaveOutcome::AddressMissing:
            MessageBox::Information(this, FromUtf8(kSiteAddressMissingMessage));
            return;
        case SaveOutcome::Saved:
            break;
        }
        if (CheckBox1->isChecked()) {
            m_list->append();
            DBEdit1->setFocus();
        } else {
            accept();
        }
    } catch (const std::exception& error) {
        // The record stays pending and the dialog open, so that it can be put right.
        MessageBox::Error(this, QString::fromUtf8(error.what()));
    }
}

void TFrmSite_Edit::showQueryDomain() {
    const SiteAddress address = ReadSiteAddress(DBMemo1->toPlainText().toStdString());
    if (address.hasDomain())
        lblQueryDomain->setText(QStringLiteral("查询域名：") +
                                QString::fromStdString(address.queryDomain));
    else if (address.isIpLiteral())
        lblQueryDomain->setText(QStringLiteral("查询域名：无（IP 地址）"));
    else
        lblQueryDomain->setText(QStringLiteral("查询域名：无"));
}

void TFrmSite_Edit::lbWebSiteMouseEnter() {
    QFont font = lbWebSite->font();
    font.setUnderline(true);
    lbWebSite->setFont(font);
}

void TFrmSite_Edit::lbWebSiteMouseLeave() {
    QFont font = lbWebSite->font();
    font.setUnderline(false);
    font.setBold(false);
    font.setItalic(false);
    font.setStrikeOut(false);
    lbWebSite->setFont(font);
}

void TFrmSite_Edit::lbWebSiteClick() {
    const QUrl url(m_homePage);
    if (url.isEmpty())
        return;
    OpenPage(this, url, m_openUrl);
}

bool TFrmSite_Edit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbWebSite) {
        switch (event->type()) {
        case QEvent::Enter:
            lbWebSiteMouseEnter();
            break;
        case QEvent::Leave:
            lbWebSiteMouseLeave();
            break;
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFrmSite_Edit::keyPressEvent(QKeyEvent* event) {
    // Esc does not close this dialog; only "取消(&C)" and the close box do.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace ardentia
