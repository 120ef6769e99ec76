// Generates the one header of symbolic resource names (IDD_..., IDC_...,
// ID_..., IDS_..., IDR_...) from the resource files, and checks the files on
// the way. Any problem fails the build with a message that names the file and
// the entry: a malformed file, an entry without a name, a name used for two
// numbers, an id defined twice, a command without a name, a toolbar or
// accelerator table that names a command or menu by number, a menu item that
// carries its shortcut (the accelerator table gives it), a toolbar item that
// opens a menu no file defines, an image without an entry, a range of ids
// that overlaps another range or a named id. The header is rewritten only
// when its text changes.
//
// usage: qv_resource_idgen <output header> <resources folder> <json file>...

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// What an entry is; decides the prefixes its name may take and the group it
// is written in.
enum class Kind { Dialog, Control, Menu, ToolBar, Accelerators, Command, String, Image, Id, Range };

// The label appears in error messages and in the header's group headings; a name of this kind must
// begin with one of the prefixes.
struct KindInfo {
    const char* label;
    std::vector<std::string> prefixes;
};

// A new Kind needs a row here, since at() throws for one that is absent. Kinds may share a prefix:
// a string may begin with ID_ because a command's prompt carries the command's own name.
const KindInfo& Info(Kind kind)
{
    static const std::map<Kind, KindInfo> infos = {
        {Kind::Dialog, {"dialog", {"IDD_"}}},
        {Kind::Control, {"control", {"IDC_"}}},
        {Kind::Menu, {"menu", {"IDR_"}}},
        {Kind::ToolBar, {"toolbar", {"IDR_"}}},
        {Kind::Accelerators, {"accelerator table", {"IDR_"}}},
        {Kind::Command, {"command", {"ID_"}}},
        {Kind::String, {"string", {"IDS_", "IDP_", "ID_"}}},
        {Kind::Image, {"image", {"IDR_", "IDI_", "IDB_", "IDC_"}}},
        {Kind::Id, {"id", {"ID_"}}},
        {Kind::Range, {"range", {"ID_"}}},
    };
    return infos.at(kind);
}

// Names the window layer defines itself (platform/ui/TemplateDialog.h).
const std::map<std::string, long> kPredefined = {{"IDOK", 1}, {"IDCANCEL", 2}};

// These are both the values "kind" may take and the folder names below images/.
const char* const kImageKinds[] = {"icon", "bitmap", "png", "cursor"};
// One file with any of these extensions is enough for an image entry.
const char* const kImageExtensions[] = {".png", ".svg", ".bmp"};

// What the first definition of a name recorded. A later entry that repeats the name with the same
// number changes neither kind nor where.
struct Name {
    long value = 0;
    Kind kind = Kind::String;
    std::string where;
};

// Collects names, ids and references from the resource files and turns them into the header. Call
// ReadFile for each file, then CheckAfterAllFiles once, then look at Errors() before using
// Header(). Problems are appended to a list and reading goes on, so one run can report several.
class Generator
{
public:
    explicit Generator(fs::path root) : m_root(std::move(root)) {}

    void ReadFile(const fs::path& path);
    void CheckAfterAllFiles();
    std::string Header() const;
    const std::vector<std::string>& Errors() const { return m_errors; }

private:
    void Error(const std::string& where, const std::string& what) { m_errors.push_back(where + ": " + what); }
    // The entry's "id" and "name"; false (with an error) when either is
    // missing or malformed.
    bool IdAndName(const json& entry, const std::string& where, Kind kind, long* id, std::string* name);
    void Define(const std::string& name, long value, Kind kind, const std::string& where);
    void DefineTopLevel(Kind kind, long value, const std::string& where);
    void ReadStrings(const json& strings, const std::string& file);
    void ReadDialogs(const json& dialogs, const std::string& file);
    void ReadControls(const json& controls, const std::string& file);
    void ReadMenuItems(const json& items, const std::string& where);
    void ReadMenus(const json& menus, const std::string& file);
    void ReadToolBars(const json& toolbars, const std::string& file);
    void ReadAccelerators(const json& tables, const std::string& file);
    void ReadImages(const json& images, const std::string& file);
    void ReadIds(const json& ids, const std::string& file);
    void ReadRanges(const json& ranges, const std::string& file);
    void CheckRanges();
    std::string RelativeName(const fs::path& path) const;

