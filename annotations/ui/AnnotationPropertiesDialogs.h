#pragma once
// The properties dialogs of a view's selected annotations: name, comment,
// colour, thickness and opacity of every edited annotation, or text, colour,
// size, opacity and font of text boxes. Every change applies at once (the
// views redraw through `changed`); Cancel puts each annotation's former
// style back. UI thread, modal.
#include "foundation/ui/QVDialog.h"
#include "graphics/GeometryTypes.h"

#include <functional>
#include <memory>
#include <vector>

class CAnnotationObject;
class CColorButton;

using EditedAnnotations = std::vector<std::shared_ptr<CAnnotationObject>>;

class CAnnotationStyleDialog : public CQVDialog
{
    Q_OBJECT
public:
    CAnnotationStyleDialog(int templateId, EditedAnnotations edited, QWidget* parent, std::function<void()> changed);

protected:
    void OnOK() override;
    void OnCancel() override;
    // Sets up the colour button (palette of 10 columns, the colour dialog).
    void SetUpColorButton(int id, COLORREF color);
    void ApplyColor(COLORREF color);
    void ApplyOpacity(int value);
    void ApplyThickness(int value);
    void Changed();
    // Control changes made while the dialog fills its controls are not edits.
    bool Filling() const { return m_filling; }

    EditedAnnotations m_edited;
    EditedAnnotations m_backups;
    bool m_filling = false;

private:
    std::function<void()> m_changed;
};

class CRoiProperties : public CAnnotationStyleDialog
{
    Q_OBJECT
public:
    CRoiProperties(EditedAnnotations edited, QWidget* parent, std::function<void()> changed);

protected:
    bool OnInitDialog() override;
    void OnControlChanged(int id) override;
};

class CTextRoiProperties : public CAnnotationStyleDialog
{
    Q_OBJECT
public:
    CTextRoiProperties(EditedAnnotations edited, QWidget* parent, std::function<void()> changed);

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id) override;
    void OnControlChanged(int id) override;

private:
    void FillControls();
    void ChooseFont();
};

void RunAnnotationPropertiesDialog(const EditedAnnotations& edited, QWidget* parent, std::function<void()> changed);
void RunTextPropertiesDialog(const EditedAnnotations& edited, QWidget* parent, std::function<void()> changed);
