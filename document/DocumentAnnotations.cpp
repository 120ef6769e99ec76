// The document's side of measurements and annotations: attaching finished
// drawings, spine-label copies across a study, the local database and the
// annotation files. UI thread only.
#include "annotations/AnnotationFile.h"
#include "annotations/AnnotationObject.h"
#include "document/AnnotationStore.h"
#include "document/DocumentFrame.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "objects/ImageObject.h"
#include "platform/HookRegistry.h"
#include "settings/SettingsManager.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>

namespace {

// Stays null until SetAnnotationStore is called. The uses in this file test it first, so without a
// store annotations live only in the image objects.
IAnnotationStore* g_annotationStore = nullptr;
const HookDeclaration kDeclared{"SetAnnotationStore", [] { return g_annotationStore != nullptr; }};

// Spine labels leave a copy on images up to this far outside them (pixels).
constexpr double kSpineCopyMargin = 50.0;

// A null object gives null, as does one that is not an image, so callers can pass the current
// object without testing it first.
CImageObject* AsImage(CCollectionObject* object)
{
    return dynamic_cast<CImageObject*>(object);
}

// Turns the display of annotations on if it was off, so a drawing that has just been attached is
// not hidden. The setter is called only when the value would change.
void ShowAnnotations()
{
    settings::Annotation* section = settings::GetSettingsManager().GetAnnotation();
    if (section && !section->show)
        section->SetShow(true);
}

// Copies of a spine label hold no link to one another: the type and the exact text are what make
// two labels the same one. Two labels reading "L4" therefore move and go together within the
// images that are searched.
bool IsSpineLabelWithText(const std::shared_ptr<IImageAnnotation>& item, const QString& text)
{
    const auto* a = dynamic_cast<const CAnnotationObject*>(item.get());
    return a && a->GetTypeId() == kAnnotationSpineLabel && a->comment == text;
}

// Looks inside the lists, because a frame can keep its key in the map with an empty list, as
// ClearAnnotations leaves it.
bool HasAnnotations(const CImageObject* image)
{
    return image && std::any_of(image->annotations.begin(), image->annotations.end(),
                                [](const auto& entry) { return !entry.second.empty(); });
}

// Empties each frame's list but keeps the frame keys, so the map itself does not become empty.
void ClearAnnotations(CImageObject& image)
{
    for (auto& [frame, collection] : image.annotations)
        collection.clear();
}

// The image objects of a series in series order.
std::vector<CDicomObject*> SeriesObjects(const CDicomSeries* series)
{
    std::vector<CDicomObject*> out;
    if (!series)
        return out;
    // Null entries and objects that are not images are left out. Callers rely on this when they
    // dereference AsImage(object) without a test.
    for (const std::shared_ptr<CDicomObject>& object : series->GetObjects())
        if (object && AsImage(object.get()))
            out.push_back(object.get());
    return out;
}

// The objects a spine label is copied onto, each once, in visiting order:
// the label's series, the other series of its study, then the source of a
// reformatted series and that source's reformatted series (axial, sagittal,
// coronal).
std::vector<CDicomObject*> SpineLabelTargets(CDicomObject* object)
{
    std::vector<CDicomObject*> out;
    std::set<const CDicomSeries*> visited;
    auto visit = [&](const CDicomSeries* series) {
        // The insert fails for a series already seen. The source series is often also in its
        // study's list, and without this check its images would be returned twice and would get
        // two copies of the label.
        if (!series || !visited.insert(series).second)
            return;
        for (CDicomObject* o : SeriesObjects(series))
            out.push_back(o);
    };
    CDicomSeries* series = GetParentSeries(object);
    // An object outside any series stands alone; its other frames can still receive copies.
    if (!series)
        return {object};
    visit(series);
    if (auto* study = dynamic_cast<CDicomStudy*>(series->GetParent()))
        for (const std::shared_ptr<CDicomSeries>& other : study->GetSeriesList())
            visit(other.get());
    // The reformatted series hang on the source, so a label placed on a reformatted image starts
    // from the source to reach its sibling planes. For an ordinary series the source is the series
    // itself.
    CDicomSeries* source = series->reconstructed && series->sourceSeries ? series->sourceSeries : series;
    visit(source);
    visit(source->mprAxial.get());
    visit(source->mprSagittal.get());
    visit(source->mprCoronal.get());
    return out;
}

// Calls visit(image, frame, geometry) for every frame of the target whose
// geometry is usable and lies in the given frame of reference (an empty UID
// on either side matches), except the source frame itself.
template <class Visit>
void ForEachFrameOfReference(CDicomObject* target, const CDicomObject* source, int sourceFrame,
                             const QString& frameOfReference, Visit visit)
{
    // Not tested for null: the targets come from SpineLabelTargets, which returns images only when
    // it is given one.
    CImageObject* image = AsImage(target);
    for (std::uint32_t i = 0; i < image->GetFrameCount(); ++i) {
        // The label itself already sits on this frame. Only this one frame is skipped, so the
        // other frames of the same multi-frame image are still visited.
        if (target == source && static_cast<int>(i) == sourceFrame)
            continue;
        const FrameGeometry* g = target->GetImagePlane(i);
        if (!g || !g->IsValid())
            continue;
        // Patient coordinates can be compared only within one frame of reference, so a frame that
        // names a different one is passed over.
        if (!frameOfReference.isEmpty() && !g->frameOfReferenceUid.isEmpty() &&
            frameOfReference != g->frameOfReferenceUid)
            continue;
        visit(image, static_cast<std::int32_t>(i), *g);
    }
}

// Writes the images to the store in a single call. The set makes each image appear once however
// many of its frames changed. An image that is not DICOM or has no path is skipped, since the path
// is the key it is stored under.
void StoreTogether(const std::set<CImageObject*>& images)
{
    std::vector<std::pair<QString, const CImageObject*>> batch;
    for (CImageObject* image : images)
        if (dynamic_cast<CDicomObject*>(image) && !image->GetPath().isEmpty())
            batch.emplace_back(image->GetPath(), image);
    if (!batch.empty() && g_annotationStore)
        g_annotationStore->SaveAnnotationsBatch(batch);
}

// Callers may pass a null `error` when they do not want the text.
void SetError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Reads and parses an annotation file whose text must be a JSON object.
bool ReadAnnotationObject(const QString& path, nlohmann::json& value, QString* error)
{
    if (!ReadAnnotationFile(path, value, error))
        return false;
    // Text such as [] or 5 is valid JSON and parses, but has no keys to look up, so it is refused
    // here.
    if (!value.is_object()) {
        SetError(error, QStringLiteral("the file does not hold an object of annotations"));
        return false;
    }
    return true;
}

} // namespace

