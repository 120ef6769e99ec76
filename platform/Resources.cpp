/*
 * Loads texts, dialogs, menus, toolbars and accelerator tables from the JSON files under :/qv and
 * answers lookups by id. The first use makes Data read the files: Parse turns each into a scratch
 * store, Merge adds that to the whole, and ResolveNames at the end puts numbers in place of
 * symbolic names, which may be defined in another file. AddJson takes one more document at run
 * time and lets its entries replace loaded ones. One mutex guards the store, and lookups return
 * copies, so a later AddJson does not change what a caller holds.
 */
#include "platform/Resources.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

// A toolbar button, a toolbar item's menu or an accelerator that names its
// command or menu by symbolic name; the number is filled in once every
// document that may define the name is read.
struct NameUse {
    // Tells which number waits for the name: a toolbar item's id, a toolbar item's menu, or an
    // accelerator's command.
    enum class Field { ToolBarButton, ToolBarMenu, Accelerator } field;
    int table = 0;         // toolbar or accelerator table id
    // A position and not a pointer, because the vector still grows during parsing and the table is
    // later copied from the scratch store into the whole one.
    std::size_t index = 0; // item or entry within it
    QString name;
};

struct Store {
    QHash<unsigned, QString> strings;
    QHash<int, DialogTemplate> dialogs;
    QHash<int, MenuTemplate> menus;
    QHash<int, ToolBarTemplate> toolbars;
    QHash<int, std::vector<AcceleratorTemplate>> accelerators;
    QHash<QString, int> names; // the "name" of every menu, menu item, toolbar and toolbar item
    // Names of command prompts ("ID_..." strings), kept only while loading:
    // a command that only a key reaches is named by its prompt alone.
    QHash<QString, int> promptNames;
    std::vector<NameUse> nameUses;
    // Problems that do not stop the load: unreadable or malformed files, duplicate ids and names
    // nobody defines.
    QStringList errors;
};

// Not recursive: a function that holds it calls Data() directly, never another lookup of
// ResourceStore.
std::mutex g_mutex;

// Accepts one string or an array: "a" gives one element, ["a", "b"] gives two, and a missing value
// gives none. toArray() is empty for a string, so the loop adds nothing to it.
QStringList ToStringList(const QJsonValue& v)
{
    QStringList out;
    if (v.isString())
        out << v.toString();
    for (const QJsonValue& e : v.toArray())
        out << e.toString();
    return out;
}

// The four numbers of a rect or an anchor; empty when v is anything else.
QJsonArray FourNumbers(const QJsonValue& v)
{
    const QJsonArray a = v.toArray();
    if (a.size() != 4)
        return {};
    for (const QJsonValue& e : a)
        if (!e.isDouble())
            return {};
    return a;
}

// Order is left, top, width, height: [7, 10, 50, 14] is 50 wide and 14 high at (7, 10). The
// numbers have to be whole, as toInt() answers 0 for a fraction. On false, `r` is unchanged.
bool ReadRect(const QJsonValue& v, QRect* r)
{
    const QJsonArray a = FourNumbers(v);
    if (a.isEmpty())
        return false;
    *r = QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
    return true;
}

// A missing anchor is valid and leaves the optional empty; one that is present, even as null, must
// be four numbers. Fractions are kept, unlike in a rect.
bool ReadAnchor(const QJsonValue& v, std::optional<ControlAnchor>* anchor)
{
    if (v.isUndefined())
        return true;
    const QJsonArray a = FourNumbers(v);
    if (a.isEmpty())
        return false;
    *anchor = ControlAnchor{a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble()};
    return true;
}

// On false, `id` keeps its value. An id written as a string, such as "12", is refused.
bool ReadId(const QJsonObject& o, int* id)
{
    const QJsonValue v = o.value(QStringLiteral("id"));
    if (!v.isDouble())
        return false;
    *id = v.toInt();
    return true;
}

