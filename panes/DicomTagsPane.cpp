/*
 * Builds a search row above three tabbed tag lists and decides when a list is filled. Hints about
 * the current object take the slow path: Update marks the pane, OnIdle picks the mark up and
 * RefreshActiveList refills. Typing, changing tabs and showing the pane fill at once through
 * FillTabList, which passes the search text to the list. A hidden pane drops hints, since
 * showEvent refills anyway. The constructor needs its order: lists, tabs, stored tab, and only
 * then the tab signal and the document.
 */
#include "panes/DicomTagsPane.h"

#include "document/QuorvantisDoc.h"
#include "document/SObserver.h"
#include "foundation/ResourceText.h"
#include "panes/FavoriteTagsListCtrl.h"
#include "panes/PatientListCtrl.h"
#include "platform/IdleHook.h"
#include "platform/ui/CommandRouter.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/IconRegistry.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QGridLayout>
#include <QIcon>
#include <QLineEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

namespace {

// The tabs share the pane's width (220 pixels at first). A long name is
// shortened, with the whole name as its tip, rather than pushed behind
// scroll arrows; a short one ("All Tags") stays whole, or it would be cut
// to its first letter.
class CTagsTabBar : public QTabBar
{
public:
    static constexpr qsizetype kShortName = 8;

protected:
    QSize minimumTabSizeHint(int index) const override
    {
        // Returning the full size as the minimum keeps the bar from squeezing the tab; "All Tags"
        // has 8 characters and just qualifies.
        return tabText(index).size() <= kShortName ? tabSizeHint(index) : QTabBar::minimumTabSizeHint(index);
    }
};

class CTagsTabWidget : public QTabWidget
{
public:
    explicit CTagsTabWidget(QWidget* parent) : QTabWidget(parent)
    {
        // Qt wants the bar replaced before any page is added, and the two settings below act on
        // the bar in place at that time.
        setTabBar(new CTagsTabBar);
        setUsesScrollButtons(false);
        setElideMode(Qt::ElideRight);
    }
};

} // namespace

CDicomTagsPane::CDicomTagsPane(CQuorvantisDoc* document, QWidget* parent) : QWidget(parent), m_document(document)
{
    m_search = new QLineEdit(this);
    DialogBuilder::SetControlId(m_search, IdSearch);
    QFont font = m_search->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    m_search->setFont(font);
    m_search->setPlaceholderText(LoadResString(IDS_SEARCH_CUE));

    m_stopSearch = new QToolButton(this);
    DialogBuilder::SetControlId(m_stopSearch, IdStopSearch);
    m_stopSearch->setIcon(IconRegistry::Icon(ID_TAGS_STOP_SEARCHING));
    m_stopSearch->setToolTip(LoadResString(ID_TAGS_STOP_SEARCHING));
    m_stopSearch->setFixedSize(24, 24);

    m_editor = new QToolButton(this);
    DialogBuilder::SetControlId(m_editor, IdEditor);
    m_editor->setText(LoadResString(IDS_TAGS_EDIT_BUTTON));
    m_editor->setToolTip(LoadResString(ID_TAGS_START_EDITOR));
    m_editor->setFixedHeight(24);
    // The window opens the DICOM Tags dialog in editing mode.
    connect(m_editor, &QToolButton::clicked, this,
            [this] { CCommandRouter::SendCommand(m_editor, ID_TAGS_START_EDITOR); });

    m_tabs = new CTagsTabWidget(this);
    DialogBuilder::SetControlId(m_tabs, IdTabs);
    m_tabs->setTabPosition(QTabWidget::South);

    m_patientList = new CPatientListCtrl(m_tabs);
    m_allTagsList = new CDicomTagsListCtrl(m_tabs);
    m_favoriteList = new CFavoriteTagsListCtrl(m_tabs);
    DialogBuilder::SetControlId(m_patientList, IdPatientList);
    DialogBuilder::SetControlId(m_allTagsList, IdAllTagsList);
    DialogBuilder::SetControlId(m_favoriteList, IdFavoriteList);
    // The all-tags rows arrive later; only the tab in front shows them.
    QPointer<CDicomTagsPane> self(this);
    m_allTagsList->Initialize(
        [this] {
            // Skipping a tab behind loses nothing, as OnTabChanged fills the list when it comes to
            // the front.
            if (m_tabs->currentWidget() == m_allTagsList)
                m_allTagsList->RebuildRows();
        },
        document, ColumnValue);
    m_patientList->Initialize(nullptr, document, 0);
    m_favoriteList->Initialize(nullptr, document, ColumnValue);
    m_allTagsList->InitColumns();
    m_patientList->InitColumns();
    m_favoriteList->InitColumns();
    m_tabs->addTab(m_patientList, LoadResString(IDS_TAB_PATIENT_INFORMATION));
    m_tabs->addTab(m_allTagsList, LoadResString(IDS_TAB_ALL_TAGS));
    m_tabs->addTab(m_favoriteList, LoadResString(IDS_TAB_FAVORITE_TAGS));
    for (int tab = 0; tab < m_tabs->count(); ++tab)
        m_tabs->setTabToolTip(tab, m_tabs->tabText(tab));

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_search, 0, 0);
    layout->addWidget(m_stopSearch, 0, 1);
    layout->addWidget(m_editor, 0, 2);
    layout->addWidget(m_tabs, 1, 0, 1, 3);

    // A stored tab outside the three reads as the first.
    const settings::Application* application = settings::GetSettingsManager().GetApplication();
    int tab = application ? application->defaultDICOMTagsTab : 0;
    if (tab < 0 || tab > 2)
        tab = 0;
    m_tabs->setCurrentIndex(tab);

    // textChanged also fires when clear() removes a text, so the stop button below gets its refill
    // from here.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        UpdateButtons();
        FillTabList(m_tabs->currentWidget());
    });
    connect(m_stopSearch, &QToolButton::clicked, this, [this] {
        m_search->clear();
        if (QWidget* front = m_tabs->currentWidget())
            front->setFocus();
    });
    // Adding the first page and selecting another stored tab both emit currentChanged, so
    // connecting after them keeps construction from filling lists.
    connect(m_tabs, &QTabWidget::currentChanged, this, &CDicomTagsPane::OnTabChanged);
    UpdateButtons();

    // Attached only now, because Update reaches into the lists built above.
    if (m_document)
        m_document->Attach(this);
    m_idleCookie = IdleHook::AddHandler([self] {
        if (self)
            self->OnIdle();
    });
    m_created = true;
}