    fs::path m_root;
    // Holds each accepted name once, whatever number of entries use it; Header() is made from this
    // map alone.
    std::map<std::string, Name> m_names;
    // Ids are unique within a kind, not across kinds: dialog 100 and menu 100 can both exist.
    std::map<Kind, std::map<long, std::string>> m_topLevel; // kind -> id -> where
    // Filled with emplace, so the first name read for a command id is the one later checks compare
    // with.
    std::map<long, std::string> m_commandNames;             // command id -> name
    // A command or menu a toolbar or accelerator table refers to: by its
    // symbolic name; a number is refused once every file is read.
    struct Reference {
        // Kept as raw JSON because a template may hold a string, a number or something unusable
        // here; Resolve tells them apart.
        json value;
        std::string where; // the toolbar or table, and the item
        std::string entry; // the button or entry within it
    };
    // The number a reference stands for, with the error it makes when it is
    // a bare number; nothing when it refers to no entry `known` holds.
    std::optional<long> Resolve(const Reference& use, const char* what, const std::map<long, std::string>& known);
    // References wait here because the entry that defines the command or menu may be read later
    // than its use.
    std::vector<Reference> m_commandUses; // commands toolbars and accelerators name
    std::vector<Reference> m_menuUses;    // menus toolbar items open
    struct StringEntry {
        long id;
        std::string name, where;
    };
    std::vector<StringEntry> m_strings;                   // checked against the commands once every file is read
    std::set<std::pair<std::string, long>> m_namedImages; // kind folder, id
    // Ids the code hands out one after another (a node's, a preset's, a user
    // toolbar's): no entry may fall inside, and two ranges may not meet.
    struct Range {
        std::string name, where;
        long first = 0, last = 0;
    };
    std::vector<Range> m_ranges;
    std::vector<std::string> m_errors;
};

// Paths are taken from the parent of the resources folder, so that messages include the folder
// itself: with root src/resources, the file src/resources/menus.json is shown as
// resources/menus.json. The full path is used when no relative one exists.
std::string Generator::RelativeName(const fs::path& path) const
{
    const fs::path relative = fs::relative(path, m_root.parent_path());
    return relative.empty() ? path.string() : relative.generic_string();
}

// Callers skip the entry when this returns false. The id is written before the name is checked, so
// after a failure *id may be set while *name is untouched.
bool Generator::IdAndName(const json& entry, const std::string& where, Kind kind, long* id, std::string* name)
{
    if (!entry.is_object()) {
        Error(where, std::string("a ") + Info(kind).label + " entry must be an object");
        return false;
    }
    const auto idIt = entry.find("id");
    // Only whole numbers pass; a quoted "100" or 100.0 is refused.
    if (idIt == entry.end() || !idIt->is_number_integer()) {
        Error(where, std::string("a ") + Info(kind).label + " without a numeric \"id\"");
        return false;
    }
    *id = idIt->get<long>();
    const auto nameIt = entry.find("name");
    if (nameIt == entry.end() || !nameIt->is_string()) {
        Error(where, std::string(Info(kind).label) + " " + std::to_string(*id) +
                         " has no symbolic \"name\" (the name code uses for it)");
        return false;
    }
    *name = nameIt->get<std::string>();
    return true;
}

// Checks a name and records it in m_names. A name that fails the spelling or prefix check is
// reported and not recorded, so references to it fail later as well.
void Generator::Define(const std::string& name, long value, Kind kind, const std::string& where)
{
    static const std::regex identifier("[A-Z][A-Z0-9_]*");
    const std::string entry = std::string(Info(kind).label) + " " + std::to_string(value) + " (" + name + ")";
    if (!std::regex_match(name, identifier)) {
        Error(where, entry + ": a name is upper-case letters, digits and underscores");
        return;
    }
    // Predefined names are accepted for any kind and skip the prefix check, but only with their
    // fixed number: IDOK with 1 passes, IDOK with 3 is an error. They are never recorded, so the
    // header does not define them a second time.
    if (const auto it = kPredefined.find(name); it != kPredefined.end()) {
        if (it->second != value)
            Error(where, entry + ": " + name + " is " + std::to_string(it->second));
        return;
    }
    const std::vector<std::string>& prefixes = Info(kind).prefixes;
    // rfind(p, 0) == 0 tests whether the name starts with p.
    if (std::none_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return name.rfind(p, 0) == 0; })) {
        std::string allowed;
        for (const std::string& p : prefixes)
            allowed += (allowed.empty() ? "" : " or ") + p;
        Error(where, entry + ": the name of a " + Info(kind).label + " begins with " + allowed);
        return;
    }
    // Repeating a name is allowed as long as the number agrees. IDC_NAME = 1001 in two dialogs
    // gives one line in the header; 1001 in one and 1002 in the other is an error that names the
    // place of the first.
    const auto [it, inserted] = m_names.emplace(name, Name{value, kind, where});
    if (!inserted && it->second.value != value)
        Error(where, entry + ": " + name + " already stands for " + std::to_string(it->second.value) + " (" +
                         it->second.where + ")");
}

