/*
 * Searches the enabled DICOM nodes for studies, lists their series and hands the selected rows to
 * a download job. A search submits one query per node to a thread pool, while the series of the
 * first selected study are fetched by a detached thread; neither touches a widget. A timer on the
 * dialog's thread collects both kinds of answers and fills the lists. Filter choices go to the
 * settings section as they are made, whereas rows, selection, sorting and sizes are kept in a
 * static that the next opening reads. Worker threads get copies or shared pointers, so they may
 * outlive the dialog.
 */
#include "dicom/network/ui/PacsDownloadDlg.h"

#include "dicom/network/DownloadStudiesJob.h"
#include "dicom/network/PACS.h"
#include "dicom/network/StorageSCP.h"
#include "dicom/network/ui/DicomServerDlg.h"
#include "dicom/network/ui/DicomServersList.h"
#include "dicom/network/ui/NoDateEdit.h"
#include "dicom/network/ui/NodesOptions.h"
#include "foundation/ResourceText.h"
#include "foundation/ThreadPool.h"
#include "foundation/ui/PasswordDlg.h"
#include "resources/ResourceIds.h"
#include "settings/DicomServers.h"
#include "settings/SecretStore.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

namespace {

// The polling period for finished queries: an answer can wait about half a second before its rows
// appear.
constexpr int kTimerMs = 500;
// After Stop, how long the search waits for its running queries. A query that has its association ends
// within the cancel grace; one still negotiating with a silent node would hold the search for the whole
// association time-out (30 s), so it is left to end on its own and its rows are dropped.
constexpr std::chrono::milliseconds kStopWait{2000};
// The modality check boxes have consecutive control ids from IDC_MODALITY_CR. Box n, bit n of the
// stored mask and entry n of ModalityCodes() belong together, so the three must keep the same
// order.
constexpr int kModalityCount = 20;

// Radio id and the date filter value it stands for.
constexpr std::pair<int, int> kDateRadios[] = {{IDC_DATE_ALL, 0},
                                               {IDC_DATE_TODAY_AM, 1},
                                               {IDC_DATE_TODAY_PM, 2},
                                               {IDC_DATE_TODAY, 3},
                                               {IDC_DATE_YESTERDAY, 4},
                                               {IDC_DATE_DAY_BEFORE, 5},
                                               {IDC_DATE_LAST_2_DAYS, 6},
                                               {IDC_DATE_LAST_7_DAYS, 7},
                                               {IDC_DATE_LAST_MONTH, 8},
                                               {IDC_DATE_LAST_3_MONTHS, 9},
                                               {IDC_DATE_LAST_30_MINUTES, 10},
                                               {IDC_DATE_LAST_1_HOUR, 11},
                                               {IDC_DATE_LAST_2_HOURS, 12},
                                               {IDC_DATE_LAST_3_HOURS, 13},
                                               {IDC_DATE_LAST_6_HOURS, 14},
                                               {IDC_DATE_LAST_8_HOURS, 15},
                                               {IDC_DATE_LAST_12_HOURS, 16},
                                               {IDC_DATE_LAST_24_HOURS, 17},
                                               {IDC_DATE_CUSTOM, 18},
                                               {IDC_DATE_RANGE, 19}};

// One tab of the filter row. The id becomes the control id of the page and is later read back to
// tell which filter is active.
struct FilterPageText {
    const char* label;
    int id;
    // Null for the birth date page, which is a date picker and is given no placeholder.
    const char* cue;
};
// The order here is the order of the tabs, and the settings store the active tab by its index, so
// moving an entry changes which tab a stored index opens.
const FilterPageText kPages[] = {{"Patient", FilterPatientName, "Enter patient name..."},
                                 {"Patient ID", FilterPatientId, "Enter patient id..."},
                                 {"Accession number", FilterAccessionNumber, "Enter accession number..."},
                                 {"Birthdate", FilterBirthDate, nullptr},
                                 {"Description", FilterDescription, "Enter description..."},
                                 {"Referring physician", FilterReferringPhysician, "Enter referring physician..."},
                                 {"Performing physician", FilterPerformingPhysician, "Enter performing physician..."},
                                 {"Reading physician", FilterReadingPhysician, "Enter reading physician..."},
                                 {"Institution", FilterInstitution, "Enter institution..."},
                                 {"Custom DICOM Tag", FilterCustomTag, "Enter value..."}};
// Must stay the index of the "Patient ID" entry in kPages; SetPatientIdFilter relies on it.
constexpr int kPatientIdTab = 1;

// What one opening leaves for the next within this run.
struct Remembered {
    // A default QSize is -1 by -1, which the opening dialog takes as "no size remembered".
    QSize size;
    std::vector<QueryEntry> studies;
    std::vector<QueryEntry> series;
    // -1 means no sorting is restored.
    int sortColumn = -1;
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    QString filterText;
    std::vector<int> selectedStudies;
    std::vector<int> selectedSeries;
    // The heights of the study and series lists. Stays empty until the dialog has closed once with
    // the series list visible.
    QList<int> splitterSizes;
};
// One state shared by all windows of this dialog: the window closed last decides what the next one
// shows.
Remembered& Memory()
{
    // Built on first use, so it does not depend on the order in which statics of different files
    // are initialised.
    static Remembered memory;
    return memory;
}

// Holds the function that lets the user choose a tag from a list; empty until SetTagPicker is
// called.
CCustomDICOMTagWnd::TagPicker& PickerHook()
{
    static CCustomDICOMTagWnd::TagPicker picker;
    return picker;
}
// Holds the function that opens another window of this kind; OpenNewWindow does nothing while it
// is empty.
std::function<void()>& NewWindowHook()
{
    static std::function<void()> opener;
    return opener;
}

// Whether another shown row of the same node has the row's Study Instance UID (studies of different patients
// that share one): retrieving and querying it then also needs the Patient ID.
bool IsAmbiguousStudy(const std::vector<QueryEntry>& shown, const QueryEntry& row)
{
    // The row is itself among the shown ones, so a count of 1 means it is unique and 2 or more
    // means the UID is shared on that node.
    return std::count_if(shown.begin(), shown.end(), [&row](const QueryEntry& other) {
               return other.studyInstanceUid == row.studyInstanceUid && other.serverId == row.serverId;
           }) > 1;
}

// An empty picker gives no date, so its key carries no value.
std::optional<QDate> PickedDate(const CNoDateEdit* picker)
{
    if (!picker || !picker->SelectedDate().isValid())
        return std::nullopt;
    return picker->SelectedDate();
}

// May be null. Callers test it and fall back to defaults: all dates, all modalities, first tab,
// series shown.
settings::DicomServers* Section()
{
    return settings::GetSettingsManager().GetDicomServers();
}

// Builds one half of a tag number, group or element, as a masked field that starts with just its
// fixed prefix.
QLineEdit* HexEdit(QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    // "0x" stays; four hexadecimal digits, shown upper case.
    edit->setInputMask(QStringLiteral("\\0\\x>HHHH;_"));
    edit->setText(QStringLiteral("0x"));
    return edit;
}

// The password prompt for one node, titled with the node it is for.
class CNodePasswordDlg : public CPasswordDlg
{
public:
    CNodePasswordDlg(const QString& node, QWidget* parent) : CPasswordDlg(parent), m_node(node) {}

protected:
    // The base runs first, so that the title set here is the one that remains.
    bool OnInitDialog() override
    {
        CPasswordDlg::OnInitDialog();
        setWindowTitle(QStringLiteral("Password for %1").arg(m_node));
        return true;
    }

private:
    QString m_node;
};

// A DICOMweb node with a login whose password is known neither from this run nor from the secret service (it
// went with the last run when no secret service keeps it) is asked for it before a request needs it; the
// answer is kept for this run, and beyond it where a secret service keeps it; otherwise the user is told it
// will be asked for again after a restart. Cancel leaves the node without one: its requests then fail and say so.
void AskMissingPasswords(const settings::DicomServers& section, QWidget* owner)
{
    // Several nodes may need a password in one search; the notice that passwords are not kept
    // appears once for all of them.
    bool toldNotKept = false;
    for (const auto& node : section.servers) {
        if (!node || !node->enabledForReceive || node->kind != DicomServer::KindDicomWeb ||
            node->authType != DicomServer::AuthBasic || node->user.isEmpty() ||
            !settings::DicomServerPassword(*node).isEmpty())
            continue;
        // A node without a description is named by its URL, so the user can still tell which
        // password is wanted.
        CNodePasswordDlg dialog(node->description.isEmpty() ? node->GetUrl() : node->description, owner);
        if (dialog.DoModal() != IDOK || dialog.password.isEmpty())
            continue;
        // The key is made from the URL and the user name; the description merely labels the entry,
        // so renaming a node does not change its key.
        const bool kept = settings::GetSecretStore().Store(
            settings::DicomWebSecretKey(node->GetUrl(), node->user),
            QStringLiteral("Quorvantis DICOMweb node ") + node->description, dialog.password);
        if (!kept && !toldNotKept) {
            toldNotKept = true;
            ShowPasswordKeptForThisRunOnly(owner);
        }
    }
}

} // namespace

