/*
 * Switches a dialog between a collapsed and an expanded client size and shows or hides a set of
 * extra controls to match. OnInitDialog measures the template, collapses the dialog and then, if
 * the profile says so, expands it through the same OnMoreSettings that serves the toggle button.
 * Each toggle flips the state, stores it, resizes, runs the layout and only then shifts the extra
 * controls. KeepOnScreen corrects the position after a toggle or a show.
 */
#include "foundation/ui/QVExpandableDialog.h"

#include "platform/Profile.h"

#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <algorithm>

CQVExpandableDialog::CQVExpandableDialog(int templateId, QWidget* parent) : CQVResizeDialog(templateId, parent) {}

CQVExpandableDialog::~CQVExpandableDialog() = default;

QString CQVExpandableDialog::GetExpandedKey() const
{
    return QStringLiteral("%1_%2").arg(GetDialogName(), QStringLiteral("Expanded"));
}

void CQVExpandableDialog::GetToggleTexts(QString& collapsedText, QString& expandedText) const
{
    collapsedText = QStringLiteral("&More settings");
    expandedText = QStringLiteral("L&ess settings");
}

void CQVExpandableDialog::OnExpandedChanged() {}

bool CQVExpandableDialog::OnInitDialog()
{
    CQVResizeDialog::OnInitDialog();
    QWidget* toggle = GetDlgItem(IDC_MORE_SETTINGS);
    QWidget* ok = GetDlgItem(IDOK);
    // m_expandable stays false here, which turns OnMoreSettings into a no-op, and `expanded` keeps
    // its initial true.
    if (!toggle || !ok)
        return true; // a plain resizable dialog then

    // Client coordinates: the collapsed dialog keeps one button height of
    // margin below the OK row, and the panel lifts by half of one.
    const QRect okRect = ok->geometry();
    // With OK at y 200 and 24 high, okBottom is 224, collapsedHeight 248 and panelShift 248 - 12 -
    // 224 = 12. The expanded height shrinks by the same 12, since the panel moves up by that much.
    const int okBottom = okRect.y() + okRect.height();
    collapsedWidth = minTrackSize.width();
    collapsedHeight = okBottom + okRect.height();
    panelShift = collapsedHeight - okRect.height() / 2 - okBottom;
    minTrackSize.setHeight(minTrackSize.height() - panelShift);

    m_expandable = true;
    setMinimumSize(QSize(collapsedWidth, collapsedHeight));
    SetClientSize(QSize(collapsedWidth, collapsedHeight));

    InitLayout();
    std::vector<QWidget*> extras;
    CollectExtraControls(extras);
    // Held as QPointer, so a control destroyed later reads as null and the loops pass over it.
    extraControls.assign(extras.begin(), extras.end());
    expanded = false;
    // Collapsed, the panel is also hidden: a control the cut-off edge only
    // half covers must not peek out.
    for (auto& w : extraControls)
        if (w) {
            w->setEnabled(false);
            w->setVisible(false);
        }

    AddAnchor(IDC_MORE_SETTINGS, 100, 100, 0, 0);
    AddAnchor(IDOK, 100, 100, 0, 0);
    AddAnchor(IDCANCEL, 100, 100, 0, 0);

    // The state is collapsed at this point, so one toggle expands it; it also writes the 1 back
    // and calls OnExpandedChanged.
    if (GetProfileInt(QString(), GetExpandedKey(), 0) == 1)
        OnMoreSettings();
    return true;
}

bool CQVExpandableDialog::OnCommand(int id)
{
    if (id == IDC_MORE_SETTINGS && m_expandable) {
        OnMoreSettings();
        return true;
    }
    return CQVResizeDialog::OnCommand(id);
}

void CQVExpandableDialog::OnMoreSettings()
{
    if (!m_expandable)
        return;
    expanded = !expanded;
    // Written at once, so the choice holds even if the dialog is cancelled.
    WriteProfileInt(QString(), GetExpandedKey(), expanded ? 1 : 0);

    QString collapsedText, expandedText;
    GetToggleTexts(collapsedText, expandedText);
    if (expanded) {
        SetDlgItemText(IDC_MORE_SETTINGS, expandedText);
        setMinimumSize(minTrackSize);
        SetClientSize(minTrackSize);
        LayoutNow();
        // The collapsing branch moves the panel down by the same amount, so repeated toggles do
        // not make it drift.
        MoveControls(-panelShift);
        for (auto& w : extraControls)
            if (w) {
                w->setEnabled(true);
                w->setVisible(true);
            }
    } else {
        SetDlgItemText(IDC_MORE_SETTINGS, collapsedText);
        // The minimum has to drop before the resize, because Qt does not let a widget become
        // smaller than its minimum size.
        setMinimumSize(QSize(collapsedWidth, collapsedHeight));
        SetClientSize(QSize(collapsedWidth, collapsedHeight));
        LayoutNow();
        MoveControls(panelShift);
        for (auto& w : extraControls)
            if (w) {
                w->setEnabled(false);
                w->setVisible(false);
            }
    }
    OnExpandedChanged();
    // For a hidden dialog the check is left to showEvent.
    if (isVisible())
        KeepOnScreen();
}

void CQVExpandableDialog::showEvent(QShowEvent* event)
{
    CQVResizeDialog::showEvent(event);
    // The window system places the dialog as it maps it; the check follows.
    QTimer::singleShot(0, this, [this] { KeepOnScreen(); });
}

void CQVExpandableDialog::KeepOnScreen()
{
    const QScreen* shown = screen();
    if (!shown)
        return;
    const QRect available = shown->availableGeometry();
    const QRect frame = frameGeometry();
    int left = frame.left();
    int top = frame.top();
    if (frame.right() > available.right())
        left -= frame.right() - available.right();
    if (frame.bottom() > available.bottom())
        top -= frame.bottom() - available.bottom();
    // The left and top edges are settled last, so a dialog larger than the screen keeps its upper
    // left corner in view and runs over on the right or bottom.
    left = std::max(left, available.left());
    top = std::max(top, available.top());
    if (left != frame.left() || top != frame.top())
        move(pos() + QPoint(left - frame.left(), top - frame.top()));
}

void CQVExpandableDialog::MoveControls(int dy)
{
    for (auto& w : extraControls)
        if (w)
            w->move(w->x(), w->y() + dy);
}