// Keeps the bare pointer without taking ownership: the store must outlive its use here, or be
// detached by passing null.
void SetAnnotationStore(IAnnotationStore* store)
{
    g_annotationStore = store;
}

IAnnotationStore* GetAnnotationStore()
{
    return g_annotationStore;
}

// Attaches to the current image at the active view's frame; the image is
// null when there is no current image or no image view.
CQuorvantisDoc::Attached CQuorvantisDoc::AttachToCurrentFrame(const std::shared_ptr<CAnnotationObject>& annotation)
{
    CImageObject* image = AsImage(GetCurrentObject());
    if (!image)
        return {};
    ShowAnnotations();
    IDocumentView* view = m_frame ? m_frame->GetActiveView() : nullptr;
    if (!view || view->GetViewKind() != IDocumentView::Kind::Image)
        return {};
    const int frame = view->GetShownFrame();
    annotation->SetOwner(image, frame);
    // The map index creates the frame's list when this is its first annotation. The list shares
    // ownership with the caller's pointer.
    image->annotations[frame].push_back(annotation);
    annotation->Recalculate(false);
    return {image, frame};
}

// False means only that the annotation was null. With no current image or no active image view the
// result is still true, but nothing is attached and no view is notified.
bool CQuorvantisDoc::AddAnnotation(const std::shared_ptr<CAnnotationObject>& annotation)
{
    if (!annotation)
        return false;
    if (AttachToCurrentFrame(annotation).image)
        Notify(nullptr, HintAnnotationsAdded, nullptr);
    return true;
}

