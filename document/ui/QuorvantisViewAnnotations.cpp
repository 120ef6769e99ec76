// The image view's side of annotation editing: its selection, the commands
// on it, the annotation context menu, the properties dialogs and the hints
// that store the shown image's annotations.
#include "annotations/AnnotationObject.h"
#include "annotations/AnnotationSettings.h"
#include "annotations/ui/AnnotationPropertiesDialogs.h"
#include "annotations/ui/SpineLabelDialog.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"
#include "objects/ImageObject.h"
#include "platform/Resources.h"
#include "resources/ResourceIds.h"
#include "tools/AnnotationStates.h"
#include "tools/Selection.h"
#include "tools/Tool.h"

#include <QKeyEvent>
#include <QMenu>

#include <cmath>

namespace {

// One row ties a command to the CSelection method that runs it and the one that decides whether it
// is enabled. MapAnnotationCommands calls both pointers unchecked, so neither may be null.
struct SelectionCommand {
    int id;
    void (CSelection::*run)();
    bool (CSelection::*enabled)() const;
};

// Copy All and Select All ask whether the image has annotations, so they work with nothing
// selected. A row added here gets its handler and its enabled state without further code.
const SelectionCommand kSelectionCommands[] = {
    {ID_ANNOTATION_DELETE, &CSelection::Delete, &CSelection::HasSelection},
    {ID_ANNOTATION_DUPLICATE, &CSelection::DuplicateInSeries, &CSelection::HasSelection},
    {ID_ANNOTATION_COPY, &CSelection::Copy, &CSelection::HasSelection},
    {ID_ANNOTATION_CUT, &CSelection::Cut, &CSelection::HasSelection},
    {ID_ANNOTATION_COPY_ALL, &CSelection::CopyAll, &CSelection::ImageHasAnnotations},
    {ID_ANNOTATION_PASTE, &CSelection::Paste, &CSelection::CanPaste},
    {ID_ANNOTATION_SELECT_ALL, &CSelection::SelectAll, &CSelection::ImageHasAnnotations},
    {ID_ANNOTATION_DESELECT_ALL, &CSelection::DeselectAll, &CSelection::HasSelection},
    {ID_ANNOTATION_CALIBRATE, &CSelection::Calibrate, &CSelection::CanCalibrate},
    {ID_ANNOTATION_PROPERTIES, &CSelection::Properties, &CSelection::HasSelection},
};

// The same kind starts the tool and decides its check mark, so a row needs nothing else.
struct CreationTool {
    int command;
    int kind;
};

// The spine-label tool starts through its dialog (below).
const CreationTool kCreationTools[] = {
    {ID_TOOL_RECTANGLE, kToolRectangle},
    {ID_TOOL_ELLIPSE, kToolEllipse},
    {ID_TOOL_DISTANCE, kToolDistance},
    {ID_TOOL_CALIBRATION, kToolCalibrate},
    {ID_TOOL_ANGLE, kToolAngle},
    {ID_TOOL_COBB_ANGLE, kToolCobbAngle},
    {ID_TOOL_FREE_HAND, kToolFreeHand},
    {ID_TOOL_TEXT, kToolText},
    {ID_TOOL_ARROW, kToolArrow},
    {ID_TOOL_HIDE_AREA, kToolHideArea},
    {ID_TOOL_OPENED_CURVE, kToolOpenCurve},
    {ID_TOOL_CLOSED_CURVE, kToolClosedCurve},
};

// Each item's state is read once, while the menu is being filled, so a menu has to be built just
// before it is shown. The view answers first, then the router of its window; an id that neither
// can be asked about stays disabled.
void FillMenu(QMenu* menu, const std::vector<MenuItemTemplate>& items, CQuorvantisView* view)
{
    AddMenuTemplateItems(menu, items, [view](QMenu* into, int id, const QString& text) {
        QAction* action = into->addAction(text);
        CCommandUI ui(id);
        if (view->OnUpdateCmdUI(ui))
            action->setEnabled(ui.Enabled());
        else if (CCommandRouter* router = CCommandRouter::ForWidget(view))
            action->setEnabled(router->Query(id).enabled);
        else
            action->setEnabled(false);
        // With the view as context object, Qt drops the connection when the view is destroyed, so
        // the captured pointer is not used after that. The router is looked up again on the click,
        // in the same order as for the state: view first, router second.
        QObject::connect(action, &QAction::triggered, view, [view, id] {
            if (!view->OnCmdMsg(id))
                if (CCommandRouter* router = CCommandRouter::ForWidget(view))
                    router->Execute(id);
        });
    });
}

} // namespace

