/*
 * Shows the current colour as a swatch on a tool button and offers a fixed palette in its
 * drop-down, plus a colour dialog entry once a text for it is set. Palette and dialog both end in
 * ChooseColor, which stores the colour before it emits colorChosen. The menu is built from the
 * column count and that text, so changing either replaces it whole.
 */
#include "annotations/ui/ColorButton.h"

#include "platform/ui/DialogBuilder.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWidgetAction>

namespace {

// COLORREF keeps red in the lowest byte, the reverse of QRgb: 0x0080FF gives red 255, green 128,
// blue 0.
QColor ToQColor(COLORREF c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// Inverse of ToQColor, dropping alpha: the palette's 0xFF6600 becomes 0x0066FF.
COLORREF FromQColor(const QColor& c)
{
    return static_cast<COLORREF>(c.red()) | (static_cast<COLORREF>(c.green()) << 8) |
           (static_cast<COLORREF>(c.blue()) << 16);
}

// The standard palette: greys, then rows of dark to light hues (RGB).
const QRgb kPalette[] = {
    0x000000, 0x993300, 0x333300, 0x003300, 0x003366, 0x000080, 0x333399, 0x333333, 0x800000, 0xFF6600,
    0x808000, 0x008000, 0x008080, 0x0000FF, 0x666699, 0x808080, 0xFF0000, 0xFF9900, 0x99CC00, 0x339966,
    0x33CCCC, 0x3366FF, 0x800080, 0x999999, 0xFF00FF, 0xFFCC00, 0xFFFF00, 0x00FF00, 0x00FFFF, 0x00CCFF,
    0x993366, 0xC0C0C0, 0xFF99CC, 0xFFCC99, 0xFFFF99, 0xCCFFCC, 0xCCFFFF, 0x99CCFF, 0xCC99FF, 0xFFFFFF,
};

QIcon Swatch(const QColor& color, int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(color);
    QPainter painter(&pixmap);
    painter.setPen(Qt::gray);
    // The outline reaches one pixel past the given size, hence side - 1 to stay inside the pixmap.
    painter.drawRect(0, 0, side - 1, side - 1);
    return QIcon(pixmap);
}

} // namespace

CColorButton::CColorButton(QWidget* parent) : QToolButton(parent)
{
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    RebuildMenu();
    SetColor(0);
}

void CColorButton::SetColor(COLORREF color)
{
    m_color = color;
    setIcon(Swatch(ToQColor(color), 12));
}

void CColorButton::SetColumnsNumber(int columns)
{
    // RebuildMenu divides by the column count, so zero and negative values become 1.
    m_columns = columns > 0 ? columns : 1;
    RebuildMenu();
}

void CColorButton::EnableOtherButton(const QString& text)
{
    m_otherText = text;
    RebuildMenu();
}

void CColorButton::ChooseColor(COLORREF color)
{
    SetColor(color);
    Q_EMIT colorChosen();
}

void CColorButton::RebuildMenu()
{
    auto* menu = new QMenu(this);
    auto* grid = new QWidget(menu);
    auto* layout = new QGridLayout(grid);
    layout->setSpacing(2);
    layout->setContentsMargins(4, 4, 4, 4);
    int index = 0;
    for (QRgb rgb : kPalette) {
        const QColor color(rgb);
        auto* swatch = new QToolButton(grid);
        swatch->setAutoRaise(true);
        swatch->setIcon(Swatch(color, 14));
        connect(swatch, &QToolButton::clicked, this, [this, menu, color] {
            // A click on a widget inside the menu does not close it; hiding comes first, so the
            // menu is gone when colorChosen is handled.
            menu->hide();
            ChooseColor(FromQColor(color));
        });
        // Fills row by row: with 10 columns, index 23 lands in row 2, column 3.
        layout->addWidget(swatch, index / m_columns, index % m_columns);
        ++index;
    }
    auto* palette = new QWidgetAction(menu);
    palette->setDefaultWidget(grid);
    menu->addAction(palette);
    if (!m_otherText.isEmpty()) {
        menu->addSeparator();
        connect(menu->addAction(m_otherText), &QAction::triggered, this, [this] {
            const QColor chosen = QColorDialog::getColor(ToQColor(m_color), window());
            // Cancelling yields an invalid colour, which keeps the old one and emits nothing.
            if (chosen.isValid())
                ChooseColor(FromQColor(chosen));
        });
    }
    // setMenu does not delete the previous menu; deleteLater waits for the event loop, in case one
    // of its handlers is still running.
    if (QMenu* old = this->menu())
        old->deleteLater();
    setMenu(menu);
}

void RegisterColorButtonKind()
{
    // The static initialiser runs once, so repeated calls register the kind a single time.
    static const bool registered = [] {
        DialogBuilder::RegisterControlKind(QStringLiteral("colorbutton"),
                                           [](const ControlTemplate& c, QWidget* parent) -> QWidget* {
                                               auto* button = new CColorButton(parent);
                                               button->setText(c.text);
                                               return button;
                                           });
        return true;
    }();
    (void)registered;
}
