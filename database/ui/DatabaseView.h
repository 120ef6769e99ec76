#pragma once
// The "Local database" tab of a main window: date, modality and text
// filters over the studies of the current database, the study, series and
// image lists stacked with bars between them, and the Import, Open, Delete
// and Export buttons. A hidden tab refreshes only once it is shown again.
#include "platform/ui/CommandRouter.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

class CBaseDatabaseList;
class CQVDatabase;
class CResponseImageListDatabase;
class CResponseSeriesListDatabase;
class CResponseStudyListDatabase;
class CSplitterControl;
class QDateEdit;
class QLineEdit;
class QMenu;

// The totals of the view's status line, and the volume the database file is on.
struct StatusTotals {
    int64_t studies = 0;
    int64_t images = 0;
    int64_t size = 0;
    int64_t volumeFree = 0;
    int64_t volumeTotal = 0; // 0: unknown
};
// Reads them (any thread: each thread has its own connection).
StatusTotals ReadStatusTotals(CQVDatabase& database);

class CDatabaseView : public QWidget, public CCommandTarget
{
    Q_OBJECT
public:
    explicit CDatabaseView(QWidget* parent = nullptr);
    ~CDatabaseView() override;

    // Any thread: the database changed (a study was imported, another
    // database opened); every view re-reads it within a second of being visible.
    static void NotifyDatabaseChanged();

    void RefreshStudies();
    void RefreshStudiesKeepSelection();
    void OnStudiesDeleted();
    void OnSeriesDeleted();
    void OnImagesDeleted();
    void RefreshOpenedTimes();
    void FillSeriesOfStudy(int row);
    void FillImagesOfSeries(int row);
    void UpdateStatusText();
    void AfterLinkedFilesCopied();
    // Re-reads the studies' files in the background and replaces their rows.
    void ReindexStudies(const std::vector<int64_t>& ids);

    CResponseStudyListDatabase* StudyList() const { return m_studyList; }
    CResponseSeriesListDatabase* SeriesList() const { return m_seriesList; }
    CResponseImageListDatabase* ImageList() const { return m_imageList; }
    CBaseDatabaseList* ActiveList() const { return m_activeList; }
    void SetActiveList(CBaseDatabaseList* list);
    CCommandRouter* Router() const { return m_router; }
    // Whether the keyboard focus is on the view or one of its controls: the
    // main window then offers its own menus' Copy, Select all and Delete to
    // the view, which hands them to the list they concern.
    bool HoldsFocus() const;
    // The view's date range for a choice, at `now` (tests).
    QString StatusText() const;
    bool IsRefreshed() const { return m_refreshed; }

    // Fills the "Send to PACS" entries of a list menu.
    void PrepareListMenu(QMenu* menu);
    // Runs popup menus (tests replace it; empty: QMenu::exec).
    using MenuRunner = std::function<void(QMenu*, const QPoint&)>;
    static MenuRunner& PopupRunner();
    // The commands of the Import button's menu go to the window's own router.
    void SetWindowRouter(CCommandRouter* router) { m_windowRouter = router; }

    // Timer tick (tests call it).
    void OnTimer();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitialUpdate();
    void RecalcLayout();
    // Lays out the filter band (date, modality, view and buttons) by its
    // content: columns as wide as their texts, and a block that no longer
    // fits the width moves below the others. Answers how far the band's
    // bottom moved from the template's.
    int LayOutFilterBand();
    void RememberFilterBand();
    void RefreshInBackground();
    void ShowStatusTotals(const CQVDatabase& database, const StatusTotals& totals);
    void OnDateChoice(int choice);
    void OnAllModalities();
    void OnModality();
    void OnViewType(int type);
    void OnImportButton();
    void OnOpenButton();
    void OnDeleteButton();
    void ShowExportMenu();
    void UpdateButtons();
    void OnStudySelectionChanged();
    void OnSeriesSelectionChanged();
    uint32_t ModalityMask() const;
    QString GetModalityFilter() const;
    int ViewType() const { return m_viewType; }
    void SelectAndFocus(CBaseDatabaseList* list, int row);
    // The list the main window's commands act on: the focused list, else the active one.
    CBaseDatabaseList* CommandList() const;
    void DeleteFromList(CBaseDatabaseList* list);
    void MapWindowCommands();

    CCommandRouter* m_router = nullptr;
    QPointer<CCommandRouter> m_windowRouter;
    QDateEdit* m_firstDate = nullptr;
    QDateEdit* m_secondDate = nullptr;
    CResponseStudyListDatabase* m_studyList = nullptr;
    CResponseSeriesListDatabase* m_seriesList = nullptr;
    CResponseImageListDatabase* m_imageList = nullptr;
    CSplitterControl* m_upperBar = nullptr;
    CSplitterControl* m_lowerBar = nullptr;
    QLineEdit* m_search = nullptr;
    CBaseDatabaseList* m_activeList = nullptr;
    bool m_refreshed = false;
    bool m_initialised = false;
    int m_viewType = 0;
    int m_dateChoice = 0;
    uint64_t m_seenGeneration = 0;
    // Counts the study queries asked for; a background read answers only
    // while it is the last one.
    uint64_t m_queryGeneration = 0;
    bool m_backgroundRefresh = false;
    int m_timerId = 0;
    bool m_filling = false;
    // The filter band's controls with their template geometry and block
    // (0 date, 1 modality, 2 view and buttons); how far the search row and
    // the lists are moved down now.
    struct BandControl {
        QWidget* widget;
        QRect original;
        int block;
    };
    std::vector<BandControl> m_band;
    int m_bandBottom = 0;
    int m_bandShift = 0;
};
