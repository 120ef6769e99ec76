/*
 * Exercises the print set-up dialog, the preview window and the progress dialog on imported test
 * images, with a QPrinter that writes a PDF file. Each test owns one settings::Print, handed by
 * pointer to the dialog, or to the renderer behind the preview. A choice made in a window is
 * checked by reading that struct, and its effect by the page count, the status text or the
 * toolbar. Preview tests import first, then build the renderer, call BuildPageList and only then
 * open the preview. The objects are declared in that order so that the preview goes away before
 * what it points to.
 */
#include "PrintTestSupport.h"

#include "foundation/ui/FoundationUI.h"
#include "foundation/ui/PopupMenuButton.h"
#include "foundation/ui/QVProgressDlg.h"
#include "foundation/ui/QVToolbarComboBoxButton.h"
#include "foundation/ui/ToolbarLabelItem.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "platform/ui/DialogBuilder.h"
#include "print/PrintPageRenderer.h"
#include "print/ui/PrintPreviewImageSelectPane.h"
#include "print/ui/PrintProgress.h"
#include "print/ui/QVPreviewView.h"
#include "print/ui/QVPrintDialog.h"
#include "resources/ResourceIds.h"
#include "settings/Print.h"
#include "tests/import/ImportTestSupport.h"
#include "tests/platform/ui/ToolBarPictures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

namespace {

// Printing to a file needs no installed printer. Page size and orientation are set explicitly so
// that the results don't depend on the machine's defaults. The file comes into being only once
// something is painted, which the set-up test uses to prove that nothing was printed.
std::unique_ptr<QPrinter> PdfPrinter()
{
    auto printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(NewTestFolder(QStringLiteral("printer")) + QStringLiteral("out.pdf"));
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    return printer;
}

// Uses EXPECT because a fatal ASSERT cannot leave a function that returns a value. A missing
// control is reported by its id and answered as null, so a test that goes on to use the pointer at
// once depends on the control being there.
template <class T> T* Control(const QWidget* dialog, int id)
{
    T* control = DialogBuilder::Find<T>(dialog, id);
    EXPECT_TRUE(control) << "control " << id;
    return control;
}

// A missing control is a recorded failure and reads as unchecked.
bool Checked(const QWidget* dialog, int id)
{
    auto* button = Control<QAbstractButton>(dialog, id);
    return button && button->isChecked();
}

// Takes the place of the window that hosts the preview and keeps just the latest value of each
// report. Tests read it after a command to see the state the preview announced.
class RecordedStatus : public IPreviewStatus
{
public:
    void SetPrintPreviewMode(bool preview) override { previewMode = preview; }
    void SetPageText(const QString& text) override { pageText = text; }
    bool previewMode = false;
    QString pageText;
};

// Takes the first copy of the combo found in the window, or null if the window has none.
CQVToolbarComboBoxButton* Combo(const QWidget* window, int id)
{
    const auto copies = CQVToolbarComboBoxButton::CopiesIn(id, window);
    return copies.isEmpty() ? nullptr : copies.front();
}

// The toolbar as ids: command ids of buttons, labels and combos, 0 for a
// separator, and the menu buttons by their text.
QStringList ToolBarItems(const CQVPreviewView& preview)
{
    QStringList items;
    // The special kinds are recognised by their class. A plain action is looked up by identity
    // instead: the ids from 32000 up are tried until the router answers with this very object. An
    // action the router doesn't know adds no entry, so the list comes out short and the comparison
    // with the expected one fails.
    for (QAction* action : preview.ToolBar()->actions()) {
        if (action->isSeparator())
            items << QStringLiteral("0");
        else if (auto* combo = qobject_cast<CQVToolbarComboBoxButton*>(action))
            items << QString::number(combo->CommandId());
        else if (auto* label = qobject_cast<CToolbarLabelItem*>(action))
            items << QString::number(label->CommandId());
        else if (auto* popup = qobject_cast<CPopupMenuButton*>(action))
            items << popup->Button()->text();
        else
            for (int id = 32000; id < 60000; ++id)
                if (preview.Router()->HasAction(id) && preview.Router()->Action(id) == action) {
                    items << QString::number(id);
                    break;
                }
    }
    return items;
}

} // namespace

class PrintWindows : public ::testing::Test
{
protected:
    // Runs once, before the first test of the suite, so the item kinds are registered before any
    // preview builds its toolbar.
    static void SetUpTestSuite() { RegisterToolBarItemKinds(); }
};

