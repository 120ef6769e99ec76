#pragma once
// Resources of the program (string table, dialog templates, menus, toolbars,
// accelerator tables and images) kept as data keyed by numeric ids. The data
// files live in resources/ (format described in resources/README.md) and are
// compiled into the executable as Qt resources under ":/qv". They are read
// once, on first use, from any thread.

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Control id of statics that are never addressed (the "-1" of templates).
inline constexpr int kStaticControlId = -1;

// How a control of a resizable dialog follows a change of the client size:
// percentages of that change by which it moves (100: it keeps its distance
// to the right or bottom edge) and grows (100: it stretches with the dialog).
struct ControlAnchor {
    double moveX = 0, moveY = 0, growX = 0, growY = 0;
};

struct ControlTemplate {
    int id = kStaticControlId;
    QString kind; // "label", "button", "checkbox", "edit", ... (README)
    QString text;
    QStringList style; // kind-specific words: "default", "multiline", ...
    QRect rect;        // dialog units, relative to the client area
    std::optional<ControlAnchor> anchor;
};

struct DialogTemplate {
    int id = 0;
    QString caption;
    QSize size;         // client size in dialog units
    QStringList style;  // "resizable", ...
    QString fontFamily; // empty: the application's interface font
    int fontPointSize = 0;
    std::vector<ControlTemplate> controls;
};

struct MenuItemTemplate {
    enum class Kind { Command, Separator, Popup };
    Kind kind = Kind::Command;
    int id = 0;                          // command id (Command)
    QString text;                        // "&Open...\tCtrl+O" style text
    std::vector<MenuItemTemplate> items; // Popup
};

struct MenuTemplate {
    int id = 0;
    std::vector<MenuItemTemplate> items;
};

// One item of a toolbar: a command button, a separator, or a control embedded
// in the bar, made by the factory registered for its kind
// (CCommandRouter::RegisterToolBarItemKind).
struct ToolBarItemTemplate {
    int id = 0;        // command id; 0 for a separator
    QString kind;      // empty: a command button; "separator"; else a registered kind
    QString text;      // caption of labels and menu items
    int width = 0;     // pixels; 0: the control's own default
    int menu = 0;      // menu resource opened by the item
    int image = 0;     // picture (images/png/<id>) shown by the item
    QStringList style; // kind-specific words ("editable")
};

struct ToolBarTemplate {
    int id = 0;
    QSize buttonSize;
    std::vector<ToolBarItemTemplate> items;
};

struct AcceleratorTemplate {
    int command = 0;
    QString keys; // QKeySequence portable text, e.g. "Ctrl+O"
};

enum class ImageKind { Icon, Bitmap, Png, Cursor };

class ResourceStore
{
public:
    // Text of a string-table entry; nullopt when the id has none.
    static std::optional<QString> String(unsigned id);
    static std::optional<DialogTemplate> Dialog(int id);
    static std::optional<MenuTemplate> Menu(int id);
    static std::optional<ToolBarTemplate> ToolBar(int id);
    static std::vector<AcceleratorTemplate> Accelerators(int id);
    // Every dialog template id, ascending (for checks of the data).
    static std::vector<int> DialogIds();
    // Null image when there is none.
    static QImage Image(ImageKind kind, int id);
    // The picture's size, read from its header without decoding it; empty
    // when there is none.
    static QSize ImageSize(ImageKind kind, int id);

    // Adds the entries of one more JSON document (the same format as the
    // files); used by tests and plug-ins. Answers false with an explanation
    // in *error when the document is malformed; nothing is added then.
    static bool AddJson(const QByteArray& json, QString* error = nullptr);

    // Problems found while reading the compiled-in files (malformed files,
    // duplicate ids). Empty when all is well.
    static QStringList LoadErrors();

    // Reads the compiled-in files now instead of at the first lookup, so a
    // start-up can have it done on a thread of its own; a lookup meanwhile
    // waits for it.
    static void Load();
};
