/*
 * Shows the database as up to three linked lists, where filters and a search text choose the
 * studies, a selected study fills the series and a selected series fills the images. A user action
 * reads the rows on the UI thread, while changes made elsewhere raise a shared counter that a
 * one-second timer compares, and a shared worker then does the read and posts the rows back. A
 * query number lets the view drop a posted result that a newer read has overtaken. The member
 * m_filling keeps list fills from passing for selections by the user, and m_activeList is the list
 * that Open, Delete and Export act on. Layout runs in two stages, first the filter band from its
 * remembered template geometry, then the lists and bars below it.
 */
#include "database/ui/DatabaseView.h"

#include "database/DatabaseFilters.h"
#include "database/QVDatabase.h"
#include "database/ui/DatabaseDialogs.h"
#include "database/ui/DatabaseLists.h"
#include "database/ui/DatabaseUiHost.h"
#include "foundation/PathUtils.h"
#include "foundation/UITasks.h"
#include "foundation/Units.h"
#include "foundation/ui/SplitterControl.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomPatient.h"
#include "model/DicomStudy.h"
#include "platform/ui/DialogBuilder.h"
#include "platform/ui/IconRegistry.h"
#include "resources/ResourceIds.h"
#include "settings/Database.h"
#include "settings/DicomServers.h"
#include "settings/SettingsManager.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStorageInfo>
#include <QTimerEvent>

#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <stop_token>
#include <system_error>

namespace {

// Raised at each reported change and compared by each view with its own m_seenGeneration. It is
// atomic because ReindexStudies reports from a background task while the views read it on the UI
// thread.
std::atomic<uint64_t> g_databaseGeneration{1};

// The position in this array is the date choice kept in the settings, so reordering entries would
// change what a stored number selects. The last two positions are special: 18 enables the first
// date field and 19 enables both.
constexpr int kDateControls[20] = {
    IDC_DB_DATE_ALL_DATE,      IDC_DB_DATE_TODAY_AM,        IDC_DB_DATE_TODAY_PM,
    IDC_DB_DATE_TODAY,         IDC_DB_DATE_YESTERDAY,       IDC_DB_DATE_DAY_BEFORE_YESTERDAY,
    IDC_DB_DATE_LAST_2_DAYS,   IDC_DB_DATE_LAST_7_DAYS,     IDC_DB_DATE_LAST_MONTH,
    IDC_DB_DATE_LAST_3_MONTHS, IDC_DB_DATE_LAST_30_MINUTES, IDC_DB_DATE_LAST_1_HOUR,
    IDC_DB_DATE_LAST_2_HOURS,  IDC_DB_DATE_LAST_3_HOURS,    IDC_DB_DATE_LAST_6_HOURS,
    IDC_DB_DATE_LAST_8_HOURS,  IDC_DB_DATE_LAST_12_HOURS,   IDC_DB_DATE_LAST_24_HOURS,
    IDC_DB_DATE_CUSTOM_DATE,   IDC_DB_DATE_DATE_RANGE};
// The box of modality bit n has the id of this one plus n, so the ids must stay consecutive and in
// the order of the mask's bits.
constexpr int kFirstModalityControl = IDC_DB_MODALITY_CR;
// A send command's id is this value plus the node's index in the server list, so the index can be
// had back by subtraction.
constexpr int kFirstSendCommand = ID_DB_SEND_NODE_FIRST;
// Bounds the send ids to the first one and the 19 after it; nodes further down the list get no
// menu entry.
constexpr int kMaxSendNodes = 20;
constexpr int kBottomMargin = 10;

settings::Database* DatabaseSettings()
{
    // May be null: callers then start with view type 0, date choice 0 and all modalities, and skip
    // saving.
    return settings::GetSettingsManager().Get<settings::Database>();
}

// Kinds of this window's own: the query dialog's lists, of other classes,
// are registered as "studylist" and "serieslist".
const int kRegistered = [] {
    // Runs during static initialisation, so the three kinds are known before a view builds its
    // template. Each factory hands its list to the given parent, which owns it from then on.
    DialogBuilder::RegisterControlKind(QStringLiteral("dbstudylist"), [](const ControlTemplate&, QWidget* parent) {
        return static_cast<QWidget*>(new CResponseStudyListDatabase(parent));
    });
    DialogBuilder::RegisterControlKind(QStringLiteral("dbserieslist"), [](const ControlTemplate&, QWidget* parent) {
        return static_cast<QWidget*>(new CResponseSeriesListDatabase(parent));
    });
    DialogBuilder::RegisterControlKind(QStringLiteral("dbimagelist"), [](const ControlTemplate&, QWidget* parent) {
        return static_cast<QWidget*>(new CResponseImageListDatabase(parent));
    });
    return 0;
}();

} // namespace

CDatabaseView::MenuRunner& CDatabaseView::PopupRunner()
{
    // Empty unless someone assigns it through the returned reference; ShowExportMenu then calls it
    // in place of QMenu::exec, which would block until the menu closes.
    static MenuRunner runner;
    return runner;
}

void CDatabaseView::NotifyDatabaseChanged()
{
    // Touches no view, so it can be called from any thread. A visible view reacts at its next
    // tick, and several changes within one second lead to a single read.
    g_databaseGeneration.fetch_add(1);
}

// The order matters: the template creates the child controls, the lookups fetch them, and
// OnInitialUpdate uses the fetched pointers without testing them.
CDatabaseView::CDatabaseView(QWidget* parent) : QWidget(parent)
{
    (void)kRegistered;
    setObjectName(QStringLiteral("databaseView"));
    DialogBuilder::Build(this, IDD_DATABASE_VIEW);
    // Lifts any size limits the build may have set, so that the surrounding window can size the
    // view freely.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setAcceptDrops(true);
    m_studyList = DialogBuilder::Find<CResponseStudyListDatabase>(this, IDC_DB_STUDY_LIST);
    m_seriesList = DialogBuilder::Find<CResponseSeriesListDatabase>(this, IDC_DB_SERIES_LIST);
    m_imageList = DialogBuilder::Find<CResponseImageListDatabase>(this, IDC_DB_IMAGE_LIST);
    m_firstDate = DialogBuilder::Find<QDateEdit>(this, IDC_DB_FIRST_DATE);
    m_secondDate = DialogBuilder::Find<QDateEdit>(this, IDC_DB_SECOND_DATE);
    m_search = DialogBuilder::Find<QLineEdit>(this, IDC_DB_SEARCH);

    m_router = new CCommandRouter(this);
    // The chain is put together when the router asks for it, so a command reaches whichever list
    // is active at that moment and then the view itself.
    m_router->SetChainProvider([this] {
        std::vector<CCommandTarget*> chain;
        if (m_activeList)
            chain.push_back(m_activeList);
        chain.push_back(this);
        return chain;
    });
    OnInitialUpdate();
    MapWindowCommands();
    // Changes up to this point count as seen; a later one makes OnTimer ask for a new read.
    m_seenGeneration = g_databaseGeneration.load();
    m_timerId = startTimer(1000);
}

CDatabaseView::~CDatabaseView() = default;

