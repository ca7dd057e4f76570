#pragma once
// TFrmSite_Edit: the modal dialog that adds and edits sites. Its two boxes are bound to the site
// list's current record (the name box to sitename, the address box to sitedesc); the save checks
// that both are filled, gives a new site the state "尚未检测" and stores the record. With
// "连续新增网站" checked the dialog stays open after a save and offers a fresh record.
//
// The dialog does not append or reload: the command that makes it prepares the list (an add
// appends a pending record first) and cleans up after it.

#include "shell/PageOpener.h"

#include <QDialog>
#include <QString>
#include <QUrl>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace ardentia {

class SiteDataset;
class DBFieldLink;
class LinkLabel;

class TFrmSite_Edit : public QDialog {
    Q_OBJECT
public:
    // homePage: the maker's home page address, opened by a click on the program's name in the
    // header, or Enter or Space on it (a local file that is missing, or a page that no program
    // opens, is reported instead).
    TFrmSite_Edit(SiteDataset& AdoSiteInfo, const QString& homePage, QWidget* parent = nullptr);
    ~TFrmSite_Edit() override;

    QFrame* Shape1;
    QLabel* Label1;
    LinkLabel* lbWebSite;
    QLabel* Image2;
    QLabel* Label2;
    QLineEdit* DBEdit1;
    QLabel* Label4;
    QPlainTextEdit* DBMemo1;
    // Under the address box: the domain the registry will be asked, as the user types.
    QLabel* lblQueryDomain;
    QFrame* Bevel1;
    QCheckBox* CheckBox1;
    QPushButton* BtnSave;
    QPushButton* BtnClose;

    // Where the home page goes; the desktop's browser unless a test says otherwise.
    using UrlOpener = ::ardentia::UrlOpener;
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }

    // The name box takes at most this many bytes in GBK, the size of the column.
    static constexpr int kNameMaxBytes = 255;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BtnSaveClick();
    void lbWebSiteMouseEnter();
    void lbWebSiteMouseLeave();
    void lbWebSiteClick();
    void showQueryDomain();

    SiteDataset* m_list;
    QString m_homePage;
    DBFieldLink* m_nameLink;
    DBFieldLink* m_addressLink;
    UrlOpener m_openUrl;
};

} // namespace ardentia
