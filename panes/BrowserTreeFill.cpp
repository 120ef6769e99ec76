// Filling the browser tree from the document's containers, its labels, and
// finding the item of an object.
#include "document/QuorvantisDoc.h"
#include "foundation/DicomDateTime.h"
#include "foundation/ResourceText.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "panes/DicomBrowserPane.h"
#include "panes/ThumbnailGroups.h"
#include "panes/ViewTree.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QLineEdit>
#include <QScrollBar>

#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace {

// The values index the model's icon list, where data() returns m_icons[image], so the icons must
// be loaded in this order. An item made with -1 shows no icon.
enum Icon : int {
    IconFemale = 0,
    IconMale = 1,
    IconImage = 2,
    IconSeries = 3,
    IconStudy = 4,
    IconRoot = 5,
    IconOtherSex = 6,
    IconDateGroup = 7
};

using Place = CBrowserTreeModel::Place;

const settings::DicomBrowser& BrowserSettings()
{
    // Stands in when the manager has no browser settings. It is static because the function
    // returns a reference, which must outlive the call.
    static const settings::DicomBrowser defaults;
    const settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
    return browser ? *browser : defaults;
}

// Copies the addresses into a list of its own. The pointers own nothing, so they are good only
// while the model objects live.
template <class T> std::vector<CCollectionObject*> Raw(const std::vector<std::shared_ptr<T>>& list)
{
    std::vector<CCollectionObject*> raw;
    raw.reserve(list.size());
    for (const auto& item : list)
        raw.push_back(item.get());
    return raw;
}

std::vector<CCollectionObject*> Studies(CCollectionObject* patient)
{
    return Raw(static_cast<CDicomPatient*>(patient)->GetStudies());
}
std::vector<CCollectionObject*> SeriesOf(CCollectionObject* study)
{
    return Raw(static_cast<CDicomStudy*>(study)->GetSeriesList());
}
std::vector<CCollectionObject*> ObjectsOf(CCollectionObject* series)
{
    return Raw(static_cast<CDicomSeries*>(series)->GetObjects());
}

// Gives the children as the document has them, whatever levels the settings hide. The casts are
// unchecked and rely on GetType() matching the class; other kinds count as leaves and give an
// empty list.
std::vector<CCollectionObject*> ChildrenOfNode(CCollectionObject* node)
{
    switch (node->GetType()) {
    case CollectionTypeContainer:
        return Raw(static_cast<CDicomContainer*>(node)->GetPatients());
    case CollectionTypePatient:
        return Studies(node);
    case CollectionTypeStudy:
        return SeriesOf(node);
    case CollectionTypeSeries:
        return ObjectsOf(node);
    default:
        return {};
    }
}

} // namespace

// Null as long as there is no tree widget. The methods below use the result unchecked, so they
// need m_tree to exist.
CBrowserTreeModel* CDicomBrowserControlBar::TreeModel() const
{
    return m_tree ? m_tree->Model() : nullptr;
}

// The cast is unchecked, so the caller must pass a patient. One that is neither male nor female
// gets the third icon.
int CDicomBrowserControlBar::PatientIcon(CCollectionObject* patient) const
{
    const auto* p = static_cast<CDicomPatient*>(patient);
    return p->IsMale() ? IconMale : p->IsFemale() ? IconFemale : IconOtherSex;
}

// With a search text the counts are ignored, and the label depends on what the tree holds at this
// moment. It must therefore be formed again after the tree has been filled.
QString CDicomBrowserControlBar::FormatRootLabel(bool received, std::uint64_t patients, std::uint64_t objects) const
{
    if (!m_search->text().isEmpty()) {
        // The count covers items at every depth, so 1 means that the search root stands alone.
        if (TreeModel()->ItemCount() == 1)
            return LoadResString(IDS_SEARCH_NOTHING_FOUND);
        return LoadResString(IDS_SEARCH_RESULT);
    }
    const QString name = received ? QStringLiteral("Downloaded patients") : LoadResString(IDS_CINE_ALL_PATIENTS);
    // With 3 patients and 240 images the label ends in "(Patients: 3, Images: 240)".
    return name + QStringLiteral("(Patients: %1, Images: %2)").arg(qulonglong(patients)).arg(qulonglong(objects));
}

