#pragma once
// Fixtures of the document and application tests: generated folders of
// patients, an observer that records what it hears, a frame with a grid of
// fake cells, and waiting on the UI-task queue.
#include "document/DocumentFrame.h"
#include "document/Observer.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <vector>

class CCollectionObject;

// `patients` patients with `filesPerPatient` small CT files each, written
// into a new folder (interleaved, so each patient's files are spread over
// the folder). Answers the folder without a trailing '/'.
QString WritePatientsFolder(const QString& name, int patients, int filesPerPatient, int size = 8);

// Opens the folder in the document and waits until `objects` objects are in.
class CQuorvantisDoc;
bool LoadTestFolder(CQuorvantisDoc& document, const QString& folder, int objects);

// Runs the queued UI tasks (and Qt's events) until `done` answers true or
// the time is up; answers `done()`.
bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
// Waits for `done` without running UI tasks, so queued results stay queued.
bool WaitWithoutDraining(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

struct HeardHint {
    unsigned hint;
    void* data;
    bool loaderRunning; // the document's main loader was still at work
};

class CRecordingObserver : public CObserver
{
public:
    std::function<bool()> loaderRunning;           // sampled at every notification
    std::function<void(unsigned, void*)> onUpdate; // runs inside Update
    std::vector<HeardHint> heard;

    void Update(IObserver* sender, unsigned hint, void* data) override;
    std::vector<unsigned> Hints() const;
    int Count(unsigned hint) const;
};

// One cell of the fake frame.
class CFakeView final : public IDocumentView
{
public:
    explicit CFakeView(Kind kind = Kind::Image) : kind(kind) {}
    Kind GetViewKind() const override { return kind; }
    CCollectionObject* GetShownObject() const override { return shown; }
    void SetObject(CCollectionObject* object) override
    {
        shown = object;
        frame = 0;
        ++setCount;
    }
    int GetShownFrame() const override { return frame; }
    void ShowFrame(int shownFrame, bool) override { frame = shownFrame; }

    Kind kind;
    CCollectionObject* shown = nullptr;
    int frame = 0;
    int setCount = 0;
};

// A frame whose image area is a single view or a rows x columns grid of
// fake cells (row-major, objects kept in order when the grid grows).
class CFakeFrame : public IDocumentFrame
{
public:
    CFakeFrame();
    ~CFakeFrame();

    int GetLayoutKind() const override { return layout; }
    int GetGridRows() const override { return rows; }
    int GetGridColumns() const override { return columns; }
    bool HasGrid() const override { return layout == LayoutGrid; }
    IDocumentView* GetActiveView() const override;
    IDocumentView* GetMainView() const override;
    IDocumentView* SetLayout(int kind, int rows, int columns, bool redraw) override;
    bool ActivateFirstEmptyView() override;
    void ShowImageTab() override;
    void OnDocumentTitleChanged(const QString& title) override { this->title = title; }

    // Fills every cell of the current grid with `object`.
    void FillCells(CCollectionObject* object);

    int layout = LayoutSingle;
    int rows = 1;
    int columns = 1;
    std::vector<CFakeView*> cells; // the grid; cells[0] is the single view outside grid mode
    int active = 0;
    bool databaseTab = false;
    CFakeView database{IDocumentView::Kind::Database};
    QString title;
    std::vector<std::vector<int>> layoutCalls; // kind, rows, columns
};