// Stricter than Define: a second entry with the same id and kind is an error even if its name is
// the same. It is used for entries that own their id, not for controls or commands, which may
// appear in several places.
void Generator::DefineTopLevel(Kind kind, long value, const std::string& where)
{
    const auto [it, inserted] = m_topLevel[kind].emplace(value, where);
    if (!inserted)
        Error(where, std::string(Info(kind).label) + " " + std::to_string(value) + " is defined twice (also in " +
                         it->second + ")");
}

void Generator::ReadStrings(const json& strings, const std::string& file)
{
    if (!strings.is_array()) {
        Error(file, "\"strings\" is an array of { \"id\", \"name\", \"text\" }");
        return;
    }
    for (const json& s : strings) {
        long id = 0;
        std::string name;
        if (!IdAndName(s, file, Kind::String, &id, &name))
            continue;
        // The entry is still defined after this error, so its name and id take part in the later
        // checks.
        if (!s.contains("text") || !s["text"].is_string())
            Error(file, "string " + std::to_string(id) + " (" + name + ") has no \"text\"");
        Define(name, id, Kind::String, file);
        DefineTopLevel(Kind::String, id, file);
        // Whether the string is a command's prompt is known only once the menus and toolbars of
        // every file are in.
        m_strings.push_back({id, name, file});
    }
}

// Serves both a dialog's own controls and the top-level "controls" list; `where` tells the two
// apart in messages.
void Generator::ReadControls(const json& controls, const std::string& where)
{
    // Local to one call, so ids must differ within a template while two templates may reuse them.
    std::set<long> seen;
    for (const json& c : controls) {
        // Comes before the skip below so that the anchors of controls without an id are checked
        // too.
        if (c.is_object() && c.contains("anchor")) {
            const json& a = c["anchor"];
            if (!a.is_array() || a.size() != 4 ||
                !std::all_of(a.begin(), a.end(), [](const json& v) { return v.is_number(); }))
                Error(where, "an \"anchor\" is four percentages: move x, move y, grow x, grow y");
        }
        if (!c.is_object() || !c.contains("id") || (c["id"].is_number_integer() && c["id"].get<long>() == -1))
            continue; // a static nobody addresses
        long id = 0;
        std::string name;
        if (!IdAndName(c, where, Kind::Control, &id, &name))
            continue;
        Define(name, id, Kind::Control, where);
        if (!seen.insert(id).second)
            Error(where, "control " + std::to_string(id) + " (" + name + ") is there twice");
    }
}

void Generator::ReadDialogs(const json& dialogs, const std::string& file)
{
    for (const json& d : dialogs) {
        long id = 0;
        std::string name;
        if (!IdAndName(d, file, Kind::Dialog, &id, &name))
            continue;
        Define(name, id, Kind::Dialog, file);
        DefineTopLevel(Kind::Dialog, id, file);
        // A dialog may leave out "controls"; its name is still defined.
        if (d.contains("controls"))
            ReadControls(d["controls"], file + ": dialog " + name);
    }
}