// The received root goes to the first place and the opened one to the last, so received patients
// stand on top whichever root is made first. The text is passed in, so it stays fixed until
// SetItemText replaces it.
BrowserItem* CDicomBrowserControlBar::InsertRootItem(CCollectionObject* container, bool received,
                                                     std::uint64_t patients, std::uint64_t objects)
{
    const QString text = FormatRootLabel(received, patients, objects);
    return TreeModel()->InsertObjectItem(&text, IconRoot, container, nullptr, nullptr,
                                         received ? Place::First : Place::Last);
}

// Forms the label from the object at the moment it is asked for. While the tree is stale the
// object may already be freed, so the stored text is returned without touching it.
QString CDicomBrowserControlBar::ItemText(const BrowserItem& item) const
{
    CCollectionObject* object = item.object;
    if (!object || m_treeStale)
        return item.text;
    switch (object->GetType()) {
    case CollectionTypePatient:
        return thumbnails::FormatPatientLabel(*static_cast<CDicomPatient*>(object));
    case CollectionTypeStudy: {
        const auto* study = static_cast<CDicomStudy*>(object);
        const QString word = LoadResString(IDS_SCOPE_SERIES).toLower();
        const qulonglong count = study->GetChildCount();
        // A study "Chest" with modality CT and 3 series reads "Chest(CT: 3 ...)", and without a
        // modality "Chest(3 ...)", the dots being the lower-case series word from the resources.
        if (study->modality.isEmpty())
            return study->description + QStringLiteral("(%1 %2)").arg(count).arg(word);
        return study->description + QStringLiteral("(%1: %2 %3)").arg(study->modality).arg(count).arg(word);
    }
    case CollectionTypeSeries:
        return static_cast<CDicomSeries*>(object)->description;
    default:
        // Kinds not named above show their file name if they have one, otherwise the stored text.
        if (const auto* file = dynamic_cast<const IFileObject*>(object))
            return file->GetFileName();
        return item.text;
    }
}

// Tells whether an item can be opened before its child items exist. The answer comes from the
// document's child count and the hidden levels, because PopulateChildren makes the items later.
bool CDicomBrowserControlBar::ItemHasChildren(const BrowserItem& item) const
{
    CCollectionObject* object = item.object;
    if (!object || m_treeStale || object->GetChildCount() == 0)
        return false;
    const settings::DicomBrowser& browser = BrowserSettings();
    // An item can be opened if at least one level below it is visible. With images and series
    // hidden but studies shown, a study has nothing to open while a patient still has its studies.
    switch (object->GetType()) {
    case CollectionTypeSeries:
        return !browser.hideImageLevel;
    case CollectionTypeStudy:
        return !(browser.hideImageLevel && browser.hideSeriesLevel);
    case CollectionTypePatient:
        return !(browser.hideImageLevel && browser.hideSeriesLevel && browser.hideStudyLevel);
    default:
        return true;
    }
}

// Clears the selection before the rows go, so that it does not rest on an item being deleted. The
// weak pointer is reset even when its item was already gone.
void CDicomBrowserControlBar::DeleteRoot(std::weak_ptr<BrowserItem>& root)
{
    if (BrowserItem* item = root.lock().get()) {
        if (m_tree->SelectedItem())
            m_tree->SelectItem(nullptr);
        TreeModel()->DeleteItemAndData(item);
    }
    root.reset();
}