// Reads one menu level and calls itself for each popup. "separator" is tested before "popup", and
// whatever is neither has to be a command with an id. The innermost failure sets `error` and the
// outer levels only pass false up; items read until then stay in `out`, so the caller drops the
// whole result.
bool ReadMenuItems(const QJsonArray& in, std::vector<MenuItemTemplate>* out, QString* error)
{
    for (const QJsonValue& v : in) {
        const QJsonObject o = v.toObject();
        MenuItemTemplate item;
        if (o.value(QStringLiteral("separator")).toBool()) {
            item.kind = MenuItemTemplate::Kind::Separator;
        } else if (o.contains(QStringLiteral("popup"))) {
            item.kind = MenuItemTemplate::Kind::Popup;
            item.text = o.value(QStringLiteral("popup")).toString();
            if (!ReadMenuItems(o.value(QStringLiteral("items")).toArray(), &item.items, error))
                return false;
        } else {
            item.kind = MenuItemTemplate::Kind::Command;
            if (!ReadId(o, &item.id)) {
                *error = QStringLiteral("menu item without a numeric id");
                return false;
            }
            item.text = o.value(QStringLiteral("text")).toString();
        }
        out->push_back(std::move(item));
    }
    return true;
}

// Every object within `v` with a numeric "id" and a "name".
void CollectNames(const QJsonValue& v, QHash<QString, int>* names)
{
    if (v.isArray()) {
        for (const QJsonValue& e : v.toArray())
            CollectNames(e, names);
        return;
    }
    if (!v.isObject())
        return;
    const QJsonObject o = v.toObject();
    // insert() overwrites, so the last number met for a name stands. A command may well appear in
    // several menus and toolbars under one name.
    if (o.value(QStringLiteral("id")).isDouble() && o.value(QStringLiteral("name")).isString())
        names->insert(o.value(QStringLiteral("name")).toString(), o.value(QStringLiteral("id")).toInt());
    // Goes into the members too, which is how items nested in popups are reached.
    for (auto it = o.begin(); it != o.end(); ++it)
        CollectNames(it.value(), names);
}

// A command or menu reference: a number, or a symbolic name recorded for later.
int ReadReference(const QJsonValue& v, Store* s, NameUse::Field field, int table, std::size_t index)
{
    // Answers 0 as a placeholder for a name until ResolveNames fills it in. `index` must be the
    // position the item is about to take in its table, so callers pass the size before the
    // push_back. A missing value also gives 0 but records nothing.
    if (v.isString()) {
        s->nameUses.push_back({field, table, index, v.toString()});
        return 0;
    }
    return v.toInt();
}

// Fills in the numbers of the names `s` refers to by.
void ResolveNames(Store* s, const QHash<QString, int>& names)
{
    for (const NameUse& use : s->nameUses) {
        // Menu and toolbar names come first; a prompt's name counts only when they do not define
        // it.
        const QHash<QString, int>& from = names.contains(use.name) ? names : s->promptNames;
        const auto found = from.constFind(use.name);
        // An undefined name is reported and skipped, so its number stays 0 and the other names are
        // still resolved.
        if (found == from.constEnd()) {
            s->errors << QStringLiteral("%1 %2 names %3, which no entry defines")
                             .arg(use.field == NameUse::Field::Accelerator ? QStringLiteral("accelerator table")
                                                                           : QStringLiteral("toolbar"))
                             .arg(use.table)
                             .arg(use.name);
            continue;
        }
        // A table a later document replaced is not filled in.
        if (use.field == NameUse::Field::Accelerator) {
            auto table = s->accelerators.find(use.table);
            if (table != s->accelerators.end() && use.index < table->size())
                (*table)[use.index].command = *found;
            continue;
        }
        auto toolbar = s->toolbars.find(use.table);
        if (toolbar == s->toolbars.end() || use.index >= toolbar->items.size())
            continue;
        // A button given as a bare string waits for its id, one given as an object for its menu.
        ToolBarItemTemplate& item = toolbar->items[use.index];
        (use.field == NameUse::Field::ToolBarMenu ? item.menu : item.id) = *found;
    }
    s->nameUses.clear();
}

