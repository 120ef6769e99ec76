/*
 * Turns a dialog template into live child widgets and gives the rest of the program one way to
 * find, wire, read and set them by control id. Building looks up the template, picks its font,
 * derives the pixel size of a dialog unit from that font, then makes each control through a
 * registered factory or a built-in fallback. Id, style words and anchor are kept as dynamic
 * properties on the widgets, so the later lookups need no table of their own. Wiring comes after
 * building, since it goes over the dialog's direct children as they are then, and it also makes
 * accessibility actions on check boxes and radio buttons act as clicks. The factory table is
 * shared by the whole process and guarded by a mutex.
 */
#include "platform/ui/DialogBuilder.h"

#include "platform/UIThread.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTreeWidget>

#include <mutex>

namespace {

// Keys of the dynamic properties that carry template data on a widget. Build and SetControlId
// write them; the look-up functions read them back, so both sides must go on using the same key
// and value layout.
const char* const kIdProperty = "qvControlId";
const char* const kStyleProperty = "qvControlStyle";
const char* const kAnchorProperty = "qvControlAnchor";

std::mutex g_factoryMutex;
// Hold g_factoryMutex while using the returned table: the reference gives no protection of its
// own. The table is made on first use, so a kind may be registered from another file's static
// initialiser.
QHash<QString, DialogBuilder::ControlFactory>& Factories()
{
    static QHash<QString, DialogBuilder::ControlFactory> factories;
    return factories;
}

// Rounded a * b / c, as the classic dialog-unit conversion does.
int MulDiv(int a, int b, int c)
{
    // The product is taken in 64 bits so it cannot overflow an int. Half of c is added away from
    // zero, so negative coordinates round like positive ones: 50 * 7 / 4 is 352 / 4 = 88, and -50
    // * 7 / 4 is -88. c must be positive; the callers pass 4 or 8.
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

// "&&" stays one ampersand, a single "&" (a mnemonic marker) goes.
QString StripMnemonic(const QString& text)
{
    // "&Save && Close" becomes "Save & Close". The second ampersand of a pair is skipped with ++i
    // so it is not taken for a marker itself; a lone one at the very end is dropped too.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                out += QLatin1Char('&');
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

// Makes the widget for a kind this builder knows, with only the settings that depend on kind, text
// and style. Build sets id, geometry, enabled state and visibility afterwards, for factory-made
// widgets as well. An unknown kind gives null, which Build must handle.
QWidget* CreateBuiltIn(const ControlTemplate& c, QWidget* parent)
{
    const auto has = [&c](const char* word) { return c.style.contains(QLatin1String(word)); };
    const QString& k = c.kind;
    if (k == QLatin1String("label")) {
        auto* w = new QLabel(c.text, parent);
        // Wrapping is the default. Only a label with "nowrap" can count as one line in Build's
        // widening pass.
        w->setWordWrap(!has("nowrap"));
        w->setAlignment((has("center")  ? Qt::AlignHCenter
                         : has("right") ? Qt::AlignRight
                                        : Qt::AlignLeft) |
                        (has("vcenter") ? Qt::AlignVCenter : Qt::AlignTop));
        w->setTextFormat(Qt::PlainText);
        if (has("sunken"))
            w->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        return w;
    }
    if (k == QLatin1String("icon")) {
        auto* w = new QLabel(parent);
        w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return w;
    }
    if (k == QLatin1String("button")) {
        auto* w = new QPushButton(c.text, parent);
        // Push buttons in a QDialog are auto-default unless told otherwise, and would take over
        // Enter whenever they have the focus. Turning that off leaves Enter to the button styled
        // "default".
        w->setAutoDefault(false);
        w->setDefault(has("default"));
        return w;
    }
    if (k == QLatin1String("checkbox")) {
        auto* w = new QCheckBox(c.text, parent);
        w->setTristate(has("3state"));
        return w;
    }
    if (k == QLatin1String("radio"))
        return new QRadioButton(c.text, parent);
    if (k == QLatin1String("edit")) {
        if (has("multiline")) {
            auto* w = new QPlainTextEdit(parent);
            w->setPlainText(c.text);
            w->setReadOnly(has("readonly"));
            w->setLineWrapMode(has("hscroll") ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
            return w;
        }
        auto* w = new QLineEdit(c.text, parent);
        w->setReadOnly(has("readonly"));
        if (has("password"))
            w->setEchoMode(QLineEdit::Password);
        if (has("right"))
            w->setAlignment(Qt::AlignRight);
        return w;
    }
    if (k == QLatin1String("combo")) {
        auto* w = new QComboBox(parent);
        w->setEditable(has("dropdown"));
        return w;
    }
    if (k == QLatin1String("listbox"))
        return new QListWidget(parent);
    // Both kinds share one widget class, so callers use the same item interface for them. A list
    // differs by having no expanders and by showing its column header unless "noheader" is set.
    if (k == QLatin1String("list") || k == QLatin1String("tree")) {
        auto* w = new QTreeWidget(parent);
        w->setRootIsDecorated(k == QLatin1String("tree"));
        w->setHeaderHidden(k == QLatin1String("tree") || has("noheader"));
        // Lets the view measure one row and reuse the height, which is quicker for long lists but
        // requires all rows to be equally high.
        w->setUniformRowHeights(true);
        return w;
    }
    if (k == QLatin1String("progress")) {
        auto* w = new QProgressBar(parent);
        w->setTextVisible(false);
        w->setRange(0, 100);
        w->setValue(0);
        return w;
    }
    if (k == QLatin1String("slider"))
        return new QSlider(has("vertical") ? Qt::Vertical : Qt::Horizontal, parent);
    if (k == QLatin1String("spin")) {
        auto* w = new QSpinBox(parent);
        w->setRange(0, 100);
        return w;
    }
    if (k == QLatin1String("group"))
        return new QGroupBox(StripMnemonic(c.text), parent);
    if (k == QLatin1String("frame")) {
        auto* w = new QFrame(parent);
        w->setFrameShape(has("hline") ? QFrame::HLine : has("vline") ? QFrame::VLine : QFrame::Box);
        w->setFrameShadow(QFrame::Sunken);
        return w;
    }
    if (k == QLatin1String("tab"))
        return new QTabBar(parent);
    if (k == QLatin1String("date")) {
        auto* w = new QDateEdit(parent);
        w->setCalendarPopup(true);
        return w;
    }
    return nullptr;
}

} // namespace

// A text advance of 390 pixels gives 390 / 26 = 15, twice the average width, and (15 + 1) / 2 = 8,
// so 7.5 rounds up. Both base values are kept at 1 or more, so a font with empty metrics cannot
// collapse every control to nothing.
DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics fm(font);
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // Average width of the 52 letters, rounded; height of a line of text.
    m_baseX = std::max(1, (fm.horizontalAdvance(alphabet) / 26 + 1) / 2);
    m_baseY = std::max(1, fm.height());
}

// A horizontal unit is a quarter of the average letter width, a vertical one an eighth of the line
// height. With a base of 7 by 16, 50 by 14 units become 88 by 28 pixels.
int DialogUnits::ToPixelsX(int units) const
{
    return MulDiv(units, m_baseX, 4);
}
int DialogUnits::ToPixelsY(int units) const
{
    return MulDiv(units, m_baseY, 8);
}

QRect DialogUnits::ToPixels(const QRect& u) const
{
    const int left = ToPixelsX(u.x());
    const int top = ToPixelsY(u.y());
    // Edges are converted, not sizes, so that neighbours stay flush.
    const int right = ToPixelsX(u.x() + u.width());
    const int bottom = ToPixelsY(u.y() + u.height());
    // With a horizontal base of 7, a control at x 2 with width 1 spans pixels 4 to 5 and gets
    // width 1. Converting the width alone would give 2 and run one pixel into a neighbour starting
    // at unit 3.
    return QRect(left, top, right - left, bottom - top);
}

QSize DialogUnits::ToPixels(const QSize& u) const
{
    return QSize(ToPixelsX(u.width()), ToPixelsY(u.height()));
}

// A later registration of the same kind replaces the earlier one. Build asks the registered
// factory before the built-in kinds, so registering "edit", for example, overrides the standard
// edit box. Dialogs already built keep their widgets.
void DialogBuilder::RegisterControlKind(const QString& kind, ControlFactory factory)
{
    std::lock_guard lock(g_factoryMutex);
    Factories().insert(kind, std::move(factory));
}

// Answers false and leaves the dialog untouched when there is no template with this id.
bool DialogBuilder::Build(QWidget* dialog, int templateId)
{
    const std::optional<DialogTemplate> t = ResourceStore::Dialog(templateId);
    if (!t)
        return false;
    Build(dialog, *t);
    return true;
}

namespace {

// The font a template's dialog is laid out in.
QFont TemplateFont(const DialogTemplate& t)
{
    QFont font = QApplication::font();
    // The template's font counts only when it names both a face and a positive size. If the face
    // is missing on this desktop, the size still applies to the application's own face.
    if (!t.fontFamily.isEmpty() && t.fontPointSize > 0) {
        font.setPointSize(t.fontPointSize);
        // Layouts name the faces they were drawn with ("MS Shell Dlg" and
        // the like); a desktop that lacks the face keeps its own.
        if (QFontDatabase::hasFamily(t.fontFamily))
            font.setFamily(t.fontFamily);
    }
    return font;
}

} // namespace

// Uses the same font choice and conversion as Build, so the result matches the size Build gives
// the dialog. An unknown id gives an invalid QSize, not a zero one.
QSize DialogBuilder::TemplateSize(int templateId)
{
    const std::optional<DialogTemplate> t = ResourceStore::Dialog(templateId);
    return t ? DialogUnits(TemplateFont(*t)).ToPixels(t->size) : QSize();
}

void DialogBuilder::Build(QWidget* dialog, const DialogTemplate& t)
{
    QV_ASSERT_UI_THREAD();
    const QFont font = TemplateFont(t);
    // Set before any control exists: children inherit it, and the widening pass below relies on
    // their size hints being measured in the font that scaled the layout.
    dialog->setFont(font);
    const DialogUnits du(font);

    dialog->setWindowTitle(t.caption);
    const QSize client = du.ToPixels(t.size);
    dialog->resize(client);

    QWidget* pendingLabel = nullptr; // a static whose mnemonic names the next control
    QButtonGroup* radioGroup = nullptr;
    for (const ControlTemplate& c : t.controls) {
        QWidget* w = nullptr;
        ControlFactory factory;
        {
            // The lock covers only the copying of the factory. Calling the factory under it would
            // deadlock if the factory registered a kind itself, as the mutex is not recursive.
            std::lock_guard lock(g_factoryMutex);
            factory = Factories().value(c.kind);
        }
        if (factory)
            w = factory(c, dialog);
        // A factory may return null to decline a control; the built-in kind of the same name is
        // then tried.
        if (!w)
            w = CreateBuiltIn(c, dialog);
        if (!w) {
            qWarning("dialog %d: control %d has the unknown kind \"%s\"", t.id, c.id, qPrintable(c.kind));
            // An empty widget stands in for the unknown kind, so its id can still be found and its
            // place still counts in the layout.
            w = new QWidget(dialog);
        }
        // A factory may have made its widget under another parent. The passes below and
        // ConnectControls see direct children only, so it is moved here before it is shown,
        // because moving a widget to a new parent hides it.
        w->setParent(dialog);
        SetControlId(w, c.id);
        w->setProperty(kStyleProperty, c.style);
        // Four numbers in the order moveX, moveY, growX, growY. ControlAnchorOf reads them by
        // position, so the two must change together.
        if (c.anchor)
            w->setProperty(kAnchorProperty,
                           QVariantList{c.anchor->moveX, c.anchor->moveY, c.anchor->growX, c.anchor->growY});
        w->setGeometry(du.ToPixels(c.rect));
        if (c.style.contains(QLatin1String("disabled")))
            w->setEnabled(false);
        // The explicit show() matters when the dialog is already visible, since a child added then
        // stays hidden otherwise. It also makes isHidden() in the widening pass tell styled-hidden
        // controls from the rest.
        if (c.style.contains(QLatin1String("hidden")))
            w->setVisible(false);
        else
            w->show();
        if (qobject_cast<QGroupBox*>(w))
            w->lower(); // a group frame is drawn behind the controls it encloses

        if (auto* radio = qobject_cast<QRadioButton*>(w)) {
            // Radio buttons following one another in the template form one exclusive group;
            // "group" or any other control in between starts a new one. Radio, radio, label, radio
            // gives two groups. Without explicit groups Qt would make all radio buttons under the
            // dialog exclude each other.
            if (!radioGroup || c.style.contains(QLatin1String("group"))) {
                radioGroup = new QButtonGroup(dialog);
                radioGroup->setExclusive(true);
            }
            radioGroup->addButton(radio);
        } else {
            radioGroup = nullptr;
        }

        // The buddy is the next control that accepts focus, so an icon or frame in between is
        // passed over. If another label with a mnemonic comes first, it takes the place of the
        // waiting one, which then stays without a buddy.
        if (pendingLabel && w->focusPolicy() != Qt::NoFocus) {
            static_cast<QLabel*>(pendingLabel)->setBuddy(w);
            pendingLabel = nullptr;
        }
        if (auto* label = qobject_cast<QLabel*>(w); label && c.kind == QLatin1String("label")) {
            if (c.text.contains(QLatin1Char('&'))) {
                label->setTextFormat(Qt::PlainText);
                pendingLabel = label;
            }
        }
    }
    // Layouts were made for a narrower font than most desktops use: a check
    // box, radio button or one-line static whose text does not fit grows to
    // the right while it stays inside the dialog and meets no other control.
    const QList<QWidget*> all = dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* w : all) {
        auto* label = qobject_cast<QLabel*>(w);
        // A label showing a picture is left alone, as its size does not follow from text.
        const bool oneLine = label && !label->wordWrap() && label->pixmap().isNull();
        if (!qobject_cast<QCheckBox*>(w) && !qobject_cast<QRadioButton*>(w) && !oneLine)
            continue;
        const int wanted = w->sizeHint().width();
        if (wanted <= w->width())
            continue;
        QRect grown = w->geometry();
        // The width stops at the dialog's right edge: at x 10 in a dialog 100 wide, a control
        // wanting 120 gets 90 at most.
        grown.setWidth(std::min(wanted, client.width() - grown.x()));
        // Group boxes and plain frames enclose other controls, so overlapping them is normal. The
        // exact class is compared for QFrame because QLabel and the item views derive from it and
        // must still count as obstacles.
        const auto isBackdrop = [](const QWidget* o) {
            return qobject_cast<const QGroupBox*>(o) || o->metaObject() == &QFrame::staticMetaObject;
        };
        bool free = true;
        for (QWidget* other : all) {
            // isHidden() rather than !isVisible(): before the dialog itself is shown, none of its
            // children is visible, and every obstacle would be ignored.
            if (other == w || isBackdrop(other) || other->isHidden())
                continue;
            // Only a new overlap blocks the change; controls the template already lets overlap do
            // not. It is all or nothing: a blocked control keeps its width. Controls widened
            // earlier in this loop count with their new geometry.
            if (grown.intersects(other->geometry()) && !w->geometry().intersects(other->geometry())) {
                free = false;
                break;
            }
        }
        if (free)
            w->setGeometry(grown);
    }

    // Statics whose mnemonic names no following control show the plain text.
    for (QLabel* label : dialog->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        // A QLabel treats "&" as a mnemonic marker only when it has a buddy; otherwise the
        // character itself would show.
        if (!label->buddy() && label->text().contains(QLatin1Char('&')))
            label->setText(StripMnemonic(label->text()));
    }
}

// Controls without an id of their own share kStaticControlId, so that id never finds one. Looking
// up by object name lets Qt do the filtering; a control renamed after SetControlId is therefore no
// longer found.
QWidget* DialogBuilder::FindControl(const QWidget* dialog, int id)
{
    if (!dialog || id == kStaticControlId)
        return nullptr;
    // Direct children first: template controls are children of the dialog.
    const QString name = QStringLiteral("ctl%1").arg(id);
    // Nested widgets are searched only after the direct children, so an embedded page using the
    // same id cannot hide the dialog's own control.
    for (auto options : {Qt::FindDirectChildrenOnly, Qt::FindChildrenRecursively}) {
        for (QWidget* w : dialog->findChildren<QWidget*>(name, options)) {
            // The name alone is not proof: an unrelated widget may be called "ctl5", or the
            // control's id may have changed since.
            const QVariant v = w->property(kIdProperty);
            if (v.isValid() && v.toInt() == id)
                return w;
        }
    }
    return nullptr;
}

void DialogBuilder::SetControlId(QWidget* control, int id)
{
    // The id is kept twice, as a property for ControlId and as an object name for FindControl.
    // Changing to the static id leaves the old name in place, but FindControl compares the
    // property too and so passes the widget by.
    control->setProperty(kIdProperty, id);
    if (id != kStaticControlId)
        control->setObjectName(QStringLiteral("ctl%1").arg(id));
}

// A null widget and one that never got an id both answer kStaticControlId, so callers need no
// separate check.
int DialogBuilder::ControlId(const QWidget* control)
{
    if (!control)
        return kStaticControlId;
    const QVariant v = control->property(kIdProperty);
    return v.isValid() ? v.toInt() : kStaticControlId;
}

std::optional<ControlAnchor> DialogBuilder::ControlAnchorOf(const QWidget* control)
{
    const QVariantList v = control ? control->property(kAnchorProperty).toList() : QVariantList();
    // A control without an anchor yields an empty list here and so gives no value, which differs
    // from an anchor of four zeros.
    if (v.size() != 4)
        return std::nullopt;
    return ControlAnchor{v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble()};
}

QStringList DialogBuilder::ControlStyle(const QWidget* control)
{
    return control ? control->property(kStyleProperty).toStringList() : QStringList();
}

namespace {

// Marks the buttons ConnectControls has wired. The accessibility factory is installed for the
// whole process, and this mark keeps it away from all other buttons.
const char* const kClickedProperty = "qvClickedCommand";

// A dialog's radio buttons and check boxes tell the dialog of a change by
// their click: its handlers (a node's kind showing its own fields) act on
// clicks, as they do for the mouse and for Space. Qt's own accessibility
// action of a checkable button only toggles it, which the dialog never
// hears of; this one clicks, so the action does what the mouse does.
class ClickingButtonAccessible : public QAccessibleWidget
{
public:
    explicit ClickingButtonAccessible(QAbstractButton* button)
        : QAccessibleWidget(button,
                            qobject_cast<QRadioButton*>(button) ? QAccessible::RadioButton : QAccessible::CheckBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        QString text;
        // An accessible name set on the widget wins over the caption, which is read without its
        // mnemonic marker. When nothing is found, the base class answers.
        if (t == QAccessible::Name) {
            text = widget()->accessibleName();
            if (text.isEmpty())
                text = StripMnemonic(Button()->text());
        } else if (t == QAccessible::Accelerator) {
            const QKeySequence key = QKeySequence::mnemonic(Button()->text());
            if (!key.isEmpty())
                text = key.toString(QKeySequence::NativeText);
        }
        return text.isEmpty() ? QAccessibleWidget::text(t) : text;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = Button()->isChecked();
        // isChecked() is true for a partly checked box as well, so a box in its third state
        // reports both checked and mixed.
        if (const auto* box = qobject_cast<const QCheckBox*>(Button());
            box && box->checkState() == Qt::PartiallyChecked)
            s.checkStateMixed = true;
        return s;
    }
    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names << toggleAction();
        return names + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override
    {
        // Press and toggle both end in click(), which emits the signal ConnectControls listens to.
        // On a disabled button the action is dropped here and not passed to the base class.
        if (name == toggleAction() || name == pressAction()) {
            if (widget()->isEnabled())
                Button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
    QStringList keyBindingsForAction(const QString& name) const override
    {
        if (name == toggleAction() || name == pressAction()) {
            const QKeySequence key = QKeySequence::mnemonic(Button()->text());
            if (!key.isEmpty())
                return {key.toString(QKeySequence::NativeText)};
        }
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    // The cast holds because the constructor accepts nothing but a QAbstractButton.
    QAbstractButton* Button() const { return static_cast<QAbstractButton*>(object()); }
};

// Qt offers an object to the factories under the names of its class and base classes in turn. Null
// means "not mine", and the search goes on to Qt's own interfaces.
QAccessibleInterface* DialogButtonAccessible(const QString& className, QObject* object)
{
    if (className != QLatin1String("QRadioButton") && className != QLatin1String("QCheckBox"))
        return nullptr;
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (!button || !button->property(kClickedProperty).toBool())
        return nullptr;
    return new ClickingButtonAccessible(button);
}

} // namespace

// Call once, after Build: a second call would connect everything again and each event would arrive
// twice. The connections end when `context` is destroyed, so whatever the callbacks use must live
// as long as it does. `clicked` reports clicks only, not setChecked(), while `changed` also fires
// when code alters a value, for instance while filling the dialog.
void DialogBuilder::ConnectControls(QWidget* dialog, QObject* context, std::function<void(int)> clicked,
                                    std::function<void(int)> changed)
{
    for (QWidget* w : dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const int id = ControlId(w);
        if (id == kStaticControlId)
            continue;
        auto change = [changed, id] { changed(id); };
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            QObject::connect(b, &QAbstractButton::clicked, context, [clicked, id] { clicked(id); });
            if (b->isCheckable()) {
                // The static initialiser runs once per process, so the factory is installed a
                // single time however many dialogs are wired.
                static const bool installed = [] {
                    QAccessible::installFactory(DialogButtonAccessible);
                    return true;
                }();
                Q_UNUSED(installed);
                // Must come before the interface is queried below: without the mark the factory
                // declines, and Qt would make and cache its standard interface again.
                b->setProperty(kClickedProperty, true);
                // With accessibility on, building the button (its text set)
                // made Qt's own interface for it already: it goes, and the
                // next look-up makes the clicking one.
                QAccessibleInterface* made = QAccessible::queryAccessibleInterface(b);
                // A button that had no interface yet gets the clicking one from the query itself,
                // and that one is kept.
                if (made && !dynamic_cast<ClickingButtonAccessible*>(made))
                    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
            }
        } else if (auto* e = qobject_cast<QLineEdit*>(w))
            QObject::connect(e, &QLineEdit::textChanged, context, change);
        else if (auto* pe = qobject_cast<QPlainTextEdit*>(w))
            QObject::connect(pe, &QPlainTextEdit::textChanged, context, change);
        else if (auto* c = qobject_cast<QComboBox*>(w))
            QObject::connect(c, &QComboBox::currentIndexChanged, context, change);
        else if (auto* l = qobject_cast<QListWidget*>(w))
            QObject::connect(l, &QListWidget::currentRowChanged, context, change);
        else if (auto* sl = qobject_cast<QAbstractSlider*>(w))
            QObject::connect(sl, &QAbstractSlider::valueChanged, context, change);
    }
}

// Setting a different text on an edit box emits textChanged, so a `changed` callback wired by
// ConnectControls runs during this call. Mnemonic markers are passed on as they are. A null widget
// is ignored.
void DialogBuilder::SetControlText(QWidget* w, const QString& text)
{
    if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* pe = qobject_cast<QPlainTextEdit*>(w))
        pe->setPlainText(text);
    else if (auto* c = qobject_cast<QComboBox*>(w); c && c->isEditable())
        c->setEditText(text);
    else if (w)
        w->setWindowTitle(text);
}

// Label and button texts come back with any "&" marker still in them, so strip it before showing
// or comparing the text. A null widget gives an empty string.
QString DialogBuilder::ControlText(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    if (auto* pe = qobject_cast<const QPlainTextEdit*>(w))
        return pe->toPlainText();
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->currentText();
    return w ? w->windowTitle() : QString();
}
