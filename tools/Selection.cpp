/*
 * Keeps the ordered list of selected annotations for one view and runs the edit commands on it,
 * along with the calibration arithmetic and the clipboard those commands share. Add and RemoveAll
 * are the two methods that change the list, and both notify the host when the mode asks for it.
 * The shown image and frame are asked from the host afresh, not stored, so a command works on what
 * is shown when it runs. Annotations go into the clipboard and come out of it as clones.
 */
#include "tools/Selection.h"

#include "annotations/AnnotationObject.h"
#include "annotations/AnnotationSettings.h"
#include "annotations/MDistanceObject.h"
#include "graphics/GraphicsOptions.h"
#include "model/DicomObject.h"
#include "model/DicomSeries.h"
#include "model/TreeNavigation.h"
#include "objects/DCMImageObject.h"
#include "objects/ImageObject.h"
#include "platform/HookRegistry.h"
#include "tools/AnnotationHost.h"

#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace {

// Not owned here: whoever installs a prompt must keep it alive until it is replaced or set to
// null. While it is null, RunCalibration returns false without asking.
ICalibrationPrompt* g_calibrationPrompt = nullptr;
std::function<Qt::KeyboardModifiers()> g_modifiersQuery;
const HookDeclaration kDeclared{"SetCalibrationPrompt", [] { return g_calibrationPrompt != nullptr; }};

// A calibration line shorter than this gives no usable scale (pixels).
constexpr double kShortestCalibrationLine = 1e-3;

bool Shown()
{
    return AnnotationSettings().show;
}

} // namespace

void SetCalibrationPrompt(ICalibrationPrompt* prompt)
{
    g_calibrationPrompt = prompt;
}

ICalibrationPrompt* GetCalibrationPrompt()
{
    return g_calibrationPrompt;
}

// An installed query wins; otherwise Qt is asked for the key state at this moment, which does not
// depend on the last event delivered.
Qt::KeyboardModifiers LiveKeyboardModifiers()
{
    return g_modifiersQuery ? g_modifiersQuery() : QGuiApplication::queryKeyboardModifiers();
}

void SetKeyboardModifiersQuery(std::function<Qt::KeyboardModifiers()> query)
{
    g_modifiersQuery = std::move(query);
}

AnnotationList& AnnotationClipboard()
{
    // Created on first use and handed out by reference, so a change by one caller is seen by the
    // others.
    static AnnotationList clipboard;
    return clipboard;
}

double CalibrationSpacing(double value, int unit, double linePixels)
{
    static constexpr double kMillimetresPerUnit[] = {1.0, 10.0, 25.4};
    // The unit is checked before it indexes the table and the line length before it divides, so
    // bad input ends here as 0.
    if (!std::isfinite(value) || value <= 0.0 || unit < 0 || unit > 2 || !std::isfinite(linePixels) ||
        linePixels < kShortestCalibrationLine)
        return 0.0;
    // For example 5 cm over a 50 pixel line gives 5 * 10 / 50 = 1 mm per pixel, and 2 inches over
    // 100 pixels gives 0.508.
    const double spacing = value * kMillimetresPerUnit[unit] / linePixels;
    // Valid inputs can still overflow to infinity or underflow to zero in the arithmetic; both
    // come back as 0, which RunCalibration rejects.
    return std::isfinite(spacing) && spacing > 0.0 ? spacing : 0.0;
}

bool RunCalibration(CImageObject* image, double linePixels, float shownLength)
{
    CalibrationRequest request;
    request.length = shownLength;
    // Only the answer 1 is acted on; with any other the image keeps its calibration.
    if (!g_calibrationPrompt || g_calibrationPrompt->Ask(request) != 1 || !image)
        return false;
    // Reset is tested first, so the entered value and unit do not matter when it is set.
    if (request.reset) {
        image->ClearCalibration();
        return true;
    }
    const double spacing = CalibrationSpacing(request.value, request.unit, linePixels);
    if (spacing <= 0.0)
        return false;
    // One line gives one scale, so both axes get the same spacing.
    image->SetCalibration(static_cast<float>(spacing), static_cast<float>(spacing));
    return true;
}

// --- the selection -------------------------------------------------------------

bool CSelection::Contains(const CAnnotationObject* annotation) const
{
    return std::any_of(m_annotations.begin(), m_annotations.end(),
                       [annotation](const auto& entry) { return entry.get() == annotation; });
}

