#pragma once
// "Download from DICOM server": searches the ticked nodes in parallel with the
// filters of its tabs, date radios and modality boxes, shows the studies
// found and the series of the chosen study, and hands the chosen studies or
// series to the background download job. Results arrive on a 500 ms timer;
// no search or series query ever blocks the window. The results, selections,
// sorting, filter text, splitter and size are remembered for the next opening
// in this run.

#include "dicom/network/QueryKeys.h"
#include "dicom/network/ui/ResponseLists.h"
#include "foundation/ui/QVResizeDialog.h"
#include "settings/DicomServer.h"

#include <QLineEdit>
#include <QWidget>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <vector>

class CDicomServersList;
class QPushButton;
class QSplitter;
class QTabWidget;
class QTimer;
class thread_pool;

// The custom-tag filter page: group and element as four hexadecimal digits
// after a fixed "0x", a button that picks the tag from the dictionary, and the
// value to match.
class CCustomDICOMTagWnd : public QWidget
{
    Q_OBJECT
public:
    // Answers the chosen (group, element), or nullopt when the user cancelled.
    using TagPicker = std::function<std::optional<std::pair<quint16, quint16>>(QWidget* parent)>;
    static void SetTagPicker(TagPicker picker);

    explicit CCustomDICOMTagWnd(QWidget* parent = nullptr);

    // The typed digits only (no "0x"); empty when nothing was typed.
    QString GetGroupText() const;
    QString GetElementText() const;
    QString GetValueText() const;
    void SetTag(quint16 group, quint16 element);
    void Clear();
    QLineEdit* ValueEdit() const { return m_value; }

private:
    void OnPickTag();

    QLineEdit* m_group;
    QLineEdit* m_element;
    QPushButton* m_pick;
    QLineEdit* m_value;
};

class CPacsDownloadDlg : public CQVResizeDialog, public IResponseListOwner
{
    Q_OBJECT
public:
    // `importAfterDownload`: the downloaded files go to the current local database afterwards.
    explicit CPacsDownloadDlg(bool importAfterDownload, QWidget* parent = nullptr);
    ~CPacsDownloadDlg() override;

    // Starts a search, or asks the running one to stop.
    void DoSearch() override;
    // Hands the selection to the download job and closes the dialog.
    void DoDownload() override;
    void SetPatientIdFilter(const QString& patientId) override;
    void OpenNewWindow() override;

    // The filters as the controls hold them now.
    StudyQueryFilters ReadFilters() const;
    QString GetModalitiesText() const;
    bool IsSearching() const { return m_searchPool != nullptr; }
    QTabWidget* FilterTabs() const { return m_tabs; }
    CResponseStudyList* StudyList() const { return m_studies; }
    CResponseSeriesList* SeriesList() const { return m_series; }
    CDicomServersList* NodeList() const { return m_nodes; }
    QSplitter* Splitter() const { return m_splitter; }
    // Forgets what earlier openings left (tests).
    static void ForgetRememberedState();
    // Opens a new main window for "Download to new window"; nothing when unset.
    static void SetNewWindowOpener(std::function<void()> opener);
    // Runs the timer's work at once (tests).
    void Poll() { OnTimer(); }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

private:
    struct SeriesQuery;

    void CreateFilterTabs();
    void LoadFilterSettings();
    void OnDateFilter(int id);
    void OnAllModalities();
    void OnModality();
    void SaveModalities();
    void OnChangeActiveTab(int index);
    void UpdateButtons();
    void UpdateStatus(bool opening = false);
    void OnTimer();
    void FinishSearch();
    void OnStudySelectionChanged();
    void BuildSeriesQuery(int row);
    void ClearSeries();
    void OnClear();
    void OnSettings();
    void OnShowSeries();
    void LayoutSeriesPane();
    void OnFilterChanged();
    void ClearActivePage();
    void RememberState();
    bool IsFilterPage(const QObject* object) const;

    bool m_importAfterDownload;
    QTabWidget* m_tabs = nullptr;
    CCustomDICOMTagWnd* m_customTag = nullptr;
    CDicomServersList* m_nodes = nullptr;
    CResponseStudyList* m_studies = nullptr;
    CResponseSeriesList* m_series = nullptr;
    QSplitter* m_splitter = nullptr;
    QTimer* m_timer = nullptr;
    std::unique_ptr<thread_pool> m_searchPool;
    bool m_stopRequested = false;
    std::chrono::steady_clock::time_point m_stopAsked;
    // What one node's search answered: its rows, or why it failed (node and reason, empty when it did not).
    struct NodeAnswer {
        std::vector<QueryEntry> rows;
        QString failure;
    };
    std::vector<std::future<NodeAnswer>> m_searchFutures;
    QStringList m_searchFailures; // one line per node whose search failed, in the order they ended
    // Hour filters: rows older than this moment are dropped as they arrive.
    std::optional<std::pair<QString, QString>> m_searchStart;
    std::shared_ptr<SeriesQuery> m_seriesQuery;
    int m_currentStudyIndex = -1;
    bool m_remembered = false;
};
