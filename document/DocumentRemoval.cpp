#include "document/QuorvantisDoc.h"

#include "document/DocumentFrame.h"
#include "document/FrameServices.h"
#include "foundation/UserPrompts.h"
#include "import/ImportTexts.h"
#include "model/CollectionObject.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/FileObject.h"
#include "model/TreeNavigation.h"
#include "platform/PostedCall.h"
#include "platform/UIThread.h"

namespace {

// A copy of the node's children, taken under the node's own lock.
std::vector<CCollectionObject*> ChildrenOf(CCollectionObject* node)
{
    std::vector<CCollectionObject*> children;
    if (auto* container = dynamic_cast<CDicomContainer*>(node))
        for (const auto& child : container->GetPatients())
            children.push_back(child.get());
    else if (auto* patient = dynamic_cast<CDicomPatient*>(node))
        for (const auto& child : patient->GetStudies())
            children.push_back(child.get());
    else if (auto* study = dynamic_cast<CDicomStudy*>(node))
        for (const auto& child : study->GetSeriesList())
            children.push_back(child.get());
    else if (auto* series = dynamic_cast<CDicomSeries*>(node))
        for (const auto& child : series->GetObjects())
            children.push_back(child.get());
    return children;
}

void MarkSubtree(CCollectionObject* node)
{
    node->SetMarkedForRemoval(true);
    for (CCollectionObject* child : ChildrenOf(node))
        MarkSubtree(child);
}

bool AllChildrenMarked(CCollectionObject* node)
{
    for (CCollectionObject* child : ChildrenOf(node))
        if (!child->IsMarkedForRemoval())
            return false;
    return true;
}

// Views showing a reformatted slice of a series about to go let go first:
// the reformatted series dies with its source, and its slices are not
// leaves of the tree, so no removal notice names them.
void ReleaseReformattedSlicesOfMarkedSeries(IDocumentFrame* frame)
{
    if (!frame)
        return;
    std::vector<IDocumentView*> views;
    if (auto* services = dynamic_cast<IFrameServices*>(frame))
        views = services->GetImageViews();
    for (IDocumentView* view : {frame->GetMainView(), frame->GetActiveView()})
        if (view)
            views.push_back(view);
    for (IDocumentView* view : views) {
        if (!view || view->GetViewKind() != IDocumentView::Kind::Image)
            continue;
        const CDicomSeries* series = GetParentSeries(view->GetShownObject());
        if (series && series->reconstructed && series->sourceSeries && series->sourceSeries->IsMarkedForRemoval())
            view->SetObject(nullptr);
    }
}

} // namespace

bool CQuorvantisDoc::RemoveObject(CCollectionObject* object)
{
    QV_ASSERT_UI_THREAD();
    if (!object)
        return false;
    if (object == m_mainContainer.get() && object->GetType() == CollectionTypeCommonImage) {
        Notify(nullptr, HintObjectRemoved, object);
        ResetMainContainer();
        return true;
    }
    CCollectionObject* root = object;
    while (root->GetParent())
        root = root->GetParent();
    if (root != m_mainContainer.get() && root != m_receivedContainer.get())
        return false;
    auto* container = dynamic_cast<CDicomContainer*>(root);
    if (!container)
        return false;
    if (object == root) {
        for (CCollectionObject* patient : ChildrenOf(root))
            MarkSubtree(patient);
    } else {
        MarkSubtree(object);
        // Parents left without children go too, up to the container.
        for (CCollectionObject* parent = object->GetParent(); parent && parent != root; parent = parent->GetParent()) {
            if (!AllChildrenMarked(parent))
                break;
            parent->SetMarkedForRemoval(true);
        }
    }
    ReleaseReformattedSlicesOfMarkedSeries(m_frame);
    // The container announces every leaf it drops to this document.
    container->RemoveMarked();
    return true;
}

void CQuorvantisDoc::RefuseUnopenedObject(const CCollectionObject* object)
{
    QV_ASSERT_UI_THREAD();
    const auto* file = dynamic_cast<const IFileObject*>(object);
    if (!file || file->GetPath().isEmpty())
        return;
    const QString path = file->GetPath();
    std::weak_ptr<int> alive = m_aliveToken;
    // Posted to the event loop: the show that found the object is still using it.
    PostToUIThread([this, alive, path] {
        if (alive.expired())
            return;
        // Found again by its path: the object may have gone meanwhile.
        CDicomObject* found = nullptr;
        if (auto* main = dynamic_cast<CDicomContainer*>(m_mainContainer.get()))
            found = main->FindObjectByPath(path);
        if (!found && m_receivedContainer)
            found = m_receivedContainer->FindObjectByPath(path);
        if (!found || found->IsLoaded())
            return;
        // As the browser's own removal does: the views, the tags and the
        // title let go of it first.
        if (GetCurrentObject() == found)
            ShowObject(nullptr, false);
        if (!RemoveObject(found))
            return;
        if (IUserPrompts* prompts = UserPrompts())
            prompts->ShowInformation(QString(), FormatImportText(ImportText::CouldNotOpen, path),
                                     QStringLiteral("&Close"), nullptr);
    });
}
