/*
 * Manages the built-in template and the user's templates, keyed by file title rather than by the
 * name inside the file. Load fills the map and records which files each key came from and which
 * files were refused. Add and Remove change memory only; Save later brings the folder in line,
 * first deleting the files of removed keys, then writing what is changed or not yet in its place.
 * The set of refused files is consulted before each deletion and write, so those files stay
 * untouched.
 */
#include "settings/AnonymizeTemplateStore.h"

#include "foundation/FileFind.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "platform/AppFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <initializer_list>

namespace settings {

namespace {

// An initializer_list does not own its elements, so this type suits constant tables, not groups
// built at run time.
struct RuleGroup {
    std::uint16_t group;
    std::initializer_list<std::uint16_t> elements;
};

// Attributes the built-in template deletes, in its order (three tags stand
// twice: the lead-in repeats them).
const std::initializer_list<RuleGroup> kDefaultRules = {
    {0x0008, {0x0001, 0x0015, 0x0015}},
    {0x0010, {0x0010, 0x0020}},
    {0x0008, {0x0023, 0x0050, 0x0058, 0x0080, 0x0081, 0x0082, 0x0090, 0x0092, 0x0094, 0x0096, 0x009C, 0x009D,
              0x0201, 0x1010, 0x1030, 0x103E, 0x1040, 0x1041, 0x1048, 0x1049, 0x1050, 0x1052, 0x1060, 0x1062,
              0x1070, 0x1072, 0x1080, 0x1084, 0x1110, 0x1120, 0x1195, 0x2111, 0x3010, 0x4000}},
    {0x0010, {0x0010, 0x0020, 0x0021, 0x0030, 0x0032, 0x0040, 0x0050, 0x0101, 0x0102, 0x1000, 0x1001, 0x1002, 0x1005,
              0x1010, 0x1020, 0x1030, 0x1040, 0x1050, 0x1060, 0x1080, 0x1081, 0x1090, 0x1100, 0x2000, 0x2110, 0x2150,
              0x2152, 0x2154, 0x2155, 0x2180, 0x21A0, 0x21B0, 0x21C0, 0x21D0, 0x21F0, 0x2203, 0x2297, 0x2299, 0x4000}},
    {0x0012,
     {0x0010, 0x0020, 0x0021, 0x0030, 0x0031, 0x0040, 0x0042, 0x0050, 0x0051, 0x0060, 0x0071, 0x0072, 0x0081, 0x0082}},
    {0x0016, {0x002B, 0x004B, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075,
              0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F, 0x0080, 0x0081, 0x0082,
              0x0083, 0x0084, 0x0085, 0x0086, 0x0087, 0x0088, 0x0089, 0x008A, 0x008B, 0x008C, 0x008D, 0x008E}},
    {0x0018, {0x1000, 0x1002, 0x1004, 0x1005, 0x1007, 0x1008, 0x1009, 0x100A, 0x100B, 0x1030, 0x1400, 0x2042, 0x4000,
              0x700A, 0x9185, 0x9367, 0x9369, 0x936A, 0x9371, 0x9373, 0x937B, 0x937F, 0x9424, 0x9516, 0x9517, 0xA003}},
    {0x0020, {0x0010, 0x3401, 0x3406, 0x4000, 0x9158, 0x9161, 0x9164}},
    {0x0028, {0x1214, 0x4000}},
    {0x0032, {0x0012, 0x1020, 0x1021, 0x1030, 0x1032, 0x1033, 0x1060, 0x1066, 0x1067, 0x1070, 0x4000}},
    {0x0034, {0x0001, 0x0002, 0x0005, 0x0007}},
    {0x0038,
     {0x0004, 0x0010, 0x0011, 0x0014, 0x001E, 0x0020, 0x0021, 0x0040, 0x0050, 0x0060, 0x0061, 0x0062, 0x0064, 0x0300,
      0x0400, 0x0500, 0x4000}},
    {0x0040,
     {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x000B, 0x0010, 0x0011, 0x0012, 0x0241, 0x0242, 0x0243,
      0x0244, 0x0245, 0x0250, 0x0251, 0x0253, 0x0254, 0x0275, 0x0280, 0x050A, 0x0512, 0x0513, 0x051A, 0x0551, 0x0554,
      0x0555, 0x0562, 0x0600, 0x0602, 0x0610, 0x06FA, 0x1001, 0x1002, 0x1004, 0x1005, 0x100A, 0x1010, 0x1011, 0x1101,
      0x1102, 0x1103, 0x1104, 0x1400, 0x2001, 0x2008, 0x2009, 0x2010, 0x2011, 0x2016, 0x2017, 0x2400, 0x3001, 0x4005,
      0x4008, 0x4010, 0x4011, 0x4023, 0x4025, 0x4027, 0x4028, 0x4030, 0x4034, 0x4035, 0x4036, 0x4037, 0x4050, 0x4051,
      0x4052, 0xA027, 0xA073, 0xA075, 0xA078, 0xA07A, 0xA07C, 0xA088, 0xA123, 0xA124, 0xA171, 0xA172, 0xA192, 0xA193,
      0xA307, 0xA352, 0xA353, 0xA354, 0xA358, 0xA402, 0xA730, 0xDB0C, 0xDB0D}},
    {0x0050, {0x001B, 0x0020, 0x0021}},
    {0x0070, {0x0001, 0x0084, 0x0086, 0x031A, 0x1101, 0x1102}},
    {0x0088, {0x0200, 0x0904, 0x0906, 0x0910, 0x0912}},
    {0x0400, {0x0100, 0x0402, 0x0403, 0x0404, 0x0550, 0x0561, 0x0600}},
    {0x2200, {0x0002, 0x0005}},
    {0x3006, {0x0024, 0x00C2}},
    {0x3008, {0x0054, 0x0056, 0x0105, 0x0250, 0x0251}},
    {0x300A,
     {0x0002, 0x0003, 0x0004, 0x0006, 0x0007, 0x000E, 0x0013, 0x0016, 0x0072, 0x0083, 0x00B2, 0x00C3, 0x00DD, 0x0196,
      0x01A6, 0x01B2, 0x0216, 0x02EB, 0x0608, 0x0609, 0x0611, 0x0615, 0x0619, 0x0623, 0x062A, 0x0676, 0x067C, 0x067D}},
    {0x300C, {0x0113}},
    {0x300E, {0x0008}},
    {0x3010, {0x0006, 0x000B, 0x000F, 0x0013, 0x0015, 0x0017, 0x001B, 0x002D, 0x0031, 0x0033, 0x0034,
              0x0035, 0x0036, 0x0037, 0x0038, 0x003B, 0x0043, 0x004C, 0x004D, 0x0054, 0x0056, 0x005A,
              0x005C, 0x0061, 0x006E, 0x006F, 0x0077, 0x007A, 0x007B, 0x007F, 0x0081}},
    {0x4000, {0x0010, 0x4000}},
    {0x4008,
     {0x0042, 0x0102, 0x010A, 0x010B, 0x010C, 0x0111, 0x0114, 0x0115, 0x0118, 0x0119, 0x011A, 0x0202, 0x0300, 0x4000}},
    {0xFFFA, {0xFFFA}},
    {0xFFFC, {0xFFFC}},
};

// A key becomes "<folder>/<key>.xml": it must stay one name inside the folder.
bool IsSafeKey(const QString& key)
{
    // With a "/", the key "a/b" would name a file in a sub-folder; a NUL would end the path early
    // in system calls.
    return !key.contains(QLatin1Char('/')) && !key.contains(QChar(u'\0'));
}

// Gives paths one spelling so that they can be compared as text: "/t/a/../b.xml" becomes
// "/t/b.xml". Entries of m_foreignFiles have this form, so look-ups must use it too. Symbolic
// links are not resolved.
QString CleanPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString GetTemplatesFolder()
{
    return AppFolders::TemplatesFolder() + QLatin1Char('/');
}

// A new store has no built-in template yet: until Load or CreateDefault has run, Find with an
// empty name returns null.
CAnonymizeTemplateStore::CAnonymizeTemplateStore() = default;
CAnonymizeTemplateStore::~CAnonymizeTemplateStore() = default;

bool CAnonymizeTemplateStore::IsDefaultName(const QString& name)
{
    return name.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0;
}

// Replaces and destroys any earlier built-in template, so pointers to it from Find or GetDefault
// no longer hold after another Load.
void CAnonymizeTemplateStore::CreateDefault()
{
    auto tmpl = std::make_unique<CAnonymizeTemplate>(QStringLiteral("Default"));
    for (const RuleGroup& g : kDefaultRules)
        for (std::uint16_t e : g.elements)
            tmpl->rules.push_back(AnonymizeRule{Delete, QString(), TagKey{g.group, e}});
    m_defaultTemplate = std::move(tmpl);
}

void CAnonymizeTemplateStore::Load()
{
    CreateDefault();
    const QString folder = GetTemplatesFolder();
    // Without a folder there are no user templates; the built-in one is already in place, and Save
    // creates the folder.
    if (!FolderExists(folder))
        return;
    const QStringList files = ListFilesRecursive(folder);
    for (const QString& path : files) {
        const QString key = GetFileTitlePart(path);
        auto tmpl = std::make_unique<CAnonymizeTemplate>(key);
        QString problem;
        if (!ReadAnonymizeTemplate(*tmpl, path, &problem)) {
            const QString clean = CleanPath(path);
            // The set keeps a file that is refused again by a later Load from being listed twice.
            if (!m_foreignFiles.contains(clean)) {
                m_foreignFiles.insert(clean);
                m_problems.emplace_back(clean, problem);
            }
            continue;
        }
        // Recorded even when the key is already held. With "a/Chest.xml" and "b/Chest.xml" only
        // the first is used, but removing "Chest" must delete both, or the second would come up at
        // the next start.
        m_sourceFiles[key] << path;
        if (m_templates.find(key) == m_templates.end())
            m_templates.emplace(key, std::move(tmpl));
    }
}

void CAnonymizeTemplateStore::Save()
{
    const QString folder = GetTemplatesFolder();
    // Leaves before anything is cleared, so removals and changes wait for the next Save.
    if (!CreateFolderTree(folder))
        return;
    const QString cleanFolder = QDir::cleanPath(folder);
    // Deletions come before writes: a template removed and added again under the same name loses
    // its old file here and gets a new one below. The other way round, the new file would be
    // deleted.
    for (const QString& key : std::as_const(m_removedKeys)) {
        QStringList files = m_sourceFiles[key];
        if (IsSafeKey(key))
            files << folder + key + QStringLiteral(".xml");
        // The "/" after the folder keeps a neighbour such as "templates2" from matching
        // "templates". A file recorded from elsewhere or refused by Load is left alone.
        for (const QString& file : std::as_const(files))
            if (const QString clean = CleanPath(file);
                clean.startsWith(cleanFolder + QLatin1Char('/')) && !m_foreignFiles.contains(clean))
                QFile::remove(file);
        // Forgetting the sources makes a template added again under this key count as not in
        // place, so it is written even though unmodified.
        m_sourceFiles.erase(key);
    }
    m_removedKeys.clear();
    for (const auto& [key, tmpl] : m_templates) {
        if (!IsSafeKey(key))
            continue;
        const QString path = folder + key + QStringLiteral(".xml");
        // Tests the finished path as well: the file must lie directly in the folder, not below it.
        if (QFileInfo(path).absolutePath() != cleanFolder || m_foreignFiles.contains(CleanPath(path)))
            continue;
        // A template read from its own file and not changed since is left as
        // the user wrote it.
        QStringList& sources = m_sourceFiles[key];
        // A template read from "sub/Chest.xml" is not in place, so it is written to "Chest.xml"
        // even if unchanged.
        const bool inPlace = std::any_of(sources.begin(), sources.end(),
                                         [&](const QString& source) { return CleanPath(source) == CleanPath(path); });
        if (!tmpl->modified && inPlace)
            continue;
        // After a failed write the flag and the sources stay as they were, so the next Save tries
        // again.
        if (WriteAnonymizeTemplate(*tmpl, path)) {
            tmpl->modified = false;
            // Adds to the earlier sources instead of replacing them, so that a removal finds those
            // files too.
            if (!inPlace)
                sources << path;
        }
    }
}

bool CAnonymizeTemplateStore::Add(const QString& name)
{
    if (IsDefaultName(name) || m_templates.find(name) != m_templates.end() || !IsSafeKey(name))
        return false;
    // Its file would be written over a file of the user's.
    if (m_foreignFiles.contains(CleanPath(GetTemplatesFolder() + name + QStringLiteral(".xml"))))
        return false;
    // The new template is not marked modified; having no file in place is what makes Save write
    // it.
    m_templates.emplace(name, std::make_unique<CAnonymizeTemplate>(name));
    return true;
}

// The store keeps ownership: a user template's pointer holds until Remove. Apart from the built-in
// name, the match is case-sensitive, and an unknown name gives null.
CAnonymizeTemplate* CAnonymizeTemplateStore::Find(const QString& name)
{
    if (name.isEmpty() || IsDefaultName(name))
        return m_defaultTemplate.get();
    const auto it = m_templates.find(name);
    return it == m_templates.end() ? nullptr : it->second.get();
}

const CAnonymizeTemplate* CAnonymizeTemplateStore::Find(const QString& name) const
{
    // The cast is allowed because the other overload only looks things up and changes no member.
    return const_cast<CAnonymizeTemplateStore*>(this)->Find(name);
}

bool CAnonymizeTemplateStore::Contains(const QString& name) const
{
    if (IsDefaultName(name))
        return true;
    // The map orders its keys case-sensitively, so ignoring case takes a walk over all entries.
    // With "Chest" held, "chest" is contained here although Find would not return it.
    for (const auto& entry : m_templates)
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Destroys the template at once, so pointers to it end here; its files stay on disk until Save
// works through the remembered key.
bool CAnonymizeTemplateStore::Remove(const QString& name)
{
    const auto it = m_templates.find(name);
    if (it == m_templates.end())
        return false;
    m_templates.erase(it);
    m_removedKeys.insert(name);
    return true;
}

// Problems stay in m_problems; the set of reported paths decides what is new, so a second call
// returns nothing unless a Load in between found another file.
QStringList CAnonymizeTemplateStore::TakeUnreportedProblems()
{
    QStringList problems;
    for (const auto& [path, reason] : m_problems)
        if (!m_reportedFiles.contains(path)) {
            m_reportedFiles.insert(path);
            problems << path + QStringLiteral(": ") + reason;
        }
    return problems;
}

// Names come in the map's order, by character code: "Zeta" stands before "alpha". The built-in
// template is not in the map and so not listed.
QStringList CAnonymizeTemplateStore::GetNames() const
{
    QStringList names;
    for (const auto& entry : m_templates)
        names << entry.first;
    return names;
}

} // namespace settings