// --- custom tag page ------------------------------------------------------------------

void CCustomDICOMTagWnd::SetTagPicker(TagPicker picker)
{
    // Call it before a tag page is built: the page looks at the hook once, in its constructor, to
    // decide whether its pick button is enabled.
    PickerHook() = std::move(picker);
}

// The control ids let the dialog's event filter recognise the value field. The tab order follows
// the way a tag is entered: group, element, list button, value.
CCustomDICOMTagWnd::CCustomDICOMTagWnd(QWidget* parent)
    : QWidget(parent), m_group(HexEdit(this)), m_element(HexEdit(this)), m_pick(new QPushButton(tr("list"), this)),
      m_value(new QLineEdit(this))
{
    DialogBuilder::SetControlId(m_group, IDC_CUSTOM_TAG_GROUP);
    DialogBuilder::SetControlId(m_element, IDC_CUSTOM_TAG_ELEMENT);
    DialogBuilder::SetControlId(m_pick, IDC_CUSTOM_TAG_PICK);
    DialogBuilder::SetControlId(m_value, IDC_CUSTOM_TAG_VALUE);
    m_value->setPlaceholderText(QStringLiteral("Enter value..."));
    m_pick->setEnabled(bool(PickerHook()));
    connect(m_pick, &QPushButton::clicked, this, &CCustomDICOMTagWnd::OnPickTag);
    setTabOrder(m_group, m_element);
    setTabOrder(m_element, m_pick);
    setTabOrder(m_pick, m_value);
}

// Strips the fixed "0x" and the mask's blanks: "0x0010" gives "0010", and a field with no digits
// typed gives an empty string.
QString CCustomDICOMTagWnd::GetGroupText() const
{
    return m_group->text().mid(2).remove(QLatin1Char('_')).trimmed();
}

// Works like GetGroupText, on the second half of the tag.
QString CCustomDICOMTagWnd::GetElementText() const
{
    return m_element->text().mid(2).remove(QLatin1Char('_')).trimmed();
}

QString CCustomDICOMTagWnd::GetValueText() const
{
    return m_value->text();
}

// Pads each half to four digits. Group 0x7fe0 becomes "0x7fe0", then "0X7FE0" by toUpper, and the
// replace puts back the small x that the mask has as a fixed character: "0x7FE0".
void CCustomDICOMTagWnd::SetTag(quint16 group, quint16 element)
{
    m_group->setText(QStringLiteral("0x%1").arg(group, 4, 16, QLatin1Char('0')).toUpper().replace(1, 1, u'x'));
    m_element->setText(QStringLiteral("0x%1").arg(element, 4, 16, QLatin1Char('0')).toUpper().replace(1, 1, u'x'));
}

// Empties the tag as well as the value, unlike a change of tab, which clears the value and keeps
// the tag.
void CCustomDICOMTagWnd::Clear()
{
    m_group->setText(QStringLiteral("0x"));
    m_element->setText(QStringLiteral("0x"));
    m_value->clear();
}

void CCustomDICOMTagWnd::OnPickTag()
{
    // Tested again at the click, because calling an empty std::function throws.
    if (!PickerHook())
        return;
    // The picker answers no tag when nothing was chosen; the fields then keep what they had.
    if (const auto tag = PickerHook()(this))
        SetTag(tag->first, tag->second);
}

