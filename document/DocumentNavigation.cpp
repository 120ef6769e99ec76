// Stepping through what a document holds: frames, series, studies, patients.
#include "document/DocumentFrame.h"
#include "document/QuorvantisDoc.h"

#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "resources/ResourceIds.h"

namespace {

// Finds the neighbour of an object or frame and moves the document to it. FindNextObject and
// FindPreviousObject only compute a NavigationResult, whereas RunNavigationCommand hands a command
// ID to a Step method that shows what it finds and notifies the observers. The Step methods start
// from the current object and do nothing when it is not a DICOM object. A null object in a result
// means that the object stays, and StepInSeries reads frame -1 as no frame to set.
constexpr int kAllPatients = 4;
constexpr int kTenSteps = 10;

// Frames of a DICOM image; every other object counts as one.
int FrameCountOf(const CCollectionObject* object)
{
    if (object && object->GetType() == CollectionTypeDicomImage)
        if (const auto* image = dynamic_cast<const CDCMImageObject*>(object))
            return static_cast<int>(image->GetFrameCount());
    return 1;
}

// Checks the type tag before the cast. Null and nodes of other types give null, on which the
// callers give up early.
CDicomObject* AsSteppable(CCollectionObject* object)
{
    if (!object || !IsDicomObjectType(object->GetType()))
        return nullptr;
    return dynamic_cast<CDicomObject*>(object);
}

// A step through the frames of a multi-frame image, wrapping within the
// image when asked; false when the step leaves the image.
bool StepFrame(const CDicomObject* dicom, bool forward, bool wrapInImage, int currentFrame, NavigationResult& result)
{
    if (dicom->GetType() != CollectionTypeDicomImage)
        return false;
    const int count = FrameCountOf(dicom);
    // A single-frame image returns false even when wrapping is asked for, so the caller goes on to
    // the next object instead of staying on this one.
    if (count <= 1)
        return false;
    const int next = forward ? currentFrame + 1 : currentFrame - 1;
    // With 5 frames and frame 4 shown, a forward step gives 5, which is out of range: it becomes 0
    // when wrapping and otherwise returns false with the result untouched.
    if (next >= 0 && next < count)
        result.frame = next;
    else if (wrapInImage)
        result.frame = forward ? 0 : count - 1;
    else
        return false;
    return true;
}

CDicomObject* StepInContainer(const CDicomObject* object, bool wrap, int level, bool forward)
{
    const CDicomContainer* container = GetParentContainer(object);
    if (!container)
        return nullptr;
    // Callers use level 0 for wrapping inside one image. The container is asked for a scope of at
    // least 1.
    const int scope = level < 1 ? 1 : level;
    // The step has to follow the order the container is kept in, so the study-date order has its
    // own pair of methods.
    if (container->IsOrderedByStudyDate())
        return forward ? container->GetNextObjectByStudyOrder(object, wrap, scope)
                       : container->GetPreviousObjectByStudyOrder(object, wrap, scope);
    return forward ? container->GetNextObject(object, wrap, scope) : container->GetPreviousObject(object, wrap, scope);
}

// One step of "next (previous) image in current series" from an object and
// frame: the answer's object is null when the object stays.
NavigationResult StepWithinSeries(CCollectionObject* object, int frame, bool forward)
{
    NavigationResult result;
    CDicomObject* dicom = AsSteppable(object);
    if (!dicom)
        return result;
    const int count = FrameCountOf(dicom);
    // Frames come first; only a step past the first or last frame goes on to the neighbouring
    // object.
    if (count > 1) {
        const int next = forward ? frame + 1 : frame - 1;
        if (next >= 0 && next < count) {
            result.frame = next;
            return result;
        }
    }
    CDicomSeries* series = GetParentSeries(dicom);
    if (!series)
        return result;
    CDicomObject* step = forward ? series->GetNextObject(dicom) : series->GetPreviousObject(dicom);
    // Past either end the series starts over from its other end. In a series of one object the
    // step is that object itself: only the frame changes, for example from 4 back to 0 in an image
    // of 5 frames.
    if (!step)
        step = forward ? series->GetFirstObject() : series->GetLastObject();
    if (!step)
        return result;
    if (forward)
        result.frame = 0;
    else
        result.frame = step->GetType() == CollectionTypeDicomImage ? FrameCountOf(step) - 1 : -1;
    if (step != dicom)
        result.object = step;
    return result;
}

} // namespace