// Walks a menu's items depth first. Commands go through Define but not DefineTopLevel, because the
// same command may stand in several menus and toolbars.
void Generator::ReadMenuItems(const json& items, const std::string& where)
{
    for (const json& item : items) {
        if (item.is_object() && item.contains("popup")) {
            // A popup is only a container: it needs no id or name, and its items are reported
            // under the menu that holds it.
            ReadMenuItems(item.value("items", json::array()), where);
            continue;
        }
        if (item.is_object() && item.value("separator", false))
            continue;
        long id = 0;
        std::string name;
        if (!IdAndName(item, where, Kind::Command, &id, &name))
            continue;
        Define(name, id, Kind::Command, where);
        m_commandNames.emplace(id, name);
        // Menu text puts a shortcut after a tab, as in "Open\tCtrl+O", so a tab is enough to
        // detect one.
        if (item.value("text", "").find('\t') != std::string::npos)
            Error(where, "menu item " + name + " carries its shortcut in its text; the accelerator table gives it");
    }
}

void Generator::ReadMenus(const json& menus, const std::string& file)
{
    for (const json& m : menus) {
        long id = 0;
        std::string name;
        if (!IdAndName(m, file, Kind::Menu, &id, &name))
            continue;
        Define(name, id, Kind::Menu, file);
        DefineTopLevel(Kind::Menu, id, file);
        // A menu without "items" is read as an empty one.
        ReadMenuItems(m.value("items", json::array()), file + ": menu " + name);
    }
}

// A button takes one of several forms: the number 0 is a separator, any other non-object is a
// reference to a command defined elsewhere, an object of kind "popup" without an id only opens a
// menu, and other objects, apart from separators, define a command and may open a menu too.
void Generator::ReadToolBars(const json& toolbars, const std::string& file)
{
    for (const json& t : toolbars) {
        long id = 0;
        std::string name;
        if (!IdAndName(t, file, Kind::ToolBar, &id, &name))
            continue;
        Define(name, id, Kind::ToolBar, file);
        DefineTopLevel(Kind::ToolBar, id, file);
        const std::string where = file + ": toolbar " + name;
        // Counts from 1 and includes separators: in ["ID_A", 0, "ID_B"] the message for ID_B says
        // button 3.
        int index = 1;
        for (const json& b : t.value("buttons", json::array())) {
            const std::string entry = "button " + std::to_string(index++);
            // Has to be tested first, or the next branch would record 0 as a reference to a
            // command.
            if (b.is_number_integer() && b.get<long>() == 0) {
                // a separator
            } else if (!b.is_object()) {
                m_commandUses.push_back({b, where, entry});
            } else if (b.value("kind", "") == "popup" && !b.contains("id")) {
                // A popup without "menu" stores null, which Resolve cannot match, so it is
                // reported after all files are read.
                m_menuUses.push_back({b.value("menu", json()), where + ": a popup button", entry}); // it has no command
            } else if (b.is_object() && b.value("kind", "") != "separator") {
                // An item described by kind introduces its command.
                long command = 0;
                std::string commandName;
                if (!IdAndName(b, where, Kind::Command, &command, &commandName))
                    continue;
                Define(commandName, command, Kind::Command, where);
                m_commandNames.emplace(command, commandName);
                // A popup that does have an id arrives here, so it defines its command and refers
                // to its menu.
                if (b.contains("menu"))
                    m_menuUses.push_back({b["menu"], where + ": item " + commandName, entry});
            }
        }
    }
}

void Generator::ReadAccelerators(const json& tables, const std::string& file)
{
    for (const json& t : tables) {
        long id = 0;
        std::string name;
        if (!IdAndName(t, file, Kind::Accelerators, &id, &name))
            continue;
        Define(name, id, Kind::Accelerators, file);
        // Menus, toolbars and accelerator tables all use IDR_ names but are counted per kind, so
        // one name and number, say IDR_MAIN = 128, can serve a menu, a toolbar and a table
        // together.
        DefineTopLevel(Kind::Accelerators, id, file);
        const std::string where = file + ": accelerator table " + name;
        int index = 1;
        for (const json& e : t.value("entries", json::array())) {
            const std::string entry = "entry " + std::to_string(index++);
            if (!e.is_object() || !e.contains("command")) {
                Error(where, entry + " has no \"command\"");
                continue;
            }
            // The keys are not checked; they only make the message easier to place, as in "entry 2
            // (Ctrl+P)".
            m_commandUses.push_back({e["command"], where, entry + " (" + e.value("keys", std::string()) + ")"});
        }
    }
}

