/*
 * Works the password, default-viewer and licence dialogs through their own controls and checks
 * what they show and answer. The password and licence dialogs are only created, so the test can
 * use their controls directly; the default-viewer dialog runs modally and is closed from a
 * callback. Licence texts come from files below the test home folder.
 */
#include "foundation/ui/PasswordDlg.h"
#include "foundation/ui/QVDefaultViewer.h"
#include "foundation/ui/QVEULADlg.h"
#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/support/TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

TEST(SmallDialogs, PasswordShownOnlyWhileTheBoxIsTicked)
{
    CPasswordDlg dlg;
    dlg.Create();
    auto* edit = dlg.Item<QLineEdit>(IDC_PASSWORD_EDIT);
    auto* box = dlg.Item<QAbstractButton>(IDC_SHOW_PASSWORD);
    ASSERT_TRUE(edit && box);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Password protected file"));
    edit->setText(QStringLiteral("s3cret"));
    // displayText() is what the user sees; text() would return the clear password whether or not
    // it is masked.
    EXPECT_NE(edit->displayText(), QStringLiteral("s3cret"));
    box->click();
    EXPECT_EQ(edit->displayText(), QStringLiteral("s3cret"));
    box->click();
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    dlg.Item<QAbstractButton>(IDOK)->click();
    EXPECT_EQ(dlg.password, QStringLiteral("s3cret"));
}

TEST(SmallDialogs, DefaultViewerAnswers)
{
    struct Case {
        int button; // 0: Esc
        int expected;
    };
    // Escape counts as No, while the button for later has an answer of its own, equal to its
    // control id.
    for (const Case c : {Case{IDC_DEFAULT_YES, IDOK}, Case{IDC_DEFAULT_NO, IDCANCEL}, Case{IDC_NOT_NOW, IDC_NOT_NOW},
                         Case{0, IDCANCEL}}) {
        CQVDefaultViewer dlg;
        // Armed before DoModal(), which blocks until the callback closes the dialog.
        WhenModal([c](QDialog* d) {
            if (c.button)
                DialogBuilder::Find<QAbstractButton>(d, c.button)->click();
            else
                PressKey(d, Qt::Key_Escape);
        });
        EXPECT_EQ(dlg.DoModal(), c.expected) << c.button;
    }
}

TEST(SmallDialogs, LicenceViewer)
{
    {
        // A licence file that cannot be found still gives a usable dialog, only with an empty
        // text.
        CQVEULADlg missing(nullptr, TestHomeFolder() + QStringLiteral("/no/licenses/EULA.txt"));
        missing.Create();
        EXPECT_TRUE(missing.Item<QPlainTextEdit>(IDC_EULA_TEXT)->toPlainText().isEmpty());
    }
    const QString path = TestHomeFolder() + QStringLiteral("/EULA.txt");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The two bytes C2 A9 are one character in UTF-8, and the CR LF line ends must show as single
    // line breaks.
    f.write("Licence \xC2\xA9 2026\r\nSecond line\r\n");
    f.close();
    CQVEULADlg dlg(nullptr, path);
    dlg.Create();
    auto* view = dlg.Item<QPlainTextEdit>(IDC_EULA_TEXT);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->toPlainText(), QStringLiteral(u"Licence \u00A9 2026\nSecond line\n"));
    EXPECT_TRUE(view->isReadOnly());
    // The keyboard gets out of the text: Tab reaches OK, Escape closes.
    dlg.show();
    // QApplication::focusWidget() reports a widget only in the active window, so the dialog is
    // activated before the keys are sent.
    QApplication::setActiveWindow(&dlg);
    view->setFocus();
    PressKey(view, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dlg.Item<QAbstractButton>(IDOK));
    view->setFocus();
    PressKey(view, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), IDCANCEL);
    // Neither key may leave a trace in the text, such as an inserted tab.
    EXPECT_EQ(view->toPlainText(), QStringLiteral(u"Licence \u00A9 2026\nSecond line\n"));
}