// Attaches the label to the shown frame, turns its pixel position into a patient position, and
// projects that onto the frames of the related images, leaving a clone wherever it lands near
// enough. The store is written once and the views are notified once, after all targets are done.
bool CQuorvantisDoc::AddSpineLabel(const std::shared_ptr<CAnnotationObject>& label, float x, float y)
{
    if (!label)
        return false;
    const auto [image, frame] = AttachToCurrentFrame(label);
    if (!image)
        return false;

    auto* dicom = dynamic_cast<CDicomObject*>(image);
    // An image that is not DICOM has no plane to project from, so the label stays on this image
    // alone.
    if (!dicom) {
        Notify(nullptr, HintAnnotationsAdded, nullptr);
        return true;
    }
    const FrameGeometry* geometry = dicom->GetImagePlane(static_cast<std::uint32_t>(frame));
    if (!geometry || !geometry->IsValid()) {
        image->AddAnnotation(label, frame, true, true);
        Notify(nullptr, HintAnnotationsAdded, nullptr);
        return true;
    }
    // Pixels mean something only on their own slice. The point in patient space is the common
    // ground from which each target frame works out its own pixels.
    const Vector3 patient = geometry->ImageToPatient({x, y});
    const QString frameOfReference = geometry->frameOfReferenceUid;
    std::set<CImageObject*> changed;
    for (CDicomObject* target : SpineLabelTargets(dicom)) {
        // Stored annotations come in first, so storing the target keeps them.
        LoadAnnotationsFromDatabase(target);
        ForEachFrameOfReference(target, dicom, frame, frameOfReference,
                                [&](CImageObject* targetImage, std::int32_t i, const FrameGeometry& g) {
                                    const ImagePoint p = g.PatientToImage(patient);
                                    // The margin applies on all four sides. With 512 columns, x
                                    // from -50 to 562 is accepted; at 563 the frame gets no copy.
                                    if (p.x < -kSpineCopyMargin || p.x > g.columns + kSpineCopyMargin ||
                                        p.y < -kSpineCopyMargin || p.y > g.rows + kSpineCopyMargin)
                                        return;
                                    // Each frame needs its own object, because position and owner
                                    // differ from frame to frame.
                                    auto copy = label->CloneAnnotation();
                                    // The rectangle is reduced to a point, with left equal to
                                    // right and top equal to bottom. UpdateSpineLabelCopies reads
                                    // the position back from left and top.
                                    copy->SetRect({p.x, p.y, p.x, p.y});
                                    copy->SetOwner(targetImage, i);
                                    targetImage->annotations[i].push_back(copy);
                                    changed.insert(targetImage);
                                });
    }
    StoreTogether(changed);
    Notify(nullptr, HintAnnotationsAdded, nullptr);
    return true;
}

// Moves the copies of a label after the label itself has moved. Copies are found by text, so the
// label must still carry the text they have. No copy is added or removed, and there is no margin
// test: a copy that now falls far outside its image stays in the list. No view is notified here.
void CQuorvantisDoc::UpdateSpineLabelCopies(const std::shared_ptr<CAnnotationObject>& label, int frame)
{
    if (!label || label->GetTypeId() != kAnnotationSpineLabel)
        return;
    const QString text = label->comment;
    CImageObject* image = AsImage(GetCurrentObject());
    auto* dicom = dynamic_cast<CDicomObject*>(image);
    if (!dicom)
        return;
    const FrameGeometry* geometry = dicom->GetImagePlane(static_cast<std::uint32_t>(frame));
    if (!geometry || !geometry->IsValid())
        return;
    const FloatRect rect = label->GetRect();
    // The left top corner is the label's anchor, the same corner AddSpineLabel fills from the
    // clicked point.
    const Vector3 patient = geometry->ImageToPatient({rect.left, rect.top});
    const QString frameOfReference = geometry->frameOfReferenceUid;
    // The image with the moved label is in the set from the start, so its new position is stored
    // even when no copy is found elsewhere.
    std::set<CImageObject*> changed{image};
    for (CDicomObject* target : SpineLabelTargets(dicom)) {
        LoadAnnotationsFromDatabase(target);
        ForEachFrameOfReference(target, dicom, frame, frameOfReference,
                                [&](CImageObject* targetImage, std::int32_t i, const FrameGeometry& g) {
                                    // Uses find rather than the index operator, which would add an
                                    // empty list for every frame visited.
                                    auto found = targetImage->annotations.find(i);
                                    if (found == targetImage->annotations.end())
                                        return;
                                    for (const auto& item : found->second) {
                                        if (!IsSpineLabelWithText(item, text))
                                            continue;
                                        const ImagePoint p = g.PatientToImage(patient);
                                        // The static cast is sound because IsSpineLabelWithText
                                        // has just confirmed the type with a dynamic cast.
                                        static_cast<CAnnotationObject*>(item.get())->SetRect({p.x, p.y, p.x, p.y});
                                        changed.insert(targetImage);
                                    }
                                });
    }
    StoreTogether(changed);
}

