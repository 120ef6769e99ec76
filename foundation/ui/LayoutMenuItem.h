#pragma once
// A menu item for the screen layout commands ID_LAYOUT_1X1 to ID_LAYOUT_5X2: it draws the
// rows-by-columns grid of its layout (70 x 50 pixels).

#include <QRect>
#include <QWidgetAction>

#include <vector>

class CLayoutMenuItem : public QWidgetAction
{
    Q_OBJECT
public:
    CLayoutMenuItem(int commandId, const QString& text, QObject* parent = nullptr);

    int CommandId() const { return m_commandId; }
    int Rows() const { return rows; }
    int Columns() const { return columns; }

    static QSize ItemSize() { return {70, 50}; }
    // Rows and columns of a layout command (0 x 0 for other ids).
    static QSize GridOf(int commandId); // width = columns, height = rows
    // The cells inside a button rectangle: 15 px off left and right, 5 px
    // off top and bottom, cells 2 px apart, the grid centred.
    static std::vector<QRect> CellRects(int rows, int columns, const QRect& buttonRect);
    CLayoutMenuItem* Clone(QObject* parent = nullptr) const;

protected:
    QWidget* createWidget(QWidget* parent) override;

private:
    int m_commandId;
    int rows;
    int columns;
};
