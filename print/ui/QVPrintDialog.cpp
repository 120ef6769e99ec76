/*
 * Adds a page of program options to Qt's print dialog and carries their values between its
 * controls and a settings object. Construction builds the page from a resource template, hands it
 * to Qt as an extra tab and fills it from the settings. OK reads the controls back before Qt
 * closes the dialog; cancelling leaves the settings as they were. Controls are found by template
 * id at each use and tested for null, and a null settings pointer turns both transfers into
 * no-ops.
 */
#include "print/ui/QVPrintDialog.h"

#include "foundation/ui/AppIcon.h"
#include "platform/ui/DialogBuilder.h"
#include "print/PrintChoices.h"
#include "resources/ResourceIds.h"
#include "settings/Print.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

template <class T> T* Control(const QWidget* tab, int id)
{
    return DialogBuilder::Find<T>(tab, id);
}

void SetChecked(const QWidget* tab, int id, bool checked)
{
    if (auto* button = Control<QAbstractButton>(tab, id))
        button->setChecked(checked);
}

// A control that is not found counts as unchecked, so StoreControls then stores false for a check
// box but leaves a radio group's setting alone.
bool IsChecked(const QWidget* tab, int id)
{
    auto* button = Control<QAbstractButton>(tab, id);
    return button && button->isChecked();
}

} // namespace

CQVPrintDialog::CQVPrintDialog(QPrinter* printer, settings::Print* settings, QWidget* parent, Mode mode)
    : QPrintDialog(printer, parent), m_settings(settings), m_mode(mode)
{
    // No selection and no page range: the page options choose what prints.
    setOption(QAbstractPrintDialog::PrintSelection, false);
    setOption(QAbstractPrintDialog::PrintPageRange, false);
    setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    m_options = new QWidget;
    DialogBuilder::Build(m_options, IDD_PRINT_SETUP);
    // The template places its controls itself, so the page has no size hint:
    // without a minimum the dialog's tab shows only a corner of it.
    m_options->setMinimumSize(m_options->size());
    // The template's caption ("Print Setup") names the dialog in set-up mode.
    m_setUpTitle = m_options->windowTitle();
    // Qt labels an option tab with its widget's window title, so this comes after the template
    // caption is saved and before setOptionTabs, which also takes ownership of the parentless
    // page.
    m_options->setWindowTitle(tr("Options"));
    setOptionTabs({m_options});
    setWindowIcon(AppIcon());
    InitControls();
    ApplyMode();
}

// Qt's dialog names itself "Print" and its button "&Print" when it is made
// and again as it shows.
void CQVPrintDialog::ApplyMode()
{
    if (m_mode != Mode::SetUp)
        return;
    setWindowTitle(m_setUpTitle);
    // Qt gives no direct access to its button box, so each one below the dialog is asked; a box
    // without an OK button returns null.
    for (auto* box : findChildren<QDialogButtonBox*>())
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok))
            ok->setText(tr("OK"));
}

void CQVPrintDialog::showEvent(QShowEvent* event)
{
    // The base class goes first because it puts Qt's own texts back.
    QPrintDialog::showEvent(event);
    ApplyMode();
}