void CDatabaseView::OnInitialUpdate()
{
    // The columns have to exist before FitColumnsToTitles below can measure them.
    m_studyList->InitColumns();
    m_seriesList->InitColumns();
    m_imageList->InitColumns();
    for (CBaseDatabaseList* list :
         {static_cast<CBaseDatabaseList*>(m_studyList), static_cast<CBaseDatabaseList*>(m_seriesList),
          static_cast<CBaseDatabaseList*>(m_imageList)}) {
        // Lets eventFilter notice when a list gains the focus and make it the active one.
        list->installEventFilter(this);
        list->setMinimumSize(0, 0);
        // The list scrolls sideways rather than cutting a column's title.
        list->FitColumnsToTitles();
    }
    connect(m_studyList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { OnStudySelectionChanged(); });
    connect(m_seriesList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { OnSeriesSelectionChanged(); });
    // No list hangs below the images, so a selection here only moves the active list. While the
    // images are being filled it must not, or picking a study would leave the image list active.
    connect(m_imageList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_filling)
            SetActiveList(m_imageList);
        UpdateButtons();
    });

    // Buttons show pictures, their names as tooltips.
    const auto picture = [this](int id, int command, const QString& tip) {
        // A button missing from the template is skipped, and one whose command has no icon keeps
        // its text, so it is not left blank.
        if (auto* button = DialogBuilder::Find<QAbstractButton>(this, id)) {
            const QIcon icon = IconRegistry::Icon(command);
            if (!icon.isNull()) {
                button->setText(QString());
                button->setIcon(icon);
                button->setIconSize(QSize(24, 24));
            }
            button->setToolTip(tip);
        }
    };
    // The buttons show the pictures of the commands they resemble.
    picture(IDC_DB_OPEN, ID_FILE_OPEN, QStringLiteral("Open"));
    picture(IDC_DB_DELETE, ID_BROWSER_REMOVE, QStringLiteral("Delete"));
    picture(IDC_DB_IMPORT, ID_IMPORT_FOLDER, QStringLiteral("Import folder"));
    picture(IDC_DB_EXPORT, ID_EXPORT_TO_IMAGE, QStringLiteral("Export"));
    if (auto* clear = DialogBuilder::Find<QAbstractButton>(this, IDC_DB_CLEAR_SEARCH)) {
        const QIcon icon = IconRegistry::Icon(ID_TAGS_STOP_SEARCHING);
        if (!icon.isNull()) {
            clear->setText(QString());
            clear->setIcon(icon);
        }
        clear->setToolTip(QStringLiteral("Stop searching"));
        connect(clear, &QAbstractButton::clicked, this, [this] {
            RefreshStudies();
            // Clearing a non-empty text emits textChanged, whose handler reads the studies again
            // without the search.
            m_search->clear();
        });
    }
    if (auto* import = DialogBuilder::Find<QPushButton>(this, IDC_DB_IMPORT)) {
        connect(import, &QAbstractButton::clicked, this, [this] { OnImportButton(); });
        import->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(import, &QWidget::customContextMenuRequested, this, [this, import](const QPoint&) {
            // The import commands belong to the main window, so the menu comes from its router:
            // the one given to the view, or else the one found from the widget. If that yields
            // just the view's own router, no menu opens.
            CCommandRouter* router = m_windowRouter ? m_windowRouter.data() : CCommandRouter::ForWidget(this);
            if (!router || router == m_router)
                return;
            if (QMenu* menu = router->BuildMenu(IDR_POPUP_DATABASE_IMPORT, this)) {
                router->UpdateMenu(menu);
                menu->exec(import->mapToGlobal(QPoint(0, import->height())));
                // A new menu is built for each request, so it is disposed of once exec returns.
                menu->deleteLater();
            }
        });
    }
    if (auto* open = DialogBuilder::Find<QAbstractButton>(this, IDC_DB_OPEN))
        connect(open, &QAbstractButton::clicked, this, [this] { OnOpenButton(); });
    if (auto* remove = DialogBuilder::Find<QAbstractButton>(this, IDC_DB_DELETE))
        connect(remove, &QAbstractButton::clicked, this, [this] { OnDeleteButton(); });
    if (auto* exportButton = DialogBuilder::Find<QAbstractButton>(this, IDC_DB_EXPORT))
        connect(exportButton, &QAbstractButton::clicked, this, [this] { ShowExportMenu(); });

    m_search->setPlaceholderText(QStringLiteral("Search..."));
    QFont searchFont = font();
    searchFont.setPointSizeF(searchFont.pointSizeF() * 1.2);
    m_search->setFont(searchFont);
    m_search->installEventFilter(this);
    // Each change of the text reads the studies again. The text is no part of the database query;
    // FillList applies it to the rows that come back.
    connect(m_search, &QLineEdit::textChanged, this, [this] {
        RefreshStudies();
        UpdateButtons();
    });
    if (auto* status = DialogBuilder::Find<QLabel>(this, IDC_DB_STATUS)) {
        QFont bold = status->font();
        bold.setBold(true);
        status->setFont(bold);
        status->setToolTip(QStringLiteral("Hard drive"));
    }
    if (auto* drive = DialogBuilder::Find<QLabel>(this, IDC_DB_DRIVE_ICON)) {
        drive->setPixmap(QIcon::fromTheme(QStringLiteral("drive-harddisk")).pixmap(16, 16));
        drive->setToolTip(QStringLiteral("Hard drive"));
    }

    // Bars between the lists, where the template's hidden frames are.
    const auto makeBar = [this](int frameId, int barId, QWidget* above, QWidget* below) {
        // The bar takes over the geometry of the template's hidden frame and is tied to the list
        // on either side of it, so that dragging it resizes both.
        auto* bar = new CSplitterControl(this, CSplitterControl::NotifyEnd);
        DialogBuilder::SetControlId(bar, barId);
        if (QWidget* frame = DialogBuilder::FindControl(this, frameId))
            bar->setGeometry(frame->geometry());
        bar->SetLineColor(QColor(0x78, 0x78, 0x78));
        bar->setCursor(Qt::SizeVerCursor);
        bar->AddNeighbour(above, CSplitterControl::Before);
        bar->AddNeighbour(below, CSplitterControl::After);
        bar->show();
        // Keeps 100 pixels for the list on each side. With the upper list's top at 200 and the
        // lower list's bottom at 700, the bar can travel from 300 to 600. The signal passes the
        // maximum before the minimum.
        connect(bar, &CSplitterControl::rangeRequested, this, [above, below](int* maxPos, int* minPos) {
            *minPos = above->geometry().top() + 100;
            *maxPos = below->geometry().bottom() - 100;
        });
        return bar;
    };
    // The series list is a neighbour of both bars: it lies below this one and above the next.
    m_upperBar = makeBar(IDC_DB_UPPER_FRAME, IDC_DB_UPPER_SPLITTER, m_studyList, m_seriesList);
    m_lowerBar = makeBar(IDC_DB_LOWER_FRAME, IDC_DB_LOWER_SPLITTER, m_seriesList, m_imageList);

    const settings::Database* stored = DatabaseSettings();
    // Type 0 shows the studies, 1 adds the series and 2 adds the images. A stored number outside
    // that range is clamped, since it is also added to the first radio button's id.
    m_viewType = stored ? std::clamp<int>(stored->viewType, 0, 2) : 0;
    if (auto* radio = DialogBuilder::Find<QAbstractButton>(this, IDC_DB_VIEW_STUDIES + m_viewType))
        radio->setChecked(true);
    // The signal is clicked, which setChecked does not emit, so restoring the stored choice above
    // runs no handler.
    for (int type = 0; type < 3; ++type)
        if (auto* radio = DialogBuilder::Find<QAbstractButton>(this, IDC_DB_VIEW_STUDIES + type))
            connect(radio, &QAbstractButton::clicked, this, [this, type] { OnViewType(type); });

    m_firstDate->setDate(QDate::currentDate());
    m_secondDate->setDate(QDate::currentDate());
    m_firstDate->setEnabled(false);
    m_secondDate->setEnabled(false);
    m_dateChoice = stored ? stored->dateTime : 0;
    // An unknown stored choice falls back to all dates; it would otherwise match none of the 20
    // buttons.
    if (m_dateChoice < 0 || m_dateChoice > 19)
        m_dateChoice = 0;
    for (int choice = 0; choice < 20; ++choice)
        if (auto* radio = DialogBuilder::Find<QAbstractButton>(this, kDateControls[choice])) {
            // Exactly one position equals the stored choice, so the loop also unchecks whatever
            // the template had preset.
            radio->setChecked(choice == m_dateChoice);
            connect(radio, &QAbstractButton::clicked, this, [this, choice] { OnDateChoice(choice); });
        }
    m_firstDate->setEnabled(m_dateChoice >= 18);
    m_secondDate->setEnabled(m_dateChoice == 19);
    // Connected after the dates are set to today, so that setting them does not start a read while
    // the view is still being built.
    connect(m_firstDate, &QDateEdit::dateChanged, this, [this] { RefreshStudies(); });
    connect(m_secondDate, &QDateEdit::dateChanged, this, [this] { RefreshStudies(); });

    const uint32_t mask = stored ? stored->modality : kAllModalities;
    auto* all = DialogBuilder::Find<QCheckBox>(this, IDC_DB_ALL_MODALITIES);
    all->setChecked(mask == kAllModalities);
    connect(all, &QAbstractButton::clicked, this, [this] { OnAllModalities(); });
    for (int bit = 0; bit < kModalityCount; ++bit)
        if (auto* box = DialogBuilder::Find<QCheckBox>(this, kFirstModalityControl + bit)) {
            // Bit n of the mask stands for box n, so a partial mask of binary 101 checks boxes 0
            // and 2. The full mask checks every box.
            box->setChecked(mask == kAllModalities || (mask & (1u << bit)));
            connect(box, &QAbstractButton::clicked, this, [this] { OnModality(); });
        }
    // Has to come before the first RecalcLayout, which moves these controls away from the template
    // positions recorded here.
    RememberFilterBand();
    RecalcLayout();
    // From here on resize events lay the view out; earlier ones would reach RecalcLayout before
    // the lists and bars exist.
    m_initialised = true;
}