// Brings a stale tree back in line with the document: it lists the live objects, deletes the items
// that no longer fit and restores the view state of the rest. It must run before code that follows
// item->object, and it does nothing when the tree is not stale.
void CDicomBrowserControlBar::EnsureTreeValid()
{
    if (!m_treeStale)
        return;
    ++m_updating; // deleting selected items changes the selection
    // Every node of the document's trees with its parent. Items are checked
    // against these addresses only: the objects of stale items may be freed,
    // and the reload may have made new ones at the same addresses.
    std::unordered_map<const CCollectionObject*, const CCollectionObject*> live;
    std::function<void(CCollectionObject*, const CCollectionObject*)> walk = [&](CCollectionObject* node,
                                                                                 const CCollectionObject* parent) {
        // Parents are stored along with the nodes so that the check below can climb using this map
        // alone, without asking an item's object for its parent.
        live.emplace(node, parent);
        for (CCollectionObject* child : ChildrenOfNode(node))
            walk(child, node);
    };
    if (m_document) {
        if (const auto& main = m_document->GetMainContainer())
            walk(main.get(), nullptr);
        if (const auto& received = m_document->GetReceivedContainer())
            walk(received.get(), nullptr);
    }
    // An item stays when its object is in the trees, is still of the kind it
    // was made for, and lies below the object of the nearest item above it
    // that shows one (levels may be hidden between them).
    const auto stale = [&live](const BrowserItem& item) {
        // Date groups and a search root show no object, so they cannot be out of date themselves.
        // Their children are still checked.
        if (!item.object)
            return false;
        const auto found = live.find(item.object);
        // The type is read from the live node and compared with the one noted when the item was
        // made. This catches an address that now belongs to an object of another kind.
        if (found == live.end() || item.objectType != int(found->first->GetType()))
            return true;
        const BrowserItem* above = item.parent;
        // Skips date groups, so that a patient below a group is compared with the container shown
        // by the root.
        while (above && !above->object)
            above = above->parent;
        if (!above)
            return false;
        // Climbs from the object towards the container. With studies and series hidden, an image
        // below a patient passes its series and study and then meets the patient, so it stays.
        // Reaching the top without a match means the object now belongs elsewhere, and the item is
        // stale.
        for (const CCollectionObject* node = item.object; node;) {
            if (node == above->object)
                return false;
            const auto up = live.find(node);
            node = up == live.end() ? nullptr : up->second;
        }
        return true;
    };
    CBrowserTreeModel* model = TreeModel();
    // The items that stay keep their expansion, the selection and the scroll
    // position across the reset.
    std::vector<std::shared_ptr<BrowserItem>> expanded;
    // Collects shared pointers, which keep a deleted item's address from being reused before the
    // lookups below.
    std::function<void(const std::vector<std::shared_ptr<BrowserItem>>&)> remember = [&](const auto& items) {
        for (const auto& item : items) {
            if (m_tree->IsExpanded(item.get()))
                expanded.push_back(item);
            remember(item->children);
        }
    };
    remember(model->TopLevel());
    const std::shared_ptr<BrowserItem> selected = model->Share(m_tree->SelectedItem());
    const int scrolled = m_tree->verticalScrollBar()->value();
    // One reset: the view never asks for an item of the old tree while the
    // rows go, and the objects are read again only when none is left.
    const std::size_t removed = model->DeleteItemsWhere(stale);
    // Cleared before the expansion is restored, because ItemText and ItemHasChildren ignore the
    // objects while the flag is set.
    m_treeStale = false;
    if (removed > 0) {
        // The shared pointers above keep deleted items alive, so a non-null pointer does not prove
        // that an item is still in the tree. This set holds the ones that are.
        std::unordered_set<const BrowserItem*> present;
        std::function<void(const std::vector<std::shared_ptr<BrowserItem>>&)> collect = [&](const auto& items) {
            for (const auto& item : items) {
                present.insert(item.get());
                collect(item->children);
            }
        };
        collect(model->TopLevel());
        for (const auto& item : expanded)
            if (present.count(item.get()))
                m_tree->Expand(item.get());
        if (selected && present.count(selected.get()))
            m_tree->SelectItem(selected.get());
        // Comes after the expansion, because the scroll range depends on how many rows are open.
        m_tree->verticalScrollBar()->setValue(scrolled);
    }
    --m_updating;
}

