#pragma once
// A toolbar slider (fusion opacity and the like). Its range and value are
// mirrored to the copies of the same command in the active top-level window;
// moving it sends its command to its window.

#include <QDataStream>
#include <QPointer>
#include <QWidgetAction>

class CCustomSliderCtrl;
class QToolBar;

class CToolbarSliderItem : public QWidgetAction
{
    Q_OBJECT
public:
    explicit CToolbarSliderItem(int commandId, QObject* parent = nullptr);
    ~CToolbarSliderItem() override;

    int CommandId() const { return m_commandId; }
    CCustomSliderCtrl* Slider() const;
    int Width() const { return width; }
    void SetWidth(int w);
    bool IsVertical() const { return m_vertical; }
    void SetVertical(bool vertical);

    // On this slider and every copy in the active window.
    void SetRange(int min, int max);
    // On this slider and every copy in the active window; with notify the
    // command is sent once, to this slider's window.
    void SetValue(int position, bool notify);
    int GetPosition() const { return position; }
    int GetRangeMin() const { return rangeMin; }
    int GetRangeMax() const { return rangeMax; }
    // The position of the first slider of that command in the active window;
    // -1 when there is none.
    static int GetValue(int commandId);

    // Saved toolbars: width, orientation, range and position.
    void Serialize(QDataStream& out) const;
    bool Deserialize(QDataStream& in);
    CToolbarSliderItem* Clone(QObject* parent = nullptr) const;

private:
    void Apply(); // range, position and size onto the slider widget
    QList<CToolbarSliderItem*> CopiesInActiveWindow() const;

    int m_commandId;
    int width = 150;
    bool m_vertical = false;
    int rangeMin = 0;
    int rangeMax = 0;
    int position = 0;
};

// The slider widget of a toolbar slider item: user moves go back to the item
// (SetValue with notify).
#include <QSlider>
class CCustomSliderCtrl : public QSlider
{
    Q_OBJECT
public:
    explicit CCustomSliderCtrl(CToolbarSliderItem* item, QWidget* parent = nullptr);
    CToolbarSliderItem* Item() const { return item; }

protected:
    bool event(QEvent* e) override;

private:
    void FollowOrientation(Qt::Orientation orientation);

    QPointer<CToolbarSliderItem> item;
};