// Records where the template put each filter control and which block it belongs to. Every later
// layout starts from these rectangles and not from the current ones, so repeated resizing does not
// add up the widening.
void CDatabaseView::RememberFilterBand()
{
    // The band lies between the status line and the search row; its two
    // frames are the date's (left) and the modalities'.
    const QWidget* status = DialogBuilder::FindControl(this, IDC_DB_STATUS);
    const int bandTop = status ? status->geometry().bottom() : 0;
    std::vector<QWidget*> groups;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Takes direct children that start below the status line and above the search row;
        // separate windows owned by the view are passed over.
        if (child->isWindow() || child->y() >= m_search->y() || child->y() <= bandTop)
            continue;
        if (qobject_cast<QGroupBox*>(child))
            groups.push_back(child);
        m_band.push_back({child, child->geometry(), 0});
    }
    // The split into blocks needs exactly a date frame and a modality frame. Otherwise the band is
    // left empty, and LayOutFilterBand then moves nothing and reports no shift.
    if (groups.size() != 2) {
        m_band.clear();
        return;
    }
    std::sort(groups.begin(), groups.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    const QWidget* modalityGroup = groups[1];
    m_bandBottom = 0;
    for (BandControl& control : m_band) {
        const int x = control.original.x();
        // Block 0 starts left of the modality frame, block 1 within its width and block 2 to the
        // right of it. With the frame from x 300 to 599, controls at 20, 310 and 620 go to blocks
        // 0, 1 and 2.
        control.block = x < modalityGroup->x() ? 0 : x <= modalityGroup->geometry().right() ? 1 : 2;
        // The lowest edge in the template, from which the later shift of the lists is measured.
        m_bandBottom = std::max(m_bandBottom, control.original.bottom());
    }
}

// Works in three passes: widen the columns inside each block, place the blocks in rows, then move
// the widgets. Returns how many pixels the band now reaches below its template bottom, or 0 if it
// does not.
int CDatabaseView::LayOutFilterBand()
{
    if (m_band.empty())
        return 0;
    constexpr int kBlocks = 3;
    // Widths: a radio or check box as wide as its text; each column of a
    // block widened by its widest control, the columns after it and the
    // block's frame following.
    std::vector<QRect> placed(m_band.size());
    // These start as null rectangles, and uniting a null one with another gives the other, so the
    // first control of a block needs no special case.
    QRect blockRect[kBlocks];
    for (int block = 0; block < kBlocks; ++block) {
        // A column: the text controls of one template x, the pixels they
        // need more, and the rows they span.
        struct Column {
            int extra = 0;
            int top = INT_MAX;
            int bottom = INT_MIN;
        };
        // Keyed by the exact template x, so boxes line up as one column only if the template gives
        // them the same x.
        std::map<int, Column> columns;
        for (const BandControl& control : m_band) {
            if (control.block != block ||
                !(qobject_cast<QCheckBox*>(control.widget) || qobject_cast<QRadioButton*>(control.widget)))
                continue;
            Column& column = columns[control.original.x()];
            // The extra starts at 0, so a column can grow but not shrink. A box 60 wide in the
            // template whose text needs 75 gives 15.
            column.extra = std::max(column.extra, control.widget->sizeHint().width() - control.original.width());
            column.top = std::min(column.top, control.original.top());
            column.bottom = std::max(column.bottom, control.original.bottom());
        }
        // The frame has to enclose all its columns, so it grows by the sum of their extras,
        // whichever rows they are on.
        int total = 0;
        for (const auto& [x, column] : columns)
            total += column.extra;
        for (std::size_t i = 0; i < m_band.size(); ++i) {
            const BandControl& control = m_band[i];
            if (control.block != block)
                continue;
            QRect rect = control.original;
            if (qobject_cast<QGroupBox*>(control.widget)) {
                rect.setWidth(rect.width() + total);
            } else {
                // Moved by the columns left of it on its rows (the date
                // boxes right of the date frame too).
                int before = 0;
                // With columns at x 20 needing 15 more and at x 100 needing 5 more, a box at 100
                // on shared rows moves right by 15 and widens by 5, while the frame gains 20. A
                // column whose rows do not overlap the control's does not push it.
                for (const auto& [x, column] : columns)
                    if (x < rect.x() && column.top <= rect.bottom() && column.bottom >= rect.top())
                        before += column.extra;
                rect.translate(before, 0);
                // Looked up by the template x, since rect may have moved already. A control that
                // is no box but shares a column's x is widened with it.
                if (const auto own = columns.find(control.original.x()); own != columns.end())
                    rect.setWidth(rect.width() + own->second.extra);
            }
            placed[i] = rect;
            blockRect[block] = blockRect[block].united(rect);
        }
    }
    // Blocks left to right, as far apart as the template has them,
    // wrapping below when one no longer fits.
    QRect originalRect[kBlocks];
    // The template extents are needed just for the gap between the blocks; the sizes come from the
    // widened rectangles.
    for (const BandControl& control : m_band)
        originalRect[control.block] = originalRect[control.block].united(control.original);
    const int left = blockRect[0].left();
    // The distance between the first two blocks in the template, at least 4 pixels. It serves both
    // between blocks on a row and between rows.
    const int gap = std::max(4, originalRect[1].left() - originalRect[0].right());
    QPoint offset[kBlocks];
    int x = left;
    int rowTop = blockRect[0].top();
    int rowBottom = rowTop;
    for (int block = 0; block < kBlocks; ++block) {
        const QRect& rect = blockRect[block];
        // The first block stays put even in a window too narrow for it. With width 800, left 10,
        // gap 10 and blocks of 300, 400 and 100, the second starts at 320 and ends at 720, within
        // the limit of 796; the third would end at 830 and wraps.
        if (block > 0 && x + rect.width() > width() - 4) {
            x = left;
            rowTop = rowBottom + gap;
        }
        // Vertically each block is offset against the first block's top and not its own, so a
        // block that sat a little lower in the template keeps that difference.
        offset[block] = QPoint(x - rect.left(), rowTop - blockRect[0].top());
        x += rect.width() + gap;
        // Takes the lowest edge so far, so that a wrapped row clears the tallest block above it.
        rowBottom = std::max(rowBottom, rect.bottom() + offset[block].y());
    }
    for (std::size_t i = 0; i < m_band.size(); ++i)
        m_band[i].widget->setGeometry(placed[i].translated(offset[m_band[i].block]));
    // If the band's template bottom was 150 and wrapping brings it to 210, the result is 60. A
    // band that ends higher gives 0, so the lists do not rise above their template place.
    return std::max(0, rowBottom - m_bandBottom);
}