void Generator::ReadImages(const json& images, const std::string& file)
{
    for (const json& i : images) {
        long id = 0;
        std::string name;
        if (!IdAndName(i, file, Kind::Image, &id, &name))
            continue;
        const std::string kind = i.value("kind", "");
        // Without a known kind there is no folder to look in, so the entry is dropped before its
        // name is defined.
        if (std::find(std::begin(kImageKinds), std::end(kImageKinds), kind) == std::end(kImageKinds)) {
            Error(file, "image " + name + ": \"kind\" is icon, bitmap, png or cursor");
            continue;
        }
        // An image is identified by kind and id together, since icon 5 and bitmap 5 are different
        // files; the id is therefore not passed to DefineTopLevel.
        Define(name, id, Kind::Image, file);
        bool found = false;
        for (const char* ext : kImageExtensions)
            found = found || fs::exists(m_root / "images" / kind / (std::to_string(id) + ext));
        if (!found)
            Error(file, "image " + name + ": there is no images/" + kind + "/" + std::to_string(id) + ".png");
        // Added even when the file was not found. CheckAfterAllFiles uses this set for the
        // opposite question, which files have no entry.
        m_namedImages.emplace(kind, id);
    }
}

void Generator::ReadIds(const json& ids, const std::string& file)
{
    if (!ids.is_array()) {
        Error(file, "\"ids\" is an array of { \"id\", \"name\" }");
        return;
    }
    for (const json& i : ids) {
        long id = 0;
        std::string name;
        if (!IdAndName(i, file, Kind::Id, &id, &name))
            continue;
        Define(name, id, Kind::Id, file);
        // Ids in this list are unique among themselves; a command may have the same number, and
        // the same name if it agrees.
        DefineTopLevel(Kind::Id, id, file);
    }
}

// Reads blocks of ids, both ends included. A range ID_NODE from 100 to 199 puts ID_NODE_FIRST =
// 100 and ID_NODE_LAST = 199 into the header, while ID_NODE itself is not defined.
void Generator::ReadRanges(const json& ranges, const std::string& file)
{
    if (!ranges.is_array()) {
        Error(file, "\"ranges\" is an array of { \"name\", \"first\", \"last\" }");
        return;
    }
    for (const json& r : ranges) {
        // Worked out first so that the message about a missing bound can still name the range.
        const bool named = r.is_object() && r.contains("name") && r["name"].is_string();
        const std::string name = named ? r["name"].get<std::string>() : std::string();
        if (!named || !r.contains("first") || !r["first"].is_number_integer() || !r.contains("last") ||
            !r["last"].is_number_integer()) {
            Error(file, "range " + (named ? name + " " : std::string()) +
                            "needs a \"name\" and numeric \"first\" and \"last\"");
            continue;
        }
        const Range range{name, file, r["first"].get<long>(), r["last"].get<long>()};
        const std::string entry =
            "range " + name + " (" + std::to_string(range.first) + " to " + std::to_string(range.last) + ")";
        // A reversed range is left out of m_ranges, because the overlap test relies on first <=
        // last.
        if (range.first > range.last) {
            Error(file, entry + ": \"first\" is above \"last\"");
            continue;
        }
        // Code writes NAME_FIRST and NAME_LAST; the name itself stands for
        // no number.
        Define(name + "_FIRST", range.first, Kind::Range, file);
        Define(name + "_LAST", range.last, Kind::Range, file);
        m_ranges.push_back(range);
    }
}

// Compares the ranges with each other and with the recorded names. Names of kind Range are passed
// over in the second comparison, since a range's own _FIRST and _LAST always lie inside it.
void Generator::CheckRanges()
{
    const auto describe = [](const Range& r) {
        return "range " + r.name + " (" + std::to_string(r.first) + " to " + std::to_string(r.last) + ")";
    };
    for (std::size_t i = 0; i < m_ranges.size(); ++i) {
        const Range& r = m_ranges[i];
        // Looking only at earlier ranges reports each pair once. Two ranges meet when each starts
        // no later than the other ends: 100 to 199 and 199 to 250 overlap at 199, while 200 to 250
        // would not.
        for (std::size_t j = 0; j < i; ++j)
            if (m_ranges[j].first <= r.last && r.first <= m_ranges[j].last)
                Error(r.where, describe(r) + " overlaps " + describe(m_ranges[j]) + " (" + m_ranges[j].where + ")");
        // A number inside a range is handed out by code at run time; an entry
        // there would run as the node, preset or toolbar of that index.
        for (const auto& [name, n] : m_names)
            if (n.kind != Kind::Range && n.value >= r.first && n.value <= r.last)
                Error(r.where, describe(r) + " holds " + Info(n.kind).label + " " + name + " (" +
                                   std::to_string(n.value) + ", " + n.where + ")");
    }
}

