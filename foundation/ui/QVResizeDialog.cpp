/*
 * Lays out the controls of a dialog from one recorded baseline. OnInitDialog settles the minimum
 * size and then calls InitLayout, which stores the client size and the geometry of the controls
 * the template anchors. Each later resize reaches OnSize, which works from that baseline and the
 * total change in size, not from the previous layout. InitLayout empties the anchor list, so
 * anchors added by hand have to be added after it.
 */
#include "foundation/ui/QVResizeDialog.h"

#include "platform/ui/DialogBuilder.h"

#include <QEvent>
#include <QResizeEvent>
#include <QSizeGrip>
#include <QStyle>

CQVResizeDialog::CQVResizeDialog(int templateId, QWidget* parent) : CQVDialog(templateId, parent) {}

CQVResizeDialog::~CQVResizeDialog() = default;

bool CQVResizeDialog::OnInitDialog()
{
    CQVDialog::OnInitDialog();
    // (0, 0) stands for "not preset": the size the dialog has at this moment then becomes the
    // minimum.
    if (minTrackSize == QSize(0, 0))
        minTrackSize = size();
    ApplyMinTrackSize();
    InitLayout();
    return true;
}

void CQVResizeDialog::ApplyMinTrackSize()
{
    if (IsResizable())
        setMinimumSize(minTrackSize);
}

void CQVResizeDialog::AddAnchor(int controlId, double moveX, double moveY, double growX, double growY)
{
    AddAnchor(GetDlgItem(controlId), moveX, moveY, growX, growY);
}

void CQVResizeDialog::AddAnchor(QWidget* control, double moveX, double moveY, double growX, double growY)
{
    // Percentages become factors, so 50 is stored as 0.5. A null control gets an empty rectangle
    // and is skipped in OnSize.
    anchors.push_back(
        {control, moveX / 100.0, moveY / 100.0, growX / 100.0, growY / 100.0, control ? control->geometry() : QRect()});
}

void CQVResizeDialog::InitLayout()
{
    anchors.clear();
    initialClientSize = size();
    for (QWidget* w : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (const std::optional<ControlAnchor> a = DialogBuilder::ControlAnchorOf(w))
            AddAnchor(w, a->moveX, a->moveY, a->growX, a->growY);
    if (m_gripper) {
        delete m_gripper.data();
        m_gripper = nullptr;
    }
    if (showGripper && IsResizable()) {
        m_gripper = new QSizeGrip(this);
        const int extent = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        const QSize gs = m_gripper->sizeHint().expandedTo(QSize(extent, extent));
        m_gripper->setGeometry(width() - gs.width(), height() - gs.height(), gs.width(), gs.height());
        m_gripper->raise();
        m_gripper->show();
        // Moving by the full change in both directions without growing keeps the grip in the
        // bottom right corner.
        AddAnchor(m_gripper.data(), 100, 100, 0, 0);
        UpdateGripperVisibility();
    }
}

void CQVResizeDialog::OnSize(int cx, int cy)
{
    const int dx = cx - initialClientSize.width();
    const int dy = cy - initialClientSize.height();
    for (const Anchor& a : anchors) {
        if (!a.control)
            continue;
        // Each product is truncated toward zero, as integer pixel offsets.
        QRect r = a.initialRect.translated(static_cast<int>(dx * a.moveX), static_cast<int>(dy * a.moveY));
        // The translation has already moved the right edge, so growth comes on top: with dx = 101,
        // moveX 0.5 and growX 0.5, the left edge moves 50 pixels and the right edge 100.
        r.setRight(r.right() + static_cast<int>(dx * a.growX));
        r.setBottom(r.bottom() + static_cast<int>(dy * a.growY));
        if (a.control->geometry() != r)
            a.control->setGeometry(r);
    }
}

void CQVResizeDialog::LayoutNow()
{
    if (initialClientSize.isValid() && !anchors.empty())
        OnSize(width(), height());
}

void CQVResizeDialog::resizeEvent(QResizeEvent* event)
{
    CQVDialog::resizeEvent(event);
    // initialClientSize is invalid until InitLayout sets it, so a resize event that arrives
    // earlier moves no control.
    if (initialClientSize.isValid() && !anchors.empty())
        OnSize(event->size().width(), event->size().height());
    UpdateGripperVisibility();
}

void CQVResizeDialog::changeEvent(QEvent* event)
{
    CQVDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        UpdateGripperVisibility();
}

void CQVResizeDialog::UpdateGripperVisibility()
{
    if (m_gripper)
        m_gripper->setVisible(!(windowState() & Qt::WindowMaximized));
}
