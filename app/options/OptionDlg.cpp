/*
 * Runs the Options dialog, in which the tree, the caption and the page stack are kept in step by
 * SetActivePage. All pages are constructed with the dialog, but their controls are created when a
 * page is first shown, and OK, Apply and Cancel pass over pages not yet created. A page is checked
 * when it is left and the shown one again on Apply, so the created pages have passed their check
 * before they write. m_pages is indexed by page position and m_active names the shown one.
 */
#include "app/options/OptionDlg.h"

#include "app/frame/QuorvantisApp.h"
#include "app/options/CinePage.h"
#include "app/options/CrossReferenceLinesPage.h"
#include "app/options/DicomBrowserOptionPage.h"
#include "app/options/ExportPage.h"
#include "app/options/GeneralOptionPage.h"
#include "app/options/MeasurePage.h"
#include "app/options/OpenSavePage.h"
#include "app/options/OptionBroadcast.h"
#include "app/options/OverlayPage.h"
#include "app/options/ViewPage.h"
#include "app/options/WindowLevelPage.h"
#include "document/ObserverHint.h"
#include "foundation/ui/AppIcon.h"
#include "foundation/ui/MessageBoxes.h"
#include "platform/UIThread.h"
#include "platform/ui/OptionPage.h"
#include "platform/ui/OptionPageRegistry.h"
#include "platform/ui/TemplateDialog.h"
#include "resources/ResourceIds.h"
#include "settings/AnonymizeTemplateStore.h"
#include "settings/SettingsManager.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The page tree keeps the width of the sheets this dialog follows.
constexpr int kTreeWidth = 150;

} // namespace

COptionDlg::COptionDlg(QWidget* parent, int firstPage) : QDialog(parent)
{
    QV_ASSERT_UI_THREAD();
    setWindowTitle(QStringLiteral("Options"));
    setWindowIcon(AppIcon());

    m_tree = new QTreeWidget(this);
    m_tree->setObjectName(QStringLiteral("pageTree"));
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(false);
    m_tree->setFixedWidth(kTreeWidth);
    m_caption = new QLabel(this);
    m_caption->setObjectName(QStringLiteral("pageCaption"));
    QFont captionFont = m_caption->font();
    captionFont.setBold(true);
    m_caption->setFont(captionFont);
    m_caption->setFrameShape(QFrame::StyledPanel);
    m_caption->setMargin(4);
    m_caption->setAutoFillBackground(true);
    m_caption->setBackgroundRole(QPalette::AlternateBase);
    m_stack = new QStackedWidget(this);

    // The control id lets GetButton find the button again by number.
    auto makeButton = [this](const QString& text, int id) {
        auto* button = new QPushButton(text, this);
        DialogBuilder::SetControlId(button, id);
        return button;
    };
    m_ok = makeButton(QStringLiteral("OK"), IDOK);
    m_ok->setDefault(true);
    m_cancel = makeButton(QStringLiteral("Cancel"), IDCANCEL);
    m_apply = makeButton(QStringLiteral("&Apply"), kApplyButtonId);
    m_apply->setEnabled(false);
    m_reset = makeButton(QStringLiteral("Reset"), IDC_OPTIONS_RESET);
    connect(m_ok, &QPushButton::clicked, this, &COptionDlg::accept);
    connect(m_cancel, &QPushButton::clicked, this, &COptionDlg::reject);
    connect(m_apply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(m_reset, &QPushButton::clicked, this, &COptionDlg::OnReset);

    auto* pageColumn = new QVBoxLayout;
    pageColumn->addWidget(m_caption);
    pageColumn->addWidget(m_stack, 1);
    auto* body = new QHBoxLayout;
    body->addWidget(m_tree);
    body->addLayout(pageColumn, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_reset);
    buttons->addStretch(1);
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_apply);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(body, 1);
    outer->addLayout(buttons);

    // Sized before the first AddPage, which stores by index; a position that gets no page stays
    // null.
    m_pages.assign(kOptionPageCount, nullptr);
    AddPage(kOptionPageGeneral, new CGeneralOptionPage);
    AddPage(kOptionPageOpenSave, new COpenSavePage);
    AddPage(kOptionPageView, new CViewPage);
    AddPage(kOptionPageWindowLevel, new CWindowLevelPage);
    AddPage(kOptionPageDicomBrowser, new CDicomBrowserOptionPage);
    AddPage(kOptionPageCine, new CCinePage);
    AddPage(kOptionPageMeasure, new CMeasurePage);
    AddPage(kOptionPageCrossReference, new CCrossReferenceLinesPage);
    AddPage(kOptionPageOverlay, new COverlayPage);
    AddPage(kOptionPageExport, new CExportPage);
    // This page comes from a factory another module registers. Without a factory, or when it
    // answers null, the position stays empty and the tree has no entry for it. The pointer is
    // released because the page stack takes ownership in AddPage.
    if (const OptionPages::Factory factory = OptionPages::Registered(kOptionPageDicomNodes))
        if (std::unique_ptr<COptionPage> page = factory())
            AddPage(kOptionPageDicomNodes, page.release());

    // The page area is sized once for the largest page: pages are built
    // when first chosen, and a larger one would make the dialog jump.
    QSize largest;
    // The size comes from the template alone, so no page's controls have to be created for it.
    for (COptionPage* page : m_pages)
        if (page)
            largest = largest.expandedTo(DialogBuilder::TemplateSize(page->TemplateId()));
    m_stack->setMinimumSize(largest);

    // Connected after the pages were added, so filling the tree does not switch pages. While
    // m_selecting is set the selection is being moved by code, and the handler must not start
    // another page change.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item, QTreeWidgetItem* previous) {
        if (m_selecting || !item)
            return;
        if (!SetActivePage(item->data(0, Qt::UserRole).toInt())) {
            // The page's check refused: the selection goes back to it.
            m_selecting = true;
            // Without the guard this would ask for the previous page again from inside the
            // handler.
            m_tree->setCurrentItem(previous);
            m_selecting = false;
        }
    });
    // m_active is still -1 here, so no page is asked to give way. An absent position falls back to
    // the General page.
    SetActivePage(GetPage(firstPage) ? firstPage : kOptionPageGeneral);
}

