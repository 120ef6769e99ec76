/*
 * Checks the path from a JSON document to a working dialog: the store parses documents and answers
 * lookups by kind and numeric id, and the template dialog builds its controls from what it finds
 * there. Documents stay in the store once added, so a later one may refer by name to entries of an
 * earlier one. Template sizes are in dialog units, which scale with the font, so the tests compare
 * with converted values instead of fixed pixels. A dialog subclass counts its life-cycle calls to
 * show which path closed it.
 */
#include "platform/Resources.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/TemplateDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Radios 13 and 14 form one group and 15 starts another. The label has no id, and the kind of 99
// is unknown on purpose.
const char* const kDocument = R"({
  "strings": { "91000": "Open a file\nOpen", "91001": "100%% done" },
  "dialogs": [
    { "id": 91100, "caption": "Sample", "size": [200, 120],
      "controls": [
        { "kind": "label", "text": "&Name:", "rect": [4, 4, 40, 8] },
        { "id": 10, "kind": "edit", "rect": [48, 4, 100, 12] },
        { "id": 11, "kind": "edit", "style": ["multiline", "readonly"], "rect": [4, 20, 100, 30] },
        { "id": 12, "kind": "checkbox", "text": "&Check", "style": ["disabled"], "rect": [4, 54, 60, 10] },
        { "id": 13, "kind": "radio", "text": "A", "rect": [4, 66, 30, 10] },
        { "id": 14, "kind": "radio", "text": "B", "rect": [40, 66, 30, 10] },
        { "id": 15, "kind": "radio", "text": "C", "style": ["group"], "rect": [80, 66, 30, 10] },
        { "id": 16, "kind": "combo", "rect": [4, 80, 60, 40] },
        { "id": 17, "kind": "group", "text": "&Frame", "rect": [0, 0, 200, 100] },
        { "id": 99, "kind": "no-such-kind", "rect": [0, 0, 1, 1] },
        { "id": 1, "kind": "button", "text": "OK", "style": ["default"], "rect": [100, 100, 40, 14] },
        { "id": 2, "kind": "button", "text": "Cancel", "rect": [150, 100, 40, 14] }
      ] }
  ]
})";

class ResourcesTest : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, so the tests find this document without
    // adding it.
    static void SetUpTestSuite() { ASSERT_TRUE(ResourceStore::AddJson(kDocument)); }
};

// Records the life-cycle calls.
class SampleDialog : public CTemplateDialog
{
public:
    // With endAtInit the dialog ends itself while initialising, with a result that neither OK nor
    // Cancel gives.
    explicit SampleDialog(bool endAtInit = false) : CTemplateDialog(91100), m_endAtInit(endAtInit) {}
    int inits = 0, oks = 0, cancels = 0;
    std::vector<int> commands;

protected:
    bool OnInitDialog() override
    {
        ++inits;
        if (m_endAtInit)
            EndDialog(1234);
        return true;
    }
    void OnOK() override
    {
        ++oks;
        // The base call is what closes the dialog; without it DoModal would not return after a
        // click on OK.
        CTemplateDialog::OnOK();
    }
    void OnCancel() override
    {
        ++cancels;
        CTemplateDialog::OnCancel();
    }
    bool OnCommand(int id) override
    {
        // OK does not arrive here: the life-cycle test clicks the check box and OK and expects
        // only 12.
        commands.push_back(id);
        return true;
    }

private:
    bool m_endAtInit;
};

} // namespace

TEST_F(ResourcesTest, LookupsByNumericId)
{
    // The lookup returns the text unsplit, newline included.
    EXPECT_EQ(ResourceStore::String(91000).value(), QStringLiteral("Open a file\nOpen"));
    EXPECT_FALSE(ResourceStore::String(91999).has_value());
    ASSERT_TRUE(ResourceStore::Dialog(91100).has_value());
    // The label without an id and the control of unknown kind are counted as well.
    EXPECT_EQ(ResourceStore::Dialog(91100)->controls.size(), 12u);
    // 91100 exists, but as a dialog; each kind has its own ids.
    EXPECT_FALSE(ResourceStore::Menu(91100).has_value());
    EXPECT_TRUE(ResourceStore::Image(ImageKind::Icon, 91100).isNull());
}