// Tries the frames of the object first and its container second. Frames wrap inside the image only
// at level 0; at higher levels the step after the last frame leaves the image, even with wrap set.
NavigationResult CQuorvantisDoc::FindNextObject(CCollectionObject* object, bool wrap, int level, bool includeFrames,
                                                int currentFrame) const
{
    NavigationResult result;
    CDicomObject* dicom = AsSteppable(object);
    if (!dicom)
        return result;
    if (includeFrames && StepFrame(dicom, true, wrap && level == 0, currentFrame, result))
        return result;
    CDicomObject* next = StepInContainer(dicom, wrap, level, true);
    if (!next)
        return result;
    // Getting the same object back with wrap set means the walk came round to it, so it restarts
    // at frame 0. Without wrap the result stays as it was created.
    if (next != dicom || wrap)
        result.frame = 0;
    if (next != dicom)
        result.object = next;
    return result;
}

NavigationResult CQuorvantisDoc::FindPreviousObject(CCollectionObject* object, bool wrap, int level, bool includeFrames,
                                                    int currentFrame) const
{
    NavigationResult result;
    CDicomObject* dicom = AsSteppable(object);
    if (!dicom)
        return result;
    if (includeFrames && StepFrame(dicom, false, wrap && level == 0, currentFrame, result))
        return result;
    CDicomObject* previous = StepInContainer(dicom, wrap, level, false);
    if (!previous || (previous == dicom && !wrap))
        return result;
    // A step back arrives at the last frame. Unlike in FindNextObject, the frame is set for images
    // only.
    if (previous->GetType() == CollectionTypeDicomImage)
        result.frame = FrameCountOf(previous) - 1;
    if (previous != dicom)
        result.object = previous;
    return result;
}

bool CQuorvantisDoc::CanNavigate() const
{
    return GetCurrentDicomObject() != nullptr;
}

// Gives null when another kind of view is active, which makes StepInSeries do nothing; the other
// steps work without an image view.
IDocumentView* CQuorvantisDoc::ActiveImageView() const
{
    IDocumentView* view = m_frame ? m_frame->GetActiveView() : nullptr;
    return view && view->GetViewKind() == IDocumentView::Kind::Image ? view : nullptr;
}

// True means that the ID belongs to this group, even if there was nowhere to step to; false leaves
// the command to the caller.
bool CQuorvantisDoc::RunNavigationCommand(int id)
{
    switch (id) {
    case ID_VIEW_NEXT_IMAGE:
    case ID_VIEW_PREVIOUS_IMAGE:
        StepImage(id == ID_VIEW_NEXT_IMAGE);
        return true;
    case ID_VIEW_NEXT_SERIES:
    case ID_VIEW_PREVIOUS_SERIES:
        StepSeries(id == ID_VIEW_NEXT_SERIES);
        return true;
    case ID_VIEW_NEXT_PATIENT:
    case ID_VIEW_PREVIOUS_PATIENT:
    case ID_VIEW_FIRST_PATIENT:
    case ID_VIEW_LAST_PATIENT:
        StepPatient(id);
        return true;
    case ID_VIEW_NEXT_IN_SERIES:
    case ID_VIEW_PREVIOUS_IN_SERIES:
        StepInSeries(id == ID_VIEW_NEXT_IN_SERIES, 1);
        return true;
    case ID_VIEW_AFTER_10_IMAGES:
    case ID_VIEW_BEFORE_10_IMAGES:
        StepInSeries(id == ID_VIEW_AFTER_10_IMAGES, kTenSteps);
        return true;
    default:
        return false;
    }
}

void CQuorvantisDoc::StepImage(bool forward)
{
    CDicomObject* current = AsSteppable(GetCurrentObject());
    if (!current)
        return;
    // Moves by whole objects, not frames, and without wrapping, so the command does nothing at
    // either end.
    CDicomObject* step = StepInContainer(current, false, kAllPatients, forward);
    if (!step || step == current)
        return;
    ShowObject(step, false);
    Notify(nullptr, HintCurrentObjectChanged, step);
    Notify(nullptr, HintImageChanged, step);
}