TEST_F(PrintWindows, SetupDialogReadsAndStoresTheOptionsByControlId)
{
    auto printer = PdfPrinter();
    settings::Print print;
    // These values are what the first block must read back from the controls. The layout is left
    // at its default, which shows as 3x3.
    print.overlayType = 1;
    print.printTarget = 2;
    print.pageNumber = settings::Print::PageNumberHeader;
    print.showAllFrame = false;
    print.showAnnotation = true;
    print.printAsViewed = 1;
    {
        CQVPrintDialog dialog(printer.get(), &print);
        const QWidget* tab = dialog.OptionsTab();
        auto* layout = Control<QComboBox>(tab, IDC_PRINT_LAYOUT);
        ASSERT_TRUE(layout);
        // The entries are indexed from 0, so 24 is the last of the 25.
        EXPECT_EQ(layout->count(), 25);
        EXPECT_EQ(layout->currentText(), QStringLiteral("3x3 (9 per pages)"));
        EXPECT_EQ(layout->itemText(24), QStringLiteral("6x6 (36 per pages)"));
        EXPECT_EQ(Control<QComboBox>(tab, IDC_PRINT_SOURCE)->currentText(), QStringLiteral("Current study"));
        EXPECT_EQ(Control<QComboBox>(tab, IDC_PRINT_SOURCE)->count(), 4);
        EXPECT_TRUE(Checked(tab, IDC_PRINT_OVERLAY_ANONYMOUS));
        EXPECT_FALSE(Checked(tab, IDC_PRINT_OVERLAY_NONE));
        EXPECT_TRUE(Checked(tab, IDC_PRINT_HEADER_PAGE_NUMBER));
        EXPECT_FALSE(Checked(tab, IDC_PRINT_FOOTER_PAGE_NUMBER));
        EXPECT_FALSE(Checked(tab, IDC_PRINT_ALL_FRAMES));
        EXPECT_TRUE(Checked(tab, IDC_PRINT_ANNOTATIONS));
        EXPECT_TRUE(Checked(tab, IDC_PRINT_DICOM_INFO));
        EXPECT_TRUE(Checked(tab, IDC_PRINT_AS_DISPLAYED));
        EXPECT_EQ(Control<QLineEdit>(tab, IDC_PRINT_FOOTER_TEXT)->text(), QStringLiteral("Printed with Quorvantis"));

        // Cancel leaves every value as it was.
        Control<QAbstractButton>(tab, IDC_PRINT_HEADER_PAGE_NUMBER)->setChecked(false);
        layout->setCurrentIndex(0);
        // The header box and the layout were changed just before, so the checks below would notice
        // if reject stored anything.
        dialog.reject();
        EXPECT_EQ(print.pageNumber, settings::Print::PageNumberHeader);
        EXPECT_EQ(print.layoutRow, 3);
        EXPECT_FALSE(print.modified);
    }
    {
        // A new dialog reads the struct again, so the header box starts checked in spite of the
        // change thrown away above. Clearing it leaves neither header nor footer, hence
        // PageNumberNone.
        CQVPrintDialog dialog(printer.get(), &print);
        const QWidget* tab = dialog.OptionsTab();
        Control<QAbstractButton>(tab, IDC_PRINT_HEADER_PAGE_NUMBER)->setChecked(false);
        // Entry 9 of the list is 3 rows by 5 columns. For the source, the entry's index is itself
        // the stored value: 0 here, and 2 for "Current study" above.
        Control<QComboBox>(tab, IDC_PRINT_LAYOUT)->setCurrentIndex(9);
        Control<QComboBox>(tab, IDC_PRINT_SOURCE)->setCurrentIndex(0);
        Control<QAbstractButton>(tab, IDC_PRINT_OVERLAY_ALL)->setChecked(true);
        Control<QAbstractButton>(tab, IDC_PRINT_AS_STORED)->setChecked(true);
        Control<QLineEdit>(tab, IDC_PRINT_FOOTER_TEXT)->setText(QStringLiteral("Ward 3"));
        dialog.accept();
        EXPECT_EQ(print.pageNumber, settings::Print::PageNumberNone);
        EXPECT_EQ(print.layoutRow, 3);
        EXPECT_EQ(print.layoutCol, 5);
        EXPECT_EQ(print.printTarget, 0);
        EXPECT_EQ(print.overlayType, 0);
        EXPECT_EQ(print.printAsViewed, 0);
        EXPECT_EQ(print.footerText, QStringLiteral("Ward 3"));
        EXPECT_TRUE(print.modified);
    }
    {
        // A layout edited into the file that the list lacks: no entry shows,
        // and OK without a choice stores 1 x 1.
        print.layoutRow = 7;
        print.layoutCol = 7;
        CQVPrintDialog dialog(printer.get(), &print);
        EXPECT_EQ(Control<QComboBox>(dialog.OptionsTab(), IDC_PRINT_LAYOUT)->currentIndex(), -1);
        dialog.accept();
        EXPECT_EQ(print.layoutRow, 1);
        EXPECT_EQ(print.layoutCol, 1);
    }
}