// Removes every spine label with this text from the related images, the current image included.
// Unlike the update, it compares neither geometry nor frame of reference, so labels on frames
// without a usable plane go too. No view is notified here.
void CQuorvantisDoc::DeleteSpineLabelCopies(const std::shared_ptr<CAnnotationObject>& label)
{
    if (!label || label->GetTypeId() != kAnnotationSpineLabel)
        return;
    // Taken as a copy, because the loop below may erase the label whose text is being compared.
    const QString text = label->comment;
    auto* dicom = dynamic_cast<CDicomObject*>(GetCurrentObject());
    if (!dicom)
        return;

    std::vector<CDicomObject*> targets;
    if (CDicomSeries* series = GetParentSeries(dicom)) {
        // The study is looked up from the source series, so deleting on a reformatted image also
        // reaches the images it was made from.
        CDicomSeries* top = series->reconstructed && series->sourceSeries ? series->sourceSeries : series;
        if (auto* study = dynamic_cast<CDicomStudy*>(top->GetParent())) {
            for (const std::shared_ptr<CDicomSeries>& s : study->GetSeriesList())
                for (CDicomObject* o : SeriesObjects(s.get()))
                    targets.push_back(o);
        } else {
            targets = SeriesObjects(top);
        }
        // A series may already be in the list from the study. That does no harm here: a second
        // pass over its images finds nothing left to erase.
        for (const CDicomSeries* mpr : {top->mprSagittal.get(), top->mprCoronal.get(), top->mprAxial.get()})
            for (CDicomObject* o : SeriesObjects(mpr))
                targets.push_back(o);
    } else {
        targets.push_back(dicom);
    }

    // Every image that lost a copy is stored, in one transaction: an image
    // left as stored would bring its copy back when it is next opened. The
    // stored annotations of each image are read first for the same reason.
    std::set<CImageObject*> changed;
    for (CDicomObject* target : targets) {
        LoadAnnotationsFromDatabase(target);
        CImageObject* image = AsImage(target);
        for (auto& [frame, collection] : image->annotations) {
            const auto before = collection.size();
            std::erase_if(collection, [&](const auto& item) { return IsSpineLabelWithText(item, text); });
            // Only an image whose list became shorter is marked, so untouched images are not
            // written again.
            if (collection.size() != before)
                changed.insert(image);
        }
    }
    StoreTogether(changed);
}

// Reads the stored annotations of an image at most once per path and adds them beside those
// already attached. Methods that store an image after changing it call this first, so that the
// stored annotations are in memory when the image is written.
void CQuorvantisDoc::LoadAnnotationsFromDatabase(CBaseObject* object)
{
    auto* dicom = dynamic_cast<CDicomObject*>(object);
    CImageObject* image = dynamic_cast<CImageObject*>(object);
    if (!dicom || !image || image->GetPath().isEmpty())
        return;
    // The insert fails when the path has been handled before; without that, each further call
    // would append the same annotations again. OnDeleteAllSavedInDatabase empties the set.
    if (!m_loadedAnnotationPaths.insert(image->GetPath()).second)
        return;
    if (!g_annotationStore || !g_annotationStore->IsAvailable())
        return;
    for (auto& [frame, list] : g_annotationStore->LoadAnnotations(image->GetPath())) {
        for (const std::shared_ptr<CAnnotationObject>& annotation : list) {
            // The link to the image is set again here, to the object now open under this path.
            annotation->SetOwner(image, static_cast<std::int32_t>(frame));
            annotation->Recalculate(false);
            image->annotations[static_cast<std::int32_t>(frame)].push_back(annotation);
        }
    }
}