void CQuorvantisView::MapAnnotationCommands()
{
    for (const SelectionCommand& command : kSelectionCommands) {
        // The lambdas outlive this loop, so they hold their own copy of the row. They go through
        // m_selection when they run, not when they are mapped.
        const SelectionCommand c = command;
        MapCommand(c.id, [this, c] { ((*m_selection).*c.run)(); });
        MapUpdate(c.id, [this, c](CCommandUI& ui) { ui.Enable(((*m_selection).*c.enabled)()); });
    }
    MapCommand(ID_ANNOTATION_INCREASE_THICKNESS, [this] { m_selection->ChangeThickness(1); });
    MapCommand(ID_ANNOTATION_DECREASE_THICKNESS, [this] { m_selection->ChangeThickness(-1); });
    auto selected = [this](CCommandUI& ui) { ui.Enable(m_selection->HasSelection()); };
    MapUpdate(ID_ANNOTATION_INCREASE_THICKNESS, selected);
    MapUpdate(ID_ANNOTATION_DECREASE_THICKNESS, selected);

    for (const CreationTool& tool : kCreationTools) {
        const int kind = tool.kind;
        MapCommand(tool.command, [kind] { CTool::Instance().SetState(kind); });
        // The current tool is one instance shared by all views, so the check mark follows that
        // tool whichever view is asked, while enabling depends on this view showing an image.
        MapUpdate(tool.command, [this, kind](CCommandUI& ui) {
            ui.Enable(GetImageObject() != nullptr);
            ui.SetCheck(CTool::Instance().GetKind() == kind ? 1 : 0);
        });
    }
    MapCommand(ID_TOOL_SPINE_LABEL, [this] {
        CSpineLabelState& state = CSpineLabelState::Instance();
        CSpineLabelDlg dialog(state.GetVertebra(), state.IsAscending(), this);
        // Cancelling leaves both the current tool and the stored start label as they were.
        if (dialog.DoModal() != IDOK)
            return;
        // The start label is stored before the tool switches, so the tool already has the chosen
        // vertebra and direction when it becomes current.
        state.SetStart(dialog.GetVertebra(), dialog.IsAscending());
        CTool::Instance().SetState(kToolSpineLabel);
    });
    MapUpdate(ID_TOOL_SPINE_LABEL, [this](CCommandUI& ui) {
        ui.Enable(GetImageObject() != nullptr);
        ui.SetCheck(CTool::Instance().GetKind() == kToolSpineLabel ? 1 : 0);
    });
}

void CQuorvantisView::OnAnnotationHint(unsigned hint)
{
    // Deselecting is not limited to the active view: each view that gets this hint must let go of
    // annotations that may no longer exist.
    if (hint == HintAnnotationsDeleted)
        m_selection->RemoveAll(0);
    // Only the active view stores, so one notice reaching several views does not write once for
    // each of them.
    if ((hint == HintAnnotationsAdded || hint == HintAnnotationsDeleted || hint == HintAnnotationStyleChanged) &&
        IsActiveView())
        SaveAnnotationsToDatabase(GetImageObject());
}

bool CQuorvantisView::GestureTakesKey(const QKeyEvent* event) const
{
    // A step of 0 means no gesture is under way. The owner test keeps a gesture in one view from
    // taking keys in another, and a combination such as Ctrl+Space remains a shortcut.
    const CTool& tool = CTool::Instance();
    if (tool.ownerView != this || tool.step == 0 || event->modifiers() != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        return true;
    default:
        return false;
    }
}