// Fills the roots chosen by flags, takes out what is marked for removal, then renews the labels
// and the open branches. Returns false, with nothing changed, when there is no document or no
// tree. The selection is only noted here; PerformPendingSelection makes it later.
bool CDicomBrowserControlBar::RebuildTree(int flags)
{
    if (!m_document || !m_tree)
        return false;
    // Must come first, since the steps below read the objects behind the existing items.
    EnsureTreeValid();
    CBrowserTreeModel* model = TreeModel();
    // The tree's own selection notices during the rebuild show nothing.
    ++m_updating;
    m_tree->setUpdatesEnabled(false);
    const QString searchText = m_search->text();
    BrowserItem* searchRoot = nullptr;
    if (searchText.isEmpty()) {
        const BrowserItem* received = ReceivedRoot();
        const BrowserItem* opened = OpenedRoot();
        // Equal pointers mean both null or both the same item. Two different roots, or a single
        // one, are left in place here and handled by the steps for their flag.
        if (received == opened) {
            // Both gone, or both the root of an earlier search.
            m_tree->SelectItem(nullptr);
            model->DeleteAllItemsAndData();
            m_receivedRoot.reset();
            m_openedRoot.reset();
        }
    } else {
        // Results of an earlier search or a full tree cannot be reused for the new text, so a
        // search starts from an empty tree.
        m_tree->SelectItem(nullptr);
        model->DeleteAllItemsAndData();
        m_receivedRoot.reset();
        m_openedRoot.reset();
        const QString text = LoadResString(IDS_SEARCH_RESULT);
        // The search root carries no object, and both kinds of results are hung below it. That is
        // how a later rebuild recognizes it as a search root.
        searchRoot = model->InsertObjectItem(&text, IconRoot, nullptr, nullptr, nullptr, Place::Last, true);
    }

    // This copy holds the container for the whole rebuild, up to RemoveMarked() near the end.
    const std::shared_ptr<CDicomContainer> received = m_document->GetReceivedContainer();
    if (flags & RebuildReceived) {
        if (BrowserItem* root = ReceivedRoot()) {
            // The root may stay only if it shows the current received container. A root without an
            // object, or one for an earlier container, is deleted.
            const bool keep = received && (!root->HasRecord() ? false : root->object == received.get());
            if (!keep && root != searchRoot)
                DeleteRoot(m_receivedRoot);
        }
        if (received) {
            // In a search m_receivedRoot and m_openedRoot can name the same item. Both are weak
            // pointers, since the model owns the items.
            if (searchRoot)
                m_receivedRoot = model->Share(searchRoot);
            else
                m_receivedRoot = model->Share(
                    InsertRootItem(received.get(), true, received->GetChildCount(), received->GetObjectCount()));
            FillByPatientSort(ReceivedRoot(), received.get(), searchText);
            ExpandAncestors(ReceivedRoot());
        }
    }
    if (flags & RebuildOpened)
        RebuildOpenedFiles(searchText, searchRoot);

    // Items of marked objects must go before RemoveMarked() below, or they would be left pointing
    // at objects the containers have let go.
    for (std::weak_ptr<BrowserItem>* root : {&m_openedRoot, &m_receivedRoot}) {
        BrowserItem* item = root->lock().get();
        if (!item)
            continue;
        // A copy, because pruning erases from the item's own child list.
        const auto children = item->children;
        for (const auto& child : children)
            PruneRemovedItems(child.get());
        if (item->object && item->object->IsMarkedForRemoval())
            DeleteRoot(*root);
    }
    if (auto* main = dynamic_cast<CDicomContainer*>(m_document->GetMainContainer().get()))
        main->RemoveMarked();
    if (received)
        received->RemoveMarked();

    // Happens when no root was set during the search, for example when the only document is a
    // common image whose file name does not contain the text.
    if (!ReceivedRoot() && !OpenedRoot() && searchRoot)
        model->SetItemText(searchRoot, LoadResString(IDS_SEARCH_NOTHING_FOUND));
    if (!m_tree->SelectedItem()) {
        // Leaves the choice to PerformPendingSelection, which looks up the current object once the
        // tree is complete.
        m_selectPending = true;
        m_pendingSelection = m_document->GetCurrentDicomObject();
    }
    // After the pruning, so that the counts no longer include removed objects.
    UpdateRootItemTexts();
    // A branch that is already open gets no new expanding notice, so its new children are added
    // here.
    if (BrowserItem* root = ReceivedRoot())
        RefreshExpandedItems(root);
    if (BrowserItem* root = OpenedRoot())
        RefreshExpandedItems(root);
    // The item it named may have been deleted above.
    m_contextItem.reset();
    m_tree->setUpdatesEnabled(true);
    --m_updating;
    return true;
}

