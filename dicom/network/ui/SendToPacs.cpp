/*
 * Sends one list of files to several nodes at once: each node gets its own task on the progress
 * dialog's pool, and the tasks meet only in a shared outcome and in the dialog's texts. The dialog
 * is fully prepared before it is run, and the sending call returns only after the run ends.
 */
#include "dicom/network/ui/SendToPacs.h"

#include "dicom/network/PACS.h"

#include "foundation/ui/QVStatusProgressDlg.h"

#include <memory>
#include <mutex>

namespace {

// What the node tasks share: whether any node failed, and a lock that keeps each task's report (detail
// lines, status, keep-open) in one piece, so the last task to finish leaves the state that matches all.
struct SendOutcome {
    std::mutex mutex;
    bool failed = false;
};

} // namespace

namespace PACS {

void PrepareSendDialog(CQVStatusProgressDlg& dialog, const std::vector<DicomServer>& nodes, const QStringList& files)
{
    dialog.SetTitle(QStringLiteral("Send to PACS"));
    dialog.SetStatusText(QStringLiteral("Sending images..."));
    // Each file counts once per node: 10 files to 3 nodes give a total of 30.
    dialog.SetTotal(static_cast<int>(files.size() * static_cast<qsizetype>(nodes.size())));

    // Shared ownership, because the queued tasks still use the outcome after this function has
    // returned.
    auto outcome = std::make_shared<SendOutcome>();
    CQVStatusProgressDlg* target = &dialog;
    for (const DicomServer& node : nodes) {
        dialog.Submit([outcome, target, node, files](const std::atomic<bool>& stop) {
            if (stop.load())
                return;
            QString errorText;
            const bool ok = PACS::SendToServer(node, files, errorText, stop, target);
            // Taken only after the transfer, so nodes send in parallel and wait for each other
            // just to report.
            std::lock_guard lock(outcome->mutex);
            if (!ok)
                outcome->failed = true;
            if (!errorText.isEmpty())
                target->SetDetailText(target->GetDetailText() + errorText);
            target->SetStatusText(outcome->failed ? QStringLiteral("Sending finished with errors.")
                                                  : QStringLiteral("Sending finished with success."));
            if (ok)
                target->SetDetailText(target->GetDetailText() +
                                      QStringLiteral("successfully sent to %1 \r\n").arg(node.description));
            // The failed flag is never reset, so one bad node keeps the dialog open even when
            // later nodes succeed.
            target->SetKeepOpen(outcome->failed);
        });
    }
}

void SendToPacs(const std::vector<DicomServer>& nodes, const QStringList& files)
{
    if (nodes.empty() || files.isEmpty())
        return;
    CQVStatusProgressDlg dialog(true, nullptr);
    PrepareSendDialog(dialog, nodes, files);
    dialog.Run();
}

void SendFilesToPacs(const std::vector<DicomServer>& nodes, const QStringList& files)
{
    SendToPacs(nodes, files);
}

} // namespace PACS