std::shared_ptr<CAnnotationObject> CSelection::First() const
{
    return m_annotations.empty() ? nullptr : m_annotations.front();
}

// The mode bits are tested in the order toggle, replace, add-absent, remove, and only the first
// one found is applied. Order in the list matters because First supplies the annotation that gets
// dragged: toggling A in {A, B} leaves B first, and toggling A again gives {B, A}.
void CSelection::Add(const std::shared_ptr<CAnnotationObject>& annotation, std::uint32_t mode)
{
    const auto found = std::find(m_annotations.begin(), m_annotations.end(), annotation);
    // A null annotation never counts as present, so it changes nothing in the other modes but
    // still empties the list in replace mode.
    const bool present = annotation && found != m_annotations.end();
    if (mode & kSelectToggle) {
        if (present)
            m_annotations.erase(found);
        else if (annotation)
            m_annotations.push_back(annotation);
    } else if (mode & kSelectReplace) {
        m_annotations.clear();
        if (annotation)
            m_annotations.push_back(annotation);
    } else if (mode & kSelectAddAbsent) {
        if (annotation && !present)
            m_annotations.push_back(annotation);
    } else if (mode & kSelectRemove) {
        if (present)
            m_annotations.erase(found);
    }
    // True when any of the top four bits is set, so the notice does not need the whole
    // kSelectNotify mask.
    if (mode > 0x0FFFFFFFu && m_host)
        m_host->NotifySelectionChanged(this);
}

void CSelection::RemoveAll(std::uint32_t mode)
{
    if (m_annotations.empty())
        return;
    m_annotations.clear();
    if (mode > 0x0FFFFFFFu && m_host)
        m_host->NotifySelectionChanged(this);
}

void CSelection::Draw(CGraphics* graphics) const
{
    if (!graphics || !Shown())
        return;
    GraphicsOptions options;
    options.selected = true;
    for (const auto& annotation : m_annotations) {
        annotation->Draw(graphics, options);
        annotation->DrawTracker(graphics);
    }
}

CImageObject* CSelection::Image() const
{
    return m_host ? m_host->GetShownImage() : nullptr;
}

bool CSelection::ImageHasAnnotations() const
{
    const CImageObject* image = Image();
    return image && !image->annotations.empty();
}

bool CSelection::CanPaste() const
{
    return Image() && !AnnotationClipboard().empty();
}

bool CSelection::CanCalibrate() const
{
    return m_annotations.size() == 1 && dynamic_cast<const CMDistanceObject*>(m_annotations.front().get());
}

// --- commands --------------------------------------------------------------------

void CSelection::Delete()
{
    CImageObject* image = Image();
    if (!image || !m_host)
        return;
    const int frame = m_host->GetShownFrame();
    // The loop runs over a copy that also holds references, so calls into the host or image may
    // alter the selection without upsetting it.
    const AnnotationList selected = m_annotations;
    for (const auto& annotation : selected) {
        if (annotation->GetTypeId() == kAnnotationSpineLabel)
            m_host->DeleteSpineLabelCopies(annotation);
        else
            image->RemoveAnnotation(annotation, frame);
    }
    m_host->NotifyAnnotationsDeleted();
    // After the notice, the first annotation remaining on the frame becomes the whole selection;
    // if none remains, this step does nothing.
    if (const AnnotationCollection* left = image->GetFrameAnnotations(static_cast<std::uint32_t>(frame));
        left && !left->empty())
        Add(std::dynamic_pointer_cast<CAnnotationObject>(left->front()), kSelectNotify | kSelectReplace);
}

void CSelection::DuplicateInSeries()
{
    auto* image = dynamic_cast<CDCMImageObject*>(Image());
    if (!image || !m_host)
        return;
    const int frame = m_host->GetShownFrame();
    // The selection is cloned once before any image is touched, and these clones then serve as
    // templates. Two selected annotations and ten images in the series mean twenty further clones,
    // one for each AddAnnotation call.
    AnnotationList clones;
    for (const auto& annotation : m_annotations)
        clones.push_back(annotation->CloneAnnotation());
    if (CDicomSeries* series = GetParentSeries(image)) {
        for (const std::shared_ptr<CDicomObject>& object : series->GetObjects()) {
            auto* target = dynamic_cast<CDCMImageObject*>(object.get());
            if (!target)
                continue;
            target->Open(false, false);
            for (const auto& clone : clones) {
                if (target == image)
                    // The originals already sit in the shown frame: copies go
                    // to the image's other frames only.
                    target->AddAnnotation(clone->CloneAnnotation(), frame, true, true);
                else
                    target->AddAnnotation(clone->CloneAnnotation(), 0, true, false);
            }
            // Runs after the whole batch for this image has been added and before the save, so the
            // image is updated once, not once per clone.
            target->UpdateAnnotations();
            m_host->SaveAnnotationsToDatabase(target);
        }
    }
    m_host->NotifyAnnotationsAdded();
}

