/*
 * Opens the real message boxes and checks their texts, the "do not show again" entry and the
 * answers they return. A call blocks until its box is closed, so a test first arms WhenModal with
 * a callback that reads the dialog and closes it, then makes the call and looks at what was
 * recorded. Suppression depends on the profile entry named by the key argument, which the tests
 * set beforehand. A request from another thread also needs the UI thread to keep handling events.
 */
#include "foundation/ui/MessageBoxes.h"
#include "foundation/ResourceText.h"
#include "foundation/UITasks.h"
#include "foundation/ui/AppIcon.h"
#include "foundation/ui/QVInformationDlg.h"
#include "platform/Profile.h"
#include "platform/ui/DialogBuilder.h"
#include "tests/foundation/ui/UiTestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Copies of what the box displayed, taken while it is open, since the dialog cannot be relied on
// after the call returns. If no box appears, shown stays false and the rest keeps its defaults.
struct Seen {
    bool shown = false;
    QString caption, title, message, button;
    bool boxVisible = false;
    bool boxChecked = false;
};

// Records what the box shows, then closes it with `close`.
void CaptureThen(Seen* seen, std::function<void(QDialog*)> close)
{
    // The lambda runs after this function has returned, so it holds close by value; the Seen
    // object must outlive the box.
    WhenModal([seen, close](QDialog* d) {
        seen->shown = true;
        seen->caption = d->windowTitle();
        seen->title = DialogBuilder::Find<QLabel>(d, IDC_MSG_TITLE)->text();
        seen->message = DialogBuilder::Find<QLabel>(d, IDC_MSG_TEXT)->text();
        seen->button = DialogBuilder::Find<QAbstractButton>(d, IDOK)->text();
        // Without a checkbox both flags stay false.
        if (auto* box = DialogBuilder::Find<QCheckBox>(d, IDC_DO_NOT_SHOW)) {
            seen->boxVisible = !box->isHidden();
            seen->boxChecked = box->isChecked();
        }
        // Runs last, so boxChecked holds the state in which the box opened, even when close ticks
        // it.
        close(d);
    });
}

void ClickOk(QDialog* d)
{
    // Clicks the button instead of accepting the dialog directly, so that whatever is connected to
    // the button runs too.
    DialogBuilder::Find<QAbstractButton>(d, IDOK)->click();
}

} // namespace

TEST(ResourceText, MissingIdReadsAsStringNotFound)
{
    EXPECT_EQ(LoadResString(1), QStringLiteral("String not found!!!"));
    EXPECT_EQ(LoadResString(40469), QStringLiteral("Information"));
    EXPECT_FALSE(AppIcon().isNull());
}

TEST(MessageBoxes, EmptyTitleShowsInformationAndNoKeyHidesTheBox)
{
    Seen seen;
    CaptureThen(&seen, ClickOk);
    ShowInformation(u"", u"Copied 3 files", u"&Close", u"");
    // Stops here if no box came up, because the fields below would only hold their defaults.
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.caption, QStringLiteral("Quorvantis"));
    EXPECT_EQ(seen.title, QStringLiteral("Information"));
    EXPECT_EQ(seen.message, QStringLiteral("Copied 3 files"));
    EXPECT_EQ(seen.button, QStringLiteral("&Close"));
    EXPECT_FALSE(seen.boxVisible);
}

TEST(MessageBoxes, ResourceVariantsUseTheStringTable)
{
    Seen seen;
    CaptureThen(&seen, ClickOk);
    // Title id 0 falls back to "Information", while message id 1 is not in the table and shows the
    // replacement text.
    ShowInformationRes(0, 1, u"OK", u"");
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(seen.title, QStringLiteral("Information"));
    EXPECT_EQ(seen.message, QStringLiteral("String not found!!!"));

    Seen error;
    CaptureThen(&error, ClickOk);
    ShowErrorMessage(u"Disk full");
    ASSERT_TRUE(error.shown);
    EXPECT_EQ(error.title, QStringLiteral("Error"));
    EXPECT_EQ(error.button, QStringLiteral("&Close"));
}

// The three steps share one key and depend on their order, each starting from a value written just
// before or left by the previous step.
TEST(MessageBoxes, DoNotShowAgainKey)
{
    const QString key = QStringLiteral("dicom_tags_editing_dlg");

    // Value 1 suppresses the box altogether.
    WriteProfileInt(QString(), key, 1);
    bool suppressedShown = false;
    // If a box does appear, the callback closes it, so the test fails instead of hanging.
    QTimer* watch = WhenModal([&](QDialog* d) {
        suppressedShown = true;
        ClickOk(d);
    });
    ShowInformation(u"Editing", u"Tags can now be edited", u"OK", key);
    EXPECT_FALSE(suppressedShown);
    // No box came up to use the watcher, so it is still armed and would catch the box of the next
    // step.
    delete watch;

    // Writing 0 brings it back, unchecked; Esc with the box ticked writes nothing.
    WriteProfileInt(QString(), key, 0);
    Seen escaped;
    // The box is ticked after its state was recorded, so boxChecked is still false although Esc
    // leaves it ticked.
    CaptureThen(&escaped, [](QDialog* d) {
        DialogBuilder::Find<QCheckBox>(d, IDC_DO_NOT_SHOW)->setChecked(true);
        PressKey(d, Qt::Key_Escape);
    });
    ShowInformation(u"Editing", u"Tags can now be edited", u"OK", key);
    ASSERT_TRUE(escaped.shown);
    EXPECT_TRUE(escaped.boxVisible);
    EXPECT_FALSE(escaped.boxChecked);
    // Reads the stored 0, not the default of -1: the entry still exists and is unchanged.
    EXPECT_EQ(GetProfileInt(QString(), key, -1), 0);

    // Ticked and closed with the button: not shown again.
    Seen ticked;
    CaptureThen(&ticked, [](QDialog* d) {
        DialogBuilder::Find<QCheckBox>(d, IDC_DO_NOT_SHOW)->setChecked(true);
        ClickOk(d);
    });
    ShowInformation(u"Editing", u"Tags can now be edited", u"OK", key);
    ASSERT_TRUE(ticked.shown);
    EXPECT_EQ(GetProfileInt(QString(), key, -1), 1);
}