// --- Layout ---------------------------------------------------------------------------

void CDatabaseView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_initialised)
        RecalcLayout();
}

// Keeps the top edges of the lists and bars, apart from the filter band's shift, and fits widths
// and heights to the window. Positions the user gave the bars therefore survive a resize, and the
// lowest visible list takes up the change in height.
void CDatabaseView::RecalcLayout()
{
    // The search row and the lists keep below the filter band.
    if (const int shift = LayOutFilterBand(); shift != m_bandShift) {
        // Only the difference to the shift already applied is moved. Going from 60 back to 0 moves
        // everything up by 60, wherever the bars were dragged meanwhile.
        const int dy = shift - m_bandShift;
        m_bandShift = shift;
        for (QWidget* w : {static_cast<QWidget*>(m_search), DialogBuilder::FindControl(this, IDC_DB_CLEAR_SEARCH),
                           static_cast<QWidget*>(m_studyList), static_cast<QWidget*>(m_upperBar),
                           static_cast<QWidget*>(m_seriesList), static_cast<QWidget*>(m_lowerBar),
                           static_cast<QWidget*>(m_imageList)})
            if (w)
                w->move(w->x(), w->y() + dy);
    }
    const int type = m_viewType;
    m_upperBar->setVisible(type >= 1);
    m_seriesList->setVisible(type >= 1);
    m_lowerBar->setVisible(type == 2);
    m_imageList->setVisible(type == 2);
    const int H = height();
    // A width despite its name: what is left from the lists' x to 4 pixels before the view's right
    // edge.
    const int right = width() - m_studyList->x() - 4;
    // The floors of 50 and 20 pixels keep the geometry valid in a window too small for the lists.
    const auto stretch = [right](QWidget* w, int height) {
        w->setGeometry(w->x(), w->y(), std::max(right, 50), std::max(height, 20));
    };
    int imageHeight = 0, seriesHeight = 0;
    if (type == 2) {
        imageHeight = H - m_imageList->y() - kBottomMargin;
        stretch(m_imageList, imageHeight);
        m_lowerBar->setGeometry(m_lowerBar->x(), m_lowerBar->y(), std::max(right, 50), m_lowerBar->height());
    }
    if (type >= 1) {
        seriesHeight = H - m_seriesList->y() - kBottomMargin - (type == 2 ? imageHeight + m_lowerBar->height() : 0);
        // As the lowest list the series reach down to the bottom margin; with images shown they
        // end where the lower bar starts.
        if (type == 1)
            seriesHeight = H - m_seriesList->y() - kBottomMargin;
        else
            seriesHeight = m_lowerBar->y() - m_seriesList->y();
        stretch(m_seriesList, seriesHeight);
        m_upperBar->setGeometry(m_upperBar->x(), m_upperBar->y(), std::max(right, 50), m_upperBar->height());
    }
    // Alone, the study list runs to the bottom margin; otherwise the upper bar is its lower end.
    int studyHeight = H - m_studyList->y() - kBottomMargin;
    if (type >= 1)
        studyHeight = m_upperBar->y() - m_studyList->y();
    stretch(m_studyList, studyHeight);
}

// Shares the height evenly among the lists of the chosen type, which discards earlier bar
// positions, and then fills the lists that have just appeared. They need this because a study
// selection fills just the lists its view type shows.
void CDatabaseView::OnViewType(int type)
{
    m_viewType = type;
    if (settings::Database* stored = DatabaseSettings())
        stored->SetViewType(type);
    const int H = height();
    const int top = m_studyList->y();
    const int right = std::max(width() - m_studyList->x() - 4, 50);
    if (type == 1) {
        // With height 800, list top 200, a bar of 6 and the margin of 10, 584 pixels remain and
        // each list gets 292.
        const int h = std::max((H - top - m_upperBar->height() - kBottomMargin) / 2, 20);
        m_studyList->setGeometry(m_studyList->x(), top, right, h);
        m_upperBar->setGeometry(m_upperBar->x(), top + h, right, m_upperBar->height());
        m_seriesList->setGeometry(m_seriesList->x(), top + h + m_upperBar->height(), right, h);
    } else if (type == 2) {
        // With the same numbers and two bars, 578 pixels remain and each list gets 192.
        // RecalcLayout then stretches the image list down to the margin, which gives it the 2
        // pixels the division lost.
        const int h = std::max((H - top - m_upperBar->height() - m_lowerBar->height() - kBottomMargin) / 3, 20);
        int y = top;
        m_studyList->setGeometry(m_studyList->x(), y, right, h);
        y += h;
        m_upperBar->setGeometry(m_upperBar->x(), y, right, m_upperBar->height());
        y += m_upperBar->height();
        m_seriesList->setGeometry(m_seriesList->x(), y, right, h);
        y += h;
        m_lowerBar->setGeometry(m_lowerBar->x(), y, right, m_lowerBar->height());
        y += m_lowerBar->height();
        m_imageList->setGeometry(m_imageList->x(), y, right, h);
    }
    // Sets which lists and bars are visible; it keeps the tops assigned above and evens out the
    // heights.
    RecalcLayout();
    if (type == 1) {
        if (m_studyList->HasSelection()) {
            FillSeriesOfStudy(m_studyList->FirstSelectedRow());
            SelectAndFocus(m_seriesList, 0);
        } else {
            m_seriesList->RowModel()->Clear();
            m_imageList->RowModel()->Clear();
        }
    } else if (type == 2) {
        // A series that is already selected is kept. Without one, the first selected study
        // supplies the series and the first of them is chosen; with no study or no series the
        // image list is emptied.
        if (!m_seriesList->HasSelection()) {
            if (!m_studyList->HasSelection()) {
                m_imageList->RowModel()->Clear();
                return;
            }
            FillSeriesOfStudy(m_studyList->FirstSelectedRow());
            SelectAndFocus(m_seriesList, 0);
            if (!m_seriesList->HasSelection()) {
                m_imageList->RowModel()->Clear();
                return;
            }
        }
        FillImagesOfSeries(m_seriesList->FirstSelectedRow());
        SelectAndFocus(m_imageList, 0);
    }
}

// --- Filters and refresh ----------------------------------------------------------------

uint32_t CDatabaseView::ModalityMask() const
{
    // A box missing from the template counts as unchecked.
    uint32_t mask = 0;
    for (int bit = 0; bit < kModalityCount; ++bit)
        if (auto* box = DialogBuilder::Find<QCheckBox>(this, kFirstModalityControl + bit); box && box->isChecked())
            mask |= 1u << bit;
    return mask;
}

QString CDatabaseView::GetModalityFilter() const
{
    auto* all = DialogBuilder::Find<QCheckBox>(this, IDC_DB_ALL_MODALITIES);
    return ModalityFilterText(all && all->isChecked(), ModalityMask());
}

void CDatabaseView::OnDateChoice(int choice)
{
    m_dateChoice = choice;
    if (settings::Database* stored = DatabaseSettings())
        stored->SetDateTime(choice);
    // Choice 18 uses a single date, choice 19 a first and a second one; the other choices ignore
    // both fields.
    m_firstDate->setEnabled(choice >= 18);
    m_secondDate->setEnabled(choice == 19);
    RefreshStudies();
}