COptionDlg::~COptionDlg() = default;

// The position is stored in the tree item because rows and positions need not agree: an absent
// page leaves a gap in m_pages but none in the tree.
void COptionDlg::AddPage(int index, COptionPage* page)
{
    m_pages[index] = page;
    m_stack->addWidget(page);
    auto* item = new QTreeWidgetItem(m_tree, QStringList{page->Caption()});
    item->setData(0, Qt::UserRole, index);
    connect(page, &COptionPage::modifiedChanged, this, &COptionDlg::UpdateApplyButton);
}

COptionPage* COptionDlg::GetPage(int index) const
{
    return index >= 0 && index < int(m_pages.size()) ? m_pages[index] : nullptr;
}

QPushButton* COptionDlg::GetButton(int id) const
{
    for (QPushButton* button : {m_ok, m_cancel, m_apply, m_reset})
        if (DialogBuilder::ControlId(button) == id)
            return button;
    return nullptr;
}

// Answers false, with the shown page unchanged, for an absent position or when the current page
// refuses to be left. Asking for the page already shown succeeds without running its check.
bool COptionDlg::SetActivePage(int index)
{
    COptionPage* page = GetPage(index);
    if (!page)
        return false;
    if (index == m_active)
        return true;
    if (COptionPage* current = GetPage(m_active); current && current->IsCreated() && !current->OnKillActive())
        return false;
    // The controls must exist before the page is shown; from here on Apply and reject include this
    // page.
    page->Create();
    m_stack->setCurrentWidget(page);
    m_caption->setText(page->Caption());
    m_active = index;
    // When the call came from code and not from a click, the tree still has to follow. The flag
    // keeps that from coming back through currentItemChanged.
    m_selecting = true;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        if (m_tree->topLevelItem(i)->data(0, Qt::UserRole).toInt() == index)
            m_tree->setCurrentItem(m_tree->topLevelItem(i));
    m_selecting = false;
    return true;
}

// One page's signal says nothing about the others, so all are asked: with two modified pages,
// clearing one leaves Apply enabled.
void COptionDlg::UpdateApplyButton()
{
    bool modified = false;
    for (COptionPage* page : m_pages)
        modified = modified || (page && page->IsModified());
    m_apply->setEnabled(modified);
}

bool COptionDlg::Apply()
{
    // Only the shown page needs checking here, since the others passed their check when they were
    // left. A refusal stops before any page has written.
    if (COptionPage* current = GetPage(m_active); current && current->IsCreated() && !current->OnKillActive())
        return false;
    for (COptionPage* page : m_pages)
        if (page && page->IsCreated()) {
            page->OnOK();
            // Cleared after OnOK, because a page may mark itself modified while writing, as
            // COpenSavePage does when it accepts a folder at that point.
            page->SetModified(false);
        }
    UpdateApplyButton();
    return true;
}

// A refused check leaves the dialog open on the page concerned.
void COptionDlg::accept()
{
    if (Apply())
        done(IDOK);
}

void COptionDlg::reject()
{
    for (COptionPage* page : m_pages)
        if (page && page->IsCreated())
            page->OnCancel();
    done(IDCANCEL);
}

int COptionDlg::DoModal()
{
    // Any result other than IDOK, whatever closed the dialog, counts as Cancel.
    return exec() == IDOK ? IDOK : IDCANCEL;
}

// OK has its laid-out size only by the time the dialog is shown, so the size cannot be copied in
// the constructor.
void COptionDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    PlaceResetButton();
}

void COptionDlg::PlaceResetButton()
{
    // "Reset" has OK's size, its left edge at the tree's and its top at OK's.
    m_reset->setFixedSize(m_ok->size());
}

void COptionDlg::OnReset()
{
    // The question belongs to the window the dialog was opened from.
    QWidget* owner = parentWidget() ? parentWidget()->window() : this;
    // Any answer but "&Yes" returns before a setting is touched.
    if (!ShowConfirmation(QString(),
                          QStringLiteral("Are you sure you want to overwrite the current settings with the factory "
                                         "default?"),
                          QStringLiteral("&Yes"), QStringLiteral("&No"), owner))
        return;
    // The order matters: defaults are restored first, then the factory and the template store load
    // on top of them, and the documents are notified last so that they read the restored values.
    CQuorvantisApp::ResetToFactoryDefaults();
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    manager.ResetToDefaults();
    if (settings::ISettingsFactory* factory = manager.GetFactory())
        factory->LoadAll(manager);
    if (settings::CAnonymizeTemplateStore* templates = manager.GetTemplateStore())
        templates->Load();
    NotifyEveryDocument(HintAnnotationStyleChanged);
    // Closing as Cancel keeps the pages' pending values from overwriting the
    // settings just restored.
    reject();
}

void InstallOptionsDialogOpener()
{
    // Each call builds a new dialog, so the pages start from the settings as they are at that
    // moment. The dialog lives on the stack, which is enough because DoModal returns only after it
    // has closed.
    OptionPages::SetOpener([](QWidget* parent, int page) {
        COptionDlg dialog(parent, page);
        return dialog.DoModal();
    });
}
