#include "foundation/ui/ImageMenuItem.h"

#include "foundation/ui/MenuItemWidget.h"
#include "platform/Resources.h"

#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace {

class ImageItemWidget : public CMenuItemWidget
{
public:
    ImageItemWidget(CImageMenuItem* item, QWidget* parent)
        : CMenuItemWidget(parent), m_item(item), m_image(ResourceStore::Image(ImageKind::Png, item->ImageId()))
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
        if (underMouse() && isEnabled())
            p.fillRect(rect(), palette().color(QPalette::Highlight).lighter(170));
        const QRect r = rect().adjusted(15, 5, -15, -5);
        // A missing or undecodable picture leaves its area empty.
        if (!m_image.isNull())
            p.drawImage(QRect(r.left(), r.top(), r.width() - 80, r.height()), m_image);
        p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
        p.drawText(QRect(r.right() - 75, r.top() + 5, 75, r.height() - 5), Qt::AlignLeft | Qt::AlignTop,
                   m_item->text());
    }
    std::optional<int> ClickCommand() const override
    {
        return m_item ? std::optional<int>(m_item->CommandId()) : std::nullopt;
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
}

QWidget* CImageMenuItem::createWidget(QWidget* parent)
{
    return new ImageItemWidget(this, parent);
}

CImageMenuItem* CImageMenuItem::Clone(QObject* parent) const
{
    return new CImageMenuItem(m_commandId, text(), imageId, parent);
}