CDicomTagsPane::~CDicomTagsPane()
{
    // The guarded pointer in the handler turns null only in the base class destructors, so the
    // handler has to go first.
    IdleHook::RemoveHandler(m_idleCookie);
    DetachFromSubject();
}

void CDicomTagsPane::UpdateButtons()
{
    m_stopSearch->setEnabled(!m_search->text().isEmpty());
    m_editor->setEnabled(m_document && m_document->GetCurrentDicomObject());
}

void CDicomTagsPane::Update(IObserver*, unsigned hint, void*)
{
    // Nothing is lost for a hidden pane: showEvent refills the front tab and OnTabChanged the
    // others.
    if (!isVisible())
        return;
    switch (hint) {
    case HintCurrentObjectChanged:
    case HintPatientInfoToggled:
    case HintContainerReplaced:
        m_needsRefresh = true;
        IdleHook::RequestIdle();
        break;
    case HintFavoriteTagsChanged:
        m_favoriteList->FillList(QString());
        break;
    default:
        break;
    }
}

void CDicomTagsPane::OnIdle()
{
    // The handler stays registered for the pane's whole life, so passes without a mark have to end
    // here.
    if (!m_needsRefresh)
        return;
    RefreshActiveList();
    m_needsRefresh = false;
}

void CDicomTagsPane::RefreshActiveList()
{
    ++m_refreshCount;
    // Forgotten before the fill, because a list may restore its kept selection at the end of
    // FillList. Typing calls FillTabList directly and so does not drop it.
    if (auto* list = qobject_cast<CDicomTagsListCtrl*>(m_tabs->currentWidget()))
        list->ForgetSelection();
    FillTabList(m_tabs->currentWidget());
    UpdateButtons();
}

void CDicomTagsPane::FillTabList(QWidget* window)
{
    if (!window)
        return;
    // The comparison makes the static_cast valid; other widgets are ignored.
    if (window == m_patientList || window == m_allTagsList || window == m_favoriteList)
        static_cast<CDicomTagsListCtrl*>(window)->FillList(m_search->text());
}

void CDicomTagsPane::OnTabChanged(int index)
{
    // The search belongs to the tab that was in front: the new tab starts unfiltered.
    {
        // With signals on, clearing a search text would run the textChanged handler and fill the
        // new tab twice. Blocking it means the buttons have to be updated by hand below.
        const QSignalBlocker block(m_search);
        m_search->clear();
    }
    UpdateButtons();
    FillTabList(m_tabs->widget(index));
    if (m_created) {
        if (settings::Application* application = settings::GetSettingsManager().GetApplication())
            application->SetDefaultDICOMTagsTab(index);
    }
}

void CDicomTagsPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Unconditional, because hints that came while the pane was hidden left no mark.
    RefreshActiveList();
}