bool CQuorvantisView::event(QEvent* event)
{
    // Qt sends ShortcutOverride before it fires a shortcut. Accepting it makes the key arrive as
    // an ordinary key press, which the tool can then receive.
    if (event->type() == QEvent::ShortcutOverride && GestureTakesKey(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

// --- notices and the document ------------------------------------------------------

void CQuorvantisView::NotifySelectionChanged(CSelection* selection)
{
    if (m_document)
        m_document->Notify(nullptr, HintSelectionChanged, selection);
}

void CQuorvantisView::NotifyAnnotationsAdded()
{
    if (m_document)
        m_document->Notify(nullptr, HintAnnotationsAdded, nullptr);
}

void CQuorvantisView::NotifyAnnotationsDeleted()
{
    if (m_document)
        m_document->Notify(nullptr, HintAnnotationsDeleted, nullptr);
}

void CQuorvantisView::NotifyAnnotationStyleChanged()
{
    if (m_document)
        m_document->Notify(nullptr, HintAnnotationStyleChanged, nullptr);
}

bool CQuorvantisView::AddAnnotation(const std::shared_ptr<CAnnotationObject>& annotation)
{
    return m_document && m_document->AddAnnotation(annotation);
}

bool CQuorvantisView::AddSpineLabel(const std::shared_ptr<CAnnotationObject>& label, float x, float y)
{
    return m_document && m_document->AddSpineLabel(label, x, y);
}

void CQuorvantisView::UpdateSpineLabelCopies(const std::shared_ptr<CAnnotationObject>& label, int frame)
{
    if (m_document)
        m_document->UpdateSpineLabelCopies(label, frame);
}

void CQuorvantisView::DeleteSpineLabelCopies(const std::shared_ptr<CAnnotationObject>& label)
{
    if (m_document)
        m_document->DeleteSpineLabelCopies(label);
}

void CQuorvantisView::SaveAnnotationsToDatabase(CImageObject* image)
{
    // The call is static, so storing needs an image but no m_document.
    if (image)
        CQuorvantisDoc::SaveAnnotationsToDatabase(image);
}

// --- properties and the context menu -----------------------------------------------

void CQuorvantisView::ShowAnnotationProperties(const std::shared_ptr<CAnnotationObject>& annotation)
{
    // The given annotation only picks the dialog; the edit applies to the whole selection. With a
    // text box and a rectangle selected, passing the text box opens the text dialog for both.
    if (!annotation || m_selection->IsEmpty())
        return;
    const AnnotationList edited = m_selection->GetAnnotations();
    auto changed = [this] { NotifyAnnotationStyleChanged(); };
    if (annotation->IsTextBox())
        RunTextPropertiesDialog(edited, this, changed);
    else
        RunAnnotationPropertiesDialog(edited, this, changed);
}

// Answers 0 when a visible annotation was hit and 1 when there was nothing to act on, unlike
// ShowAnnotationContextMenuAt, which answers -1 and 0.
int CQuorvantisView::ShowAnnotationPropertiesAt(const FloatPoint& point)
{
    CImageObject* image = GetImageObject();
    if (!image || !m_document)
        return 1;
    // The reach is 5 pixels on screen, converted to image units so that it feels the same at any
    // zoom: at two screen pixels per image pixel it becomes 2.5. Taking the difference of the
    // edges cancels the pan, and fabs covers a mirrored image, where right falls below left.
    FloatRect tolerance{0.0f, 0.0f, 5.0f, 5.0f};
    TargetToImage(tolerance);
    auto hit = std::dynamic_pointer_cast<CAnnotationObject>(image->HitTestAnnotation(
        m_frame, AnnotationPoint{point.x, point.y}, std::fabs(tolerance.right - tolerance.left), true));
    // The hit test can find annotations while their display is switched off; those must not react.
    if (!hit || !AnnotationSettings().show)
        return 1;
    ShowAnnotationProperties(hit);
    return 0;
}

int CQuorvantisView::ShowAnnotationContextMenuAt(const FloatPoint& point)
{
    CImageObject* image = GetImageObject();
    if (!image || !m_document)
        return 0;
    FloatRect tolerance{0.0f, 0.0f, 5.0f, 5.0f};
    TargetToImage(tolerance);
    auto hit = std::dynamic_pointer_cast<CAnnotationObject>(image->HitTestAnnotation(
        m_frame, AnnotationPoint{point.x, point.y}, std::fabs(tolerance.right - tolerance.left), true));
    if (!hit || !AnnotationSettings().show)
        return 0;
    // A hit inside the selection leaves it alone, so the menu's commands act on everything
    // selected; otherwise the hit joins first, since most of those commands are enabled only with
    // a selection.
    if (!m_selection->Contains(hit.get()))
        m_selection->Add(hit, kSelectAddAbsent);
    NotifySelectionChanged(m_selection.get());
    ShowAnnotationMenu(point);
    return -1;
}

// Answers null when the menu resource is missing or empty. The view is also the Qt parent, so a
// menu the caller has not deleted goes with the view.
QMenu* CQuorvantisView::BuildAnnotationMenu()
{
    const std::optional<MenuTemplate> menu = ResourceStore::Menu(IDR_ANNOTATION_MENU);
    if (!menu || menu->items.empty())
        return nullptr;
    const MenuItemTemplate& popup = menu->items.front();
    auto* built = new QMenu(this);
    // When the first entry is a popup, its children become the menu, which spares the user an
    // extra level; otherwise the top-level items are used.
    FillMenu(built, popup.kind == MenuItemTemplate::Kind::Popup ? popup.items : menu->items, this);
    return built;
}

void CQuorvantisView::ShowAnnotationMenu(const FloatPoint& point)
{
    // The point comes in image coordinates and ImageToTarget converts in place, hence the copy.
    // The result is relative to the viewport and still has to be mapped to the screen.
    FloatPoint client = point;
    ImageToTarget(client);
    QMenu* menu = BuildAnnotationMenu();
    if (!menu)
        return;
    // exec blocks until the menu closes, and a chosen command runs through its triggered signal in
    // the meantime.
    menu->exec(viewport()->mapToGlobal(QPoint(static_cast<int>(client.x), static_cast<int>(client.y))));
    menu->deleteLater();
}