void CDatabaseView::OnAllModalities()
{
    const bool all = DialogBuilder::Find<QCheckBox>(this, IDC_DB_ALL_MODALITIES)->isChecked();
    // Setting the boxes from code emits no clicked, so OnModality does not run for each of them
    // and the studies are read once, at the end.
    for (int bit = 0; bit < kModalityCount; ++bit)
        if (auto* box = DialogBuilder::Find<QCheckBox>(this, kFirstModalityControl + bit))
            box->setChecked(all);
    if (settings::Database* stored = DatabaseSettings())
        stored->SetModality(ModalityMask());
    RefreshStudies();
}

void CDatabaseView::OnModality()
{
    const uint32_t mask = ModalityMask();
    // The box for all modalities follows the single ones: it is checked exactly when none of them
    // is left out. OnAllModalities does not run, as clicked is not emitted here.
    DialogBuilder::Find<QCheckBox>(this, IDC_DB_ALL_MODALITIES)->setChecked(mask == kAllModalities);
    if (settings::Database* stored = DatabaseSettings())
        stored->SetModality(mask);
    RefreshStudies();
}

// Reads on the calling thread, so the list is current on return. With no database open the list is
// filled with nothing.
void CDatabaseView::RefreshStudies()
{
    ++m_queryGeneration; // a background read started before this one is stale
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    std::vector<CQVDatabase::StudyRecord> studies;
    if (database) {
        // The range is worked out at every read, so a choice such as the last 30 minutes moves
        // along with the clock.
        const StudyTimeRange range = DateChoiceRange(m_dateChoice, QDateTime::currentSecsSinceEpoch(),
                                                     m_firstDate->date(), m_secondDate->date());
        studies = database->GetStudies(GetModalityFilter(), range);
    }
    m_studyList->FillList(studies, m_search->text());
    UpdateButtons();
}

void CDatabaseView::RefreshStudiesKeepSelection()
{
    // The id is remembered and not the row, because new studies shift the rows. A study that is no
    // longer listed is not selected again.
    const int64_t id = m_studyList->RowModel()->IdAt(m_studyList->FirstSelectedRow());
    RefreshStudies();
    const int row = m_studyList->RowModel()->RowOf(id);
    if (row >= 0)
        SelectAndFocus(m_studyList, row);
}

void CDatabaseView::SelectAndFocus(CBaseDatabaseList* list, int row)
{
    // Sets no focus itself; the lists below are filled by the selection signal this sets off.
    list->SelectOnly(row);
}

void CDatabaseView::OnTimer()
{
    const uint64_t generation = g_databaseGeneration.load();
    // Comparing the numbers merges any count of changes since the last tick into one read.
    if (generation != m_seenGeneration) {
        m_seenGeneration = generation;
        m_refreshed = false;
    }
    // A hidden view reads nothing and leaves m_refreshed cleared, so showEvent catches up. One
    // background read runs at a time; a change during it leaves the flag cleared, and a tick after
    // its end starts the next.
    if (isVisible() && !m_refreshed && !m_backgroundRefresh) {
        // Set before the call, because RefreshInBackground clears it again when no task can be
        // started.
        m_refreshed = true;
        RefreshInBackground();
    }
}

namespace {
// What a refresh read off the UI thread: the filtered studies and the
// totals of the status line.
struct BackgroundRead {
    std::vector<CQVDatabase::StudyRecord> studies;
    StatusTotals totals;
};

// The views' reads after a change run one after another on one task, which
// waits for the next: a view shown while a listening window files what it
// receives reads again every second, and a thread of its own for each read
// would keep its connection to the database (an open file) and its stack
// until the exit. Never destroyed: the task may outlive the globals.
struct RefreshReads {
    // Guards the queue and the running flag, which the UI thread and the worker both use.
    std::mutex mutex;
    // The _any variant is needed for a wait that also ends on a stop token; plain
    // std::condition_variable has none.
    std::condition_variable_any wake;
    std::deque<std::function<void(const std::stop_token&)>> pending;
    // True from the start of the serving task until it has emptied the queue at a stop, so at most
    // one task serves the reads.
    bool running = false;
};
RefreshReads& Reads()
{
    static auto* reads = new RefreshReads;
    return *reads;
}

void ServeRefreshReads(const std::stop_token& stop)
{
    RefreshReads& reads = Reads();
    std::unique_lock lock(reads.mutex);
    for (;;) {
        // The wait reports true if a read is pending even when a stop was requested, so the stop
        // is tested separately; otherwise the remaining reads would still run at exit.
        if (!reads.wake.wait(lock, stop, [&reads] { return !reads.pending.empty(); }) || stop.stop_requested())
            break;
        std::function<void(const std::stop_token&)> read = std::move(reads.pending.front());
        reads.pending.pop_front();
        // The lock is released during the read, which may wait long for the database file, so that
        // the UI thread can queue another without blocking.
        lock.unlock();
        read(stop);
        read = nullptr; // what it holds (the database) goes before the next wait
        lock.lock();
    }
    // Stopped at the exit.
    reads.pending.clear();
    // Still under the lock, so a later request sees that no task is serving and starts a new one.
    reads.running = false;
}

// False when no task could be started for the read.
bool ReadInBackground(std::function<void(const std::stop_token&)> read)
{
    RefreshReads& reads = Reads();
    // Held from the test of the flag to the push, so two callers cannot both start a task. A task
    // started here blocks on the same lock until its first read is queued.
    std::lock_guard lock(reads.mutex);
    if (!reads.running) {
        try {
            // Starting a thread throws system_error when the system has none to give. The running
            // flag then stays false, so the next request tries again.
            RunBackgroundTask([](std::stop_token stop) { ServeRefreshReads(stop); });
        } catch (const std::system_error&) {
            return false;
        }
        reads.running = true;
    }
    reads.pending.push_back(std::move(read));
    reads.wake.notify_one();
    return true;
}
} // namespace

// Takes the filter values here, since widgets may be read on the UI thread only, and hands copies
// to the worker. The rows come back through a posted call.
void CDatabaseView::RefreshInBackground()
{
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    // Nothing can block without a database, so the list is emptied at once.
    if (!database) {
        RefreshStudies();
        return;
    }
    // While an import commits, a read waits for the file's lock (the disk
    // sync, up to a few hundred ms): the periodic refresh reads on a worker,
    // with its own connection, and the UI thread only applies the rows.
    const QString filter = GetModalityFilter();
    const StudyTimeRange range =
        DateChoiceRange(m_dateChoice, QDateTime::currentSecsSinceEpoch(), m_firstDate->date(), m_secondDate->date());
    // Raises the number and keeps a copy: if another read starts before the result arrives, the
    // two differ and the result is dropped.
    const uint64_t query = ++m_queryGeneration;
    m_backgroundRefresh = true;
    // Becomes null when the view is destroyed. It is tested in the posted call, on the thread that
    // deletes widgets, so the view cannot vanish between the test and its use.
    QPointer<CDatabaseView> view(this);
    const bool queued = ReadInBackground([view, database, filter, range, query](const std::stop_token& stop) {
        // Held by a shared pointer, so passing the result to the UI thread copies no rows and a
        // failed read can be told by null.
        auto read = std::make_shared<BackgroundRead>();
        try {
            read->studies = database->GetStudies(filter, range);
            read->totals = ReadStatusTotals(*database);
        } catch (const std::exception&) {
            read.reset(); // out of memory: the next change reads again
        }
        // At exit nothing is posted any more. The view's m_backgroundRefresh then stays set, which
        // merely stops it from asking for further reads.
        if (stop.stop_requested())
            return;
        // Addressed to the application object and not the view, since the view may be gone by the
        // time the worker gets here.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [view, database, read, query] {
                if (!view)
                    return;
                // Cleared before the result is judged, because a dropped or failed read must also
                // let the next tick start another.
                view->m_backgroundRefresh = false;
                // A filter changed or another database opened meanwhile:
                // the rows already shown are newer than these.
                if (!read || query != view->m_queryGeneration || CurrentDatabase() != database) {
                    // The next tick then reads again, with the filters as they are by that time.
                    view->m_refreshed = false;
                    return;
                }
                view->m_studyList->FillList(read->studies, view->m_search->text());
                view->UpdateButtons();
                view->ShowStatusTotals(*database, read->totals);
            },
            Qt::QueuedConnection);
    });
    // No thread to spare: the next tick reads again.
    if (!queued) {
        m_backgroundRefresh = false;
        m_refreshed = false;
    }
}

