/*
 * Exercises the small widgets and the readers of dialog fields: a sortable list, a splitter bar, a
 * pane grid, the tab view, a read-only edit, a masked edit and number parsing. Input is simulated
 * by sending events straight to a widget or by emitting its signals, and the result is checked
 * right after the call. Geometry is worked out in the parent's coordinates, while mouse positions
 * are local to the widget that receives them.
 */
#include "foundation/ui/BaseListCtrl.h"
#include "foundation/ui/CustomEdit.h"
#include "foundation/ui/QVMaskedEdit.h"
#include "foundation/ui/QVSplitterWnd.h"
#include "foundation/ui/QVTabView.h"
#include "foundation/ui/SplitterControl.h"
#include "platform/ui/DialogBuilder.h"
#include "tests/foundation/ui/UiTestSupport.h"

#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QStandardItemModel>

#include <gtest/gtest.h>

namespace {

// The rows are neither ascending nor descending, so the first row tells the three states apart: b
// when unsorted, a when ascending, f when descending. The parent owns the model.
QStandardItemModel* NumberModel(QObject* parent)
{
    auto* model = new QStandardItemModel(0, 1, parent);
    for (const char* v : {"b", "c", "a", "e", "d", "f"})
        model->appendRow(new QStandardItem(QString::fromLatin1(v)));
    return model;
}

// The global position is computed from where the widget is at the time of the call, so each event
// fits a widget that has moved since the last one. sendEvent() returns after delivery, which lets
// callers check geometry at once. On release no button is left held.
void Mouse(QWidget* w, QEvent::Type type, QPoint local)
{
    QMouseEvent e(type, local, w->mapToGlobal(local), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(SmallControls, ListSortsOnHeaderClicksOnlyWhenSortable)
{
    CBaseListCtrl list;
    list.setModel(NumberModel(&list));
    Q_EMIT list.header()->sectionClicked(0);
    EXPECT_EQ(list.model()->index(0, 0).data().toString(), QStringLiteral("b"));

    list.SetSortable(true);
    // The first click on a column sorts ascending, and a second one on the same column turns the
    // order round.
    Q_EMIT list.header()->sectionClicked(0);
    EXPECT_EQ(list.model()->index(0, 0).data().toString(), QStringLiteral("a"));
    Q_EMIT list.header()->sectionClicked(0);
    EXPECT_EQ(list.model()->index(0, 0).data().toString(), QStringLiteral("f"));
}

TEST(SmallControls, FirstSelectedItem)
{
    CBaseListCtrl list;
    list.setModel(NumberModel(&list));
    EXPECT_EQ(GetFirstSelectedItem(&list), -1);
    auto* sel = list.selectionModel();
    // Row 5 is selected before row 2, so the expected 2 is the topmost selected row and not the
    // one selected first.
    sel->select(list.model()->index(5, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    sel->select(list.model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(GetFirstSelectedItem(&list), 2);
}

TEST(SmallControls, SplitterDragStopsAtTheLimitAndMovesNeighboursLive)
{
    QWidget parent;
    parent.resize(400, 200);
    QWidget left(&parent), right(&parent);
    left.setGeometry(0, 0, 200, 200);
    right.setGeometry(204, 0, 196, 200);
    CSplitterControl bar(&parent, CSplitterControl::Vertical);
    bar.setGeometry(200, 0, 4, 200);
    bar.AddNeighbour(&right, CSplitterControl::After);
    bar.AddNeighbour(&left, CSplitterControl::Before);
    // The bar asks for its limits through pointers, maximum first. Both are positions of the bar's
    // centre in the parent, here 100 to 300.
    QObject::connect(&bar, &CSplitterControl::rangeRequested, [](int* maxPos, int* minPos) {
        *minPos = 100;
        *maxPos = 300;
    });
    int ended = 0;
    QObject::connect(&bar, &CSplitterControl::dragEnded, [&](int) { ++ended; });
    parent.show();

    Mouse(&bar, QEvent::MouseButtonPress, QPoint(2, 100));
    // The bar starts at x = 200, so local 52 is 252 in the parent. Being 4 pixels wide, it moves
    // to x = 250 and covers 250 to 253.
    Mouse(&bar, QEvent::MouseMove, QPoint(2 + 50, 100)); // to x = 252
    EXPECT_EQ(bar.geometry().center().x(), 251);         // centred on 252 (Qt's centre rounds down)
    // Both neighbours have followed before the button is released: the left one now ends at 249
    // and the right one starts at 254.
    EXPECT_EQ(left.geometry().right() + 1, bar.x());
    EXPECT_EQ(right.x(), bar.x() + bar.width());
    // The bar has moved, so the parent position must be mapped again. 390 is cut to the limit of
    // 300, which puts the bar at x = 298.
    Mouse(&bar, QEvent::MouseMove, bar.mapFromParent(QPoint(390, 100))); // beyond the limit
    EXPECT_EQ(bar.x() + bar.width() / 2, 300);
    Mouse(&bar, QEvent::MouseButtonRelease, bar.mapFromParent(QPoint(390, 100)));
    EXPECT_EQ(ended, 0);                      // no end notice without the flag
    EXPECT_EQ(right.geometry().right(), 399); // the far edges stay

    bar.SetFlags(CSplitterControl::Vertical | CSplitterControl::NotifyEnd);
    int delta = 0;
    QObject::connect(&bar, &CSplitterControl::dragEnded, [&](int d) { delta = d; });
    // The bar covers 298 to 301, whose centre rounds down to 299. The drag to 150 therefore
    // reports 150 - 299 = -149; a move to the left is negative.
    const int startCentre = bar.geometry().center().x();
    Mouse(&bar, QEvent::MouseButtonPress, QPoint(2, 100));
    Mouse(&bar, QEvent::MouseMove, bar.mapFromParent(QPoint(150, 100)));
    Mouse(&bar, QEvent::MouseButtonRelease, bar.mapFromParent(QPoint(150, 100)));
    // The counter connected earlier is still attached, and this is the first drag that it hears
    // of.
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(delta, 150 - startCentre);
    EXPECT_LT(delta, 0);
}

TEST(SmallControls, GridSplitsEvenlyOnResize)
{
    CQVSplitterWnd grid;
    grid.CreateStatic(3, 2);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 2; ++c)
            grid.SetPane(r, c, new QWidget);
    grid.resize(1000, 600);
    grid.show();
    EXPECT_EQ(grid.ColumnWidth(0), 500);
    EXPECT_EQ(grid.ColumnWidth(1), 500);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(grid.RowHeight(r), 200);
    // An even split would give 80 / 2 = 40 and 90 / 3 = 30, so the lower bound applies in both
    // directions.
    grid.resize(80, 90); // cells never below 50 pixels
    EXPECT_EQ(grid.ColumnWidth(0), 50);
    EXPECT_EQ(grid.RowHeight(0), 50);
}

TEST(SmallControls, TabViewReplacesTheImageViewOnlyWhenItChanges)
{
    auto* image = new QWidget;
    auto* database = new QWidget;
    CQVTabView tabs(image, database, 3);
    EXPECT_EQ(tabs.currentIndex(), 1); // the database view at start-up
    EXPECT_EQ(tabs.tabText(0), QStringLiteral("Image"));
    EXPECT_EQ(tabs.tabText(1), QStringLiteral("Local database"));

    int changes = 0;
    QObject::connect(&tabs, &CQVTabView::activeViewChanged, [&](QWidget*) { ++changes; });
    // Setting the view that is already there must neither signal nor pull the user away from the
    // database tab.
    tabs.SetImageView(image);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(tabs.currentIndex(), 1);

    auto* grid = new CQVSplitterWnd;
    grid->CreateStatic(1, 2);
    auto* first = new QWidget;
    grid->SetPane(0, 0, first);
    QWidget* active = nullptr;
    QObject::connect(&tabs, &CQVTabView::activeViewChanged, [&](QWidget* v) { active = v; });
    // A different view takes over page 0 and is brought to the front. For a grid, the signal names
    // the pane and not the grid itself, so listeners get the view inside it.
    tabs.SetImageView(grid);
    EXPECT_EQ(tabs.widget(0), grid);
    EXPECT_EQ(tabs.currentIndex(), 0);
    EXPECT_EQ(active, first); // pane (0, 0) of a grid
    EXPECT_EQ(tabs.count(), 2);
    delete image; // the replaced view belongs to its owner
}

TEST(SmallControls, CustomEditCannotBeChanged)
{
    CCustomEdit edit;
    edit.setPlainText(QStringLiteral("licence"));
    PressKey(&edit, Qt::Key_A);
    PressKey(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("licence"));
    EXPECT_EQ(edit.contextMenuPolicy(), Qt::NoContextMenu);
}

namespace {

// Sends one key press per character, with no key code and just the text, so the widget accepts or
// refuses each character separately. The events go straight to the widget and do not depend on the
// focus.
void TypeText(QWidget* w, const QString& text)
{
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

} // namespace

TEST(SmallControls, MaskedEditTakesOnlyItsCharactersTypedOrPasted)
{
    CQVMaskedEdit edit;
    edit.SetValidChars(QStringLiteral("-1234567890"));
    // Of the typed characters a, the point and the blank drop out one by one, which leaves -1234.
    // insert() is judged as a whole instead.
    TypeText(&edit, QStringLiteral("-1a2.3 4"));
    EXPECT_EQ(edit.text(), QStringLiteral("-1234"));
    edit.insert(QStringLiteral("5x"));
    EXPECT_EQ(edit.text(), QStringLiteral("-1234")) << "a paste with a foreign character is refused whole";
    edit.insert(QStringLiteral("56"));
    EXPECT_EQ(edit.text(), QStringLiteral("-123456"));
}

TEST(SmallControls, DecimalNumbersTakeEitherPointOnce)
{
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    // Comma and point both work as the separator, but only one of them may occur. Outer blanks are
    // ignored, digits may be missing on one side of the separator but not on both, and exponents
    // or an inner minus are refused.
    const Case cases[] = {
        {"2,5", 2.5},          {"2.5", 2.5},        {" 12 ", 12.0},          {",5", 0.5},
        {"-1.25", -1.25},      {"3.", 3.0},         {"2,5.1", std::nullopt}, {"1..2", std::nullopt},
        {"", std::nullopt},    {".", std::nullopt}, {"2a", std::nullopt},    {"1e5", std::nullopt},
        {"1-2", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseDecimalNumber(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(SmallControls, FieldsThatDoNotReadTellTheUserAndTakeTheFocus)
{
    QDialog dialog;
    auto* edit = new CQVMaskedEdit(&dialog);
    // The field readers below find the edit through this id.
    DialogBuilder::SetControlId(edit, 1000);
    dialog.show();
    dialog.activateWindow();
    struct Case {
        const char* text;
        int minimum, maximum;
        const char* message; // empty: reads
    };
    // 0 and 101 lie just outside the range and get the message that names the limits. 99999999999
    // does not fit an int, so it is reported as no integer at all.
    const Case cases[] = {
        {"42", 1, 100, ""},
        {"", 1, 100, "Enter an integer."},
        {"4.5", 1, 100, "Enter an integer."},
        {"0", 1, 100, "Enter an integer between 1 and 100."},
        {"101", 1, 100, "Enter an integer between 1 and 100."},
        {"99999999999", 1, 100, "Enter an integer."},
    };
    for (const Case& c : cases) {
        edit->setText(QString::fromLatin1(c.text));
        QStringList shown;
        // Has to be set up before the read, which does not return until the message box is closed.
        // The callback collects the box's texts and then dismisses it.
        QTimer* poll = WhenModal([&shown](QDialog* box) {
            for (QLabel* label : box->findChildren<QLabel*>())
                shown << label->text();
            box->reject();
        });
        // An unlikely start value shows that a failed read leaves the caller's variable as it was.
        int value = -7;
        const bool read = ReadIntegerField(&dialog, 1000, value, c.minimum, c.maximum);
        const bool quiet = *c.message == '\0';
        EXPECT_EQ(read, quiet) << c.text;
        if (quiet) {
            EXPECT_EQ(value, 42);
            // No box came up, so the poll is still waiting. Left alive, it would react to the next
            // case's box and write to a list that no longer exists.
            delete poll;
            continue;
        }
        EXPECT_EQ(value, -7) << c.text;
        EXPECT_TRUE(shown.contains(QString::fromLatin1(c.message))) << c.text << ": " << shown.join('|').toStdString();
        EXPECT_EQ(dialog.focusWidget(), edit) << c.text;
    }
    edit->setText(QStringLiteral("1,5"));
    double number = 0.0;
    EXPECT_TRUE(ReadNumberField(&dialog, 1000, number));
    EXPECT_DOUBLE_EQ(number, 1.5);
}
