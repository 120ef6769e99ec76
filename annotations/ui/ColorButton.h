#pragma once
// The colour button of the annotation dialogs: a palette of standard colours
// in a drop-down and an entry for the desktop's colour dialog.
#include "graphics/GeometryTypes.h"

#include <QToolButton>

class CColorButton : public QToolButton
{
    Q_OBJECT
public:
    explicit CColorButton(QWidget* parent = nullptr);

    COLORREF GetColor() const { return m_color; }
    // Shows the colour; sends nothing.
    void SetColor(COLORREF color);
    void SetColumnsNumber(int columns);
    // The text of the entry that opens the colour dialog ("&More Colors...").
    void EnableOtherButton(const QString& text);
    // Picks a colour as the user would (the palette or the colour dialog).
    void ChooseColor(COLORREF color);

Q_SIGNALS:
    void colorChosen();

private:
    void RebuildMenu();

    COLORREF m_color = 0;
    int m_columns = 10;
    QString m_otherText;
};

// Makes the "colorbutton" kind known to the dialog builder.
void RegisterColorButtonKind();