void CQuorvantisDoc::ShowAndAnnounceStep(CCollectionObject* object, bool setFrame)
{
    ShowObject(object, false);
    // The frame is set after ShowObject, on the view that is active by then; set earlier, it would
    // apply to the object being left.
    if (setFrame)
        if (IDocumentView* view = ActiveImageView())
            view->ShowFrame(0, true);
    Notify(nullptr, HintCurrentObjectChanged, object);
}

void CQuorvantisDoc::StepSeries(bool forward)
{
    CDicomObject* current = AsSteppable(GetCurrentObject());
    const CCollectionObject* node = current ? GetParentSeries(current) : nullptr;
    CDicomObject* found = nullptr;
    // Looks for a sibling and climbs to the parent when there is none. From the last series of a
    // study the walk reaches the study, takes the next study and descends to its first object.
    // Climbing past the root makes node null and ends the loop.
    while (node && !found) {
        const CCollectionObject* sibling = forward ? GetNextSibling(node) : GetPreviousSibling(node);
        if (!sibling) {
            node = node->GetParent();
            continue;
        }
        if (forward) {
            found = sibling->GetFirstObject();
        } else if (CDicomObject* last = sibling->GetLastObject()) {
            // GetLastObject leads to the last series under the sibling, but the step should open a
            // series at its start, so that series' first object is taken.
            CDicomSeries* series = GetParentSeries(last);
            found = series ? series->GetFirstObject() : last;
        }
        if (!found) // an empty node: look further along
            node = sibling;
    }
    if (found && found != current)
        ShowAndAnnounceStep(found, true);
}

void CQuorvantisDoc::StepPatient(int command)
{
    CDicomObject* current = AsSteppable(GetCurrentObject());
    CDicomPatient* patient = current ? GetParentPatient(current) : nullptr;
    CDicomContainer* container = patient ? GetParentContainer(current) : nullptr;
    if (!container)
        return;
    CDicomPatient* target = nullptr;
    switch (command) {
    case ID_VIEW_NEXT_PATIENT:
        target = container->GetNextPatient(patient);
        break;
    case ID_VIEW_PREVIOUS_PATIENT:
        target = container->GetPreviousPatient(patient);
        break;
    case ID_VIEW_FIRST_PATIENT:
        target = container->GetFirstPatient();
        break;
    default:
        target = container->GetLastPatient();
        break;
    }
    CDicomObject* first = target ? target->GetFirstObject() : nullptr;
    // Nothing happens when the target has no objects or its first object is already shown. From a
    // later object of the first patient, the first-patient command still jumps to that patient's
    // first object.
    if (first && first != current)
        ShowAndAnnounceStep(first, true);
}

void CQuorvantisDoc::StepInSeries(bool forward, int steps)
{
    IDocumentView* view = ActiveImageView();
    CDicomObject* start = AsSteppable(GetCurrentObject());
    if (!view || !start)
        return;
    if (steps > 1) {
        const CDicomSeries* series = GetParentSeries(start);
        // Each step wraps at the end of the series, so ten steps through 8 frames would land only
        // 2 further on. A series with fewer frames than the steps asked for moves by one instead.
        if (!series || static_cast<int>(series->GetFrameCount()) < steps)
            steps = 1;
    }
    CCollectionObject* object = start;
    int frame = view->GetShownFrame();
    int finalFrame = -1;
    // The steps are only computed here, each from the object and frame the one before reached. The
    // view changes once, after the loop, so the images in between are not shown.
    for (int i = 0; i < steps; ++i) {
        const NavigationResult step = StepWithinSeries(object, frame, forward);
        if (step.object)
            object = step.object;
        if (step.frame != -1) {
            frame = step.frame;
            finalFrame = step.frame;
        }
    }
    if (object != start) {
        ShowObject(object, false);
        Notify(nullptr, HintCurrentObjectChanged, object);
    }
    if (finalFrame != -1) {
        // Looked up again because ShowObject may have changed the active view since the method
        // began.
        if (IDocumentView* shown = ActiveImageView())
            shown->ShowFrame(finalFrame, true);
        Notify(nullptr, HintImageChanged, GetCurrentObject());
    }
}
