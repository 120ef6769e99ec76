#pragma once
// The annotations a view's user has selected on its shown frame, in the order
// they were selected, and the edit commands on them. Copies go to one
// clipboard of the program's own (not the desktop's), shared by every view.
// UI thread only.
#include <cstdint>
#include <memory>
#include <vector>

class CAnnotationObject;
class CGraphics;
class CImageObject;
class IAnnotationHost;

// Modes of CSelection::Add and RemoveAll: one bit, plus kSelectNotify to
// tell the document afterwards (HintSelectionChanged, even without change).
enum SelectionMode : std::uint32_t {
    kSelectAddAbsent = 1,
    kSelectToggle = 2,
    kSelectReplace = 4,
    kSelectRemove = 8,
    kSelectNotify = 0xF0000000u,
};

using AnnotationList = std::vector<std::shared_ptr<CAnnotationObject>>;

// The program's annotation clipboard: clones that belong to no image.
AnnotationList& AnnotationClipboard();

class CSelection
{
public:
    explicit CSelection(IAnnotationHost* host) : m_host(host) {}

    void Add(const std::shared_ptr<CAnnotationObject>& annotation, std::uint32_t mode);
    // Nothing (no notice) when already empty.
    void RemoveAll(std::uint32_t mode);
    bool Contains(const CAnnotationObject* annotation) const;
    bool IsEmpty() const { return m_annotations.empty(); }
    const AnnotationList& GetAnnotations() const { return m_annotations; }
    std::shared_ptr<CAnnotationObject> First() const;
    // The selected annotations with their handles (nothing while hidden).
    void Draw(CGraphics* graphics) const;

    // The edit commands and whether each is enabled.
    void Delete();
    void DuplicateInSeries();
    void Copy();
    void Cut();
    void CopyAll();
    void Paste();
    void SelectAll();
    void DeselectAll();
    void Calibrate();
    void Properties();
    void ChangeThickness(int delta);

    bool HasSelection() const { return !m_annotations.empty(); }
    bool ImageHasAnnotations() const;
    bool CanPaste() const;
    bool CanCalibrate() const;

private:
    CImageObject* Image() const;

    IAnnotationHost* m_host;
    AnnotationList m_annotations;
};

// Millimetres per pixel of a calibration: the entered length (unit 0 mm, 1
// cm, 2 in) over the line's length in pixels. Zero when the calibration
// would not be a usable scale: a value not above 0 or not finite, another
// unit, a line shorter than a thousandth of a pixel.
double CalibrationSpacing(double value, int unit, double linePixels);
// Asks the calibration prompt for a line (its length in pixels and the
// length shown) and applies the answer to the image: reset, or the scale
// when usable. True when the image changed.
bool RunCalibration(CImageObject* image, double linePixels, float shownLength);