// File > Print Setup: the same page options under "Print Setup" with an OK
// button; OK stores the choices and prints nothing. The dialog before a print
// keeps its "Print" button.
TEST_F(PrintWindows, SetupModeIsTitledPrintSetupWithOkAndPrintsNothing)
{
    auto printer = PdfPrinter();
    settings::Print print;
    // Answers an empty string if no button box has an OK button, so the comparison fails with a
    // readable message instead of the test crashing.
    const auto okText = [](const QDialog& dialog) {
        for (auto* box : dialog.findChildren<QDialogButtonBox*>())
            if (QPushButton* ok = box->button(QDialogButtonBox::Ok))
                return ok->text();
        return QString();
    };
    {
        CQVPrintDialog dialog(printer.get(), &print, nullptr, CQVPrintDialog::Mode::SetUp);
        dialog.show();
        // Showing the dialog and running the pending events lets it settle before its title and
        // button text are read.
        QApplication::processEvents();
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Print Setup"));
        EXPECT_EQ(okText(dialog), QStringLiteral("OK"));
        Control<QComboBox>(dialog.OptionsTab(), IDC_PRINT_LAYOUT)->setCurrentIndex(9);
        dialog.accept();
    }
    EXPECT_EQ(print.layoutRow, 3);
    EXPECT_EQ(print.layoutCol, 5);
    // Painting would have created the output file, so its absence shows that accept did not print.
    EXPECT_FALSE(QFileInfo::exists(printer->outputFileName()));

    CQVPrintDialog before(printer.get(), &print);
    before.show();
    QApplication::processEvents();
    EXPECT_NE(before.windowTitle(), QStringLiteral("Print Setup"));
    // The expected text goes through Qt's own translation of the print dialog, so the check holds
    // in any language the button appears in.
    EXPECT_EQ(okText(before), QPrintDialog::tr("&Print"));
    before.reject();
}

// Every option of the page shows: none covers another, and the page asks the
// dialog for room for all of them (its controls are placed, not laid out).
TEST_F(PrintWindows, SetupOptionsAllShowAndDoNotCoverOneAnother)
{
    auto printer = PdfPrinter();
    settings::Print print;
    CQVPrintDialog dialog(printer.get(), &print);
    const QWidget* tab = dialog.OptionsTab();
    // The footer text field is not among these; it is checked at the end, and only for lying
    // inside the page.
    const int ids[] = {IDC_PRINT_SOURCE,
                       IDC_PRINT_ALL_FRAMES,
                       IDC_PRINT_LAYOUT,
                       IDC_PRINT_AS_STORED,
                       IDC_PRINT_AS_DISPLAYED,
                       IDC_PRINT_OVERLAY_ALL,
                       IDC_PRINT_OVERLAY_ANONYMOUS,
                       IDC_PRINT_OVERLAY_NONE,
                       IDC_PRINT_ANNOTATIONS};
    // Positions are mapped to the tab because a control's own geometry is relative to its direct
    // parent. A missing control gives a null rectangle, which intersects nothing but is contained
    // in nothing either, so the second loop reports it.
    auto area = [tab](int id) {
        const QWidget* control = Control<QWidget>(tab, id);
        return control ? QRect(control->mapTo(tab, QPoint(0, 0)), control->size()) : QRect();
    };
    // Starting j after i compares each pair once: 36 pairs for the 9 ids.
    for (std::size_t i = 0; i < std::size(ids); ++i)
        for (std::size_t j = i + 1; j < std::size(ids); ++j)
            EXPECT_FALSE(area(ids[i]).intersects(area(ids[j]))) << ids[i] << " covers " << ids[j];
    // The minimum size is the room the page requests from the dialog, so a control beyond it could
    // be cut off.
    const QRect page(QPoint(0, 0), tab->minimumSize());
    for (int id : ids)
        EXPECT_TRUE(page.contains(area(id))) << id << " lies outside the room the page asks for";
    EXPECT_TRUE(page.contains(area(IDC_PRINT_FOOTER_TEXT)));
}