void CQVPrintDialog::InitControls()
{
    if (!m_settings)
        return;
    const int overlay = m_settings->overlayType;
    // Values other than 0 and 1 select "none": a stored 5 shows as none, and OK then writes 2.
    SetChecked(m_options,
               overlay == 0   ? IDC_PRINT_OVERLAY_ALL
               : overlay == 1 ? IDC_PRINT_OVERLAY_ANONYMOUS
                              : IDC_PRINT_OVERLAY_NONE,
               true);
    if (auto* layout = Control<QComboBox>(m_options, IDC_PRINT_LAYOUT)) {
        // Each item carries its index in PrintLayouts() as data, which StoreControls hands to
        // PrintLayoutAt.
        const auto& layouts = PrintLayouts();
        for (std::size_t i = 0; i < layouts.size(); ++i)
            layout->addItem(PrintLayoutText(layouts[i]), int(i));
        layout->setCurrentIndex(FindPrintLayout(m_settings->layoutRow, m_settings->layoutCol));
    }
    if (auto* source = Control<QComboBox>(m_options, IDC_PRINT_SOURCE)) {
        for (int target = 0; target < kPrintSourceCount; ++target)
            source->addItem(PrintSourceText(target), target);
        // addItem has already made the first entry current, so a target at or past
        // kPrintSourceCount needs -1 to select nothing; StoreControls then keeps the stored
        // number.
        source->setCurrentIndex(m_settings->printTarget < kPrintSourceCount ? m_settings->printTarget : -1);
    }
    SetChecked(m_options, IDC_PRINT_ALL_FRAMES, m_settings->showAllFrame);
    SetChecked(m_options, IDC_PRINT_HEADER_PAGE_NUMBER, PageNumberInHeader(m_settings->pageNumber));
    SetChecked(m_options, IDC_PRINT_FOOTER_PAGE_NUMBER, PageNumberInFooter(m_settings->pageNumber));
    SetChecked(m_options, IDC_PRINT_DICOM_INFO, m_settings->showDicomInfo);
    SetChecked(m_options, IDC_PRINT_ANNOTATIONS, m_settings->showAnnotation);
    // An empty stored text leaves whatever the template put into the field.
    if (auto* footer = Control<QLineEdit>(m_options, IDC_PRINT_FOOTER_TEXT);
        footer && !m_settings->footerText.isEmpty())
        footer->setText(m_settings->footerText);
    SetChecked(m_options, m_settings->printAsViewed == 0 ? IDC_PRINT_AS_STORED : IDC_PRINT_AS_DISPLAYED, true);
}

void CQVPrintDialog::StoreControls()
{
    if (!m_settings)
        return;
    // A layout that is not in the list (edited into the file) stays unless
    // the user picks one; OK without a pick stores 1 x 1.
    if (auto* layout = Control<QComboBox>(m_options, IDC_PRINT_LAYOUT)) {
        // With nothing selected the item data would convert to 0, the first layout's index, so -1
        // is passed instead.
        const PrintLayout chosen = PrintLayoutAt(layout->currentIndex() < 0 ? -1 : layout->currentData().toInt());
        if (chosen.rows != m_settings->layoutRow || chosen.columns != m_settings->layoutCol) {
            m_settings->SetLayoutRow(chosen.rows);
            m_settings->SetLayoutCol(chosen.columns);
        }
    }
    if (auto* source = Control<QComboBox>(m_options, IDC_PRINT_SOURCE); source && source->currentIndex() >= 0)
        m_settings->SetPrintTarget(source->currentData().toInt());
    m_settings->SetShowAllFrame(IsChecked(m_options, IDC_PRINT_ALL_FRAMES));
    m_settings->SetShowDicomInfo(IsChecked(m_options, IDC_PRINT_DICOM_INFO));
    m_settings->SetPageNumber(PageNumberFrom(IsChecked(m_options, IDC_PRINT_HEADER_PAGE_NUMBER),
                                             IsChecked(m_options, IDC_PRINT_FOOTER_PAGE_NUMBER)));
    if (auto* footer = Control<QLineEdit>(m_options, IDC_PRINT_FOOTER_TEXT))
        m_settings->SetFooterText(footer->text());
    m_settings->SetShowAnnotation(IsChecked(m_options, IDC_PRINT_ANNOTATIONS));
    // If no button of the group is checked, overlayType keeps its value.
    if (IsChecked(m_options, IDC_PRINT_OVERLAY_ALL))
        m_settings->SetOverlayType(0);
    else if (IsChecked(m_options, IDC_PRINT_OVERLAY_ANONYMOUS))
        m_settings->SetOverlayType(1);
    else if (IsChecked(m_options, IDC_PRINT_OVERLAY_NONE))
        m_settings->SetOverlayType(2);
    if (IsChecked(m_options, IDC_PRINT_AS_STORED))
        m_settings->SetPrintAsViewed(0);
    else if (IsChecked(m_options, IDC_PRINT_AS_DISPLAYED))
        m_settings->SetPrintAsViewed(1);
}

void CQVPrintDialog::accept()
{
    StoreControls();
    // Only the manager's own print settings are saved; any other object is just updated in memory.
    if (m_settings && m_settings == settings::GetSettingsManager().GetPrint())
        settings::GetSettingsManager().Save();
    QPrintDialog::accept();
}