// The two date orders build date groups with patients or studies below them. Any other value lists
// the patients directly, descending unless it is PatientAsc.
void CDicomBrowserControlBar::FillByPatientSort(BrowserItem* root, CCollectionObject* container,
                                                const QString& searchText)
{
    const int sort = BrowserSettings().sortPatientsBy;
    if (sort == settings::DicomBrowser::DateAsc || sort == settings::DicomBrowser::DateDesc)
        FillStudyDates(root, container, sort == settings::DicomBrowser::DateAsc, searchText);
    else
        FillPatients(root, container, sort == settings::DicomBrowser::PatientAsc, searchText);
}

// Builds the branch of the opened document by its kind: an empty root for no document, a root with
// one file item for a common image, or the sorted patients of a container. In a search the shared
// searchRoot takes the place of a root of its own.
void CDicomBrowserControlBar::RebuildOpenedFiles(const QString& searchText, BrowserItem* searchRoot)
{
    CBrowserTreeModel* model = TreeModel();
    const std::shared_ptr<CCollectionObject> main = m_document->GetMainContainer();
    if (BrowserItem* root = OpenedRoot()) {
        // A record without an object marks a search root, and also the empty root made when there
        // was no document. Either has to make way for a root that shows the document.
        const bool oldSearchRoot = root->HasRecord() && !root->object;
        if ((!main || main->GetChildCount() == 0 || oldSearchRoot) && root != searchRoot)
            DeleteRoot(m_openedRoot);
    }
    if (!main) {
        if (searchText.isEmpty() && !OpenedRoot())
            m_openedRoot = model->Share(InsertRootItem(nullptr, false, 0, 0));
    } else if (main->GetType() == CollectionTypeCommonImage) {
        const auto* file = dynamic_cast<const IFileObject*>(main.get());
        const QString name = file ? file->GetFileName() : QString();
        // The file name is compared without regard to case, so "knee" finds "Knee01.png". An empty
        // search text accepts any name.
        if (searchText.isEmpty() || name.contains(searchText, Qt::CaseInsensitive)) {
            if (searchText.isEmpty()) {
                DeleteRoot(m_openedRoot);
                m_openedRoot = model->Share(InsertRootItem(main.get(), false, 1, 1));
            } else {
                m_openedRoot = model->Share(searchRoot);
            }
            // The file item shows the same object as its root does outside a search. Its name is
            // stored as fixed text and -1 leaves it without an icon.
            BrowserItem* item = model->InsertObjectItem(&name, -1, main.get(), OpenedRoot(), nullptr, Place::Last);
            m_tree->SelectItem(item);
            m_document->ShowObject(main.get(), false);
        }
    } else if (main->GetType() == CollectionTypeContainer) {
        if (searchRoot) {
            m_openedRoot = model->Share(searchRoot);
        } else {
            auto* container = static_cast<CDicomContainer*>(main.get());
            m_openedRoot = model->Share(
                InsertRootItem(main.get(), false, container->GetChildCount(), container->GetObjectCount()));
        }
        FillByPatientSort(OpenedRoot(), main.get(), searchText);
    }
    // Does nothing when no opened root was set, as after a search that the file name did not
    // match.
    ExpandAncestors(OpenedRoot());
}

// Sorts the container itself, not a copy, and then adds its patients in that order. Nothing
// happens without a root or when the container is of another kind.
void CDicomBrowserControlBar::FillPatients(BrowserItem* root, CCollectionObject* container, bool ascending,
                                           const QString& searchText)
{
    auto* dicom = dynamic_cast<CDicomContainer*>(container);
    if (!dicom || !root)
        return;
    // Sorts by the value the labels show first under this setting, the ID or the name, so that the
    // list reads in order.
    if (BrowserSettings().patientAppearance == settings::DicomBrowser::AppearanceId)
        dicom->SortPatientsById(ascending);
    else
        dicom->SortPatientsByName(ascending);
    BrowserItem* previous = nullptr;
    for (const auto& patient : dicom->GetPatients())
        previous = InsertPatientItem(root, previous, patient.get(), searchText);
}