TEST_F(PrintWindows, PreviewFollowsItsToolbarAndPane)
{
    // The steps below build on one another: page numbers, selection, source, layout and
    // orientation carry over, so moving or removing one changes the page counts expected after it.
    auto series = ImportPrintSeries(20);
    ASSERT_TRUE(series);
    auto printer = PdfPrinter();
    settings::Print print;
    // Starting without page numbers lets the two toolbar commands below be seen one at a time.
    print.pageNumber = settings::Print::PageNumberNone;
    CPrintPageRenderer renderer(PrintTreeObjects(*series).front(), &print, nullptr);
    renderer.BuildPageList();
    RecordedStatus status;
    // Held by pointer so that the test can destroy the preview while `status` is still alive and
    // see the mode being switched off.
    auto preview = std::make_unique<CQVPreviewView>(&renderer, printer.get(), &status);
    preview->resize(1200, 900);
    preview->show();
    EXPECT_TRUE(status.previewMode);

    // Order and separators count too, so a button added to the toolbar or moved in it needs the
    // same change here.
    const QStringList expected = {"58116", "0",     "40526",  "40525",    "0",      "32855",  "32854", "32846", "32850",
                                  "40528", "40527", "Format", "Overlays", "Header", "Footer", "0",     "58114", "58115",
                                  "58113", "58117", "58118",  "32856",    "57606",  "0",      "58112"};
    EXPECT_EQ(ToolBarItems(*preview), expected);
    // Its pictured buttons show the icon registry's pictures, each its own
    // (Portrait and Landscape are pages, not a flip and a rotation): Print,
    // Portrait, Landscape, Next, Previous, One/Two pages, Zoom In, Zoom Out,
    // Image select pane, Print Setup. The text-only buttons show none.
    int pictured = 0;
    toolbar_pictures::ExpectRegistryPictures(preview->ToolBar(), *preview->Router(), &pictured);
    EXPECT_EQ(pictured, 10);
    EXPECT_EQ(IconRegistry::Source(ID_PRINT_PORTRAIT), QStringLiteral("drawing:print-portrait"));
    EXPECT_EQ(IconRegistry::Source(ID_PRINT_LANDSCAPE), QStringLiteral("drawing:print-landscape"));

    // The recorded pages play back on screen with their images (the recorder
    // keeps the pictures it was handed until then).
    QApplication::processEvents();
    // The page is white and the test images are 0 except for a 3 x 3 spot, so the dark pixels come
    // mainly from the images. Every second pixel in each direction is sampled, about a quarter of
    // the picture.
    const QImage shown = preview->PreviewWidget()->grab().toImage();
    int darkPixels = 0;
    for (int y = 0; y < shown.height(); y += 2)
        for (int x = 0; x < shown.width(); x += 2)
            darkPixels += qGray(shown.pixel(x, y)) < 30 ? 1 : 0;
    EXPECT_GT(darkPixels, 1000);

    // Page numbers: header on, then footer on.
    preview->Router()->Execute(ID_PRINT_HEADER_PAGE_NUMBER);
    EXPECT_EQ(print.pageNumber, settings::Print::PageNumberHeader);
    // The second command adds to the first: the header stays on, so the result is both and not the
    // footer alone.
    preview->Router()->Execute(ID_PRINT_FOOTER_PAGE_NUMBER);
    EXPECT_EQ(print.pageNumber, settings::Print::PageNumberBoth);

    // 20 images at 9 per page fill pages of 9, 9 and 2. Of the status text only the beginning and
    // the end are compared.
    EXPECT_EQ(preview->PageCount(), 3);
    EXPECT_TRUE(status.pageText.endsWith(QStringLiteral(" / 3"))) << status.pageText.toStdString();
    EXPECT_TRUE(status.pageText.startsWith(QStringLiteral("Page 1"))) << status.pageText.toStdString();

    // Unchecking every image of page 2 leaves two pages.
    QListWidget* list = preview->Pane()->List();
    ASSERT_EQ(DialogBuilder::ControlId(list), 32857);
    ASSERT_EQ(list->count(), 20);
    // Rows count from 0, so 9 to 17 are the nine images of page 2. The 11 left close up into pages
    // of 9 and 2.
    for (int row = 9; row < 18; ++row)
        list->item(row)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(renderer.GetSelectedEntries().size(), 11u);
    EXPECT_EQ(preview->PageCount(), 2);
    EXPECT_TRUE(status.pageText.endsWith(QStringLiteral(" / 2"))) << status.pageText.toStdString();

    // A source change rebuilds the list with every image checked.
    auto* source = Combo(preview.get(), ID_PRINT_SOURCE);
    ASSERT_TRUE(source);
    // Entry 0 narrows the list to one image, and entry 1 brings all 20 back. The boxes cleared
    // above must come back checked, because the list is filled anew.
    source->SelectItem(0);
    EXPECT_EQ(print.printTarget, 0);
    EXPECT_EQ(list->count(), 1);
    source->SelectItem(1);
    ASSERT_EQ(list->count(), 20);
    for (int row = 0; row < list->count(); ++row)
        EXPECT_EQ(list->item(row)->checkState(), Qt::Checked);
    EXPECT_EQ(preview->PageCount(), 3);

    // A layout of 12 per page: two pages.
    auto* layout = Combo(preview.get(), ID_PRINT_IMAGES_PER_PAGE);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->Combo()->currentText(), QStringLiteral("3x3 (9 per pages)"));
    // Entry 8 is 3 rows by 4 columns, so the 20 images fill pages of 12 and 8.
    layout->SelectItem(8);
    EXPECT_EQ(print.layoutCol, 4);
    EXPECT_EQ(preview->PageCount(), 2);
    EXPECT_TRUE(status.pageText.endsWith(QStringLiteral(" / 2"))) << status.pageText.toStdString();

    // Landscape prepares the pages again, wider than tall.
    preview->Router()->Execute(ID_PRINT_LANDSCAPE);
    EXPECT_EQ(printer->pageLayout().orientation(), QPageLayout::Landscape);
    // Width and height are those of the printable area in device pixels, so this shows that the
    // printer's page really turned. The page count stays 2, as the layout is still 12 per page.
    EXPECT_GT(printer->width(), printer->height());
    EXPECT_EQ(preview->PageCount(), 2);
    EXPECT_TRUE(preview->Router()->Query(ID_PRINT_LANDSCAPE).checked.value_or(false));

    // The set-up dialog from inside the preview: a new layout shows in the combo.
    preview->runPrintSetup = [&](QPrinter*) { print.SetLayoutRow(1), print.SetLayoutCol(1); };
    preview->Router()->Execute(ID_FILE_PRINT_SETUP);
    EXPECT_EQ(layout->Combo()->currentText(), QStringLiteral("1x1 (1 per pages)"));
    EXPECT_EQ(preview->PageCount(), 20);

    preview.reset();
    EXPECT_FALSE(status.previewMode);
}

