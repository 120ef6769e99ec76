/*
 * Builds dialogs from JSON templates and checks how their controls follow a change of size and how
 * the extra panel opens and closes. An anchor holds four percentages: the first two say how much
 * of the growth in width and height moves the control, the last two how much of it enlarges the
 * control. Templates are registered once for the suite, and a test calls Create before it reads
 * any geometry. The expanded state lives in a profile entry that outlasts a dialog, so the tests
 * write it before they create one.
 */
#include "foundation/ui/QVExpandableDialog.h"
#include "foundation/ui/QVResizeDialog.h"
#include "platform/Profile.h"
#include "platform/Resources.h"
#include "tests/foundation/ui/UiTestSupport.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>

#include <gtest/gtest.h>

namespace {

// A resizable dialog with four controls, and an expandable one laid out
// expanded with its extra panel below the button row.
const char* const kTemplates = R"({
  "dialogs": [
    { "id": 90001, "caption": "Resize", "size": [200, 100], "style": ["resizable"],
      "controls": [
        { "id": 101, "kind": "label", "text": "half", "rect": [10, 10, 40, 10] },
        { "id": 102, "kind": "edit", "rect": [10, 30, 100, 12] },
        { "id": 103, "kind": "button", "text": "corner", "rect": [140, 80, 50, 14] },
        { "id": 1, "kind": "button", "text": "OK", "rect": [140, 60, 50, 14] }
      ] },
    { "id": 90002, "caption": "Export video", "size": [200, 140], "style": ["resizable"],
      "controls": [
        { "id": 201, "kind": "edit", "rect": [10, 10, 180, 12] },
        { "id": 1418, "kind": "button", "text": "&More settings", "rect": [10, 40, 60, 14] },
        { "id": 1, "kind": "button", "text": "OK", "rect": [86, 40, 50, 14] },
        { "id": 2, "kind": "button", "text": "Cancel", "rect": [140, 40, 50, 14] },
        { "id": 301, "kind": "checkbox", "text": "Extra one", "rect": [10, 80, 100, 10] },
        { "id": 302, "kind": "edit", "rect": [10, 100, 100, 12] }
      ] },
    { "id": 90003, "caption": "Tag list", "size": [200, 100], "style": ["resizable"],
      "controls": [
        { "kind": "label", "text": "Tags:", "rect": [10, 10, 40, 10], "anchor": [0, 0, 0, 0] },
        { "id": 401, "kind": "list", "rect": [10, 24, 180, 50], "anchor": [0, 0, 100, 100] },
        { "kind": "label", "text": "Count", "rect": [10, 80, 60, 10], "anchor": [0, 100, 0, 0] },
        { "id": 1, "kind": "button", "text": "OK", "rect": [140, 80, 50, 14], "anchor": [100, 100, 0, 0] }
      ] }
  ]
})";

// Template 90001 carries no anchors, so this class adds them in code;
// AnchorsComeFromTheTemplateAlone covers the other way.
class ResizeDlg : public CQVResizeDialog
{
public:
    ResizeDlg() : CQVResizeDialog(90001) {}
    bool OnInitDialog() override
    {
        CQVResizeDialog::OnInitDialog();
        // Moves right by half of the growth in width and keeps its size.
        AddAnchor(101, 50, 0, 0, 0);
        // Stays in place and takes up the whole growth in width.
        AddAnchor(102, 0, 0, 100, 0);
        AddAnchor(103, 100, 100, 0, 0);
        AddAnchor(4711, 100, 100, 0, 0); // no such control: ignored
        return true;
    }
};

// Supplies what the expandable base asks for: the controls of the extra panel and the name from
// which the profile key is built. The button that toggles the panel is 1418 in the template.
class ExportVideoDlg : public CQVExpandableDialog
{
public:
    ExportVideoDlg() : CQVExpandableDialog(90002) {}
    // Counts the calls of OnExpandedChanged, including the one made while the dialog opens
    // expanded.
    int changes = 0;

protected:
    // Controls listed here are hidden and disabled on collapse; the others stay usable.
    void CollectExtraControls(std::vector<QWidget*>& c) override
    {
        c.push_back(GetDlgItem(301));
        c.push_back(GetDlgItem(302));
    }
    // With "_Expanded" appended this gives the key ExportToVideoDlg_Expanded, so a new name would
    // lose the stored state.
    QString GetDialogName() const override { return QStringLiteral("ExportToVideoDlg"); }
    void OnExpandedChanged() override { ++changes; }
};