// Hands the whole image to the store, not a single change. Does nothing for null, for an image
// that is not DICOM, for an empty path, or when no store is set.
void CQuorvantisDoc::SaveAnnotationsToDatabase(CImageObject* image)
{
    if (!image || !dynamic_cast<CDicomObject*>(image) || image->GetPath().isEmpty())
        return;
    if (g_annotationStore)
        g_annotationStore->SaveAnnotations(image->GetPath(), *image);
}

bool CQuorvantisDoc::CanDeleteAllInImage() const
{
    const CImageObject* image = AsImage(GetCurrentObject());
    return image && !image->annotations.empty();
}

void CQuorvantisDoc::OnDeleteAllInImage()
{
    CImageObject* image = AsImage(GetCurrentObject());
    if (!image)
        return;
    ClearAnnotations(*image);
    Notify(nullptr, HintAnnotationsDeleted, nullptr);
}

bool CQuorvantisDoc::CanDeleteAllInSeries() const
{
    // Without a parent series the list is empty, so the answer is false.
    const std::vector<CDicomObject*> objects = SeriesObjects(GetParentSeries(GetCurrentDicomObject()));
    return std::any_of(objects.begin(), objects.end(), [](CDicomObject* o) { return HasAnnotations(AsImage(o)); });
}

void CQuorvantisDoc::OnDeleteAllInSeries()
{
    for (CDicomObject* object : SeriesObjects(GetParentSeries(GetCurrentDicomObject()))) {
        ClearAnnotations(*AsImage(object));
        // Each image is written straight after it is cleared, so the store receives its empty
        // lists.
        SaveAnnotationsToDatabase(AsImage(object));
    }
    Notify(nullptr, HintAnnotationsDeleted, nullptr);
}

namespace {

// Gives an empty list for null and for any object that is not a container, so the delete-all
// command is offered only for a container.
std::vector<CDicomObject*> ContainerImages(CCollectionObject* container)
{
    std::vector<CDicomObject*> out;
    if (!container || container->GetType() != CollectionTypeContainer)
        return out;
    for (CDicomSeries* series : CollectSeries(container))
        for (CDicomObject* o : SeriesObjects(series))
            out.push_back(o);
    return out;
}

} // namespace

bool CQuorvantisDoc::CanDeleteAllAnnotations() const
{
    const std::vector<CDicomObject*> objects = ContainerImages(m_mainContainer.get());
    return std::any_of(objects.begin(), objects.end(), [](CDicomObject* o) { return HasAnnotations(AsImage(o)); });
}

void CQuorvantisDoc::OnDeleteAllAnnotations()
{
    // ContainerImages would return nothing in this case anyway; leaving here also avoids a
    // notification when there was nothing to clear.
    if (!m_mainContainer || m_mainContainer->GetType() != CollectionTypeContainer)
        return;
    for (CDicomObject* object : ContainerImages(m_mainContainer.get())) {
        ClearAnnotations(*AsImage(object));
        SaveAnnotationsToDatabase(AsImage(object));
    }
    Notify(nullptr, HintAnnotationsDeleted, nullptr);
}

// Clears the open images first, then has the store delete everything, which also covers images
// that are not open. The open images are cleared even when the store is unavailable. Last, the
// loaded paths are forgotten, so that each image can be read from the store again.
void CQuorvantisDoc::OnDeleteAllSavedInDatabase()
{
    OnDeleteAllAnnotations();
    if (g_annotationStore && g_annotationStore->IsAvailable())
        g_annotationStore->DeleteAllAnnotations();
    m_loadedAnnotationPaths.clear();
}

// --- Annotation files ------------------------------------------------------

bool CQuorvantisDoc::SaveImageAnnotationsFile(const QString& path, QString* error)
{
    const CImageObject* image = AsImage(GetCurrentObject());
    // With no current image the result is false and `error` is left as it was.
    if (!image)
        return false;
    return WriteAnnotationFile(path, AnnotationsToJson(*image), error);
}