// Adds one patient, or what stands in its place when the patient level is hidden. Returns the
// patient's item, or null when the search leaves the patient out or there is no patient item to
// return.
BrowserItem* CDicomBrowserControlBar::InsertPatientItem(BrowserItem* parent, BrowserItem* previous,
                                                        CCollectionObject* patient, const QString& searchText)
{
    // The text is tested against the patient as a whole. Once it matches, the studies, series and
    // images below are not filtered again.
    if (!searchText.isEmpty() && !patient->ContainsText(searchText))
        return nullptr;
    CBrowserTreeModel* model = TreeModel();
    const settings::DicomBrowser& browser = BrowserSettings();
    if (!browser.hidePatientLevel)
        return model->InsertObjectItem(nullptr, PatientIcon(patient), patient, parent, previous);
    // Hidden patient level: the next visible level stands under the parent,
    // each patient's entries starting again at the first place.
    BrowserItem* chain = nullptr;
    // With patients and studies hidden, the series stand directly under the parent; with series
    // hidden too, the images do. The null text in these calls makes the model ask ItemText for the
    // label.
    for (CCollectionObject* study : Studies(patient)) {
        if (!browser.hideStudyLevel) {
            chain = model->InsertObjectItem(nullptr, IconStudy, study, parent, chain);
            continue;
        }
        if (!browser.hideSeriesLevel) {
            chain = nullptr;
            for (CCollectionObject* series : SeriesOf(study))
                chain = model->InsertObjectItem(nullptr, IconSeries, series, parent, chain);
            continue;
        }
        for (CCollectionObject* series : SeriesOf(study)) {
            chain = nullptr;
            for (CCollectionObject* object : ObjectsOf(series))
                chain = model->InsertObjectItem(nullptr, IconImage, object, parent, chain);
        }
    }
    return nullptr;
}

void CDicomBrowserControlBar::FillStudyDates(BrowserItem* root, CCollectionObject* container, bool ascending,
                                             const QString& searchText)
{
    auto* dicom = dynamic_cast<CDicomContainer*>(container);
    if (!dicom || !root)
        return;
    CBrowserTreeModel* model = TreeModel();
    // New groups are appended as their first study comes up, so this order also decides the order
    // of the dates.
    dicom->SortStudiesByDate(ascending);
    BrowserItem* previous = nullptr;
    for (CDicomStudy* study : dicom->GetStudiesByDate()) {
        // A date gets its group only for a study shown under it: a search
        // that matches nobody leaves the root alone ("Nothing found").
        CCollectionObject* patient = study->GetParent();
        if (!patient || (!searchText.isEmpty() && !patient->ContainsText(searchText)))
            continue;
        // Groups are told apart by the displayed text, so two studies whose dates read the same
        // share one group. Dates that display as nothing are gathered under "No date".
        QString group = DisplayDicomDate(study->studyDate);
        if (group.isEmpty())
            group = QStringLiteral("No date");
        BrowserItem* groupItem = nullptr;
        // Groups have no record, which keeps an object item with the same text from being taken
        // for one.
        for (const auto& child : root->children)
            if (!child->HasRecord() && child->text == group) {
                groupItem = child.get();
                break;
            }
        if (!groupItem)
            groupItem = model->InsertGroupItem(group, IconDateGroup, root);
        // previous may belong to another date's group. The model uses it as an anchor only if it
        // has the same parent.
        previous = InsertStudyPatientItem(groupItem, previous, study, searchText);
    }
}

BrowserItem* CDicomBrowserControlBar::InsertStudyPatientItem(BrowserItem* group, BrowserItem* previous,
                                                             CCollectionObject* study, const QString& searchText)
{
    CCollectionObject* patient = study->GetParent();
    if (!patient || (!searchText.isEmpty() && !patient->ContainsText(searchText)))
        return nullptr;
    CBrowserTreeModel* model = TreeModel();
    const settings::DicomBrowser& browser = BrowserSettings();
    // The date group holds the patient, not the study. Opening the patient lists all of its
    // studies, and a patient with studies on two dates gets an item in both groups.
    if (!browser.hidePatientLevel)
        return model->InsertObjectItem(nullptr, PatientIcon(patient), patient, group, previous);
    if (!browser.hideStudyLevel) {
        model->InsertObjectItem(nullptr, IconStudy, study, group, nullptr);
        return nullptr;
    }
    BrowserItem* chain = nullptr;
    if (!browser.hideSeriesLevel) {
        for (CCollectionObject* series : SeriesOf(study))
            chain = model->InsertObjectItem(nullptr, IconSeries, series, group, chain);
        return nullptr;
    }
    for (CCollectionObject* series : SeriesOf(study)) {
        chain = nullptr;
        for (CCollectionObject* object : ObjectsOf(series))
            chain = model->InsertObjectItem(nullptr, IconImage, object, group, chain);
    }
    return nullptr;
}