// What the preview shows can be read whole: every layout and source fits its
// combo's text field, and each image row of the pane, as wide as the list,
// keeps its file name in sight (the common folder of a series no longer
// fills the row) with the whole path as its tooltip.
TEST_F(PrintWindows, PreviewShowsEntriesWhole)
{
    auto series = ImportPrintSeries(3);
    ASSERT_TRUE(series);
    auto printer = PdfPrinter();
    settings::Print print;
    CPrintPageRenderer renderer(PrintTreeObjects(*series).front(), &print, nullptr);
    renderer.BuildPageList();
    // A preview without a status receiver is allowed, as the null argument shows.
    CQVPreviewView preview(&renderer, printer.get(), nullptr);
    preview.resize(1200, 900);
    preview.show();
    QApplication::processEvents();

    for (int id : {ID_PRINT_IMAGES_PER_PAGE, ID_PRINT_SOURCE}) {
        QComboBox* combo = Combo(&preview, id)->Combo();
        QStyleOptionComboBox option;
        option.initFrom(combo);
        // The style's edit field rectangle leaves out the frame and the arrow, so it is the width
        // the text really has.
        const int field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width();
        // Measures every entry, since the current one alone would not show a longer entry being
        // cut.
        for (int i = 0; i < combo->count(); ++i)
            EXPECT_LE(combo->fontMetrics().horizontalAdvance(combo->itemText(i)), field)
                << id << ": " << qPrintable(combo->itemText(i));
    }

    QListWidget* list = preview.Pane()->List();
    ASSERT_EQ(list->count(), 3);
    // The pane is made narrow so that long paths have to be shortened; the events must run before
    // the row rectangles are read, or they would still have the old width.
    preview.Pane()->resize(160, 300);
    QApplication::processEvents();
    for (int row = 0; row < list->count(); ++row) {
        const QString path = list->item(row)->text();
        EXPECT_EQ(list->item(row)->toolTip(), path);
        EXPECT_LE(list->visualItemRect(list->item(row)).right(), list->viewport()->width()) << row;
        // What the row draws: the path shortened in its middle, not its end.
        const QString shown =
            list->fontMetrics().elidedText(path, list->textElideMode(), list->visualItemRect(list->item(row)).width());
        // For IM001.dcm the last six characters are "01.dcm", enough to tell the three rows apart.
        EXPECT_TRUE(shown.endsWith(QFileInfo(path).fileName().right(6))) << qPrintable(shown);
    }
}

