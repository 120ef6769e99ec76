#include "app/frame/FrameLooks.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>

namespace {

// `weight` of `b` mixed into `a`.
QColor Blend(const QColor& a, const QColor& b, double weight)
{
    const auto mix = [weight](int x, int y) { return int(x + (y - x) * weight + 0.5); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

QPalette TintedPalette(const QColor& window, const QColor& base, const QColor& text, const QColor& highlight)
{
    // The two-colour constructor derives the bevel shades (light, mid, dark,
    // shadow) from the window colour; a default palette would keep the light
    // desktop's shades in the black look.
    QPalette palette(window, window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window.lighter(105));
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    // Disabled texts sit halfway between the text and the window colour:
    // lightening black (or darkening white) would leave it unchanged, and a
    // disabled command would read as an enabled one.
    const QColor disabled = Blend(text, window, 0.5);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(QPalette::Disabled, role, disabled);
    palette.setColor(QPalette::Disabled, QPalette::Base, window);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, Blend(highlight, window, 0.6));
    // Cue texts (the search fields' "Search") read as hints, not as disabled
    // values: a third of the way from the text to the base colour.
    palette.setColor(QPalette::PlaceholderText, Blend(text, base, 0.35));
    return palette;
}

} // namespace

void ApplyLookPalette(int lookId)
{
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
        QApplication::setPalette(QApplication::style()->standardPalette());
        break;
    }
}