// Adds the missing child items of one item. With noSearch false, children already there are found
// again, so repeated calls make no duplicates; true skips that lookup and suits an item without
// children.
void CDicomBrowserControlBar::PopulateChildren(BrowserItem* item, bool noSearch)
{
    if (!item || !item->object)
        return;
    CBrowserTreeModel* model = TreeModel();
    const settings::DicomBrowser& browser = BrowserSettings();
    CCollectionObject* object = item->object;
    BrowserItem* chain = nullptr;
    const auto add = [&](CCollectionObject* child, int icon) {
        // chain moves on even when the child already exists. With A and C present and A, B, C in
        // the document, B is put right behind A and C is then found in its place.
        chain = model->InsertObjectItem(nullptr, icon, child, item, chain, Place::After, noSearch);
    };
    // A series item, or its images in its place when the series level is hidden.
    const auto addSeries = [&](CCollectionObject* series) {
        if (!browser.hideSeriesLevel)
            add(series, IconSeries);
        else
            for (CCollectionObject* child : ObjectsOf(series))
                add(child, IconImage);
    };
    switch (object->GetType()) {
    // The fill methods add a container's patients, because sorting, date groups and the search
    // apply there.
    case CollectionTypeContainer:
    case CollectionTypeCommonImage:
        return;
    case CollectionTypeSeries:
        for (CCollectionObject* child : ObjectsOf(object))
            add(child, IconImage);
        return;
    case CollectionTypeStudy:
        for (CCollectionObject* series : SeriesOf(object))
            addSeries(series);
        return;
    case CollectionTypePatient:
        for (CCollectionObject* study : Studies(object)) {
            if (!browser.hideStudyLevel) {
                add(study, IconStudy);
                continue;
            }
            for (CCollectionObject* series : SeriesOf(study))
                addSeries(series);
        }
        return;
    default:
        return; // leaves have no children
    }
}

// Adds new children down the open branches. It stops at a closed item, which is brought up to date
// by OnItemExpanding when it is opened.
void CDicomBrowserControlBar::RefreshExpandedItems(BrowserItem* item)
{
    if (!item || !m_tree->IsExpanded(item))
        return;
    PopulateChildren(item, false);
    const auto children = item->children;
    for (const auto& child : children)
        RefreshExpandedItems(child.get());
}

// Works from the bottom up, so a marked child is gone before its parent is looked at. The shared
// pointer keeps the item alive throughout.
void CDicomBrowserControlBar::PruneRemovedItems(BrowserItem* item)
{
    const std::shared_ptr<BrowserItem> keep = TreeModel()->Share(item);
    const auto children = item->children;
    for (const auto& child : children)
        PruneRemovedItems(child.get());
    if (item->object && item->object->IsMarkedForRemoval())
        TreeModel()->DeleteItemAndData(item);
}

void CDicomBrowserControlBar::ExpandAncestors(BrowserItem* item)
{
    std::vector<BrowserItem*> chain;
    for (BrowserItem* i = item; i; i = i->parent)
        chain.push_back(i);
    // Runs from the root down, so a parent is filled and open before its child. OnItemExpanding is
    // called first so that the children exist when the view opens the item.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (!m_tree->IsExpanded(*it)) {
            OnItemExpanding(*it);
            m_tree->Expand(*it);
        }
}