// Reads one JSON file and passes each top-level section to its reader. An unreadable or malformed
// file adds an error and returns, so the remaining files are still read.
void Generator::ReadFile(const fs::path& path)
{
    const std::string file = RelativeName(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Error(file, "cannot be read");
        return;
    }
    std::stringstream text;
    text << in.rdbuf();
    json root;
    try {
        root = json::parse(text.str());
    } catch (const json::parse_error& e) {
        Error(file, std::string("not valid JSON: ") + e.what());
        return;
    }
    if (!root.is_object()) {
        Error(file, "the document is not a JSON object");
        return;
    }
    // The JSON library keeps object keys sorted, so "accelerators" is read before "menus" even
    // within one file. No reader may therefore count on another section being in already. An
    // unknown key is an error, so a misspelled section cannot vanish unnoticed.
    for (const auto& [key, value] : root.items()) {
        if (key == "strings")
            ReadStrings(value, file);
        else if (key == "dialogs")
            ReadDialogs(value, file);
        else if (key == "controls")
            ReadControls(value, file + ": controls"); // ids the dialog bases address in any template
        else if (key == "menus")
            ReadMenus(value, file);
        else if (key == "toolbars")
            ReadToolBars(value, file);
        else if (key == "accelerators")
            ReadAccelerators(value, file);
        else if (key == "images")
            ReadImages(value, file);
        else if (key == "ids")
            ReadIds(value, file);
        else if (key == "ranges")
            ReadRanges(value, file);
        else
            Error(file, "unknown key \"" + key + "\"");
    }
}

// Runs the checks that need the whole set of files. Commands known only by their prompts must join
// m_commandNames before the references are resolved, or a shortcut for such a command would be
// refused.
void Generator::CheckAfterAllFiles()
{
    CheckRanges();
    // A command that only a key reaches (no menu or toolbar lists it) is
    // defined by its prompt, which carries the command's name.
    for (const auto& str : m_strings)
        if (str.name.rfind("ID_", 0) == 0)
            m_commandNames.emplace(str.id, str.name);
    // An empty result means the command is unknown and is reported here. A known command given by
    // number has already been reported inside Resolve.
    for (const Reference& use : m_commandUses)
        if (!Resolve(use, "command", m_commandNames))
            Error(use.where, use.value.is_string() ? use.entry + " names command " + use.value.get<std::string>() +
                                                         ", which no menu item or toolbar item defines"
                                                   : "command " + use.value.dump() +
                                                         " has no symbolic name (give it one in a menu item)");
    // Turns the menu entries of m_names around into id -> name, the form Resolve expects.
    std::map<long, std::string> menus;
    for (const auto& [name, n] : m_names)
        if (n.kind == Kind::Menu)
            menus.emplace(n.value, name);
    for (const Reference& use : m_menuUses)
        if (!Resolve(use, "menu", menus))
            Error(use.where, "opens menu " + (use.value.is_string() ? use.value.get<std::string>() : use.value.dump()) +
                                 ", which no file defines");
    // A command's prompt shares the command's name.
    for (const StringEntry& s : m_strings) {
        // If a menu item defines command 300 as ID_OPEN, a string 300 named IDS_OPEN is an error.
        // Strings whose id belongs to no command are not affected.
        const auto command = m_commandNames.find(s.id);
        if (command != m_commandNames.end() && command->second != s.name)
            Error(s.where, "string " + std::to_string(s.id) + " (" + s.name + ") is the prompt of command " +
                               command->second + " and takes its name");
    }
    // The error_code overloads report failure without throwing, so an image folder that does not
    // exist is skipped.
    std::error_code ec;
    for (const char* kind : kImageKinds) {
        const fs::path folder = m_root / "images" / kind;
        if (!fs::is_directory(folder, ec))
            continue;
        for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
            const std::string stem = e.path().stem().string();
            char* end = nullptr;
            // The whole stem must be a number: 12.png gives 12, while 12a.png stops at the "a" and
            // is reported. An empty stem needs its own test because strtol would leave end at the
            // terminator. The lookup includes the folder, so an entry for icon 12 does not cover
            // bitmap/12.png.
            const long id = std::strtol(stem.c_str(), &end, 10);
            if (stem.empty() || *end != '\0' || !m_namedImages.count({kind, id}))
                Error(RelativeName(e.path()), "an image without an entry in \"images\" (its id and name)");
        }
    }
}