// Parses one document into a scratch store; the caller merges it.
bool Parse(const QByteArray& json, Store* s, QString* error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    // Valid JSON with another root, such as [], is refused as well and gets the second message.
    // After any failure in this function `s` may be partly filled, and both callers discard it.
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        *error = pe.error != QJsonParseError::NoError
                     ? QStringLiteral("%1 at offset %2").arg(pe.errorString()).arg(pe.offset)
                     : QStringLiteral("the document is not a JSON object");
        return false;
    }
    const QJsonObject root = doc.object();
    // Commands are named by menu and toolbar items, menus by their entries.
    CollectNames(root.value(QStringLiteral("menus")), &s->names);
    // Read after the menus, so a toolbar's number wins where both define the same name.
    CollectNames(root.value(QStringLiteral("toolbars")), &s->names);

    // The files list strings as { "id", "name", "text" } entries; documents
    // added at run time may also map decimal ids to texts.
    const auto addString = [s](unsigned id, const QString& text) {
        // Reported but not fatal: the later text replaces the earlier one.
        if (s->strings.contains(id))
            s->errors << QStringLiteral("string %1 defined twice").arg(id);
        s->strings.insert(id, text);
    };
    const QJsonValue strings = root.value(QStringLiteral("strings"));
    // A command that only a key reaches is named by its prompt.
    for (const QJsonValue& v : strings.toArray()) {
        const QJsonObject o = v.toObject();
        const QString name = o.value(QStringLiteral("name")).toString();
        // Only the ID_ prefix marks a string whose id is also a command number; other strings must
        // not become command names.
        if (name.startsWith(QLatin1String("ID_")) && o.value(QStringLiteral("id")).isDouble())
            s->promptNames.insert(name, o.value(QStringLiteral("id")).toInt());
    }
    for (const QJsonValue& v : strings.toArray()) {
        const QJsonObject o = v.toObject();
        int id = 0;
        // Negative ids are refused because the table is keyed by unsigned: -1 would turn into
        // 4294967295.
        if (!ReadId(o, &id) || id < 0 || !o.value(QStringLiteral("text")).isString()) {
            *error = QStringLiteral("a string entry needs a numeric id and a text");
            return false;
        }
        addString(static_cast<unsigned>(id), o.value(QStringLiteral("text")).toString());
    }
    // toObject() is empty for an array and toArray() for an object, so of this loop and the one
    // above only the one fitting the document's form has entries.
    const QJsonObject byId = strings.toObject();
    for (auto it = byId.begin(); it != byId.end(); ++it) {
        bool ok = false;
        // Decimal only: "57" gives 57, while "-1" and "0x39" fail and end the parse.
        const unsigned id = it.key().toUInt(&ok);
        if (!ok || !it.value().isString()) {
            *error = QStringLiteral("string entry \"%1\" is not a numeric id with a text").arg(it.key());
            return false;
        }
        addString(id, it.value().toString());
    }

    for (const QJsonValue& v : root.value(QStringLiteral("dialogs")).toArray()) {
        const QJsonObject o = v.toObject();
        DialogTemplate d;
        const QJsonArray size = o.value(QStringLiteral("size")).toArray();
        if (!ReadId(o, &d.id) || size.size() != 2) {
            *error = QStringLiteral("dialog without a numeric id and a size");
            return false;
        }
        d.size = QSize(size[0].toInt(), size[1].toInt());
        d.caption = o.value(QStringLiteral("caption")).toString();
        d.style = ToStringList(o.value(QStringLiteral("style")));
        const QJsonArray font = o.value(QStringLiteral("font")).toArray();
        // Any other length leaves the template's own font values in place.
        if (font.size() == 2) {
            d.fontFamily = font[0].toString();
            d.fontPointSize = font[1].toInt();
        }
        for (const QJsonValue& cv : o.value(QStringLiteral("controls")).toArray()) {
            const QJsonObject c = cv.toObject();
            ControlTemplate ct;
            // A control may go without an id and then keeps the template's initial value, but an
            // id that is present must be a number.
            if (c.contains(QStringLiteral("id")) && !ReadId(c, &ct.id)) {
                *error = QStringLiteral("dialog %1: a control id is not a number").arg(d.id);
                return false;
            }
            ct.kind = c.value(QStringLiteral("kind")).toString();
            ct.text = c.value(QStringLiteral("text")).toString();
            ct.style = ToStringList(c.value(QStringLiteral("style")));
            if (ct.kind.isEmpty() || !ReadRect(c.value(QStringLiteral("rect")), &ct.rect)) {
                *error = QStringLiteral("dialog %1: control %2 needs a kind and a rect of four numbers")
                             .arg(d.id)
                             .arg(ct.id);
                return false;
            }
            if (!ReadAnchor(c.value(QStringLiteral("anchor")), &ct.anchor)) {
                *error = QStringLiteral("dialog %1: the anchor of control %2 is four percentages").arg(d.id).arg(ct.id);
                return false;
            }
            d.controls.push_back(std::move(ct));
        }
        if (s->dialogs.contains(d.id))
            s->errors << QStringLiteral("dialog %1 defined twice").arg(d.id);
        s->dialogs.insert(d.id, std::move(d));
    }

    for (const QJsonValue& v : root.value(QStringLiteral("menus")).toArray()) {
        const QJsonObject o = v.toObject();
        MenuTemplate m;
        if (!ReadId(o, &m.id)) {
            *error = QStringLiteral("menu without a numeric id");
            return false;
        }
        // ReadMenuItems has already set `error` here.
        if (!ReadMenuItems(o.value(QStringLiteral("items")).toArray(), &m.items, error))
            return false;
        if (s->menus.contains(m.id))
            s->errors << QStringLiteral("menu %1 defined twice").arg(m.id);
        s->menus.insert(m.id, std::move(m));
    }

    for (const QJsonValue& v : root.value(QStringLiteral("toolbars")).toArray()) {
        const QJsonObject o = v.toObject();
        ToolBarTemplate t;
        if (!ReadId(o, &t.id)) {
            *error = QStringLiteral("toolbar without a numeric id");
            return false;
        }
        const QJsonArray size = o.value(QStringLiteral("buttonSize")).toArray();
        t.buttonSize = size.size() == 2 ? QSize(size[0].toInt(), size[1].toInt()) : QSize(16, 16);
        for (const QJsonValue& b : o.value(QStringLiteral("buttons")).toArray()) {
            ToolBarItemTemplate item;
            // Taken before the push_back below, so it is the position this item will have when
            // ResolveNames looks for it.
            const std::size_t index = t.items.size();
            if (b.isObject()) {
                const QJsonObject bo = b.toObject();
                item.id = bo.value(QStringLiteral("id")).toInt();
                item.kind = bo.value(QStringLiteral("kind")).toString();
                item.text = bo.value(QStringLiteral("text")).toString();
                item.width = bo.value(QStringLiteral("width")).toInt();
                item.menu =
                    ReadReference(bo.value(QStringLiteral("menu")), s, NameUse::Field::ToolBarMenu, t.id, index);
                item.image = bo.value(QStringLiteral("image")).toInt();
                item.style = ToStringList(bo.value(QStringLiteral("style")));
            } else {
                item.id = ReadReference(b, s, NameUse::Field::ToolBarButton, t.id, index);
            }
            // For buttons [32, 0, "ID_X"], 32 is a command and 0 becomes a separator. "ID_X" also
            // has id 0 at this point, and without the isString() test it would turn into a
            // separator before its number is known. An object with neither id nor kind is a
            // separator too.
            if (item.id == 0 && item.kind.isEmpty() && !b.isString())
                item.kind = QStringLiteral("separator");
            t.items.push_back(std::move(item));
        }
        if (s->toolbars.contains(t.id))
            s->errors << QStringLiteral("toolbar %1 defined twice").arg(t.id);
        s->toolbars.insert(t.id, std::move(t));
    }

    for (const QJsonValue& v : root.value(QStringLiteral("accelerators")).toArray()) {
        const QJsonObject o = v.toObject();
        int id = 0;
        if (!ReadId(o, &id)) {
            *error = QStringLiteral("accelerator table without a numeric id");
            return false;
        }
        std::vector<AcceleratorTemplate> table;
        for (const QJsonValue& e : o.value(QStringLiteral("entries")).toArray()) {
            const QJsonObject eo = e.toObject();
            // table.size() is read before the entry is added and so is that entry's index.
            const int command =
                ReadReference(eo.value(QStringLiteral("command")), s, NameUse::Field::Accelerator, id, table.size());
            table.push_back({command, eo.value(QStringLiteral("keys")).toString()});
        }
        if (s->accelerators.contains(id))
            s->errors << QStringLiteral("accelerator table %1 defined twice").arg(id);
        s->accelerators.insert(id, std::move(table));
    }
    return true;
}