bool CQuorvantisDoc::LoadImageAnnotationsFile(const QString& path, QString* error)
{
    CImageObject* image = AsImage(GetCurrentObject());
    if (!image)
        return false;
    nlohmann::json value;
    if (!ReadAnnotationObject(path, value, error))
        return false;
    // The annotations are read into a separate map, so a file that fails halfway leaves the image
    // unchanged.
    AnnotationsByFrame read;
    if (!ReadAnnotationsJson(value, read, error))
        return false;
    ApplyAnnotations(*image, std::move(read), false); // added beside those the image has
    SaveAnnotationsToDatabase(image);
    Notify(nullptr, HintAnnotationsAdded, nullptr);
    return true;
}

bool CQuorvantisDoc::SaveSeriesAnnotationsFile(const QString& path, QString* error)
{
    const CDicomSeries* series = GetParentSeries(GetCurrentDicomObject());
    if (!series)
        return false;
    nlohmann::json images = nlohmann::json::array();
    // Written in series order, because LoadSeriesAnnotationsFile falls back on an entry's position
    // when its path is not found.
    for (CDicomObject* object : SeriesObjects(series))
        images.push_back(AnnotationsToJson(*AsImage(object)));
    nlohmann::json value = nlohmann::json::object(); // keys ordered: "images" before "scope"
    value["images"] = std::move(images);
    value["scope"] = "series";
    return WriteAnnotationFile(path, value, error);
}

// Works in two passes: the first checks every entry and picks its image, the second applies them.
// Annotations are added to those the images already have.
bool CQuorvantisDoc::LoadSeriesAnnotationsFile(const QString& path, QString* error)
{
    const CDicomSeries* series = GetParentSeries(GetCurrentDicomObject());
    if (!series)
        return false;
    nlohmann::json value;
    if (!ReadAnnotationObject(path, value, error))
        return false;
    const std::vector<CDicomObject*> list = SeriesObjects(series);
    std::map<std::string, CImageObject*> byPath; // a later image of the same path wins
    for (CDicomObject* object : list)
        byPath[ToUtf8String(AsImage(object)->GetPath())] = AsImage(object);

    // Everything is read and checked before any image changes, so a damaged
    // entry leaves the whole series as it was.
    std::vector<std::pair<CImageObject*, AnnotationsByFrame>> planned;
    const auto images = value.find("images");
    // A missing or null "images" is not an error: nothing is planned and the load succeeds.
    if (images != value.end() && !images->is_null()) {
        if (!images->is_array()) {
            SetError(error, QStringLiteral("\"images\" must be an array"));
            return false;
        }
        for (std::size_t k = 0; k < images->size(); ++k) {
            const nlohmann::json& element = (*images)[k];
            // Entries are counted from 1 in messages, so a fault in the first one (k = 0) reads
            // "image 1: ...".
            const QString where = QStringLiteral("image %1: ").arg(k + 1);
            if (!element.is_object()) {
                SetError(error, where + QStringLiteral("not an object"));
                return false;
            }
            std::string filePath;
            if (const auto found = element.find("file_path"); found != element.end()) {
                if (!found->is_string()) {
                    SetError(error, where + QStringLiteral("\"file_path\" must be a string"));
                    return false;
                }
                filePath = found->get<std::string>();
            }
            CImageObject* target = nullptr;
            // The path decides first. If no image has it, for example because the series now lies
            // in another folder, the position does: the third entry (k = 2) goes to list[2]. An
            // entry past the end of the list has no target; it is still checked but then dropped.
            if (const auto mapped = byPath.find(filePath); mapped != byPath.end())
                target = mapped->second;
            else if (k < list.size())
                target = AsImage(list[k]);
            AnnotationsByFrame read;
            QString reason;
            if (!ReadAnnotationsJson(element, read, &reason)) {
                SetError(error, where + reason);
                return false;
            }
            if (target)
                planned.emplace_back(target, std::move(read));
        }
    }
    // Two entries can lead to the same image. Both are applied, and the set has the image stored
    // once.
    std::set<CImageObject*> changed;
    for (auto& [target, read] : planned) {
        ApplyAnnotations(*target, std::move(read), false);
        changed.insert(target);
    }
    StoreTogether(changed);
    Notify(nullptr, HintAnnotationsAdded, nullptr);
    return true;
}
