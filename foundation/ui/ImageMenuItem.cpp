/*
 * Draws a menu entry as a picture with its caption on the right, and sends the entry's command
 * when it is triggered. The action holds the id, caption and check state; each menu it is added to
 * gets its own widget from createWidget, which reads that state afresh at every paint. Clicks and
 * keys reach the action through the menu, never through the widget.
 */
#include "foundation/ui/ImageMenuItem.h"

#include "foundation/ui/MenuItemWidget.h"
#include "platform/Resources.h"

#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionMenuItem>
#include <QWidget>

namespace {

// The item is held by a QPointer because the widget belongs to its menu and may outlive the
// action; painting then stops at the null check. The picture is fetched once, here, and not at
// each repaint.
class ImageItemWidget : public CMenuItemWidget
{
public:
    ImageItemWidget(CImageMenuItem* item, QWidget* parent)
        : CMenuItemWidget(item, parent), m_item(item), m_image(ResourceStore::Image(ImageKind::Png, item->ImageId()))
    {
        setFixedSize(CImageMenuItem::ItemSize());
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!m_item)
            return;
        QPainter p(this);
        const QPalette& pal = palette();
        if (IsHot())
            p.fillRect(rect(), pal.color(QPalette::Highlight).lighter(170));
        const QRect r = rect().adjusted(15, 5, -15, -5);
        // At 366 x 40 the inner area is 336 x 30 from (15, 5). The picture takes 256 x 30 of it,
        // columns 15 to 270, and the caption starts at 350 - 75 = 275.
        const QRect picture(r.left(), r.top(), r.width() - 80, r.height());
        // A missing or undecodable picture leaves its area empty; a greyed
        // item shows its colours faded.
        if (!m_image.isNull()) {
            p.setOpacity(isEnabled() ? 1.0 : 0.35);
            p.drawImage(picture, m_image);
            p.setOpacity(1.0);
        }
        if (m_item->isChecked()) {
            // The current map: its bar framed, and the menu's check mark in
            // the margin before it.
            p.setPen(QPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text), 2));
            p.setBrush(Qt::NoBrush);
            // The lines fall at x = 13 and x = 272, so the 2-pixel pen stays off the picture's own
            // columns.
            p.drawRect(picture.adjusted(-2, -2, 1, 1));
            QStyleOptionMenuItem check;
            check.initFrom(this);
            check.rect = QRect(1, r.top() + (r.height() - 12) / 2, 12, 12);
            check.state |= QStyle::State_On;
            if (!isEnabled())
                check.state &= ~QStyle::State_Enabled;
            style()->drawPrimitive(QStyle::PE_IndicatorMenuCheckMark, &check, &p, this);
        }
        p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        p.drawText(QRect(r.right() - 75, r.top() + 5, 75, r.height() - 5), Qt::AlignLeft | Qt::AlignTop,
                   m_item->text());
    }

private:
    QPointer<CImageMenuItem> m_item;
    QImage m_image;
};

} // namespace

CImageMenuItem::CImageMenuItem(int id, const QString& text, int image, QObject* parent)
    : QWidgetAction(parent), m_commandId(id), imageId(image)
{
    setText(text);
    connect(this, &QAction::triggered, this, [this] { CMenuItemWidget::SendItemCommand(this, m_commandId); });
}

QWidget* CImageMenuItem::createWidget(QWidget* parent)
{
    return new ImageItemWidget(this, parent);
}

// Copies the state of this moment; later changes to either item do not reach the other. The
// constructor connects the copy's own triggered signal, so it sends the command from the menu it
// sits in.
CImageMenuItem* CImageMenuItem::Clone(QObject* parent) const
{
    auto* copy = new CImageMenuItem(m_commandId, text(), imageId, parent);
    copy->setEnabled(isEnabled());
    copy->setCheckable(isCheckable());
    copy->setChecked(isChecked());
    return copy;
}