// --- the dialog -------------------------------------------------------------------------

// One series query at a time is watched; a replaced one is told to stop and left to end on its own, and its
// answer is never looked at.
struct CPacsDownloadDlg::SeriesQuery {
    // Set by the dialog and read by the running query without the lock, hence atomic.
    std::atomic<bool> stop{false};
    // Guards done and rows, which the query thread writes and the timer reads.
    std::mutex mutex;
    bool done = false;
    std::vector<QueryEntry> rows;
};

// Makes the next opening start with empty lists, no filter text and the default size.
void CPacsDownloadDlg::ForgetRememberedState()
{
    Memory() = Remembered();
}

void CPacsDownloadDlg::SetNewWindowOpener(std::function<void()> opener)
{
    NewWindowHook() = std::move(opener);
}

// The nested calls add the four widget kinds of the dialog's layout. As arguments they are
// evaluated before the base constructor runs. Lists, tabs and timer are made later, in
// OnInitDialog, so methods that may run earlier test their pointers.
CPacsDownloadDlg::CPacsDownloadDlg(bool importAfterDownload, QWidget* parent)
    : CQVResizeDialog(DialogBuilder::WithWidgetKind<CDicomServersList>(
                          QStringLiteral("nodelist"),
                          DialogBuilder::WithWidgetKind<CResponseStudyList>(
                              QStringLiteral("studylist"),
                              DialogBuilder::WithWidgetKind<CResponseSeriesList>(
                                  QStringLiteral("serieslist"), DialogBuilder::WithWidgetKind<CNoDateEdit>(
                                                                    QStringLiteral("nodate"), IDD_PACS_DOWNLOAD)))),
                      parent),
      m_importAfterDownload(importAfterDownload)
{
}

// Signals the running queries and does not wait for them. That is possible because their threads
// hold copies of the node and shared ownership of the keys and, for series, of the query state,
// and never a pointer to the dialog.
CPacsDownloadDlg::~CPacsDownloadDlg()
{
    if (m_seriesQuery)
        m_seriesQuery->stop = true;
    if (m_searchPool)
        m_searchPool->RequestStop();
    // The pool's join time-out is 0: busy query threads are left to end on their own.
    m_searchPool.reset();
}

// The order matters: tabs and lists are created first, then filters and remembered rows are filled
// in under the m_remembered guard, and the layout comes last, since its anchors need the splitter
// and the tabs.
bool CPacsDownloadDlg::OnInitDialog()
{
    CQVResizeDialog::OnInitDialog();
    CreateFilterTabs();
    m_nodes = Item<CDicomServersList>(IDC_DOWNLOAD_NODES);
    m_studies = Item<CResponseStudyList>(IDC_DOWNLOAD_STUDIES);
    m_series = Item<CResponseSeriesList>(IDC_DOWNLOAD_SERIES);
    // Without its lists the dialog still opens, but with no timer, splitter or remembered state.
    if (!m_nodes || !m_studies || !m_series)
        return true;

    // The two result lists share the space below the filters through a splitter.
    QWidget* place = GetDlgItem(IDC_DOWNLOAD_SPLITTER_PLACE);
    // Both rectangles are taken before the splitter adopts the lists, because it then gives them a
    // new geometry. They supply its area and its first proportions.
    const QRect top = m_studies->geometry();
    const QRect bottom = m_series->geometry();
    m_splitter = new QSplitter(Qt::Vertical, this);
    DialogBuilder::SetControlId(m_splitter, IDC_DOWNLOAD_SPLITTER);
    m_splitter->setGeometry(top.united(bottom));
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_studies);
    m_splitter->addWidget(m_series);
    m_splitter->setSizes({top.height(), bottom.height()});
    if (place)
        place->hide();
    m_splitter->show();

    // The lists come before their signals are connected: InitList is given the dialog, and
    // selectionModel() and model() are asked for afterwards.
    m_studies->InitList(this);
    m_series->InitList(this);
    m_nodes->Setup(CDicomServersList::ShowReceive | CDicomServersList::ContextMenu);
    connect(m_nodes, &CDicomServersList::nodeDataChanged, this, [this] { UpdateButtons(); });
    // A new selection changes two things: whether there is something to download, and which
    // study's series are shown.
    connect(m_studies->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        UpdateButtons();
        OnStudySelectionChanged();
    });
    connect(m_studies->model(), &QAbstractItemModel::rowsInserted, this, [this] { UpdateButtons(); });

    LoadFilterSettings();
    UpdateButtons();

    if (auto* filter = Item<QLineEdit>(IDC_DOWNLOAD_FILTER)) {
        QFont font = filter->font();
        // A fifth larger than the inherited font: 10 points become 12.
        font.setPointSizeF(font.pointSizeF() * 1.2);
        filter->setFont(font);
        filter->setPlaceholderText(LoadResString(IDS_SEARCH_CUE));
    }

    // The remembered state; the dialog is hidden, so selecting starts no series query.
    const Remembered& memory = Memory();
    // While this is set, OnStudySelectionChanged and OnFilterChanged return at once, so filling in
    // the old state neither clears the series list nor rebuilds the study list.
    m_remembered = true;
    if (auto* filter = Item<QLineEdit>(IDC_DOWNLOAD_FILTER))
        filter->setText(memory.filterText);
    // Set before the rows are added, as is the sort order below, so that the remembered selection
    // is applied to a list that is already filtered and sorted. The selected rows are stored as
    // positions and would otherwise point at different studies.
    m_studies->Model()->SetFilterText(memory.filterText);
    if (memory.sortColumn >= 0)
        m_studies->SortBy(memory.sortColumn, memory.sortOrder);
    m_studies->AddRows(memory.studies);
    m_studies->SelectRows(memory.selectedStudies);
    const settings::DicomServers* section = Section();
    // With no settings section the series list is shown, the same default as in LayoutSeriesPane.
    const bool showSeries = !section || section->showSeries;
    if (showSeries) {
        m_series->AddRows(memory.series);
        m_series->SelectRows(memory.selectedSeries);
    }
    // Cleared before LayoutSeriesPane runs below, which would otherwise not ask for the series of
    // the selected study.
    m_remembered = false;

    // Passing true gives "Ready" instead of "0 studies found" when nothing was remembered.
    UpdateStatus(true);
    // Runs for as long as the dialog is open, not just during a search, since series answers and
    // receiver failures are also picked up by it.
    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerMs);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    m_timer->start();

    SetUpNodesSettingsButton(this);

    InitLayout();
    AddAnchor(m_splitter, 0, 0, 100, 100);
    AddAnchor(m_tabs, 0, 0, 100, 0);
    LayoutSeriesPane();
    if (showSeries && memory.splitterSizes.size() == 2)
        m_splitter->setSizes(memory.splitterSizes);
    // A closed dialog leaves a real size, while the first opening in a run finds the invalid
    // default and may widen itself below.
    const bool sizeRemembered = memory.size.width() > 0 && memory.size.height() > 0;
    if (sizeRemembered)
        resize(memory.size);
    // Wide enough for the whole row of filter tabs, where the screen has
    // the room; the tabs grow with the dialog. A size the user left at the
    // last opening stands as it was.
    if (const int missing = m_tabs->tabBar()->sizeHint().width() - m_tabs->width(); !sizeRemembered && missing > 0) {
        // A dialog may have no screen; its present width is then the limit and it does not grow.
        const QScreen* shown = screen();
        // The widest client width that fits the screen, that is the available width less the
        // window frame. With 1000 available, a frame width of 916 and a client width of 900, room
        // is 984.
        const int room = shown ? shown->availableGeometry().width() - frameGeometry().width() + width() : width();
        // With a width of 900 and 100 missing, 1004 is wanted and a room of 984 limits it to 984.
        // The outer max keeps the dialog from shrinking when the room is smaller than its present
        // width.
        resize(std::max(width(), std::min(width() + missing + 4, room)), height());
    }

    // The receiver is started when the window opens, ahead of a download; a failure to start is
    // reported from OnTimer.
    StartStorageSCP();
    return true;
}