// Goes down only as far as the first patient on a branch, since patients stand directly below a
// root or a date group.
void CDicomBrowserControlBar::RelabelPatients(BrowserItem* item)
{
    if (!item)
        return;
    for (const auto& child : item->children) {
        if (child->object && child->object->GetType() == CollectionTypePatient)
            TreeModel()->SetItemText(child.get(),
                                     thumbnails::FormatPatientLabel(*static_cast<CDicomPatient*>(child->object)));
        else
            RelabelPatients(child.get());
    }
}

void CDicomBrowserControlBar::OnItemExpanding(BrowserItem* item)
{
    if (!item)
        return;
    // The first opening can skip the duplicate lookup, as there is nothing to find. For 500 images
    // that lookup would compare about 125,000 pairs.
    PopulateChildren(item, item->children.empty());
}

// Searches depth first and opens closed items on the way to the object, since their children may
// not exist yet. Returns true only when an item showing the object was selected.
bool CDicomBrowserControlBar::SelectObjectInTree(BrowserItem* item, CCollectionObject* object)
{
    if (!item || !object)
        return false;
    // An object of a reconstructed series is looked up as the first object of its source series.
    // If the source is empty, the object itself is searched for.
    if (auto* series = dynamic_cast<CDicomSeries*>(object->GetParent());
        series && series->reconstructed && series->sourceSeries)
        if (CCollectionObject* first = series->sourceSeries->GetFirstObject())
            object = first;
    if (item->HasRecord() && item->object == object) {
        ExpandAncestors(item->parent);
        m_tree->SelectItem(item);
        return true;
    }
    // Only an item above the object is filled and opened, so the search does not build branches
    // that cannot contain it. An item without an object, such as a date group, goes straight to
    // its children.
    if (item->object && !m_tree->IsExpanded(item)) {
        bool ancestor = false;
        for (CCollectionObject* up = object->GetParent(); up; up = up->GetParent())
            if (up == item->object)
                ancestor = true;
        if (ancestor) {
            OnItemExpanding(item);
            m_tree->Expand(item);
            m_tree->SelectItem(item);
        }
    }
    // Copied after the opening above, so that the children just made are searched too.
    const auto children = item->children;
    for (const auto& child : children)
        if (SelectObjectInTree(child.get(), object))
            return true;
    return false;
}

// Carries out the selection noted by RebuildTree. The request is cleared at the end, found or not,
// so further calls do nothing until a new one is noted.
void CDicomBrowserControlBar::PerformPendingSelection()
{
    EnsureTreeValid();
    if (!m_selectPending)
        return;
    ++m_updating;
    CCollectionObject* object = m_pendingSelection;
    if (object && !object->IsMarkedForRemoval()) {
        const settings::DicomBrowser& browser = BrowserSettings();
        // Climbs to the lowest level that has items. With images and series hidden, an image
        // becomes its study; with only series hidden, the image is looked up itself.
        if (browser.hideImageLevel && object->GetParent()) {
            object = object->GetParent();
            if (browser.hideSeriesLevel && object->GetParent()) {
                object = object->GetParent();
                if (browser.hideStudyLevel && object->GetParent())
                    object = object->GetParent();
            }
        }
    }
    const bool found = object && !object->IsMarkedForRemoval() &&
                       (SelectObjectInTree(ReceivedRoot(), object) || SelectObjectInTree(OpenedRoot(), object));
    // Falls back to the opened root when neither branch shows the object.
    if (!found && OpenedRoot())
        m_tree->SelectItem(OpenedRoot());
    --m_updating;
    m_selectPending = false;
    m_pendingSelection = nullptr;
}

void CDicomBrowserControlBar::UpdateRootItemTexts()
{
    if (!m_document)
        return;
    // In search mode both roots are the one search root, which these
    // labels turn into "Nothing found" when it stands alone.
    if (BrowserItem* root = ReceivedRoot())
        if (const auto& received = m_document->GetReceivedContainer())
            TreeModel()->SetItemText(root,
                                     FormatRootLabel(true, received->GetChildCount(), received->GetObjectCount()));
    if (BrowserItem* root = OpenedRoot())
        if (auto* main = dynamic_cast<CDicomContainer*>(m_document->GetMainContainer().get()))
            TreeModel()->SetItemText(root, FormatRootLabel(false, main->GetChildCount(), main->GetObjectCount()));
}