TEST_F(PrintWindows, PreviewOfAPictureAlone)
{
    auto picture = OpenPrintPicture();
    ASSERT_TRUE(picture);
    auto printer = PdfPrinter();
    settings::Print print;
    CPrintPageRenderer renderer(picture.get(), &print, nullptr);
    renderer.BuildPageList();
    CQVPreviewView preview(&renderer, printer.get(), nullptr);
    preview.show();
    EXPECT_EQ(preview.PageCount(), 1);
    // The preview itself is shown, so a hidden pane here is the preview's choice: with a single
    // picture there is nothing to select.
    EXPECT_FALSE(preview.Pane()->isVisible());
    // The combos must still be in the toolbar, only disabled; Combo would otherwise answer null
    // here.
    for (int id : {ID_PRINT_IMAGES_PER_PAGE, ID_PRINT_SOURCE})
        EXPECT_FALSE(Combo(&preview, id)->Combo()->isEnabled()) << id;
    for (int id : {ID_PRINT_DICOM_FRAMES, ID_PRINT_IMAGE_SELECT_PANE, ID_PRINT_LAYOUT_LABEL, ID_PRINT_SOURCE_LABEL})
        EXPECT_FALSE(preview.Router()->Query(id).enabled) << id;
}

// A long print shows the progress dialog while its pages are drawn (the
// Print dialog froze for seconds before) and prints every page; Cancel in
// the progress dialog stops it and answers that the print did not end.
TEST_F(PrintWindows, LongPrintShowsProgressAndCanBeCancelled)
{
    auto series = ImportPrintSeries(12);
    ASSERT_TRUE(series);
    settings::Print print;
    // One image per page turns the 12 images into 12 pages, enough for the progress dialog to
    // appear.
    print.SetLayoutRow(1);
    print.SetLayoutCol(1);
    CPrintPageRenderer renderer(PrintTreeObjects(*series).front(), &print, nullptr);
    renderer.BuildPageList();
    ASSERT_EQ(renderer.GetPageCount(), 12u);
    // Both runs use the same renderer, and so does the short print at the end, which shows that
    // neither a finished nor a cancelled print uses up its page list.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel);
        auto printer = PdfPrinter();
        QString title;
        QTimer watch;
        watch.setInterval(5);
        // PrintWithProgress returns only when the print is over, so its dialog can be reached only
        // from a timer that fires while it runs.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* progress = qobject_cast<CQVProgressDlg*>(QApplication::activeModalWidget());
            // The text stored below always contains the separator, so it is no longer empty after
            // the first sighting: the dialog is read, and Cancel clicked, only once.
            if (!progress || !title.isEmpty())
                return;
            title = progress->windowTitle() + QLatin1Char('|') +
                    DialogBuilder::ControlText(DialogBuilder::FindControl(progress, IDC_PROGRESS_TITLE));
            if (cancel)
                if (auto* button = DialogBuilder::Find<QAbstractButton>(progress, IDCANCEL))
                    button->click();
        });
        watch.start();
        // With 0 and 0 as the range the whole document is printed, as the count of 12 pages below
        // confirms.
        const bool printed = PrintWithProgress(renderer, *printer, 0, 0, nullptr);
        watch.stop();
        EXPECT_TRUE(title.contains(QStringLiteral("Printing 12 pages"))) << title.toStdString();
        EXPECT_EQ(printed, !cancel);
        if (!cancel) {
            QFile pdf(printer->outputFileName());
            ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
            const QByteArray bytes = pdf.readAll();
            // Counts page objects in the raw file. The character after "/Page" is part of each
            // pattern because "/Type /Pages", the node that holds the page tree, would be counted
            // too.
            EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page "), 12)
                << "pages in the file";
        }
    }
    // Three pages or fewer print without a dialog.
    auto printer = PdfPrinter();
    // The range 2 to 4 includes both ends, which makes three pages.
    EXPECT_TRUE(PrintWithProgress(renderer, *printer, 2, 4, nullptr));
}