// Builds the pages from kPages in place of a placeholder control, whose geometry the tabs take
// over. Each page has its filter id as control id, which is how ReadFilters names the active
// filter.
void CPacsDownloadDlg::CreateFilterTabs()
{
    QWidget* place = GetDlgItem(IDC_PACS_FILTER_PLACE);
    m_tabs = new QTabWidget(this);
    DialogBuilder::SetControlId(m_tabs, 1);
    // Tab names stay whole ("Institution name", ...); where the row is
    // narrower than they are, arrows scroll it.
    m_tabs->setElideMode(Qt::ElideNone);
    m_tabs->setUsesScrollButtons(true);
    for (const FilterPageText& filterPage : kPages) {
        QWidget* page = nullptr;
        if (filterPage.id == FilterBirthDate) {
            page = new CNoDateEdit(m_tabs);
        } else if (filterPage.id == FilterCustomTag) {
            m_customTag = new CCustomDICOMTagWnd(m_tabs);
            // Keys go to the field that has the focus, not to the page around it, so the value
            // field needs the event filter itself for Enter to start a search.
            m_customTag->ValueEdit()->installEventFilter(this);
            page = m_customTag;
        } else {
            auto* edit = new QLineEdit(m_tabs);
            edit->setPlaceholderText(QString::fromLatin1(filterPage.cue));
            page = edit;
        }
        DialogBuilder::SetControlId(page, filterPage.id);
        page->installEventFilter(this);
        m_tabs->addTab(page, QString::fromLatin1(filterPage.label));
    }
    if (place) {
        place->setEnabled(false);
        place->hide();
        m_tabs->setGeometry(place->geometry());
    }
    const settings::DicomServers* section = Section();
    const int active = section ? int(section->activeTab) : 0;
    // A stored index outside the row of tabs falls back to the first one.
    m_tabs->setCurrentIndex(active >= 0 && active < m_tabs->count() ? active : 0);
    // Connected after the stored tab is selected, so that restoring it does not run
    // OnChangeActiveTab.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) { OnChangeActiveTab(index); });
    m_tabs->show();
}

// Puts the stored date and modality choice into the controls. The picked dates are not stored, so
// both pickers start at today.
void CPacsDownloadDlg::LoadFilterSettings()
{
    const settings::DicomServers* section = Section();
    const int dateFilter = section ? section->dateTime : 0;
    // Stays selected when the stored value matches no entry of kDateRadios.
    int radio = IDC_DATE_ALL;
    for (const auto& [id, value] : kDateRadios)
        if (value == dateFilter)
            radio = id;
    CheckDlgButton(radio, true);
    // Value 18 takes a single date and 19 a range, so the first picker serves both and the second
    // just the range. OnDateFilter applies the same rule.
    EnableDlgItem(IDC_DATE_FROM, dateFilter == 18 || dateFilter == 19);
    EnableDlgItem(IDC_DATE_TO, dateFilter == 19);
    for (int id : {IDC_DATE_FROM, IDC_DATE_TO})
        if (auto* picker = Item<CNoDateEdit>(id))
            picker->SetSelectedDate(QDate::currentDate());

    const std::uint32_t mask = section ? section->modality : settings::ModalityAll;
    // The lowest 20 bits set, 0xFFFFF. Comparing under this mask means that higher bits in the
    // stored value do not affect the "all" box.
    const std::uint32_t all = (1u << kModalityCount) - 1;
    CheckDlgButton(IDC_MODALITY_ALL, (mask & all) == all);
    for (int bit = 0; bit < kModalityCount; ++bit)
        CheckDlgButton(IDC_MODALITY_CR + bit, (mask & (1u << bit)) != 0);
}

