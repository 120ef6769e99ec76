/*
 * Gives the whole application the colours of a chosen look. ApplyLookPalette maps a look id to
 * four base colours, TintedPalette spreads them over the palette's roles, and the result replaces
 * the application palette, so switching looks needs no undo step.
 */
#include "app/FrameLooks.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace {

QPalette TintedPalette(const QColor& window, const QColor& base, const QColor& text, const QColor& highlight)
{
    QPalette palette;
    // Setting a role without naming a group fills the active, inactive and disabled groups alike.
    // Colours meant for one group therefore have to come after these lines, or they would be
    // overwritten.
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::Base, base);
    // Derived from the window colour, 5 percent brighter: in the black look the strongest channel
    // goes from 62 to about 65, which keeps alternate rows apart from the darker base.
    palette.setColor(QPalette::AlternateBase, window.lighter(105));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Disabled, QPalette::WindowText,
                     text.lightness() > 128 ? text.darker(170) : text.lighter(250));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                     text.lightness() > 128 ? text.darker(170) : text.lighter(250));
    palette.setColor(QPalette::Disabled, QPalette::Text, text.lightness() > 128 ? text.darker(170) : text.lighter(250));
    return palette;
}

} // namespace

void ApplyLookPalette(int lookId)
{
    // Palettes belong to the application object, so without one there is nothing to colour.
    if (!qApp)
        return;
    switch (lookId) {
    case 174: // blue
        QApplication::setPalette(
            TintedPalette(QColor(0xd5, 0xe2, 0xf2), Qt::white, Qt::black, QColor(0x3a, 0x6e, 0xb5)));
        break;
    case 175: // black
        QApplication::setPalette(TintedPalette(QColor(0x3a, 0x3a, 0x3e), QColor(0x26, 0x26, 0x28),
                                               QColor(0xee, 0xee, 0xee), QColor(0xd0, 0x8a, 0x1c)));
        break;
    case 176: // silver
        QApplication::setPalette(
            TintedPalette(QColor(0xe6, 0xe8, 0xec), Qt::white, Qt::black, QColor(0x6b, 0x7b, 0x8f)));
        break;
    case 177: // aqua
        QApplication::setPalette(
            TintedPalette(QColor(0xd6, 0xee, 0xee), Qt::white, Qt::black, QColor(0x2a, 0x8a, 0x9a)));
        break;
    default:
        // Any other id returns to the current style's own palette, which also removes a tint set
        // earlier.
        QApplication::setPalette(QApplication::style()->standardPalette());
        break;
    }
}