TEST_F(ResourcesTest, MalformedDocumentsAreRejectedWhole)
{
    struct Case {
        const char* name;
        const char* json;
    };
    // The cases go from the outside in: syntax, top-level type, key, value, a missing field, and
    // last an item nested inside a popup.
    const Case cases[] = {
        {"not json", "{ strings: "},
        {"not an object", "[1, 2]"},
        {"string key not a number", R"({ "strings": { "abc": "x" } })"},
        {"string value not text", R"({ "strings": { "5": 7 } })"},
        {"dialog without size", R"({ "dialogs": [ { "id": 5 } ] })"},
        {"control without rect",
         R"({ "dialogs": [ { "id": 5, "size": [1, 1], "controls": [ { "kind": "label" } ] } ] })"},
        {"menu item without id",
         R"({ "menus": [ { "id": 5, "items": [ { "popup": "&File", "items": [ { "text": "x" } ] } ] } ] })"},
    };
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(ResourceStore::AddJson(c.json, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    // A rejected document adds nothing, not even its valid parts.
    EXPECT_FALSE(ResourceStore::AddJson(R"({ "strings": { "91500": "x", "bad": "y" } })"));
    EXPECT_FALSE(ResourceStore::String(91500).has_value());
}

TEST_F(ResourcesTest, DialogUnitsFollowTheFontMetrics)
{
    const DialogUnits du(8, 16);
    // A unit is a quarter of the base width and an eighth of the base height. With a base of 8 by
    // 16 both factors are 2, so (4, 8, 40, 14) becomes (8, 16, 80, 28).
    EXPECT_EQ(du.ToPixels(QRect(4, 8, 40, 14)), QRect(8, 16, 80, 28));
    EXPECT_EQ(du.ToPixels(QSize(243, 72)), QSize(486, 144));
    const DialogUnits odd(7, 15);
    // Edges are converted (rounded), so adjacent controls stay flush.
    const QRect a = odd.ToPixels(QRect(0, 0, 3, 3));
    // Three units are 3 * 7 / 4 = 5.25 pixels, rounded to 5 both for the right edge of a and the
    // left edge of b.
    const QRect b = odd.ToPixels(QRect(3, 0, 3, 3));
    // Not right(), which in a QRect is x + width - 1.
    EXPECT_EQ(a.x() + a.width(), b.x());
    QFont big = QApplication::font();
    big.setPointSize(big.pointSize() * 2);
    EXPECT_GT(DialogUnits(big).BaseY(), DialogUnits(QApplication::font()).BaseY());
}

TEST_F(ResourcesTest, TemplateBuildsControlsFoundById)
{
    SampleDialog dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Sample"));
    EXPECT_TRUE(dlg.Item<QLineEdit>(10));
    auto* memo = dlg.Item<QPlainTextEdit>(11);
    ASSERT_TRUE(memo);
    EXPECT_TRUE(memo->isReadOnly());
    ASSERT_TRUE(dlg.Item<QCheckBox>(12));
    EXPECT_FALSE(dlg.Item<QCheckBox>(12)->isEnabled());
    EXPECT_TRUE(dlg.Item<QComboBox>(16));
    EXPECT_TRUE(dlg.Item<QGroupBox>(17));
    EXPECT_NE(dlg.GetDlgItem(99), nullptr); // unknown kinds still hold their place
    EXPECT_EQ(dlg.GetDlgItem(4242), nullptr);
    // The template does hold a label without an id, but the shared static id finds nothing.
    EXPECT_EQ(dlg.GetDlgItem(kStaticControlId), nullptr);
    // Works because the document gives its buttons the ids 1 and 2, the values of IDOK and
    // IDCANCEL.
    EXPECT_TRUE(dlg.Item<QPushButton>(IDOK)->isDefault());

    // The static's mnemonic names the control after it.
    QLabel* name = nullptr;
    // Without an id the label can only be found by its text.
    for (QLabel* l : dlg.findChildren<QLabel*>())
        if (l->text() == QStringLiteral("&Name:"))
            name = l;
    ASSERT_TRUE(name);
    EXPECT_EQ(name->buddy(), dlg.GetDlgItem(10));

    // Radios form groups, a "group" word starts the next one.
    dlg.Item<QRadioButton>(13)->click();
    dlg.Item<QRadioButton>(15)->click();
    // Clears 13, which is in the same group, and leaves 15 checked in its own.
    dlg.Item<QRadioButton>(14)->click();
    EXPECT_FALSE(dlg.IsDlgButtonChecked(13));
    EXPECT_TRUE(dlg.IsDlgButtonChecked(14));
    EXPECT_TRUE(dlg.IsDlgButtonChecked(15));

    // No sizing border: the size is fixed.
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
}

TEST_F(ResourcesTest, TemplateDialogLifeCycle)
{
    {
        SampleDialog dlg;
        // DoModal blocks, so the clicks are queued beforehand and run from its event loop.
        QTimer::singleShot(0, &dlg, [&] {
            // The template disables this box, and click() does nothing on a disabled button.
            dlg.Item<QCheckBox>(12)->setEnabled(true);
            dlg.Item<QCheckBox>(12)->click();
            dlg.Item<QPushButton>(IDOK)->click();
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.inits, 1);
        EXPECT_EQ(dlg.oks, 1);
        EXPECT_EQ(dlg.commands, std::vector<int>{12});
    }
    // The Cancel button, the Escape key and closing the window must each pass through OnCancel
    // exactly once.
    for (int way = 0; way < 3; ++way) {
        SampleDialog dlg;
        QTimer::singleShot(0, &dlg, [&] {
            if (way == 0) {
                dlg.Item<QPushButton>(IDCANCEL)->click();
            } else if (way == 1) {
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                // Delivered at once and without taking ownership, so the event can live on the
                // stack.
                QApplication::sendEvent(&dlg, &esc);
            } else {
                dlg.close();
            }
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL) << way;
        EXPECT_EQ(dlg.cancels, 1) << way;
    }
    // No timer is queued to close this one: DoModal has to return by itself.
    SampleDialog ended(true);
    EXPECT_EQ(ended.DoModal(), 1234); // ended during initialisation: never shown
    EXPECT_FALSE(ended.isVisible());
}

TEST_F(ResourcesTest, NarrowTextControlsGrowOnlyIntoFreeSpace)
{
    // Both texts are too long for 20 units. The row of 1 is free to its right, whereas 2 ends at 4
    // + 20 = 24 and the button starts at 26.
    ASSERT_TRUE(ResourceStore::AddJson(R"({ "dialogs": [ { "id": 91200, "size": [200, 40], "controls": [
        { "id": 1, "kind": "checkbox", "text": "Do not show this message again", "rect": [4, 4, 20, 10] },
        { "id": 2, "kind": "checkbox", "text": "Blocked by the button beside it", "rect": [4, 20, 20, 10] },
        { "id": 3, "kind": "button", "text": "OK", "rect": [26, 20, 40, 14] } ] } ] })"));
    CTemplateDialog dlg(91200);
    // Taken from the dialog's own font, on which its conversion depends.
    const DialogUnits du(dlg.font());
    EXPECT_GT(dlg.GetDlgItem(1)->width(), du.ToPixelsX(20));
    EXPECT_LE(dlg.GetDlgItem(1)->geometry().right(), dlg.width());
    // Converted as a rectangle, because edges are rounded one by one: from x = 4 the width can
    // differ by a pixel from 20 units converted alone.
    EXPECT_EQ(dlg.GetDlgItem(2)->width(), du.ToPixels(QRect(4, 20, 20, 10)).width());
}

TEST_F(ResourcesTest, TemplateFontSizeAlwaysAndItsFaceWhereInstalled)
{
    // DejaVu Serif comes with the dependencies; the other face exists nowhere.
    ASSERT_TRUE(ResourceStore::AddJson(R"({ "dialogs": [
        { "id": 91300, "size": [100, 40], "font": ["DejaVu Serif", 14], "controls": [] },
        { "id": 91301, "size": [100, 40], "font": ["No Such Face Anywhere", 14], "controls": [] } ] })"));
    CTemplateDialog installed(91300);
    EXPECT_EQ(installed.font().family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(installed.font().pointSize(), 14);
    CTemplateDialog missing(91301);
    // family() gives the name asked for, not the face found, so this shows that the missing face
    // was left out of the dialog's font while the size still applied.
    EXPECT_EQ(missing.font().family(), QApplication::font().family());
    EXPECT_EQ(missing.font().pointSize(), 14);
}

TEST_F(ResourcesTest, ToolbarsAndAcceleratorsNameTheirCommandsAndMenus)
{
    // The names come from entries of this document and of one read before it.
    ASSERT_TRUE(ResourceStore::AddJson(R"({ "menus": [ { "id": 91300, "name": "IDR_SAMPLE_MENU", "items": [
        { "id": 91301, "name": "ID_SAMPLE_FIRST", "text": "First" } ] } ] })"));
    // ID_SAMPLE_FIRST and IDR_SAMPLE_MENU are defined by the document above, ID_SAMPLE_MORE by the
    // menu button in this one, whose last entry uses it again.
    ASSERT_TRUE(ResourceStore::AddJson(R"({
      "toolbars": [ { "id": 91302, "buttons": [ "ID_SAMPLE_FIRST", 0,
          { "kind": "menubutton", "id": 91303, "name": "ID_SAMPLE_MORE", "menu": "IDR_SAMPLE_MENU" },
          "ID_SAMPLE_MORE" ] } ],
      "accelerators": [ { "id": 91302, "entries": [ { "command": "ID_SAMPLE_FIRST", "keys": "Ctrl+1" } ] } ] })"));
    const std::optional<ToolBarTemplate> bar = ResourceStore::ToolBar(91302);
    ASSERT_TRUE(bar.has_value());
    ASSERT_EQ(bar->items.size(), 4u);
    EXPECT_EQ(bar->items[0].id, 91301);
    // A plain command has an empty kind; the 0 after it becomes an item of kind "separator", so
    // positions match the template.
    EXPECT_TRUE(bar->items[0].kind.isEmpty());
    EXPECT_EQ(bar->items[1].kind, QStringLiteral("separator"));
    // The menu's name has been replaced by its number, as have the command names.
    EXPECT_EQ(bar->items[2].menu, 91300);
    EXPECT_EQ(bar->items[3].id, 91303);
    const std::vector<AcceleratorTemplate> keys = ResourceStore::Accelerators(91302);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].command, 91301);
}