// Collects the search conditions: the date filter from the settings, the rest from the controls.
// Of the tabs just the current page counts, so text left on another page does not narrow the
// search.
StudyQueryFilters CPacsDownloadDlg::ReadFilters() const
{
    StudyQueryFilters filters;
    const settings::DicomServers* section = Section();
    filters.dateFilter = section ? section->dateTime : 0;
    filters.fromDate = PickedDate(Item<CNoDateEdit>(IDC_DATE_FROM));
    filters.toDate = PickedDate(Item<CNoDateEdit>(IDC_DATE_TO));
    filters.modalities = GetModalitiesText();
    QWidget* page = m_tabs ? m_tabs->currentWidget() : nullptr;
    filters.activePage = page ? DialogBuilder::ControlId(page) : 0;
    // The type of the page decides which fields are filled: plain text, a birth date, or a tag
    // with its value. The others keep their defaults.
    if (auto* edit = qobject_cast<QLineEdit*>(page))
        filters.pageText = edit->text();
    else if (auto* picker = qobject_cast<CNoDateEdit*>(page))
        filters.birthDate = PickedDate(picker);
    else if (page && page == m_customTag) {
        filters.customGroup = m_customTag->GetGroupText();
        filters.customElement = m_customTag->GetElementText();
        filters.pageText = m_customTag->GetValueText();
    }
    return filters;
}

// Gives the checked codes joined by a backslash, which separates multiple values in DICOM: for the
// codes CT and MR the text is "CT\MR". It is empty when "all" is checked, and also when no box is.
QString CPacsDownloadDlg::GetModalitiesText() const
{
    if (IsDlgButtonChecked(IDC_MODALITY_ALL))
        return {};
    QStringList codes;
    for (int bit = 0; bit < kModalityCount; ++bit)
        if (IsDlgButtonChecked(IDC_MODALITY_CR + bit))
            codes << ModalityCodes()[std::size_t(bit)];
    return codes.join(QLatin1Char('\\'));
}

// Radios and modality boxes are matched by table and by id range, the remaining buttons by the
// switch. Ids not handled here go to the base class.
bool CPacsDownloadDlg::OnCommand(int id)
{
    for (const auto& [radio, value] : kDateRadios)
        if (radio == id) {
            OnDateFilter(id);
            return true;
        }
    if (id == IDC_MODALITY_ALL) {
        OnAllModalities();
        return true;
    }
    if (id >= IDC_MODALITY_CR && id < IDC_MODALITY_CR + kModalityCount) {
        OnModality();
        return true;
    }
    switch (id) {
    case IDC_DOWNLOAD_SEARCH:
        DoSearch();
        return true;
    case IDC_DOWNLOAD_CLEAR:
        OnClear();
        return true;
    case IDC_DOWNLOAD_DOWNLOAD:
        DoDownload();
        return true;
    case IDC_NODES_SETTINGS:
        OnSettings();
        return true;
    case IDC_DOWNLOAD_SHOW_SERIES:
        OnShowSeries();
        return true;
    default:
        return CQVResizeDialog::OnCommand(id);
    }
}

// The base is called in either case, so its own handling of a changed control is kept.
void CPacsDownloadDlg::OnControlChanged(int id)
{
    if (id == IDC_DOWNLOAD_FILTER)
        OnFilterChanged();
    CQVResizeDialog::OnControlChanged(id);
}

// Translates the radio to its filter value and stores it at once; ReadFilters takes it from the
// settings, not from the radios.
void CPacsDownloadDlg::OnDateFilter(int id)
{
    int value = 0;
    for (const auto& [radio, v] : kDateRadios)
        if (radio == id)
            value = v;
    if (settings::DicomServers* section = Section())
        section->SetDateTime(value);
    EnableDlgItem(IDC_DATE_FROM, value == 18 || value == 19);
    EnableDlgItem(IDC_DATE_TO, value == 19);
}

// The "all" box drives the single ones in both directions: unchecking it unchecks them all, which
// stores a mask of 0.
void CPacsDownloadDlg::OnAllModalities()
{
    const bool all = IsDlgButtonChecked(IDC_MODALITY_ALL);
    for (int bit = 0; bit < kModalityCount; ++bit)
        CheckDlgButton(IDC_MODALITY_CR + bit, all);
    SaveModalities();
}

void CPacsDownloadDlg::OnModality()
{
    bool all = true;
    // A box the dialog does not have is left out of the test; otherwise it would keep "all" from
    // ever being checked.
    for (int bit = 0; bit < kModalityCount; ++bit)
        if (GetDlgItem(IDC_MODALITY_CR + bit) && !IsDlgButtonChecked(IDC_MODALITY_CR + bit))
            all = false;
    CheckDlgButton(IDC_MODALITY_ALL, all);
    SaveModalities();
}

// Builds the mask from the boxes: with just the first and third checked, bits 0 and 2 give 5.
void CPacsDownloadDlg::SaveModalities()
{
    std::uint32_t mask = 0;
    for (int bit = 0; bit < kModalityCount; ++bit)
        if (IsDlgButtonChecked(IDC_MODALITY_CR + bit))
            mask |= 1u << bit;
    if (settings::DicomServers* section = Section())
        section->SetModality(mask);
}

// Empties the page being entered, so a text typed there earlier does not come back into the search
// unseen. The tag number stays, as does a birth date.
void CPacsDownloadDlg::OnChangeActiveTab(int index)
{
    QWidget* page = m_tabs->widget(index);
    if (auto* edit = qobject_cast<QLineEdit*>(page))
        edit->clear();
    else if (page == m_customTag)
        m_customTag->ValueEdit()->clear();
    // Qt reports index -1 when no tab is current; without the max the cast would store it as
    // 65535.
    if (settings::DicomServers* section = Section())
        section->SetActiveTab(std::uint16_t(std::max(index, 0)));
}

// Needs the tabs, so a call before the dialog is initialised has no effect.
void CPacsDownloadDlg::SetPatientIdFilter(const QString& patientId)
{
    if (!m_tabs)
        return;
    // Must come before the text is set: changing the tab runs OnChangeActiveTab, which clears the
    // field of the page it enters.
    m_tabs->setCurrentIndex(kPatientIdTab);
    if (auto* edit = qobject_cast<QLineEdit*>(m_tabs->widget(kPatientIdTab)))
        edit->setText(patientId);
}

void CPacsDownloadDlg::OpenNewWindow()
{
    if (NewWindowHook())
        NewWindowHook()();
}

