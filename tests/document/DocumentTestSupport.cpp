/*
 * Builds numbered CT folders, opens them in a document and stands in for the frame and observer
 * around it. Loading goes through the document's own threads, whose results come back as queued UI
 * tasks, so LoadTestFolder polls through DrainUntil, which runs that queue on the calling thread.
 * CFakeFrame owns its cells through raw pointers: SetLayout creates and deletes them, and a
 * pointer to a removed cell is dead afterwards.
 */
#include "tests/document/DocumentTestSupport.h"

#include "tests/import/ImportTestSupport.h"

#include "document/QuorvantisDoc.h"
#include "foundation/UITasks.h"
#include "model/DicomContainer.h"

#include <QCoreApplication>

#include <thread>

QString WritePatientsFolder(const QString& name, int patients, int filesPerPatient, int size)
{
    QString folder = NewTestFolder(name);
    // Drops the trailing separator, since the file names appended below bring their own.
    folder.chop(1);
    for (int i = 0; i < filesPerPatient; ++i)
        for (int p = 0; p < patients; ++p) {
            CtFileFields fields;
            // The patient number runs through the identifiers: patient 2 is P2 with a study ending
            // in .2 and a series ending in .2.1, so each patient has one series.
            fields.patientId = "P" + std::to_string(p + 1);
            fields.patientName = "PATIENT^" + std::to_string(p + 1);
            fields.studyUid = "1.2.826.0.1.3680043.2.1143.9." + std::to_string(p + 1);
            fields.seriesUid = fields.studyUid + ".1";
            fields.instanceNumber = i + 1;
            fields.rows = size;
            fields.columns = size;
            // Five padded digits keep name order and instance order the same: p1-00002 sorts
            // before p1-00010.
            WriteCtFile(folder + QStringLiteral("/p%1-%2.dcm").arg(p + 1).arg(i + 1, 5, 10, QLatin1Char('0')), fields);
        }
    return folder;
}

bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so one that already holds succeeds even with no
    // time left and no task run.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        RunPendingUIThreadTasks();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

bool WaitWithoutDraining(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

void CRecordingObserver::Update(IObserver*, unsigned hint, void* data)
{
    // Recorded before the callback runs, so onUpdate already finds its own hint in the list.
    heard.push_back({hint, data, loaderRunning ? loaderRunning() : false});
    if (onUpdate)
        onUpdate(hint, data);
}

std::vector<unsigned> CRecordingObserver::Hints() const
{
    std::vector<unsigned> hints;
    for (const HeardHint& h : heard)
        hints.push_back(h.hint);
    return hints;
}

int CRecordingObserver::Count(unsigned hint) const
{
    int n = 0;
    for (const HeardHint& h : heard)
        n += h.hint == hint ? 1 : 0;
    return n;
}

CFakeFrame::CFakeFrame()
{
    cells.push_back(new CFakeView);
}

CFakeFrame::~CFakeFrame()
{
    for (CFakeView* cell : cells)
        delete cell;
}

IDocumentView* CFakeFrame::GetActiveView() const
{
    if (databaseTab)
        return const_cast<CFakeView*>(&database);
    return cells.at(std::size_t(active));
}

IDocumentView* CFakeFrame::GetMainView() const
{
    return layout == LayoutSingle ? cells.front() : nullptr;
}

IDocumentView* CFakeFrame::SetLayout(int kind, int newRows, int newColumns, bool)
{
    // Recorded before the kind is looked at, so an unknown kind shows up here too although it
    // changes nothing.
    layoutCalls.push_back({kind, newRows, newColumns});
    if (kind == LayoutGrid) {
        // Needs at least one cell. Cells go from the end: 2 x 2 to 1 x 2 deletes cells 3 and 2,
        // and an active index of 3 falls back to 0.
        const std::size_t count = std::size_t(newRows) * std::size_t(newColumns);
        while (cells.size() < count)
            cells.push_back(new CFakeView);
        while (cells.size() > count) {
            delete cells.back();
            cells.pop_back();
        }
        rows = newRows;
        columns = newColumns;
        layout = LayoutGrid;
        if (active >= int(count))
            active = 0;
        return cells.at(std::size_t(active));
    }
    if (kind == LayoutSingle) {
        while (cells.size() > 1) {
            delete cells.back();
            cells.pop_back();
        }
        rows = columns = 1;
        layout = LayoutSingle;
        active = 0;
        return cells.front();
    }
    return nullptr;
}

bool CFakeFrame::ActivateFirstEmptyView()
{
    if (layout != LayoutGrid)
        return false;
    for (std::size_t i = 0; i < cells.size(); ++i)
        if (!cells[i]->shown) {
            active = int(i);
            return true;
        }
    return false;
}

void CFakeFrame::ShowImageTab()
{
    databaseTab = false;
}

void CFakeFrame::FillCells(CCollectionObject* object)
{
    // Writes the field directly, so setCount and frame stay as they were.
    for (CFakeView* cell : cells)
        cell->shown = object;
}

bool LoadTestFolder(CQuorvantisDoc& document, const QString& folder, int objects)
{
    document.OnOpenDocument({folder});
    // Idle threads are not enough, as their results may still be queued; hence the empty queue and
    // the exact object count as well.
    return DrainUntil([&] {
        const auto* container = dynamic_cast<const CDicomContainer*>(document.GetMainContainer().get());
        return !document.HasRunningThreads() && PendingUIThreadTaskCount() == 0 && container &&
               container->GetObjectCount() == std::uint64_t(objects);
    });
}