class DialogBases : public ::testing::Test
{
protected:
    // The dialogs find their template by id, so this has to run before the first one is created.
    static void SetUpTestSuite() { ASSERT_TRUE(ResourceStore::AddJson(kTemplates)); }
};

} // namespace

TEST_F(DialogBases, AnchorsFollowTheChangeOfSize)
{
    ResizeDlg dlg;
    dlg.Create();
    // Sizes are measured after Create and later ones are stated relative to them, so the test does
    // not depend on how template units turn into pixels.
    const QSize base = dlg.size();
    const QRect half = dlg.GetDlgItem(101)->geometry();
    const QRect wide = dlg.GetDlgItem(102)->geometry();
    const QRect corner = dlg.GetDlgItem(103)->geometry();

    dlg.resize(base + QSize(3, 0));
    EXPECT_EQ(dlg.GetDlgItem(101)->geometry(), half.translated(1, 0)); // 1.5 truncated

    dlg.resize(base + QSize(40, 30));
    // Half of 40 gives 20, and the 30 of extra height has no effect because the vertical anchor is
    // 0.
    EXPECT_EQ(dlg.GetDlgItem(101)->geometry(), half.translated(20, 0));
    EXPECT_EQ(dlg.GetDlgItem(102)->geometry().topLeft(), wide.topLeft());
    EXPECT_EQ(dlg.GetDlgItem(102)->width(), wide.width() + 40);
    EXPECT_EQ(dlg.GetDlgItem(103)->geometry(), corner.translated(40, 30));

    // Computed from the recorded layout: back to the start, nothing drifted.
    dlg.resize(base + QSize(7, 3));
    dlg.resize(base);
    EXPECT_EQ(dlg.GetDlgItem(101)->geometry(), half);
    EXPECT_EQ(dlg.GetDlgItem(103)->geometry(), corner);
}

