#include "app/commands/NetworkWindows.h"

#include "app/frame/QuorvantisApp.h"
#include "dicom/network/ui/NodesOptions.h"
#include "dicom/network/ui/PacsDownloadDlg.h"
#include "dicom/network/ui/PacsPage.h"
#include "dicom/network/ui/SendToPacs.h"
#include "dicom/network/ui/SendToPacsDlg.h"
#include "model/CollectionObject.h"
#include "model/TreeNavigation.h"
#include "panes/DicomBrowserPane.h"
#include "panes/TagEditingDialogs.h"
#include "platform/ui/OptionPageRegistry.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctag.h>

namespace {

// The narrowest source an item allows: the item itself, then each level above it.
int LowestSource(const CCollectionObject& object)
{
    const std::int32_t type = object.GetType();
    if (type <= CollectionTypeCommonImage)
        return 0;
    return std::clamp(int(type) - int(CollectionTypeSeries) + 1, 1, 4);
}

// The item's ancestor (or itself) that a source covers; null when the item has none of that level.
CCollectionObject* SourceNode(CCollectionObject* object, int source)
{
    if (source == 0)
        return object;
    const std::int32_t wanted = CollectionTypeSeries + source - 1;
    for (CCollectionObject* node = object; node; node = node->GetParent())
        if (node->GetType() == wanted)
            return node;
    return nullptr;
}

void SendItemAdvanced(QWidget* parent, CCollectionObject* object)
{
    CSendToPacs dialog(LowestSource(*object), parent);
    if (dialog.DoModal() != IDOK)
        return;
    // The item may have left the tree while the dialog was open: its files are collected only now, from the
    // item the browser still holds.
    std::vector<QString> paths;
    if (CCollectionObject* node = SourceNode(object, dialog.GetSource()))
        CollectFilePaths(node, paths);
    const std::vector<DicomServer> nodes = dialog.GetTickedNodes();
    if (!nodes.empty() && !paths.empty())
        PACS::SendToPacs(nodes, QStringList(paths.begin(), paths.end()));
}

} // namespace

void InstallNetworkWindows()
{
    OptionPages::Register(kOptionPageDicomNodes, [] { return std::make_unique<CPacsPage>(); });
    CCustomDICOMTagWnd::SetTagPicker([](QWidget* parent) -> std::optional<std::pair<quint16, quint16>> {
        CDicomTagDictionaryDlg dictionary(TagDictionaryPick, parent);
        if (dictionary.DoModal() != IDOK)
            return std::nullopt;
        const DcmTag& tag = dictionary.ChosenTag();
        if (tag.getGroup() == 0xFFFF && tag.getElement() == 0xFFFF)
            return std::nullopt;
        return std::make_pair(quint16(tag.getGroup()), quint16(tag.getElement()));
    });
    CPacsDownloadDlg::SetNewWindowOpener([] {
        if (CQuorvantisApp* app = CQuorvantisApp::Instance())
            app->OnFileNewWindow();
    });
    CDicomBrowserControlBar::SetAdvancedSender(SendItemAdvanced);
    CDicomBrowserControlBar::SetDestinationAdder([](QWidget* parent) { OpenNodesOptions(parent); });
}
