#include "panes/DictionaryListCtrl.h"
#include "panes/TagEditingDialogs.h"

#include "tests/foundation/ui/UiTestSupport.h"
#include "tests/panes/PaneTestSupport.h"

#include "platform/ui/DialogBuilder.h"
#include "resources/ResourceIds.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

namespace {

// Types into a masked tag edit and leaves it, as the user does.
void EnterTagField(CAddTagDlg& dialog, int id, const QString& digits)
{
    auto* edit = dialog.Item<QLineEdit>(id);
    ASSERT_NE(edit, nullptr);
    edit->setText(QStringLiteral("0x") + digits);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(edit, &out);
}

// Types the characters one key at a time into the edit, where its caret is.
void TypeKeys(QLineEdit* edit, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

} // namespace

// The digits typed land in the four positions after "0x", wherever the
// caret was left: after the dialog opened, after a click right of the text,
// after Home (on the fixed "0x"), or after the field was refilled.
TEST(TagDialogs, AddTagTypedDigitsFillTheField)
{
    enum class Caret { AsOpened, ClickedAtEnd, Home, SelectedAll };
    const struct {
        Caret caret;
        const char* typed;
        const char* shown;
    } cases[] = {
        {Caret::AsOpened, "0010", "0x0010"},
        {Caret::ClickedAtEnd, "0028", "0x0028"},
        {Caret::Home, "0008", "0x0008"},
        {Caret::SelectedAll, "7FE0", "0x7FE0"},
        // Tab selects the whole field: a leading 0 is a digit, not the fixed "0".
        {Caret::SelectedAll, "0010", "0x0010"},
        // The fixed prefix typed too.
        {Caret::AsOpened, "0x0010", "0x0010"},
        {Caret::SelectedAll, "0X7fe0", "0x7FE0"},
    };
    for (const auto& c : cases) {
        CAddTagDlg dialog;
        dialog.Create();
        auto* group = dialog.Item<QLineEdit>(IDC_TAG_GROUP);
        ASSERT_NE(group, nullptr);
        switch (c.caret) {
        case Caret::AsOpened:
            break;
        case Caret::ClickedAtEnd:
            group->end(false);
            break;
        case Caret::Home:
            group->home(false);
            break;
        case Caret::SelectedAll:
            group->selectAll();
            break;
        }
        TypeKeys(group, QString::fromLatin1(c.typed));
        EXPECT_EQ(group->displayText(), QString::fromLatin1(c.shown)) << c.typed;
    }
    {
        // Fewer digits read as the number they are, shown with four.
        CAddTagDlg dialog;
        dialog.Create();
        auto* group = dialog.Item<QLineEdit>(IDC_TAG_GROUP);
        TypeKeys(group, QStringLiteral("10"));
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(group, &out);
        EXPECT_EQ(group->displayText(), QStringLiteral("0x0010"));
        EXPECT_EQ(dialog.GroupText(), QStringLiteral("0x0010"));
    }

    // Group and element typed as a user does: the VR follows and Add is on.
    CAddTagDlg dialog;
    dialog.Create();
    auto* group = dialog.Item<QLineEdit>(IDC_TAG_GROUP);
    auto* element = dialog.Item<QLineEdit>(IDC_TAG_ELEMENT);
    TypeKeys(group, QStringLiteral("0010"));
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(group, &out);
    TypeKeys(element, QStringLiteral("0010"));
    QApplication::sendEvent(element, &out);
    EXPECT_EQ(dialog.GetDlgItemText(IDC_TAG_VR), QStringLiteral("PN"));
    EXPECT_TRUE(dialog.GetDlgItem(IDOK)->isEnabled());
}

TEST(TagDialogs, AddTagTakesTheDictionaryVR)
{
    struct Case {
        const char* group;
        const char* element;
        const char* typedVR;
        const char* vr;
        bool addEnabled;
    };
    const Case cases[] = {
        {"0010", "0010", "", "PN", true},   // a known tag fills its VR
        {"0028", "0010", "FD", "US", true}, // a VR typed before the tag is replaced
        {"0009", "1234", "", "UN", true},   // a tag the dictionary lacks
        {"0010", "", "LO", "LO", false},    // no element: Add stays off
    };
    for (const Case& c : cases) {
        CAddTagDlg dialog;
        dialog.Create();
        EXPECT_EQ(dialog.Item<QLineEdit>(IDC_TAG_GROUP)->displayText(), QStringLiteral("0x____"));
        dialog.SetDlgItemText(IDC_TAG_VR, QString::fromLatin1(c.typedVR));
        EnterTagField(dialog, IDC_TAG_GROUP, QString::fromLatin1(c.group));
        EnterTagField(dialog, IDC_TAG_ELEMENT, QString::fromLatin1(c.element));
        EXPECT_EQ(dialog.GetDlgItemText(IDC_TAG_VR), QString::fromLatin1(c.vr)) << c.group << "," << c.element;
        EXPECT_EQ(dialog.GetDlgItem(IDOK)->isEnabled(), c.addEnabled) << c.group << "," << c.element;
    }
}

// "UN" and unknown VRs are questioned; "No" keeps the dialog open.
TEST(TagDialogs, AddTagAsksAboutAnInvalidVR)
{
    CAddTagDlg dialog;
    dialog.Create();
    EnterTagField(dialog, IDC_TAG_GROUP, QStringLiteral("0009"));
    EnterTagField(dialog, IDC_TAG_ELEMENT, QStringLiteral("1234"));
    ASSERT_EQ(dialog.GetDlgItemText(IDC_TAG_VR), QStringLiteral("UN"));
    QString asked;
    WhenModal([&asked](QDialog* box) {
        for (QLabel* label : box->findChildren<QLabel*>())
            asked += label->text() + QLatin1Char('|');
        box->reject();
    });
    dialog.Item<QAbstractButton>(IDOK)->click();
    EXPECT_TRUE(asked.contains(QStringLiteral("Invalid VR"))) << asked.toStdString();
    EXPECT_TRUE(asked.contains(QStringLiteral("You type an invalid VR."))) << asked.toStdString();
    EXPECT_TRUE(dialog.isVisible());

    // A valid VR closes at once with the texts read back.
    CAddTagDlg plain;
    plain.Create();
    EnterTagField(plain, IDC_TAG_GROUP, QStringLiteral("0010"));
    EnterTagField(plain, IDC_TAG_ELEMENT, QStringLiteral("0010"));
    plain.SetDlgItemText(IDC_TAG_VALUE, QStringLiteral("DOE^J"));
    plain.Item<QAbstractButton>(IDOK)->click();
    EXPECT_FALSE(plain.isVisible());
    EXPECT_EQ(plain.GroupText(), QStringLiteral("0x0010"));
    EXPECT_EQ(plain.VR().getEVR(), EVR_PN);
    EXPECT_EQ(plain.ValueText(), QStringLiteral("DOE^J"));

    // A tag the dictionary lacks keeps the VR the user types for it.
    CAddTagDlg privateTag;
    privateTag.Create();
    EnterTagField(privateTag, IDC_TAG_GROUP, QStringLiteral("0009"));
    EnterTagField(privateTag, IDC_TAG_ELEMENT, QStringLiteral("1001"));
    auto* vr = privateTag.Item<QLineEdit>(IDC_TAG_VR);
    vr->selectAll();
    TypeKeys(vr, QStringLiteral("LO"));
    EXPECT_EQ(privateTag.GetDlgItemText(IDC_TAG_VR), QStringLiteral("LO"));
    // No "Invalid VR" question: the typed VR is the one taken.
    EXPECT_TRUE(BoxesDuring([&privateTag] { privateTag.Item<QAbstractButton>(IDOK)->click(); }).isEmpty());
    EXPECT_FALSE(privateTag.isVisible());
    EXPECT_EQ(privateTag.VR().getEVR(), EVR_LO);
}

TEST(TagDialogs, DictionaryBrowseAndPick)
{
    {
        CDicomTagDictionaryDlg browse(TagDictionaryBrowse);
        browse.Create();
        EXPECT_FALSE(browse.GetDlgItem(IDOK)->isVisible());
        EXPECT_EQ(browse.GetDlgItemText(IDCANCEL), QStringLiteral("Close"));
        ASSERT_NE(browse.List(), nullptr);
        EXPECT_GT(browse.List()->Model().rowCount(), 3000);
        EXPECT_EQ(browse.List()->Model().columnCount(), 2);
        // The search box filters by the tag text as the column shows it.
        browse.SetDlgItemText(IDC_TAG_SEARCH, QStringLiteral("0010,0010"));
        ASSERT_GE(browse.List()->Model().rowCount(), 1);
        EXPECT_EQ(browse.List()->Model().CellText(0, 1), QStringLiteral("Patient Name"));
        EXPECT_TRUE(browse.GetDlgItem(IDC_TAG_STOP_SEARCH)->isEnabled());
        browse.Item<QAbstractButton>(IDC_TAG_STOP_SEARCH)->click();
        EXPECT_GT(browse.List()->Model().rowCount(), 3000);
        EXPECT_EQ(browse.GetDlgItemText(IDC_TAG_SEARCH), QString());
        browse.resize(1100, 800);
        browse.hide();
    }
    {
        // Opened again in the same run, at the size it closed with.
        CDicomTagDictionaryDlg again(TagDictionaryBrowse);
        again.Create();
        EXPECT_EQ(again.size(), QSize(1100, 800));
    }

    // A double click on a row in pick mode ends the dialog with that tag.
    CDicomTagDictionaryDlg pick(TagDictionaryPick);
    WhenModal([](QDialog* d) {
        auto* dialog = static_cast<CDicomTagDictionaryDlg*>(d);
        EXPECT_TRUE(dialog->GetDlgItem(IDOK)->isVisible());
        dialog->SetDlgItemText(IDC_TAG_SEARCH, QStringLiteral("(0008,0060)"));
        CDictionaryListCtrl* list = dialog->List();
        ASSERT_GE(list->Model().rowCount(), 1);
        ClickAt(*list, list->visualRect(list->model()->index(0, 0)).center(), true);
    });
    EXPECT_EQ(pick.DoModal(), IDOK);
    EXPECT_EQ(pick.ChosenTag().getGroup(), 0x0008);
    EXPECT_EQ(pick.ChosenTag().getElement(), 0x0060);
}

TEST(TagDialogs, ApplyStartsOnImage)
{
    CQVApplyTagEditing dialog;
    WhenModal([](QDialog* d) {
        auto* scope = DialogBuilder::Find<QComboBox>(d, IDC_TAG_EDIT_SCOPE);
        EXPECT_EQ(scope->currentText(), QStringLiteral("Image"));
        EXPECT_EQ(scope->count(), 4);
        scope->setCurrentIndex(3);
        DialogBuilder::Find<QAbstractButton>(d, IDOK)->click();
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.Scope(), 3);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Quorvantis"));
}