void CDatabaseView::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId)
        OnTimer();
    else
        QWidget::timerEvent(event);
}

void CDatabaseView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A view shown with outdated rows reads on the UI thread, so it appears filled and does not
    // wait for a tick.
    if (!m_refreshed) {
        // Taken before the read: a change that arrives while reading has a higher number and is
        // noticed by the next tick.
        m_seenGeneration = g_databaseGeneration.load();
        RefreshStudies();
        UpdateStatusText();
        m_refreshed = true;
    }
}

bool CDatabaseView::eventFilter(QObject* watched, QEvent* event)
{
    // Escape in the search field empties it, which reads the studies again through textChanged.
    // The key is consumed here so that nothing further up acts on it.
    if (watched == m_search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_search->clear();
        return true;
    }
    // A list entered without a selection does not become active, so Open and Export keep acting on
    // the one that has selected rows. The event itself passes on to the list.
    if (event->type() == QEvent::FocusIn)
        if (auto* list = qobject_cast<CBaseDatabaseList*>(watched); list && list->HasSelection())
            SetActiveList(list);
    return QWidget::eventFilter(watched, event);
}

// --- Selection chain --------------------------------------------------------------------

void CDatabaseView::SetActiveList(CBaseDatabaseList* list)
{
    m_activeList = list;
}

void CDatabaseView::OnStudySelectionChanged()
{
    // The flag covers the fills of the series and image lists, whose selection changes are not the
    // user's.
    if (m_filling)
        return;
    if (m_viewType >= 1) {
        // With several studies selected, the series shown are those of the first one.
        if (m_studyList->HasSelection()) {
            FillSeriesOfStudy(m_studyList->FirstSelectedRow());
            // Shows the images of the first series, row 0, without selecting that series here.
            if (m_viewType == 2)
                FillImagesOfSeries(0);
        } else {
            m_seriesList->RowModel()->Clear();
            m_imageList->RowModel()->Clear();
        }
    }
    // Comes after the fills, so the study list ends up as the active one whatever they did.
    SetActiveList(m_studyList);
    UpdateButtons();
}

void CDatabaseView::OnSeriesSelectionChanged()
{
    if (m_filling)
        return;
    // In the two-list view the image list is hidden, so reading its rows would be wasted.
    if (m_viewType == 2) {
        if (m_seriesList->HasSelection())
            FillImagesOfSeries(m_seriesList->FirstSelectedRow());
        else
            m_imageList->RowModel()->Clear();
    }
    SetActiveList(m_seriesList);
    UpdateButtons();
}

void CDatabaseView::FillSeriesOfStudy(int row)
{
    const int64_t id = m_studyList->RowModel()->IdAt(row);
    // A negative id means there is no such row; the series list then keeps what it shows.
    if (id < 0)
        return;
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    // Replacing the rows can change the series selection. Without the flag
    // OnSeriesSelectionChanged would run in the middle of the fill, read images and make the
    // series list active.
    m_filling = true;
    m_seriesList->FillList(database ? database->GetSeries(id) : std::vector<CQVDatabase::SeriesRecord>());
    m_filling = false;
}

void CDatabaseView::FillImagesOfSeries(int row)
{
    const int64_t id = m_seriesList->RowModel()->IdAt(row);
    if (id < 0)
        return;
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    // Without the flag a selection change during the fill would make the image list the active
    // one.
    m_filling = true;
    m_imageList->FillList(database ? database->GetImages(id) : std::vector<CQVDatabase::ImageRecord>());
    m_filling = false;
}

void CDatabaseView::UpdateButtons()
{
    // Open and Delete are enabled by the study selection, while Export looks at the active list,
    // whichever of the three that is.
    const bool studies = m_studyList->HasSelection();
    if (auto* open = DialogBuilder::FindControl(this, IDC_DB_OPEN))
        open->setEnabled(studies);
    if (auto* remove = DialogBuilder::FindControl(this, IDC_DB_DELETE))
        remove->setEnabled(studies);
    if (auto* clear = DialogBuilder::FindControl(this, IDC_DB_CLEAR_SEARCH))
        clear->setEnabled(!m_search->text().isEmpty());
    if (auto* exportButton = DialogBuilder::FindControl(this, IDC_DB_EXPORT))
        exportButton->setEnabled(m_activeList && m_activeList->HasSelection());
}

// --- Buttons ----------------------------------------------------------------------------

void CDatabaseView::OnImportButton()
{
    CCommandRouter* router = m_windowRouter ? m_windowRouter.data() : CCommandRouter::ForWidget(this);
    // Importing is a command of the main window, so the view's own router is passed over.
    if (router && router != m_router)
        router->Execute(ID_IMPORT_FOLDER);
}

void CDatabaseView::OnOpenButton()
{
    if (m_activeList)
        m_activeList->OpenSelection(0);
}

void CDatabaseView::OnDeleteButton()
{
    DeleteFromList(m_activeList);
}

void CDatabaseView::DeleteFromList(CBaseDatabaseList* list)
{
    // A false result means nothing was deleted, so rows and status line are left alone.
    if (!list || !list->DeleteSelection())
        return;
    // What has to be read again depends on the level: lost studies change the whole list, while
    // lost series or images also change the totals in the rows above them.
    if (list == m_studyList)
        OnStudiesDeleted();
    else if (list == m_seriesList)
        OnSeriesDeleted();
    else
        OnImagesDeleted();
}

// --- Commands of the main window ----------------------------------------------------------

bool CDatabaseView::HoldsFocus() const
{
    // The window's own focus widget: it stays while a menu of the window is open.
    const QWidget* focus = window()->focusWidget();
    // A widget is not its own ancestor, so the case where the view itself has the focus is tested
    // separately.
    return isVisible() && focus && (focus == this || isAncestorOf(focus));
}

CBaseDatabaseList* CDatabaseView::CommandList() const
{
    // The focused list comes before the active one because the two can differ: a list entered
    // without a selection is not made active, yet Select all should act on it.
    if (auto* focused = qobject_cast<CBaseDatabaseList*>(window()->focusWidget()); focused && isAncestorOf(focused))
        return focused;
    return m_activeList;
}

void CDatabaseView::MapWindowCommands()
{
    // The window's Copy, Select all and Delete (and their keys) act on the
    // rows of the list in use while the view holds the focus.
    MapCommand(ID_ANNOTATION_COPY, [this] {
        if (CBaseDatabaseList* list = CommandList(); list && list->HasSelection())
            list->CopySelectionToClipboard();
    });
    MapCommand(ID_ANNOTATION_SELECT_ALL, [this] {
        if (CBaseDatabaseList* list = CommandList())
            list->selectAll();
    });
    MapCommand(ID_ANNOTATION_DELETE, [this] { DeleteFromList(CommandList()); });
    const auto whileSelected = [this](CCommandUI& ui) {
        const CBaseDatabaseList* list = CommandList();
        ui.Enable(list && list->HasSelection());
    };
    MapUpdate(ID_ANNOTATION_COPY, whileSelected);
    MapUpdate(ID_ANNOTATION_DELETE, whileSelected);
    // Needs rows but no selection, unlike Copy and Delete.
    MapUpdate(ID_ANNOTATION_SELECT_ALL, [this](CCommandUI& ui) {
        const CBaseDatabaseList* list = CommandList();
        ui.Enable(list && list->RowCount() > 0);
    });
}