// Has three outcomes: a known name gives its number, a known number gives that number but also
// adds an error, and anything else gives nothing and leaves the message to the caller.
std::optional<long> Generator::Resolve(const Reference& use, const char* what, const std::map<long, std::string>& known)
{
    if (use.value.is_string()) {
        const auto found = m_names.find(use.value.get<std::string>());
        // Being defined is not enough. If IDS_TITLE is only a string, its number is missing from
        // the known commands and the reference fails.
        if (found == m_names.end() || !known.count(found->second.value))
            return std::nullopt;
        return found->second.value;
    }
    if (!use.value.is_number_integer() || !known.count(use.value.get<long>()))
        return std::nullopt;
    // Code and templates use one name for a command or menu: a number in a
    // template would be the one place a reader cannot search for it.
    const std::string& name = known.at(use.value.get<long>());
    Error(use.where, use.entry + " names " + what + " " + name + " by its number " + use.value.dump() + "; write \"" +
                         name + "\" instead");
    // Returns the number despite the error so that the caller does not report the same reference
    // again.
    return use.value.get<long>();
}

// Builds the header text from m_names. The output depends on the names, numbers and kinds, with no
// date or path in it, which lets main compare it with the file on disk.
std::string Generator::Header() const
{
    // Groups come out in the order of the Kind enumeration. A name used by several kinds is
    // written once, in the group of the entry that was read first.
    std::map<Kind, std::vector<std::pair<long, std::string>>> groups;
    for (const auto& [name, n] : m_names)
        groups[n.kind].emplace_back(n.value, name);
    std::ostringstream out;
    out << "// Symbolic names of the resource ids, made at build time from the files in\n"
           "// resources/ by qv_resource_idgen (resources/tools/ResourceIds.cpp). Do not\n"
           "// edit: a name comes from the \"name\" of its entry.\n"
           "#pragma once\n";
    for (auto& [kind, entries] : groups) {
        // Sorts by number and then by name, so two names for one number always keep the same
        // order.
        std::sort(entries.begin(), entries.end());
        out << "\n// " << Info(kind).label << "s\n";
        for (const auto& [value, name] : entries)
            out << "inline constexpr int " << name << " = " << value << ";\n";
    }
    return out.str();
}

} // namespace

// Exits with 0 when the header is up to date or was written, 1 when the resource files have
// problems or writing failed, and 2 for too few arguments.
int main(int argc, char** argv)
{
    if (argc < 3) {
        std::cerr << "usage: qv_resource_idgen <output header> <resources folder> <json file>...\n";
        return 2;
    }
    const fs::path output = argv[1];
    Generator generator{fs::path(argv[2])};
    for (int i = 3; i < argc; ++i)
        generator.ReadFile(argv[i]);
    generator.CheckAfterAllFiles();
    // Leaves before the output is touched, so a failed run keeps the previous header as it was.
    if (!generator.Errors().empty()) {
        for (const std::string& e : generator.Errors())
            std::cerr << e << "\n";
        std::cerr << "resource ids: " << generator.Errors().size() << " problem(s) in the resource files\n";
        return 1;
    }
    const std::string header = generator.Header();
    std::ifstream old(output, std::ios::binary);
    std::stringstream current;
    current << old.rdbuf();
    // The stream test separates a missing header from an empty one. When the text is equal the
    // file is not opened for writing and keeps its time stamp, so sources that include it need not
    // be rebuilt.
    if (old && current.str() == header)
        return 0;
    // Ends reading before the same path is opened again and truncated.
    old.close();
    fs::create_directories(output.parent_path());
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out << header;
    // A file that could not be opened or written leaves the stream in a failed state, which
    // becomes exit code 1.
    return out ? 0 : 1;
}
