#pragma once
// Builds dialogs from the templates of resources/: every control of the
// template becomes a child widget at a fixed position, converted from dialog
// units by the metrics of the dialog's font, and is found again by its id.

#include "platform/Resources.h"

#include <QFont>
#include <QRect>

#include <functional>

class QWidget;

// Dialog units of one font: 4 horizontal units are the average character
// width, 8 vertical units the character height.
class DialogUnits
{
public:
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseX, int baseY) : m_baseX(baseX), m_baseY(baseY) {}

    int BaseX() const { return m_baseX; }
    int BaseY() const { return m_baseY; }
    int ToPixelsX(int units) const;
    int ToPixelsY(int units) const;
    QRect ToPixels(const QRect& units) const;
    QSize ToPixels(const QSize& units) const;

private:
    int m_baseX = 6;
    int m_baseY = 13;
};

class DialogBuilder
{
public:
    using ControlFactory = std::function<QWidget*(const ControlTemplate&, QWidget* parent)>;

    // Lets a higher layer supply the widget for a kind of control (for
    // example the program's own list control); replaces a built-in kind.
    static void RegisterControlKind(const QString& kind, ControlFactory factory);

    // Registers `kind` as a plain `Widget(parent)` (once per widget type) and
    // answers `templateId`, so a dialog registers the kinds its template uses
    // in its base's constructor call: `CQVDialog(WithWidgetKind<CMyList>("mylist", IDD_MY), parent)`.
    template <class Widget> static int WithWidgetKind(const QString& kind, int templateId)
    {
        static const bool registered = [&kind] {
            RegisterControlKind(kind,
                                [](const ControlTemplate&, QWidget* parent) -> QWidget* { return new Widget(parent); });
            return true;
        }();
        (void)registered;
        return templateId;
    }

    // Creates the controls of the template on `dialog`, sets its caption,
    // font and client size. False when the template id has no template.
    // The template's font size is always used, since the layout was made for
    // it; its face only where it is installed, else the application's
    // interface font.
    static bool Build(QWidget* dialog, int templateId);
    // The client size in pixels that Build gives a dialog of the template;
    // empty for an unknown template.
    static QSize TemplateSize(int templateId);
    static void Build(QWidget* dialog, const DialogTemplate& tmpl);

    // The control with that id among the dialog's descendants; null when
    // there is none. Static controls (id -1) are not found.
    static QWidget* FindControl(const QWidget* dialog, int id);
    template <class T> static T* Find(const QWidget* dialog, int id)
    {
        return qobject_cast<T*>(FindControl(dialog, id));
    }

    // Id of a control built from a template; kStaticControlId otherwise.
    static int ControlId(const QWidget* control);
    // Gives a control made in code (panes, hand-built windows) the id that
    // FindControl and ControlId answer to, as a template's control has.
    static void SetControlId(QWidget* control, int id);
    // The anchor the template gives a control (resizable dialogs); none
    // when it gives none.
    static std::optional<ControlAnchor> ControlAnchorOf(const QWidget* control);
    // The template words given to a control ("multiline", "default", ...).
    static QStringList ControlStyle(const QWidget* control);

    // Wires the controls `dialog` holds directly (those with an id): a
    // button's click calls `clicked(id)`; a change of an edit's text, a
    // combo's or list's selection or a slider's value calls `changed(id)`.
    // `context` ends the connections when it goes.
    static void ConnectControls(QWidget* dialog, QObject* context, std::function<void(int)> clicked,
                                std::function<void(int)> changed);
    // The text of a control as its kind holds it (label, button, edit,
    // editable combo; else the window title).
    static void SetControlText(QWidget* control, const QString& text);
    static QString ControlText(const QWidget* control);
};