// Copies one table entry by entry. An id already present is reported and then replaced, so with
// files merged in sorted order the last path wins.
template <class Map> void MergeInto(Map& into, const Map& from, const char* what, QStringList* errors)
{
    for (auto it = from.begin(); it != from.end(); ++it) {
        if (into.contains(it.key()))
            *errors << QStringLiteral("%1 %2 defined twice").arg(QLatin1String(what)).arg(it.key());
        into.insert(it.key(), it.value());
    }
}

void Merge(Store& into, const Store& from)
{
    MergeInto(into.strings, from.strings, "string", &into.errors);
    MergeInto(into.dialogs, from.dialogs, "dialog", &into.errors);
    MergeInto(into.menus, from.menus, "menu", &into.errors);
    MergeInto(into.toolbars, from.toolbars, "toolbar", &into.errors);
    MergeInto(into.accelerators, from.accelerators, "accelerator table", &into.errors);
    // Names are merged without a duplicate report, since several files may name the same command.
    into.names.insert(from.names);
    into.promptNames.insert(from.promptNames);
    // The recorded positions stay right because tables are copied whole, under the same ids.
    into.nameUses.insert(into.nameUses.end(), from.nameUses.begin(), from.nameUses.end());
    into.errors << from.errors;
}

// Caller holds g_mutex. The store lives as long as the process and is never
// destroyed: a worker detached at exit may still look a text up.
Store& Data()
{
    // Stays null until a load has finished, which is how a failed load is tried again by the next
    // call.
    static Store* store = nullptr;
    if (!store) {
        // Memory may run out while the files load (a tight address-space
        // limit): the lookups of this call then find nothing, and the next
        // call loads again.
        static Store empty;
        try {
            // Owned here while it fills, so an exception frees the half-built store and `store`
            // stays null.
            auto loading = std::make_unique<Store>();
            QStringList files;
            QDirIterator it(QStringLiteral(":/qv"), {QStringLiteral("*.json")}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                files << it.next();
            files.sort(); // a stable order makes duplicate reports reproducible
            for (const QString& path : files) {
                QFile f(path);
                if (!f.open(QIODevice::ReadOnly)) {
                    loading->errors << QStringLiteral("%1: cannot be read").arg(path);
                    continue;
                }
                Store one;
                QString error;
                if (!Parse(f.readAll(), &one, &error)) {
                    // A malformed file costs only its own entries; the remaining files are still
                    // loaded.
                    loading->errors << QStringLiteral("%1: %2").arg(path, error);
                    continue;
                }
                // Done before merging, so the path marks only this file's own errors. A clash
                // found by Merge involves more than one file and gets no path.
                for (QString& e : one.errors)
                    e = path + QStringLiteral(": ") + e;
                Merge(*loading, one);
            }
            // Only after the last file, because a toolbar in one may name a menu defined in
            // another.
            ResolveNames(loading.get(), loading->names);
            loading->promptNames = {};
            store = loading.release();
        } catch (const std::bad_alloc&) {
            // Reset because AddJson may have written into it during an earlier failed load.
            empty = Store();
            return empty;
        }
    }
    return *store;
}

// The entry of `id` in one table of the store, read under the lock; none when
// the table has no such entry.
template <typename Key, typename Value> std::optional<Value> FindEntry(QHash<Key, Value> Store::*table, Key id)
{
    // The table is chosen by a member pointer, and the type of `id` must match its key exactly:
    // unsigned for strings, int for the others. The value is copied into the result before the
    // lock is released.
    std::lock_guard lock(g_mutex);
    const QHash<Key, Value>& entries = Data().*table;
    auto it = entries.constFind(id);
    if (it == entries.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace

std::optional<QString> ResourceStore::String(unsigned id)
{
    return FindEntry(&Store::strings, id);
}

std::optional<DialogTemplate> ResourceStore::Dialog(int id)
{
    return FindEntry(&Store::dialogs, id);
}

std::vector<int> ResourceStore::DialogIds()
{
    std::lock_guard lock(g_mutex);
    std::vector<int> ids;
    for (auto it = Data().dialogs.constBegin(); it != Data().dialogs.constEnd(); ++it)
        ids.push_back(it.key());
    // QHash keeps no useful order, so sorting makes the answer the same on each run.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::optional<MenuTemplate> ResourceStore::Menu(int id)
{
    return FindEntry(&Store::menus, id);
}

std::optional<ToolBarTemplate> ResourceStore::ToolBar(int id)
{
    return FindEntry(&Store::toolbars, id);
}

std::vector<AcceleratorTemplate> ResourceStore::Accelerators(int id)
{
    std::lock_guard lock(g_mutex);
    // An unknown id gives an empty vector, the same answer as for a table without entries.
    return Data().accelerators.value(id);
}

bool ResourceStore::AddJson(const QByteArray& json, QString* error)
{
    Store one;
    QString err;
    // Parsed before the lock is taken: a bad document leaves the store as it was, and other
    // threads can look things up meanwhile. `error` may be null.
    if (!Parse(json, &one, &err)) {
        if (error)
            *error = err;
        return false;
    }
    std::lock_guard lock(g_mutex);
    Store& s = Data();
    // Added before resolving, so the document can refer to its own menus and commands as well as
    // to loaded ones, and later documents can refer to these.
    s.names.insert(one.names);
    // Besides `s.names`, only the prompts in this document count, as those of the files were
    // dropped after loading. It has to run before the copying below, which takes the numbers as
    // they are.
    ResolveNames(&one, s.names);
    // Later documents replace entries of the same id (tests override data);
    // the replacement is not a data error.
    for (auto it = one.strings.begin(); it != one.strings.end(); ++it)
        s.strings.insert(it.key(), it.value());
    // Entries are replaced whole: a new dialog 100 takes the place of the old one with its
    // controls, and nothing of the two is mixed.
    for (auto it = one.dialogs.begin(); it != one.dialogs.end(); ++it)
        s.dialogs.insert(it.key(), it.value());
    for (auto it = one.menus.begin(); it != one.menus.end(); ++it)
        s.menus.insert(it.key(), it.value());
    for (auto it = one.toolbars.begin(); it != one.toolbars.end(); ++it)
        s.toolbars.insert(it.key(), it.value());
    for (auto it = one.accelerators.begin(); it != one.accelerators.end(); ++it)
        s.accelerators.insert(it.key(), it.value());
    return true;
}

void ResourceStore::Load()
{
    std::lock_guard lock(g_mutex);
    // Called for its side effect of reading the files, so that a later lookup does not pay for it.
    // Once loaded, this costs only the lock.
    Data();
}

QStringList ResourceStore::LoadErrors()
{
    std::lock_guard lock(g_mutex);
    // Loads the files first if nothing has yet, so an empty list does not merely mean that no one
    // looked.
    return Data().errors;
}