// Called whenever the selection, the rows or the nodes change.
void CPacsDownloadDlg::UpdateButtons()
{
    EnableDlgItem(IDC_DOWNLOAD_DOWNLOAD, m_studies && !m_studies->SelectedRows().empty());
    bool anyNode = false;
    if (m_nodes)
        for (const DicomServer& node : m_nodes->Nodes())
            anyNode = anyNode || node.enabledForReceive;
    // During a search the same button is "Stop", so it stays usable even if the user has meanwhile
    // disabled all nodes.
    EnableDlgItem(IDC_DOWNLOAD_SEARCH, anyNode || IsSearching());
}

// Writes the status line from the number of rows shown, so studies hidden by the text filter are
// not counted. With opening set, an empty list reads "Ready" instead of "0 studies found".
void CPacsDownloadDlg::UpdateStatus(bool opening)
{
    const int shown = m_studies ? m_studies->model()->rowCount() : 0;
    QString text;
    if (IsSearching()) {
        text = QStringLiteral("Searching...");
        if (shown > 0)
            text += QStringLiteral("(%1 studies found)").arg(shown);
    } else if (opening && shown == 0) {
        text = QStringLiteral("Ready");
    } else {
        text = QStringLiteral("%1 studies found").arg(shown);
    }
    // Every node whose search failed is named with the reason: a node that could not be asked must not look
    // like one that has nothing.
    if (!m_searchFailures.isEmpty())
        text += QStringLiteral("; not searched: ") + m_searchFailures.join(QStringLiteral("; "));
    SetDlgItemText(IDC_DOWNLOAD_STATUS, text);
    // The failures also go into the tooltip, one per line, because the status line may be too
    // short for them.
    if (QWidget* status = GetDlgItem(IDC_DOWNLOAD_STATUS))
        status->setToolTip(m_searchFailures.join(QLatin1Char('\n')));
}

// Starts a search, or stops the one in progress, since button and Enter key both lead here. The
// first call during a search requests the stop and returns; a further call before the timer has
// ended it drops the old pool and goes on to a new search.
void CPacsDownloadDlg::DoSearch()
{
    if (m_searchPool) {
        if (!m_stopRequested) {
            // Asks the running queries to stop; the timer ends the search once they have returned.
            m_stopRequested = true;
            // OnTimer measures kStopWait from this moment.
            m_stopAsked = std::chrono::steady_clock::now();
            m_searchPool->RequestStop();
            EnableDlgItem(IDC_DOWNLOAD_SEARCH, false);
            return;
        }
        // Stopping already: the stopped pool is left to its threads and a new search starts.
        m_searchPool.reset();
        // The old futures go with their pool, so late answers of the stopped search cannot mix
        // with the rows of the new one.
        m_searchFutures.clear();
        m_stopRequested = false;
    }
    // Saved first, because the nodes to query are read from the settings further down, not from
    // the list.
    if (m_nodes)
        m_nodes->Save();
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    // The password prompts run their own event loop, in which the timer keeps ticking: they are answered
    // before the search has a pool, so the timer finds no search to end under this function's feet.
    if (const settings::DicomServers* nodes = manager.GetDicomServers())
        AskMissingPasswords(*nodes, this);
    SetDlgItemText(IDC_DOWNLOAD_SEARCH, QStringLiteral("Stop"));
    // hardware_concurrency() may answer 0 when the number is unknown; the pool still gets one
    // thread.
    const int threads = std::max(1, int(std::thread::hardware_concurrency()));
    // Join time-out 0: a query that does not answer its stop is never waited for on this thread.
    m_searchPool = std::make_unique<thread_pool>(threads, false, 0);
    m_stopRequested = false;
    UpdateStatus();
    // The previous results go just before the new queries are prepared, the series with them,
    // since they belong to a study that is no longer listed.
    m_studies->DeleteAllRows();
    ClearSeries();
    m_searchFutures.clear();
    m_searchFailures.clear();
    const settings::DicomServers* section = manager.GetDicomServers();
    // Read once, so that all nodes are asked with the same conditions even if the user changes a
    // control during the search.
    const StudyQueryFilters filters = ReadFilters();
    m_searchStart.reset();
    if (section) {
        // One moment serves both the start of the date filter and the keys of every node, so a
        // relative range such as the last hour means the same for all of them.
        const std::int64_t now = QDateTime::currentSecsSinceEpoch();
        m_searchStart = DateFilterStart(filters.dateFilter, now);
        for (const auto& configured : section->servers) {
            if (!configured || !configured->enabledForReceive)
                continue;
            std::shared_ptr<DcmDataset> keys = BuildStudyQuery(filters, *configured, now);
            // The task takes its own copy of the node and shares the keys, so the settings may
            // change and the dialog may close while it runs. It returns its rows through the
            // future instead of touching a widget.
            m_searchFutures.push_back(
                m_searchPool->Submit([node = *configured, keys](const std::atomic<bool>& stop) -> NodeAnswer {
                    NodeAnswer answer;
                    // A task that begins after the stop request does not contact its node.
                    if (stop)
                        return answer;
                    const RequestResult result = PACS::QueryServer(node, *keys, stop, answer.rows);
                    // A search the user stopped did not fail.
                    const QString why = stop ? QString() : PACS::DescribeQueryFailure(result);
                    // The node as the list shows it: its description, else its address.
                    if (!why.isEmpty())
                        answer.failure = (node.description.isEmpty() ? node.GetDisplayName() : node.description) +
                                         QStringLiteral(": ") + why;
                    return answer;
                }));
        }
    }
    // Called after all tasks are submitted. With no node to ask it still runs, and the timer then
    // ends the search in the normal way.
    m_searchPool->Start();
}

