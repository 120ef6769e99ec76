/*
 * Keeps a toolbar slider's state in the item and pushes it to the widget through Apply. A user's
 * move travels the other way: valueChanged calls SetValue, which stores the position, updates the
 * copies and sends the command. Copies are found through the Instances list, which the constructor
 * fills and the destructor clears, by command id and active top-level window.
 */
#include "foundation/ui/ToolbarSliderItem.h"

#include "platform/ui/CommandRouter.h"

#include <QApplication>
#include <QToolBar>

namespace {
QList<QPointer<CToolbarSliderItem>>& Instances()
{
    static QList<QPointer<CToolbarSliderItem>> list; // UI thread only
    return list;
}

QWidget* ActiveTopLevel()
{
    QWidget* w = QApplication::activeWindow();
    return w ? w->window() : nullptr;
}
} // namespace

CCustomSliderCtrl::CCustomSliderCtrl(CToolbarSliderItem* owner, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), item(owner)
{
    setTickPosition(QSlider::NoTicks);
    setFocusPolicy(Qt::StrongFocus);
    // Programmatic changes are made with signals blocked, so a change seen
    // here came from the user (drag, click or key).
    connect(this, &QSlider::valueChanged, this, [this](int v) {
        // Passes on only a value that differs from the stored position; `item` reads as null once
        // the item is destroyed.
        if (item && v != item->GetPosition())
            item->SetValue(v, true);
    });
}

bool CCustomSliderCtrl::event(QEvent* e)
{
    // This event arrives after the change, so parentWidget() is already the new parent.
    if (e->type() == QEvent::ParentChange) {
        // In a vertical toolbar the slider stands upright.
        if (auto* bar = qobject_cast<QToolBar*>(parentWidget())) {
            // A member function: Qt keeps unique connections only for those,
            // and every reparenting would otherwise connect again.
            connect(bar, &QToolBar::orientationChanged, this, &CCustomSliderCtrl::FollowOrientation,
                    Qt::UniqueConnection);
            if (item)
                item->SetVertical(bar->orientation() == Qt::Vertical);
        }
    }
    return QSlider::event(e);
}

void CCustomSliderCtrl::FollowOrientation(Qt::Orientation orientation)
{
    if (item)
        item->SetVertical(orientation == Qt::Vertical);
}

CToolbarSliderItem::CToolbarSliderItem(int id, QObject* parent) : QWidgetAction(parent), m_commandId(id)
{
    auto* slider = new CCustomSliderCtrl(this);
    slider->setObjectName(QStringLiteral("slider%1").arg(id));
    setDefaultWidget(slider);
    Apply();
    Instances().append(this);
}

CToolbarSliderItem::~CToolbarSliderItem()
{
    // Must happen here, while the QPointer still refers to this object; ~QObject clears it later.
    Instances().removeAll(this);
}

CCustomSliderCtrl* CToolbarSliderItem::Slider() const
{
    return qobject_cast<CCustomSliderCtrl*>(defaultWidget());
}

void CToolbarSliderItem::Apply()
{
    CCustomSliderCtrl* s = Slider();
    if (!s)
        return;
    // setRange() may pull the old value into the new range, such as 80 to 50 for 0..50. Unblocked,
    // that would look like a user's move and send the command.
    const QSignalBlocker block(s);
    s->setOrientation(m_vertical ? Qt::Vertical : Qt::Horizontal);
    if (m_vertical)
        s->setFixedSize(24, width);
    else
        s->setFixedSize(width, 24);
    // The range goes first, because setValue() clamps to the range in force: with 0..0 still set,
    // a position of 40 would become 0.
    s->setRange(rangeMin, rangeMax);
    s->setValue(position);
}

void CToolbarSliderItem::SetVertical(bool v)
{
    if (m_vertical == v)
        return;
    m_vertical = v;
    Apply();
}

void CToolbarSliderItem::SetWidth(int w)
{
    width = w;
    Apply();
}

QList<CToolbarSliderItem*> CToolbarSliderItem::CopiesInActiveWindow() const
{
    QList<CToolbarSliderItem*> out;
    const QWidget* active = ActiveTopLevel();
    if (!active)
        return out;
    for (const auto& p : Instances())
        if (p && p != this && p->m_commandId == m_commandId && p->Slider() && p->Slider()->window() == active)
            out.append(p.data());
    return out;
}

void CToolbarSliderItem::SetRange(int min, int max)
{
    rangeMin = min;
    rangeMax = max;
    Apply();
    // The fields are written directly, as calling SetRange on a copy could make it update this
    // item in turn, without end.
    for (CToolbarSliderItem* copy : CopiesInActiveWindow()) {
        copy->rangeMin = min;
        copy->rangeMax = max;
        copy->Apply();
    }
}

void CToolbarSliderItem::SetValue(int pos, bool notify)
{
    position = pos;
    Apply();
    for (CToolbarSliderItem* copy : CopiesInActiveWindow()) {
        copy->position = pos;
        copy->Apply();
    }
    // Sent last, so a handler that reads the position finds this item and its copies already
    // updated.
    if (notify && Slider())
        CCommandRouter::SendCommand(Slider(), m_commandId);
}

int CToolbarSliderItem::GetValue(int id)
{
    const QWidget* active = ActiveTopLevel();
    if (!active)
        return -1;
    // Reads the widget, so the result is the value after clamping to the range.
    for (const auto& p : Instances())
        if (p && p->m_commandId == id && p->Slider() && p->Slider()->window() == active)
            return p->Slider()->value();
    return -1;
}

void CToolbarSliderItem::Serialize(QDataStream& out) const
{
    out << qint32(width) << qint32(m_vertical ? 1 : 0) << qint32(rangeMin) << qint32(rangeMax) << qint32(position);
}

bool CToolbarSliderItem::Deserialize(QDataStream& in)
{
    // Read in the order Serialize writes. The members are assigned only after the check, so a
    // short stream changes nothing.
    qint32 w = 0, v = 0, mn = 0, mx = 0, pos = 0;
    in >> w >> v >> mn >> mx >> pos;
    if (in.status() != QDataStream::Ok || w <= 0)
        return false; // a damaged saved toolbar keeps the defaults
    width = w;
    m_vertical = v != 0;
    rangeMin = mn;
    rangeMax = mx;
    position = pos;
    Apply();
    return true;
}

CToolbarSliderItem* CToolbarSliderItem::Clone(QObject* parent) const
{
    auto* copy = new CToolbarSliderItem(m_commandId, parent);
    copy->width = width;
    copy->m_vertical = m_vertical;
    copy->rangeMin = rangeMin;
    copy->rangeMax = rangeMax;
    copy->position = position;
    // The constructor applied the default state, so the copied fields need a second pass to reach
    // the widget.
    copy->Apply();
    return copy;
}