TEST_F(DialogBases, AnchorsComeFromTheTemplateAlone)
{
    CQVResizeDialog dlg(90003); // no code of its own
    dlg.Create();
    QLabel* count = nullptr;
    // This label has no id in the template, so it can only be found by its text.
    for (QLabel* l : dlg.findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Count"))
            count = l;
    ASSERT_NE(count, nullptr);
    const QRect list = dlg.GetDlgItem(401)->geometry();
    const QRect ok = dlg.GetDlgItem(IDOK)->geometry();
    const QRect label = count->geometry();

    dlg.resize(dlg.size() + QSize(60, 40));
    // The last two anchor values are 100, so the top left corner stays while width and height take
    // the full 60 and 40.
    EXPECT_EQ(dlg.GetDlgItem(401)->geometry(), list.adjusted(0, 0, 60, 40));
    EXPECT_EQ(dlg.GetDlgItem(IDOK)->geometry(), ok.translated(60, 40));
    EXPECT_EQ(count->geometry(), label.translated(0, 40)); // a static without an id follows too
}

TEST_F(DialogBases, CannotBeMadeSmallerThanTheInitialSize)
{
    ResizeDlg dlg;
    dlg.Create();
    const QSize base = dlg.size();
    // Qt limits a resize to the minimum size, so the request for less leaves the dialog as it was.
    dlg.resize(base - QSize(50, 40));
    EXPECT_EQ(dlg.size(), base);
    EXPECT_EQ(dlg.minimumSize(), base);
}

TEST_F(DialogBases, GripperHidesWhileMaximized)
{
    ResizeDlg dlg;
    dlg.Create();
    // Stops the test here if there is no gripper, since the next lines dereference it.
    ASSERT_NE(dlg.Gripper(), nullptr);
    // isVisible is true only while the parent is shown too, so this also expects Create to have
    // shown the dialog.
    EXPECT_TRUE(dlg.Gripper()->isVisible());
    dlg.setWindowState(Qt::WindowMaximized);
    EXPECT_FALSE(dlg.Gripper()->isVisible());
    dlg.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(dlg.Gripper()->isVisible());
}

TEST_F(DialogBases, ExpandedKeyOpensExpandedAndEveryToggleWritesIt)
{
    const QString key = QStringLiteral("ExportToVideoDlg_Expanded");
    {
        // The entry may hold a value from an earlier test, so the starting state is written
        // explicitly.
        WriteProfileInt(QString(), key, 0);
        ExportVideoDlg collapsed;
        collapsed.Create();
        EXPECT_EQ(collapsed.GetExpandedKey(), key);
        EXPECT_FALSE(collapsed.IsExpanded());
        EXPECT_FALSE(collapsed.GetDlgItem(301)->isEnabled());
        // isHidden reports the control's own state, whether or not the dialog is on screen.
        EXPECT_TRUE(collapsed.GetDlgItem(301)->isHidden());
        // Collapsed just below the button row.
        const QWidget* ok = collapsed.GetDlgItem(IDOK);
        // In template units the height must fall between 54, where the button row ends, and 80,
        // where control 301 begins.
        EXPECT_LT(collapsed.height(), collapsed.GetDlgItem(301)->y());
        EXPECT_GT(collapsed.height(), ok->geometry().bottom());
    }

    WriteProfileInt(QString(), key, 1);
    ExportVideoDlg dlg;
    dlg.Create();
    EXPECT_TRUE(dlg.IsExpanded());
    EXPECT_TRUE(dlg.GetDlgItem(301)->isEnabled());
    EXPECT_TRUE(dlg.GetDlgItem(302)->isEnabled());
    EXPECT_FALSE(dlg.GetDlgItem(302)->isHidden());
    // The button names what the next click will do, so its text is the opposite of the current
    // state.
    EXPECT_EQ(dlg.GetDlgItemText(1418), QStringLiteral("L&ess settings"));
    // Recorded while expanded, to show below that collapsing and expanding again restores the same
    // layout.
    const QSize expandedSize = dlg.size();
    const QRect extra = dlg.GetDlgItem(302)->geometry();
    const QRect okRect = dlg.GetDlgItem(IDOK)->geometry();

    // click() runs the connected code before it returns, so the results can be checked at once.
    qobject_cast<QPushButton*>(dlg.GetDlgItem(1418))->click();
    EXPECT_FALSE(dlg.IsExpanded());
    // The default of -1 tells a missing entry from a stored 0.
    EXPECT_EQ(GetProfileInt(QString(), key, -1), 0);
    EXPECT_EQ(dlg.GetDlgItemText(1418), QStringLiteral("&More settings"));
    EXPECT_FALSE(dlg.GetDlgItem(301)->isEnabled());

    qobject_cast<QPushButton*>(dlg.GetDlgItem(1418))->click();
    EXPECT_EQ(GetProfileInt(QString(), key, -1), 1);
    EXPECT_EQ(dlg.size(), expandedSize);
    EXPECT_EQ(dlg.GetDlgItem(302)->geometry(), extra);
    EXPECT_EQ(dlg.GetDlgItem(IDOK)->geometry(), okRect);
    EXPECT_EQ(dlg.changes, 3); // the opening toggle and two clicks

    // Cancelling keeps what the toggles wrote.
    dlg.EndDialog(IDCANCEL);
    EXPECT_EQ(GetProfileInt(QString(), key, -1), 1);
}

// "More settings" grows the dialog downward: one opened near the bottom of
// its screen moves up so that it stays whole on the screen.
TEST_F(DialogBases, GrowingStaysOnTheScreen)
{
    // Starting collapsed makes the click below the step that grows the dialog.
    WriteProfileInt(QString(), QStringLiteral("ExportToVideoDlg_Expanded"), 0);
    ExportVideoDlg dlg;
    dlg.Create();
    dlg.show();
    // Lets the window system place the window, so that the frame measured next includes its title
    // bar and borders.
    QCoreApplication::processEvents();
    ASSERT_TRUE(dlg.screen());
    const QRect available = dlg.screen()->availableGeometry();
    // The collapsed dialog sits on the bottom edge.
    dlg.move(dlg.pos() + QPoint(0, available.bottom() - dlg.frameGeometry().bottom()));
    // Confirms the starting position; without it the later check could fail for a reason unrelated
    // to growing.
    ASSERT_LE(dlg.frameGeometry().bottom(), available.bottom());
    qobject_cast<QPushButton*>(dlg.GetDlgItem(1418))->click();
    ASSERT_TRUE(dlg.IsExpanded());
    EXPECT_LE(dlg.frameGeometry().bottom(), available.bottom());
    // Moving up must not push the title bar off the top of the screen.
    EXPECT_GE(dlg.frameGeometry().top(), available.top());
}