void CSelection::Copy()
{
    // The old contents go first, so copying with nothing selected leaves the clipboard empty.
    AnnotationList& clipboard = AnnotationClipboard();
    clipboard.clear();
    for (const auto& annotation : m_annotations)
        clipboard.push_back(annotation->CloneAnnotation());
}

void CSelection::Cut()
{
    // Copy must come first, because it reads the selection that Delete goes on to remove from the
    // image.
    Copy();
    Delete();
}

void CSelection::CopyAll()
{
    CImageObject* image = Image();
    if (!image || !m_host)
        return;
    AnnotationList& clipboard = AnnotationClipboard();
    clipboard.clear();
    if (const AnnotationCollection* frameAnnotations =
            image->GetFrameAnnotations(static_cast<std::uint32_t>(m_host->GetShownFrame())))
        for (const auto& item : *frameAnnotations)
            if (auto annotation = std::dynamic_pointer_cast<CAnnotationObject>(item))
                clipboard.push_back(annotation->CloneAnnotation());
}

void CSelection::Paste()
{
    if (!m_host)
        return;
    // Iterates a copy of the list and adds a fresh clone of each entry, so the clipboard keeps its
    // own objects and can be pasted again.
    const AnnotationList entries = AnnotationClipboard();
    for (const auto& entry : entries)
        m_host->AddAnnotation(entry->CloneAnnotation());
}

void CSelection::SelectAll()
{
    CImageObject* image = Image();
    if (!image || !m_host)
        return;
    const AnnotationCollection* frameAnnotations =
        image->GetFrameAnnotations(static_cast<std::uint32_t>(m_host->GetShownFrame()));
    if (!frameAnnotations)
        return;
    // Add notifies the host after each annotation, so the loop uses a copy in case a listener
    // changes the frame's collection.
    const AnnotationCollection items = *frameAnnotations;
    for (const auto& item : items)
        if (auto annotation = std::dynamic_pointer_cast<CAnnotationObject>(item))
            Add(annotation, kSelectNotify | kSelectAddAbsent);
}

void CSelection::DeselectAll()
{
    RemoveAll(kSelectNotify);
}

void CSelection::Calibrate()
{
    if (!CanCalibrate() || !m_host)
        return;
    // The shared pointer keeps the line alive while the prompt is open, even if the selection
    // changes meanwhile.
    const std::shared_ptr<CAnnotationObject> line = m_annotations.front();
    CImageObject* image = line->GetOwner();
    if (!image)
        return;
    const FloatRect r = line->GetRect();
    const double w = r.right - r.left, h = r.bottom - r.top;
    float shown = line->value;
    // With calibration source 0 the length shown is worked out from the settings factors instead
    // of the line's own value. With factors of 0.5 and a line spanning 30 by 40 pixels this is
    // hypot(15, 20) = 25, while the length passed for scaling stays 50 pixels.
    if (image->GetCalibrationSource() == 0) {
        const settings::Annotation& factors = AnnotationSettings();
        shown = static_cast<float>(std::hypot(factors.calibrateDataX * w, factors.calibrateDataY * h));
    }
    if (RunCalibration(image, std::hypot(w, h), shown))
        m_host->NotifyAnnotationStyleChanged();
}

void CSelection::Properties()
{
    if (m_host && !m_annotations.empty())
        m_host->ShowAnnotationProperties(m_annotations.front());
}

void CSelection::ChangeThickness(int delta)
{
    if (m_annotations.empty() || !m_host)
        return;
    // The delta is signed, so a negative one thins the line; the host is told once, after the
    // loop.
    for (const auto& annotation : m_annotations)
        annotation->SetThickness(annotation->GetThickness() + static_cast<float>(delta));
    m_host->NotifyAnnotationStyleChanged();
}
