#pragma once
// A dialog the user can resize: chosen controls move and stretch by fixed
// fractions of the change of the client size, always computed from the
// positions recorded by InitLayout so repeated resizing never accumulates
// rounding; the dialog never gets smaller than its minimum (by default its
// initial size); dialogs with a sizing border get a size grip. The anchors
// come from the template ("anchor" of a control); a dialog may add more.

#include "foundation/ui/QVDialog.h"

#include <QPointer>
#include <QRect>
#include <QSize>

#include <vector>

#include <QSizeGrip>

class CQVResizeDialog : public CQVDialog
{
    Q_OBJECT
public:
    explicit CQVResizeDialog(int templateId, QWidget* parent = nullptr);
    ~CQVResizeDialog() override;

    // Percentages of the change of size: 100 % move follows that edge of the
    // dialog, 100 % grow stretches with it. An id without a control is
    // recorded and ignored by the layout.
    void AddAnchor(int controlId, double moveX, double moveY, double growX, double growY);
    // Forgets the anchors and records the current client size as the base
    // of later layouts; renews the size grip and anchors the controls the
    // template anchors, at their current places.
    void InitLayout();

    QSize MinTrackSize() const { return minTrackSize; }
    QSizeGrip* Gripper() const { return m_gripper; }

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    // Lays the anchored controls out for a client size of (cx, cy).
    virtual void OnSize(int cx, int cy);
    void AddAnchor(QWidget* control, double moveX, double moveY, double growX, double growY);
    // Applies minTrackSize as the smallest size the user can drag to.
    void ApplyMinTrackSize();
    // Lays the anchors out for the current size at once (a hidden dialog
    // gets its resize event only when it shows).
    void LayoutNow();

    bool showGripper = true;
    QSize minTrackSize{0, 0}; // client size; a subclass may preset it

private:
    struct Anchor {
        QPointer<QWidget> control;
        double moveX, moveY, growX, growY;
        QRect initialRect;
    };
    void UpdateGripperVisibility();

    std::vector<Anchor> anchors;
    QSize initialClientSize;
    QPointer<QSizeGrip> m_gripper;
};