// The place where results of other threads reach the lists. It takes over finished node answers,
// ends the search when nothing more is to come, then looks for the series answer and a failed
// receiver start.
void CPacsDownloadDlg::OnTimer()
{
    if (m_searchPool) {
        bool allTaken = true;
        std::vector<QueryEntry> arrived;
        for (auto& future : m_searchFutures) {
            // get() leaves a future invalid, so an answer taken on an earlier tick is skipped and
            // does not hold up allTaken.
            if (!future.valid())
                continue;
            // A zero wait just asks whether the answer is there; a real wait would freeze the
            // window.
            if (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
                allTaken = false;
                continue;
            }
            try {
                NodeAnswer answer = future.get();
                // The first row stands for the whole answer: if it is not at study level, none of
                // the rows are taken.
                if (!answer.rows.empty() && answer.rows.front().level == QueryEntry::LevelStudy)
                    arrived.insert(arrived.end(), answer.rows.begin(), answer.rows.end());
                if (!answer.failure.isEmpty())
                    m_searchFailures.push_back(answer.failure);
            } catch (const std::exception&) {
                // A task dropped with its pool answers nothing.
            }
        }
        // Drops rows older than the start of the chosen period before they are shown; the start is
        // unset when the date filter gives none.
        if (m_searchStart)
            DropRowsBefore(arrived, *m_searchStart);
        // The answers of one tick are added together, in a single call.
        if (!arrived.empty())
            m_studies->AddRows(arrived);
        // After a stop, queued tasks never run: once no query is running any more (or the running ones had
        // their time to notice the stop) they count as answered empty.
        const bool stoppedIdle = m_stopRequested && (m_searchPool->GetRunningThreads() == 0 ||
                                                     std::chrono::steady_clock::now() - m_stopAsked >= kStopWait);
        if ((m_searchPool->IsFinished() && allTaken) || stoppedIdle)
            FinishSearch();
        UpdateStatus();
    }
    if (m_seriesQuery) {
        std::vector<QueryEntry> rows;
        bool done = false;
        {
            // Held just long enough to move the rows out, so the query thread is hardly ever kept
            // waiting.
            std::lock_guard lock(m_seriesQuery->mutex);
            done = m_seriesQuery->done;
            if (done)
                rows = std::move(m_seriesQuery->rows);
        }
        if (done) {
            // The lock's block has ended by now. Dropping the state inside it could destroy the
            // mutex while it is still locked. Resetting also keeps the same answer from being
            // added again on the next tick.
            m_seriesQuery.reset();
            // Code-unit order of the Series Number text, as the node sent it.
            std::stable_sort(rows.begin(), rows.end(), [](const QueryEntry& a, const QueryEntry& b) {
                // As text, "10" comes before "2". Rows with equal numbers keep the order in which
                // they were received.
                return a.seriesNumberOrCount < b.seriesNumberOrCount;
            });
            m_series->AddRows(rows);
        }
    }
    // Asked on each tick, because the receiver may fail to start after the dialog has opened.
    ShowStorageSCPStartFailure();
}

// Ends the search and makes the button "Search" again. The list of failures is left alone, so that
// the status line goes on naming them until the next search.
void CPacsDownloadDlg::FinishSearch()
{
    m_searchFutures.clear();
    m_searchPool.reset();
    m_stopRequested = false;
    SetDlgItemText(IDC_DOWNLOAD_SEARCH, QStringLiteral("&Search"));
    UpdateButtons();
    // Rows may have been added above the selected study while answers came in, so it is brought
    // back into view.
    const int first = GetFirstSelectedItem(m_studies);
    if (first >= 0)
        m_studies->scrollTo(m_studies->model()->index(first, 0));
}

// Tells a running series query to stop and lets go of it; its thread still owns the state and can
// finish writing there.
void CPacsDownloadDlg::ClearSeries()
{
    if (m_seriesQuery)
        m_seriesQuery->stop = true;
    m_seriesQuery.reset();
    if (m_series)
        m_series->DeleteAllRows();
    // Without this, BuildSeriesQuery would take the same row for already loaded and leave the list
    // empty.
    m_currentStudyIndex = -1;
}

// Follows the first selected study. Nothing is fetched while the series list is hidden;
// LayoutSeriesPane catches up when it is shown.
void CPacsDownloadDlg::OnStudySelectionChanged()
{
    if (m_remembered || !m_series || !m_series->isVisible())
        return;
    const int first = GetFirstSelectedItem(m_studies);
    if (first < 0) {
        ClearSeries();
        return;
    }
    BuildSeriesQuery(first);
}

// Fetches the series of one shown study on a thread of its own and leaves the answer in
// m_seriesQuery for the timer. The series list is emptied first, so it does not show another
// study's series when the node is unknown or disabled.
void CPacsDownloadDlg::BuildSeriesQuery(int row)
{
    // Adding further studies to the selection leaves its first row as it was, so the series are
    // not fetched again.
    if (row == m_currentStudyIndex)
        return;
    const std::vector<QueryEntry>& shown = m_studies->Model()->Shown();
    if (row < 0 || row >= int(shown.size()))
        return;
    // A copy, so that it stays valid whatever happens to the list's rows while the query is
    // prepared.
    const QueryEntry study = shown[std::size_t(row)];
    const settings::DicomServers* section = Section();
    const std::int64_t position = section ? section->FindServer(study.serverId) : -1;
    ClearSeries();
    if (position < 0)
        return;
    // Copied for the thread, which must not read the settings while the user may be editing them.
    const DicomServer node = *section->servers[std::size_t(position)];
    if (!node.enabledForReceive)
        return;
    std::shared_ptr<DcmDataset> keys = BuildSeriesQueryKeys(study, IsAmbiguousStudy(shown, study));
    auto query = std::make_shared<SeriesQuery>();
    m_seriesQuery = query;
    // Set after ClearSeries, which resets it to -1.
    m_currentStudyIndex = row;
    // The thread shares ownership of the query state and knows nothing of the dialog, so it may be
    // detached and finish after the window is gone.
    std::thread([query, node, keys] {
        std::vector<QueryEntry> rows;
        PACS::QueryServer(node, *keys, query->stop, rows);
        // The node is queried without the lock; it is taken just to hand over the rows together
        // with the done flag, so the timer never sees one without the other.
        std::lock_guard lock(query->mutex);
        query->rows = std::move(rows);
        query->done = true;
    }).detach();
}

// Applies the quick filter to the rows already received, without asking the nodes again. The
// series are cleared because row positions change and m_currentStudyIndex is such a position.
void CPacsDownloadDlg::OnFilterChanged()
{
    if (!m_studies || m_remembered)
        return;
    ClearSeries();
    // All rows, hidden ones included, and a copy, because the list is emptied before they are
    // added again under the new filter.
    const std::vector<QueryEntry> all = m_studies->Model()->AllRows();
    m_studies->Model()->SetFilterText(GetDlgItemText(IDC_DOWNLOAD_FILTER));
    m_studies->DeleteAllRows();
    m_studies->AddRows(all);
    UpdateStatus();
}

