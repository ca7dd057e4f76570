#pragma once
// The site dialog shown on its own over a fresh site list of the test's own, as the add and edit
// commands show it, with its message boxes recorded.

#include "siteedit/uFrmSite_Edit.h"
#include "tests/gui/GuiFixture.h"
#include "tests/gui/TypeText.h"

#include <QTest>
#include <memory>

namespace ardentia::test {

class SiteDialogTest : public SiteListTest {
protected:
    void TearDown() override {
        dialog.reset(); // before the list
        SiteListTest::TearDown();
    }

    // Shows the dialog on the list's current record; homePage as the settings give it.
    TFrmSite_Edit&
    openDialog(const QString& homePage = QStringLiteral("https://ardentia.example/")) {
        dialog = std::make_unique<TFrmSite_Edit>(list, homePage);
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        return *dialog;
    }

    // The add command's start: a pending new record, then the dialog on it.
    TFrmSite_Edit& openAddDialog() {
        list.append();
        return openDialog();
    }

    static void type(QWidget* box, const QString& text) { TypeText(box, text); }
    static void type(QWidget* box, const char* utf8) { TypeText(box, utf8); }

    std::unique_ptr<TFrmSite_Edit> dialog;
};

} // namespace ardentia::test