void CDatabaseView::PrepareListMenu(QMenu* menu)
{
    // The keys the lists answer show beside their items, in the form the
    // window's menus show their shortcuts.
    static const std::pair<int, QKeyCombination> kListKeys[] = {
        {ID_DB_OPEN_STUDIES, Qt::Key_Enter},
        {ID_DB_OPEN_SERIES, Qt::Key_Enter},
        {ID_DB_OPEN_IMAGES, Qt::Key_Enter},
        {ID_DB_OPEN_STUDIES_NEW_WINDOW, Qt::CTRL | Qt::Key_Enter},
        {ID_DB_OPEN_SERIES_NEW_WINDOW, Qt::CTRL | Qt::Key_Enter},
        {ID_DB_OPEN_IMAGES_NEW_WINDOW, Qt::CTRL | Qt::Key_Enter},
        {ID_DB_ADD_TO_ACTIVE_WINDOW, Qt::SHIFT | Qt::Key_Enter},
        {ID_DB_DELETE_STUDIES, Qt::Key_Delete},
        {ID_DB_DELETE_SERIES, Qt::Key_Delete},
        {ID_DB_DELETE_IMAGES, Qt::Key_Delete},
        {ID_COPY_SELECTED_TO_CLIPBOARD, Qt::CTRL | Qt::Key_C},
    };
    for (const auto& [id, keys] : kListKeys)
        if (m_router->HasAction(id)) {
            QAction* action = m_router->Action(id);
            // Text after a tab is the shortcut part of a menu item. It is cut off before the new
            // one is added, so preparing a menu repeatedly does not pile up shortcuts.
            action->setText(action->text().section(QLatin1Char('\t'), 0, 0) + QLatin1Char('\t') +
                            QKeySequence(keys).toString(QKeySequence::NativeText));
        }

    // The "Send to PACS" placeholder becomes one entry per node enabled for sending.
    const std::function<void(QMenu*)> fill = [&](QMenu* popup) {
        // Submenus are searched first, as the placeholder may sit at any depth.
        for (QAction* action : popup->actions())
            if (QMenu* sub = action->menu())
                fill(sub);
        QAction* before = nullptr;
        // Tells whether this popup holds the placeholder and, if so, sets the action in front of
        // which the new entries go.
        if (m_router->Placeholder(popup, ID_DB_SEND_PLACEHOLDER, &before)) {
            int inserted = 0;
            const settings::DicomServers* servers = settings::GetSettingsManager().GetDicomServers();
            const bool any = m_activeList && m_activeList->HasSelection();
            if (servers) {
                // The cap keeps the ids built below inside the range set aside for sending.
                const int count = std::min<int>(int(servers->servers.size()), kMaxSendNodes);
                for (int index = 0; index < count; ++index) {
                    const auto& node = servers->servers[size_t(index)];
                    if (!node || !node->enabledForSend)
                        continue;
                    QAction* entry = new QAction(node->GetDisplayName(), popup);
                    // The index counts skipped nodes too, so the id still leads to the right
                    // server: if the middle one of three is not enabled for sending, the entries
                    // get the first id plus 0 and plus 2.
                    const int id = kFirstSendCommand + index;
                    entry->setProperty("qvCommand", id);
                    entry->setEnabled(any);
                    // Goes through the router, so the command travels the same chain as the fixed
                    // items, with the active list first.
                    connect(entry, &QAction::triggered, this, [this, id] { m_router->Execute(id); });
                    popup->insertAction(before, entry);
                    ++inserted;
                }
            }
            // With no node to send to, an item that leads to setting one up takes their place.
            if (!inserted) {
                QAction* add = new QAction(QStringLiteral("&Add DICOM destination"), popup);
                add->setProperty("qvCommand", int(ID_ADD_DICOM_DESTINATION));
                connect(add, &QAction::triggered, this, [this] { m_router->Execute(ID_ADD_DICOM_DESTINATION); });
                popup->insertAction(before, add);
            }
        }
    };
    fill(menu);
}

void CDatabaseView::ShowExportMenu()
{
    if (!m_activeList)
        return;
    QMenu* menu = m_router->BuildMenu(IDR_POPUP_DATABASE_EXPORT, this);
    if (!menu)
        return;
    // Done before UpdateMenu, so that the inserted entries are in the menu when the item states
    // are refreshed.
    PrepareListMenu(menu);
    m_router->UpdateMenu(menu);
    const QWidget* button = DialogBuilder::FindControl(this, IDC_DB_EXPORT);
    // Opens directly under the button, or at the pointer if the template has none.
    const QPoint at = button ? button->mapToGlobal(QPoint(0, button->height())) : QCursor::pos();
    if (PopupRunner())
        PopupRunner()(menu, at);
    else
        menu->exec(at);
    menu->deleteLater();
}

// --- After changes ----------------------------------------------------------------------

void CDatabaseView::OnStudiesDeleted()
{
    // Taken before the refresh replaces the rows, to put the selection near where it was.
    const int row = m_studyList->FirstSelectedRow();
    RefreshStudies();
    m_imageList->clearSelection();
    const int rows = m_studyList->RowModel()->rowCount();
    // Selects the row that moved into the gap, or the last one. After row 4 of five is deleted,
    // four remain and row 3 is chosen; with no earlier selection, -1 becomes row 0.
    if (rows > 0)
        SelectAndFocus(m_studyList, std::min(std::max(row, 0), rows - 1));
    else {
        m_seriesList->RowModel()->Clear();
        m_imageList->RowModel()->Clear();
    }
    UpdateStatusText();
}

void CDatabaseView::OnSeriesDeleted()
{
    const int row = m_seriesList->FirstSelectedRow();
    // Falls back to the first study when none is selected.
    const int study = std::max(m_studyList->FirstSelectedRow(), 0);
    if (const std::shared_ptr<CQVDatabase> database = CurrentDatabase()) {
        const CQVDatabase::StudyRecord record = database->GetStudy(m_studyList->RowModel()->IdAt(study));
        // Just this row's totals are renewed. A full refresh would replace the study rows and with
        // them the selection that the series list depends on.
        m_studyList->SetTotals(study, record.images, record.size, record.modality);
    }
    FillSeriesOfStudy(study);
    const int rows = m_seriesList->RowModel()->rowCount();
    // Selecting a remaining series fills the images through its selection handler; with no series
    // left nothing would, so they are cleared here.
    if (rows == 0)
        m_imageList->RowModel()->Clear();
    else
        SelectAndFocus(m_seriesList, std::min(std::max(row, 0), rows - 1));
    UpdateStatusText();
}