// Resets the current page completely, tag number and birth date included, where a change of tab
// clears just the text.
void CPacsDownloadDlg::ClearActivePage()
{
    QWidget* page = m_tabs ? m_tabs->currentWidget() : nullptr;
    if (auto* edit = qobject_cast<QLineEdit*>(page))
        edit->clear();
    else if (page == m_customTag)
        m_customTag->Clear();
    else if (auto* picker = qobject_cast<CNoDateEdit*>(page))
        picker->ClearDate();
}

// Empties results and conditions alike; the date and modality choice stays. The final call puts
// the status back to "Ready" when no search is running.
void CPacsDownloadDlg::OnClear()
{
    m_studies->DeleteAllRows();
    ClearSeries();
    SetDlgItemText(IDC_DOWNLOAD_FILTER, QString());
    UpdateButtons();
    ClearActivePage();
    UpdateStatus(true);
}

void CPacsDownloadDlg::OnSettings()
{
    // Saved before the options open, so that the page starts from the choices made in this list.
    if (m_nodes)
        m_nodes->Save();
    if (!OpenNodesOptions(this))
        return;
    if (m_nodes)
        m_nodes->Fill();
    // The listed studies may come from nodes that have just been changed or removed, so they are
    // dropped after the list is filled again.
    OnClear();
}

// The setting is the state that is switched, and the layout then follows it.
void CPacsDownloadDlg::OnShowSeries()
{
    if (settings::DicomServers* section = Section())
        section->SetShowSeries(!section->showSeries);
    LayoutSeriesPane();
}

// Shows or hides the series list as the setting says, and on showing asks for the series of the
// selected study, because selection changes are ignored while the list is hidden.
void CPacsDownloadDlg::LayoutSeriesPane()
{
    const settings::DicomServers* section = Section();
    const bool show = !section || section->showSeries;
    if (!m_series)
        return;
    m_series->setVisible(show);
    // Also while the dialog opens, not yet shown: the remembered series rows give way to the node's
    // current answer for the selected study.
    if (show && !m_remembered) {
        const int first = GetFirstSelectedItem(m_studies);
        if (first >= 0)
            BuildSeriesQuery(first);
    }
}

// Recognises the fields in which Enter starts a search by their control id. The custom tag page is
// represented by its inner value field.
bool CPacsDownloadDlg::IsFilterPage(const QObject* object) const
{
    const auto* widget = qobject_cast<const QWidget*>(object);
    if (!widget)
        return false;
    const int id = DialogBuilder::ControlId(widget);
    return (id >= FilterPatientName && id <= FilterInstitution) || id == FilterPerformingPhysician ||
           id == FilterReadingPhysician || id == IDC_CUSTOM_TAG_VALUE;
}

bool CPacsDownloadDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && IsFilterPage(watched)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // During a search Enter has the effect of the button and asks for a stop.
            DoSearch();
            // Consumed here, so the key does not also trigger the dialog's own handling of Enter.
            return true;
        }
    }
    return CQVResizeDialog::eventFilter(watched, event);
}

// Groups the selection by node and starts one job for all of it. Selected series take precedence:
// if there are any, just these are retrieved, and whole studies otherwise.
void CPacsDownloadDlg::DoDownload()
{
    if (m_nodes)
        m_nodes->Save();
    DownloadGroups groups;
    const std::vector<int> seriesRows = m_series ? m_series->SelectedRows() : std::vector<int>();
    if (!seriesRows.empty()) {
        const std::vector<QueryEntry>& rows = m_series->Model()->Shown();
        for (int index : seriesRows) {
            const QueryEntry& row = rows[std::size_t(index)];
            RetriveEntry entry = row.ToRetriveEntry();
            // The position in the list counted from 1, so row 0 gives 1; it is not the Series
            // Number that the node sent.
            entry.seriesNumber = index + 1;
            groups[row.serverId].push_back(entry);
        }
    } else if (m_studies) {
        const std::vector<QueryEntry>& rows = m_studies->Model()->Shown();
        for (int index : m_studies->SelectedRows()) {
            const QueryEntry& row = rows[std::size_t(index)];
            RetriveEntry entry = row.ToRetriveEntry();
            // An entry without a series UID stands for the whole study.
            entry.seriesInstanceUid.clear();
            // The UID alone would match the studies of several patients on this node, so the
            // Patient ID is added to tell them apart.
            if (IsAmbiguousStudy(rows, row))
                entry.patientId = row.patientId;
            groups[row.serverId].push_back(entry);
        }
    }
    // The job's threads read the published copy of the nodes.
    settings::GetSettingsManager().PublishNetworkSettings();
    // The groups are moved into the job, which goes on after this dialog has closed.
    StartDownloadStudiesJob(std::move(groups), m_importAfterDownload);
    EndDialog(IDOK);
}

// Stores what OnInitDialog puts back.
void CPacsDownloadDlg::RememberState()
{
    Remembered& memory = Memory();
    memory.size = size();
    if (m_studies) {
        // Includes the rows hidden by the text filter, so that clearing the filter after reopening
        // brings them back. The selection below refers to positions among the shown rows.
        memory.studies = m_studies->Model()->AllRows();
        memory.sortColumn = m_studies->SortColumn();
        memory.sortOrder = m_studies->SortOrder();
        memory.selectedStudies = m_studies->SelectedRows();
    }
    if (m_series) {
        memory.series = m_series->Model()->Shown();
        memory.selectedSeries = m_series->SelectedRows();
    }
    memory.filterText = GetDlgItemText(IDC_DOWNLOAD_FILTER);
    // A hidden widget counts as 0 in a splitter's sizes, so the last sizes with both lists visible
    // are kept.
    if (m_splitter && m_series && m_series->isVisible())
        memory.splitterSizes = m_splitter->sizes();
    if (m_nodes)
        m_nodes->Save();
}

// The state is read before the base class closes the dialog: once hidden, the series list would no
// longer count as visible and its splitter sizes would be lost. The timer stops first, so the rows
// no longer change.
void CPacsDownloadDlg::done(int result)
{
    if (m_timer)
        m_timer->stop();
    RememberState();
    CQVResizeDialog::done(result);
}
