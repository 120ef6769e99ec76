// File > Batch: anonymizing every DICOM file of a folder tree and converting
// every picture of one into DICOM files, without opening anything. Each asks
// its dialog, runs under the progress dialog, says how many files could not
// be handled and then shows the destination when the settings ask for it.
#include "anonymize/AnonymizeTexts.h"
#include "anonymize/FolderBatch.h"
#include "anonymize/ui/BatchAnonymizeDlg.h"
#include "anonymize/ui/BatchConvertToDicomDlg.h"
#include "app/commands/ExportCommands.h"
#include "app/frame/QuorvantisApp.h"
#include "export/ExportEnvironment.h"
#include "foundation/UserPrompts.h"
#include "foundation/Worker.h"
#include "foundation/ui/MessageBoxes.h"
#include "platform/DesktopShell.h"
#include "resources/ResourceIds.h"
#include "settings/Anonymize.h"
#include "settings/CommonExport.h"
#include "settings/SettingsManager.h"

namespace {

template <class Section> Section SectionCopy()
{
    const Section* held = settings::GetSettingsManager().Get<Section>();
    return held ? *held : Section();
}

FolderBatchRequest RequestOf(const CBaseBatchDialog& dialog)
{
    return {{dialog.GetSourceFolder()}, dialog.IncludesSubfolders(), dialog.GetDestinationFolder()};
}

// The end of a run: the files left out, then the destination.
void FinishBatch(const FolderBatchResult& result, unsigned summaryId, const QString& destination)
{
    const QString summary = result.Summary(summaryId);
    if (!summary.isEmpty())
        ShowErrorMessage(summary, result.Details());
    if (SectionCopy<settings::CommonExport>().openFileExplorerAfterExport && !destination.isEmpty())
        DesktopShell::OpenLocalPath(destination);
}

} // namespace

void CQuorvantisApp::MapBatchCommands()
{
    MapCommand(ID_BATCH_ANONYMIZE, [this] { OnBatchAnonymize(); });
    MapCommand(ID_BATCH_CONVERT, [this] { OnBatchConvertToDICOM(); });
}

void CQuorvantisApp::OnBatchAnonymize()
{
    CBatchAnonymize dialog(GetActiveTopLevelWindow());
    dialog.SetFolderPicker(PickFolder);
    dialog.SetTagPicker(PickDictionaryTag);
    if (dialog.DoModal() != IDOK)
        return;
    const FolderBatchRequest request = RequestOf(dialog);
    const settings::Anonymize anonymize = SectionCopy<settings::Anonymize>();
    const AnonymizeQuickSettings quick = dialog.GetQuickSettings();
    FolderBatchResult result;
    {
        CWaitCursor wait;
        const std::unique_ptr<CWorker> worker = MakeExportWorker(true);
        result = RunFolderAnonymize(*worker, request, anonymize, quick);
    }
    FinishBatch(result, IDS_BATCH_NOT_ANONYMIZED, request.destination);
}

void CQuorvantisApp::OnBatchConvertToDICOM()
{
    CBatchConvertToDICOM dialog(GetActiveTopLevelWindow());
    dialog.SetFolderPicker(PickFolder);
    dialog.SetTagPicker(PickDictionaryTag);
    if (dialog.DoModal() != IDOK)
        return;
    const FolderBatchRequest request = RequestOf(dialog);
    const std::vector<DicomTagValue> tagValues = dialog.m_tagValues;
    FolderBatchResult result;
    {
        CWaitCursor wait;
        const std::unique_ptr<CWorker> worker = MakeExportWorker(true);
        result = RunFolderConversion(*worker, request, tagValues);
    }
    FinishBatch(result, IDS_BATCH_NOT_CONVERTED, request.destination);
}