TEST(MessageBoxes, OtherProfileValuesCheckTheBoxWithoutSuppressing)
{
    const QString key = QStringLiteral("odd_value_notice");
    // Only 1 suppresses the box; 2 still shows it, but already ticked.
    WriteProfileInt(QString(), key, 2);
    Seen seen;
    CaptureThen(&seen, ClickOk);
    ShowInformation(u"T", u"M", u"OK", key);
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.boxChecked);
}

TEST(MessageBoxes, ConfirmationAnswers)
{
    struct Case {
        const char* name;
        std::function<void(QDialog*)> close;
        bool expected;
    };
    // Only the OK button counts as consent; the three other ways out all return false.
    const Case cases[] = {
        {"ok button", ClickOk, true},
        {"cancel button", [](QDialog* d) { DialogBuilder::Find<QAbstractButton>(d, IDCANCEL)->click(); }, false},
        {"escape", [](QDialog* d) { PressKey(d, Qt::Key_Escape); }, false},
        {"close box", [](QDialog* d) { d->close(); }, false},
    };
    for (const Case& c : cases) {
        // Armed anew for each case, since every call opens a box of its own.
        WhenModal(c.close);
        EXPECT_EQ(ShowConfirmation(u"", u"Delete the study?", u"&Delete", u"Cancel"), c.expected) << c.name;
    }
}

TEST(MessageBoxes, LongMessageGrowsTheBoxInsteadOfClipping)
{
    QString longText = QStringLiteral("Could not open file");
    // The blanks between the paths give the label places to wrap.
    for (int i = 0; i < 60; ++i)
        longText += QStringLiteral(" /studies/part%1").arg(i);
    struct Layout {
        int labelHeight = 0, needed = 0, buttonOffset = 0, buttonBottom = 0, dialogHeight = 0;
    };
    // Only arms the callback: the layout is filled in when the next ShowInformation opens its box,
    // so it must still exist then.
    auto measure = [](Layout* out) {
        WhenModal([out](QDialog* d) {
            auto* m = DialogBuilder::Find<QLabel>(d, IDC_MSG_TEXT);
            const QWidget* ok = DialogBuilder::Find<QWidget>(d, IDOK);
            out->labelHeight = m->height();
            // The height the wrapped text needs at the label's present width; a smaller label
            // would cut it off.
            out->needed = m->heightForWidth(m->width());
            // Distance from the end of the message to the button, equal for both boxes if the
            // button moved down by as much as the label grew.
            out->buttonOffset = ok->y() - (m->y() + m->height());
            out->buttonBottom = ok->geometry().bottom();
            out->dialogHeight = d->height();
            ClickOk(d);
        });
    };
    Layout shortBox, longBox;
    measure(&shortBox);
    ShowInformation(u"T", u"Short", u"OK", u"");
    measure(&longBox);
    ShowInformation(u"T", longText, u"OK", u"");
    EXPECT_GE(longBox.labelHeight, longBox.needed);
    EXPECT_GT(longBox.labelHeight, shortBox.labelHeight);
    // The button row keeps its place relative to the message's end.
    EXPECT_EQ(longBox.buttonOffset, shortBox.buttonOffset);
    EXPECT_LT(longBox.buttonBottom, longBox.dialogHeight);
}

TEST(MessageBoxes, WorkerThreadRequestIsShownByTheUIThread)
{
    bool shownOnUi = false;
    WhenModal([&](QDialog* d) {
        shownOnUi = QThread::currentThread() == qApp->thread();
        DialogBuilder::Find<QAbstractButton>(d, IDCANCEL)->click();
    });
    // -1 means no answer yet, which keeps it apart from 0 for Cancel and 1 for OK.
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = ShowConfirmation(u"", u"Overwrite?", u"Yes", u"No") ? 1 : 0; });
    // The worker waits for the UI thread to show the box, so this thread has to handle events
    // first; joining right away would leave both waiting for each other.
    EXPECT_TRUE(SpinUntil([&] { return answer.load() != -1; }));
    worker.join();
    EXPECT_TRUE(shownOnUi);
    EXPECT_EQ(answer.load(), 0);
}
