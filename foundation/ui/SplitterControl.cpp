/*
 * Moves a bar inside its parent and resizes the widgets on both sides along with it. A press fixes
 * the limits through GetRange and records the start, each move clamps the mouse position and calls
 * MoveTo and then MoveNeighbours, and the release does the same once more before reporting. That
 * order matters, because MoveNeighbours reads the bar's geometry after it has moved.
 */
#include "foundation/ui/SplitterControl.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

CSplitterControl::CSplitterControl(QWidget* parent, int f) : QWidget(parent), flags(f)
{
    SetFlags(f);
}

void CSplitterControl::SetFlags(int f)
{
    flags = f;
    setCursor(IsVertical() ? Qt::SplitHCursor : Qt::SplitVCursor);
}

void CSplitterControl::AddNeighbour(QWidget* control, Side side)
{
    // Held as a QPointer: the neighbour is not owned, and one destroyed later reads as null and is
    // skipped.
    neighbours[side].push_back(control);
}

void CSplitterControl::GetRange()
{
    const QWidget* p = parentWidget();
    if (!p)
        return;
    const QRect r = p->rect();
    maxPos = IsVertical() ? r.right() : r.bottom();
    minPos = IsVertical() ? r.left() : r.top();
    // Receivers write straight into the members used for clamping, and must keep minPos <= maxPos,
    // which std::clamp requires.
    Q_EMIT rangeRequested(&maxPos, &minPos);
}

void CSplitterControl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    GetRange();
    dragging = true; // the press grabs the mouse until release
    startPoint = currentPoint = geometry().center();
}

void CSplitterControl::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging)
        return QWidget::mouseMoveEvent(e);
    QPoint p = mapToParent(e->position().toPoint());
    // Both coordinates are clamped to the range of one axis; the other coordinate is harmless,
    // since MoveTo and dragEnded use only the bar's own axis.
    p.setX(std::clamp(p.x(), minPos, maxPos));
    p.setY(std::clamp(p.y(), minPos, maxPos));
    currentPoint = p;
    MoveTo(currentPoint);
    MoveNeighbours();
}

void CSplitterControl::mouseReleaseEvent(QMouseEvent* e)
{
    if (!dragging || e->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(e);
    dragging = false;
    MoveTo(currentPoint);
    MoveNeighbours();
    if (flags & NotifyEnd)
        Q_EMIT dragEnded(IsVertical() ? currentPoint.x() - startPoint.x() : currentPoint.y() - startPoint.y());
}

void CSplitterControl::MoveTo(const QPoint& point)
{
    QRect r = geometry();
    if (IsVertical())
        r.moveLeft(point.x() - r.width() / 2);
    else
        r.moveTop(point.y() - r.height() / 2);
    setGeometry(r);
    update();
}

void CSplitterControl::MoveNeighbours()
{
    const QRect bar = geometry();
    for (const auto& w : neighbours[After]) {
        if (!w)
            continue;
        QRect r = w->geometry();
        // Only the edge facing the bar moves, so the neighbour changes size. With the bar at x 100
        // and 6 wide, this left edge becomes 106 and a Before widget's inclusive right edge 99.
        if (IsVertical())
            r.setLeft(bar.x() + bar.width());
        else
            r.setTop(bar.y() + bar.height());
        w->setGeometry(r);
    }
    for (const auto& w : neighbours[Before]) {
        if (!w)
            continue;
        QRect r = w->geometry();
        if (IsVertical())
            r.setRight(bar.x() - 1);
        else
            r.setBottom(bar.y() - 1);
        w->setGeometry(r);
    }
}

void CSplitterControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(lineColor);
    const QRect r = rect();
    if (IsVertical())
        p.drawLine(r.center().x(), r.top(), r.center().x(), r.bottom());
    else
        p.drawLine(r.left(), r.center().y(), r.right(), r.center().y());
}
