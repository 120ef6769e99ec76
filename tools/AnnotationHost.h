#pragma once
// What the annotation states and the selection need of the view they edit
// annotations in, and of its document. The image view implements it; the
// tool reaches it through IToolView::GetAnnotationHost.
#include "graphics/GeometryTypes.h"

#include <Qt>

#include <functional>
#include <memory>

class CAnnotationObject;
class CImageObject;
class CSelection;

class IAnnotationHost
{
public:
    // The shown object as an image; null for anything else.
    virtual CImageObject* GetShownImage() const = 0;
    virtual int GetShownFrame() const = 0;
    virtual CSelection& GetSelection() = 0;

    // Tell the document's observers (no sender): the selection changed
    // (with it), annotations were added or deleted, a style or a geometry
    // changed.
    virtual void NotifySelectionChanged(CSelection* selection) = 0;
    virtual void NotifyAnnotationsAdded() = 0;
    virtual void NotifyAnnotationsDeleted() = 0;
    virtual void NotifyAnnotationStyleChanged() = 0;

    // The document's annotation operations.
    virtual bool AddAnnotation(const std::shared_ptr<CAnnotationObject>& annotation) = 0;
    virtual bool AddSpineLabel(const std::shared_ptr<CAnnotationObject>& label, float x, float y) = 0;
    virtual void UpdateSpineLabelCopies(const std::shared_ptr<CAnnotationObject>& label, int frame) = 0;
    virtual void DeleteSpineLabelCopies(const std::shared_ptr<CAnnotationObject>& label) = 0;
    virtual void SaveAnnotationsToDatabase(CImageObject* image) = 0;

    // The properties dialog over the whole selection (the text dialog when
    // the annotation is a text box); modal.
    virtual void ShowAnnotationProperties(const std::shared_ptr<CAnnotationObject>& annotation) = 0;
    // The annotation context menu at a displayed-image point; modal.
    virtual void ShowAnnotationMenu(const FloatPoint& point) = 0;

protected:
    ~IAnnotationHost() = default;
};

// What the calibration tool and command ask the user: the line's length is
// shown; the answer is 1 for Apply with the entered value, unit and reset.
struct CalibrationRequest {
    float length = 0.0f; // the line's length as the user reads it
    int unit = 0;        // 0 mm, 1 cm, 2 in
    bool reset = false;  // clear the calibration instead
    double value = 0.0;  // the entered length in the unit
};

class ICalibrationPrompt
{
public:
    virtual int Ask(CalibrationRequest& request) = 0;

protected:
    ~ICalibrationPrompt() = default;
};

// UI thread. Without a prompt every calibration is cancelled.
void SetCalibrationPrompt(ICalibrationPrompt* prompt);
ICalibrationPrompt* GetCalibrationPrompt();

// The keyboard modifiers held now (not those of the event being handled):
// a Ctrl press during a gesture counts. Tests replace the query.
Qt::KeyboardModifiers LiveKeyboardModifiers();
void SetKeyboardModifiersQuery(std::function<Qt::KeyboardModifiers()> query);
