#pragma once
// A draggable bar between dialog controls. A vertical bar (flag bit 0) moves
// horizontally, a horizontal one vertically; the controls after it (right,
// below) and before it (left, above) follow live while it is dragged. The
// parent limits the drag through rangeRequested; with flag bit 1 the end of
// a drag is reported with the distance moved.

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <climits>
#include <vector>

class CSplitterControl : public QWidget
{
    Q_OBJECT
public:
    enum Flags { Vertical = 1, NotifyEnd = 2 };
    enum Side { After = 0, Before = 1 };

    explicit CSplitterControl(QWidget* parent = nullptr, int flags = Vertical);

    int GetFlags() const { return flags; }
    void SetFlags(int f);
    bool IsVertical() const { return flags & Vertical; }
    void SetLineColor(const QColor& c)
    {
        lineColor = c;
        update();
    }
    void AddNeighbour(QWidget* control, Side side);
    // Neighbours take the bar's edges.
    virtual void MoveNeighbours();
    // Centres the bar on `point` (parent coordinates) along its axis.
    void MoveTo(const QPoint& point);
    bool IsDragging() const { return dragging; }

Q_SIGNALS:
    // A drag starts: the parent may narrow [*minPos, *maxPos] (parent
    // coordinates, preset to its client area along the bar's axis).
    void rangeRequested(int* maxPos, int* minPos);
    // A drag ended (NotifyEnd only): distance moved along the axis.
    void dragEnded(int delta);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    virtual void GetRange();

private:
    int flags;
    bool dragging = false;
    QPoint currentPoint, startPoint; // parent coordinates
    QColor lineColor{0x78, 0x78, 0x78};
    int maxPos = INT_MAX, minPos = INT_MIN;
    std::vector<QPointer<QWidget>> neighbours[2];
};