void CDatabaseView::OnImagesDeleted()
{
    const int row = m_imageList->FirstSelectedRow();
    const int series = std::max(m_seriesList->FirstSelectedRow(), 0);
    const int study = std::max(m_studyList->FirstSelectedRow(), 0);
    if (const std::shared_ptr<CQVDatabase> database = CurrentDatabase()) {
        const CQVDatabase::SeriesRecord record = database->GetSeriesbyId(m_seriesList->RowModel()->IdAt(series));
        // Column 6 of the series list holds the image count.
        m_seriesList->RowModel()->SetCell(series, 6, QString::number(record.images));
        const CQVDatabase::StudyRecord studyRecord = database->GetStudy(m_studyList->RowModel()->IdAt(study));
        // The study's own count and size fell as well, so its row is renewed together with the
        // series row.
        m_studyList->SetTotals(study, studyRecord.images, studyRecord.size, studyRecord.modality);
    }
    // The rows are replaced without the selection handler taking part; the selection is then put
    // back below.
    FillImagesOfSeries(series);
    const int rows = m_imageList->RowModel()->rowCount();
    if (rows > 0)
        SelectAndFocus(m_imageList, std::min(std::max(row, 0), rows - 1));
    UpdateStatusText();
}

void CDatabaseView::RefreshOpenedTimes()
{
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    // Writes the new time into the existing cells and does not refill the lists, so the selection
    // stays as it is.
    for (const QModelIndex& index : m_studyList->selectionModel()->selectedRows())
        m_studyList->SetDateOpened(index.row(),
                                   database->GetStudy(m_studyList->RowModel()->IdAt(index.row())).timeDateOpened);
    for (const QModelIndex& index : m_seriesList->selectionModel()->selectedRows())
        m_seriesList->SetDateOpened(
            index.row(), database->GetSeriesbyId(m_seriesList->RowModel()->IdAt(index.row())).timeDateOpened);
}

void CDatabaseView::AfterLinkedFilesCopied()
{
    // Reads the images of the selected series again, or of the first one when none is selected.
    FillImagesOfSeries(std::max(m_seriesList->FirstSelectedRow(), 0));
    UpdateStatusText();
}

QString CDatabaseView::StatusText() const
{
    const auto* status = DialogBuilder::Find<QLabel>(this, IDC_DB_STATUS);
    return status ? status->text() : QString();
}

void CDatabaseView::UpdateStatusText()
{
    auto* status = DialogBuilder::Find<QLabel>(this, IDC_DB_STATUS);
    if (!status)
        return;
    const std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    // Without a database the line keeps its last text.
    if (!database)
        return;
    ShowStatusTotals(*database, ReadStatusTotals(*database));
}

// Touches no widget, so the refresh worker can call it as well as the UI thread. It reads the
// studies without the view's filters, so the totals describe the database and not the rows shown.
StatusTotals ReadStatusTotals(CQVDatabase& database)
{
    StatusTotals totals;
    const std::vector<CQVDatabase::StudyRecord> studies = database.GetStudies(QString(), 0, 0);
    totals.studies = int64_t(studies.size());
    for (const CQVDatabase::StudyRecord& study : studies) {
        totals.images += study.images;
        totals.size += study.size;
    }
    // Asks for the volume of the folder that holds the database file. Its figures are set only
    // when they can be had, and the tooltip mentions free space only for a total above zero.
    const QStorageInfo volume(GetFolderPart(database.GetPath()));
    if (volume.isValid() && volume.bytesTotal() > 0) {
        totals.volumeFree = volume.bytesFree();
        totals.volumeTotal = volume.bytesTotal();
    }
    return totals;
}

// Does no reading of totals itself, so results from the worker and from UpdateStatusText are shown
// the same way.
void CDatabaseView::ShowStatusTotals(const CQVDatabase& database, const StatusTotals& totals)
{
    auto* status = DialogBuilder::Find<QLabel>(this, IDC_DB_STATUS);
    if (!status)
        return;
    if (!database.HasConnection()) {
        // A file refused at opening: saying "Studies: 0" would pass a damaged
        // database off as an empty one.
        status->setText(QStringLiteral("Local database: %1 can't be opened").arg(GetFileTitlePart(database.GetPath())));
        const QString why = database.LastOpenFailure().Describe(database.GetPath());
        // The tooltip gives the reason for the failure, or the path when there is no description.
        status->setToolTip(why.isEmpty() ? database.GetPath() : why);
        return;
    }
    // A negative size is shown as 0, since converting it to the unsigned type would turn it into
    // an enormous number.
    status->setText(QStringLiteral("Local database: %1, Studies: %2, Images: %3, Size: %4")
                        .arg(GetFileTitlePart(database.GetPath()))
                        .arg(totals.studies)
                        .arg(totals.images)
                        .arg(FormatFileSize(uint64_t(std::max<int64_t>(totals.size, 0)))));
    QString tip = database.GetPath();
    if (totals.volumeTotal > 0)
        tip += QStringLiteral("\n%1 free of %2")
                   .arg(FormatFileSize(uint64_t(totals.volumeFree)), FormatFileSize(uint64_t(totals.volumeTotal)));
    status->setToolTip(tip);
    if (auto* drive = DialogBuilder::FindControl(this, IDC_DB_DRIVE_ICON))
        drive->setToolTip(tip);
}

// --- Drops ------------------------------------------------------------------------------

void CDatabaseView::dragEnterEvent(QDragEnterEvent* event)
{
    // Accepts anything that carries URLs; whether they name local files is sorted out at the drop.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CDatabaseView::dropEvent(QDropEvent* event)
{
    // The window the files were dragged from is usually still the active one, so this brings the
    // question below to the front.
    activateWindow();
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    event->acceptProposedAction();
    // A drop of web addresses alone ends here, without asking anything.
    if (paths.isEmpty())
        return;
    const int choice = AskImportChoice(window());
    // IDOK means copying the files into the database and IDC_ADD_LINKS means linking to them where
    // they are; any other answer cancels the import.
    if (choice != IDOK && choice != IDC_ADD_LINKS)
        return;
    const DatabaseUiHost& host = GetDatabaseUiHost();
    // The host's functions may be unset, so each is tested before use. No completion callback is
    // passed.
    if (host.importToCurrentDatabase)
        host.importToCurrentDatabase(paths, choice == IDOK, {});
    if (host.showDatabaseTab)
        host.showDatabaseTab(this);
}

// --- Reindex ----------------------------------------------------------------------------

void CDatabaseView::ReindexStudies(const std::vector<int64_t>& ids)
{
    // The task below holds this pointer, so the database lives on until the reindexing ends, even
    // if another one is opened. It uses nothing of the view, which may be closed meanwhile.
    std::shared_ptr<CQVDatabase> database = CurrentDatabase();
    if (!database)
        return;
    std::vector<std::pair<int64_t, QStringList>> studies;
    for (int64_t id : ids) {
        // The paths are looked up one id at a time to keep each file list tied to its study; an id
        // without files is left out.
        const std::vector<QString> files = database->GetStudiesFilePaths({id});
        if (!files.empty())
            studies.emplace_back(id, QStringList(files.begin(), files.end()));
    }
    if (studies.empty())
        return;
    // Each study's files are read first; only what was read replaces that
    // study's rows, in one transaction that keeps its id, status and stamps.
    // A study none of whose files can be read keeps its rows.
    RunBackgroundTask([database, studies](std::stop_token stop) {
        for (const auto& [id, paths] : studies) {
            // A stop takes effect between studies, so one that has been started is read and
            // replaced as a whole.
            if (stop.stop_requested())
                return;
            const auto container = ReadPathsQuietly(paths);
            if (!container)
                continue;
            // The files may turn out to hold more than one study, so all that is found is gathered
            // and put in place of the one id.
            std::vector<CQVDatabase::ImportStudy> read;
            for (const auto& patient : container->GetPatients())
                for (const auto& study : patient->GetStudies())
                    read.push_back(CQVDatabase::ReadImportStudy(*patient, *study));
            // Reported after each study, so an open view shows the progress and does not wait for
            // the whole batch. A failed replacement is not reported, and the loop goes on with the
            // next study.
            if (!read.empty() && database->ReplaceStudies({id}, read) == ISQLiteDB::kOk)
                NotifyDatabaseChanged();
        }
    });
}
