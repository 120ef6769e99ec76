/*
 * Clamps the requested page range and draws it with one painter, in a plain loop for a short run
 * or page by page from zero timers inside the progress dialog's event loop, while the dialog's
 * task polls a flag that tells it the drawing has ended.
 */
#include "print/ui/PrintProgress.h"

#include "foundation/ui/QVProgressDlg.h"
#include "print/PrintPageRenderer.h"

#include <QPainter>
#include <QPrinter>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

bool PrintWithProgress(CPrintPageRenderer& renderer, QPrinter& printer, unsigned first, unsigned last, QWidget* owner)
{
    // A print this short ends before a dialog would have shown.
    constexpr unsigned kPagesWithoutProgress = 3;
    const unsigned pages = renderer.GetPageCount();
    // Of 10 pages, 8 to 20 prints 8 to 10, while 12 to 20 becomes 12 to 10 and is refused before a
    // painter starts a job.
    first = std::max(first, 1u);
    last = last == 0 ? pages : std::min(last, pages);
    if (last < first)
        return false;
    QPainter painter(&printer);
    if (!painter.isActive())
        return false;
    const auto printPage = [&](unsigned page) { renderer.PrintPageOf(printer, painter, page, first); };
    if (last - first + 1 <= kPagesWithoutProgress) {
        for (unsigned page = first; page <= last; ++page)
            printPage(page);
        return true;
    }

    CQVProgressDlg progress(true, owner);
    progress.SetTitle(QStringLiteral("Printing %1 pages").arg(last - first + 1));
    progress.SetTotal(int(last - first + 1));
    std::atomic<bool> printed{false};
    progress.Submit([&printed](const std::atomic<bool>& stop) {
        while (!printed && !stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    unsigned next = first;
    std::function<void()> printNext;
    printNext = [&] {
        if (progress.IsCancelled() || next > last) {
            printed = true;
            return;
        }
        printPage(next++);
        progress.Step(1);
        // Returning to the event loop between pages lets the dialog repaint and take a click on
        // Cancel.
        QTimer::singleShot(0, &progress, printNext);
    };
    QTimer::singleShot(0, &progress, printNext);
    progress.Run();
    // Covers a Run that ended before printNext raised the flag, so the task does not go on
    // waiting.
    printed = true;
    if (progress.IsCancelled()) {
        printer.abort();
        return false;
    }
    return true;
}
