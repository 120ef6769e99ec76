/*
 * Exercises the store of anonymization templates against real files in the templates folder: the
 * built-in template, the rules for names, the XML written and read back, files that cannot be
 * used, and saving by way of the settings manager. A test puts files in the folder or adds
 * templates in memory, calls Load before it looks anything up, and then compares what Find returns
 * or what Save left on disk. Where a result has to come from the files and not from memory, a
 * second store is created and loaded. Templates are looked up by a key taken from the file name,
 * which can differ from the name written inside the file.
 */
#include "SettingsFixture.h"

#include "settings/AnonymizeTemplateStore.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>

using namespace settings;

namespace {

// The result ends with a slash, and the tests depend on it: they append file names directly, and
// FilesUnder cuts off exactly this many characters.
QString Folder()
{
    return GetTemplatesFolder();
}

// Lists the files below the folder, sub-folders included, as sorted paths relative to it.
// Comparing the whole list also reveals files that should not be there, which a check for single
// names would miss.
QStringList FilesUnder(const QString& folder)
{
    QStringList files;
    // Hidden is needed because names such as ".xml" and "...xml" begin with a dot and would
    // otherwise be skipped.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(folder.size());
    // A directory is read in no particular order, so the lists are sorted before they are
    // compared. The expected lists have to be written in the same order, with names that begin
    // with a dot ahead of the letters.
    files.sort();
    return files;
}

} // namespace

// Pins the content and order of the built-in template, and that it can be reached by an empty name
// or by its own name in another case.
TEST_F(SettingsFixture, DefaultTemplateDeletes399Attributes)
{
    CAnonymizeTemplateStore store;
    store.Load();
    const CAnonymizeTemplate* d = store.Find(QStringLiteral("Default"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name, QStringLiteral("Default"));
    // ASSERT, because the checks below index into the rules and call front and back.
    ASSERT_EQ(d->rules.size(), 399u);
    QSet<std::uint32_t> distinct;
    for (const AnonymizeRule& r : d->rules) {
        EXPECT_EQ(r.operation, Delete);
        EXPECT_TRUE(r.value.isEmpty());
        distinct.insert(r.tag.Combined());
    }
    // Three of the 399 rules repeat a tag that is already listed. The repeats belong to the
    // expected content, so the list must not be reduced to its distinct tags.
    EXPECT_EQ(distinct.size(), 396);
    EXPECT_EQ(d->rules.front().tag, (TagKey{0x0008, 0x0001}));
    EXPECT_EQ(d->rules[5].tag, (TagKey{0x0008, 0x0023}));
    EXPECT_EQ(d->rules.back().tag, (TagKey{0xFFFC, 0xFFFC}));
    EXPECT_FALSE(d->applyDefaultTemplate || d->generateNewInstanceUIDs || d->clearPrivateTags || d->clearCurveData ||
                 d->clearOverlays || d->clearTimesDates);
    // The same pointer is expected, not just an equal template: an empty name leads to the one
    // built-in object.
    EXPECT_EQ(store.Find(QString()), d);
    EXPECT_EQ(store.Find(QStringLiteral("DEFAULT")), d);

    store.Save(); // never written
    EXPECT_TRUE(FilesUnder(Folder()).isEmpty());
}

// Two different comparisons are at work. Add, Find and Remove match the exact key for the user's
// templates, while Contains ignores case. The built-in name is the exception: Add refuses it in
// any case.
TEST_F(SettingsFixture, TemplateNamesAndKeys)
{
    CAnonymizeTemplateStore store;
    store.Load();
    EXPECT_FALSE(store.Add(QStringLiteral("default")));
    EXPECT_FALSE(store.Add(QStringLiteral("DEFAULT")));
    EXPECT_TRUE(store.Add(QStringLiteral("Study")));
    EXPECT_FALSE(store.Add(QStringLiteral("Study")));
    EXPECT_TRUE(store.Add(QStringLiteral("study")));      // keys are exact
    EXPECT_TRUE(store.Contains(QStringLiteral("STUDY"))); // names are not
    EXPECT_TRUE(store.Contains(QStringLiteral("default")));
    EXPECT_FALSE(store.Contains(QStringLiteral("other")));
    // Contains has just said yes to the same text, so a true result from Contains does not mean
    // that Find returns a template.
    EXPECT_EQ(store.Find(QStringLiteral("STUDY")), nullptr);
    EXPECT_FALSE(store.Remove(QStringLiteral("Default")));
    EXPECT_NE(store.Find(QStringLiteral("Default")), nullptr);
    EXPECT_TRUE(store.Remove(QStringLiteral("study")));
    EXPECT_FALSE(store.Remove(QStringLiteral("study")));
    // Removing "study" left "Study" alone, and the built-in template is not listed.
    EXPECT_EQ(store.GetNames(), QStringList{QStringLiteral("Study")});

    // A name never becomes a path outside the folder.
    for (const char* bad : {"../escape", "a/b", "/etc/x"})
        EXPECT_FALSE(store.Add(QString::fromLatin1(bad))) << bad;
    // This name is harmless as a file name, because the extension is added to it: ".." becomes
    // "...xml", an ordinary file inside the folder.
    EXPECT_TRUE(store.Add(QStringLiteral("..")));
    store.Save();
    EXPECT_EQ(FilesUnder(Folder()), (QStringList{QStringLiteral("...xml"), QStringLiteral("Study.xml")}));
    // Where "../escape" would lead from a templates folder directly below the configuration
    // folder.
    EXPECT_FALSE(QFileInfo::exists(AppFolders::ConfigFolder() + QStringLiteral("/escape.xml")));
}

// The first store lives in an inner block and is gone before the second one loads, so the values
// checked at the end can come only from the file.
TEST_F(SettingsFixture, UserTemplateRoundTripsThroughItsFile)
{
    {
        CAnonymizeTemplateStore store;
        store.Load();
        ASSERT_TRUE(store.Add(QStringLiteral("Research")));
        CAnonymizeTemplate& t = *store.Find(QStringLiteral("Research"));
        // The value holds characters that XML reserves, so it survives only if writing escapes
        // them and reading undoes that.
        t.rules.push_back({InsertChange, QStringLiteral("ANON <&> \"x\""), {0x0010, 0x0010}});
        t.rules.push_back({Change, QString(), {0x0008, 0x0080}});
        t.rules.push_back({Delete, QString(), {0xFFFE, 0xE000}});
        t.rules.push_back({NoOperation, QStringLiteral("kept"), {0x0020, 0x000D}});
        t.SetGenerateNewInstanceUIDs(true);
        t.SetClearOverlays(true);
        store.Save();
    }
    const QByteArray file = ReadFile(Folder() + QStringLiteral("Research.xml"));
    // The file starts directly with its root element, without an XML declaration, and its
    // attributes come in a fixed order.
    EXPECT_FALSE(file.startsWith("<?xml"));
    EXPECT_TRUE(file.startsWith("<anonymizeTemplate name=\"Research\" applyDefaultTemplate=\"false\" "
                                "generateNewInstanceUIDs=\"true\""))
        << file.constData();
    EXPECT_TRUE(file.contains("group=\"0x0010\" element=\"0x0010\""));
    EXPECT_TRUE(file.contains("operation=\"Insert/Change\""));
    // Four rules but three operation attributes. A missing attribute reads back as NoOperation, so
    // the fourth rule still returns whole, with its value "kept".
    EXPECT_EQ(file.count("operation="), 3); // none for NoOperation

    CAnonymizeTemplateStore store;
    store.Load();
    const CAnonymizeTemplate* t = store.Find(QStringLiteral("Research"));
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rules.size(), 4u);
    EXPECT_EQ(t->rules[0], (AnonymizeRule{InsertChange, QStringLiteral("ANON <&> \"x\""), {0x0010, 0x0010}}));
    EXPECT_EQ(t->rules[2], (AnonymizeRule{Delete, QString(), {0xFFFE, 0xE000}}));
    EXPECT_EQ(t->rules[3], (AnonymizeRule{NoOperation, QStringLiteral("kept"), {0x0020, 0x000D}}));
    EXPECT_TRUE(t->generateNewInstanceUIDs);
    EXPECT_TRUE(t->clearOverlays);
    EXPECT_FALSE(t->clearPrivateTags);
}

// Shows how the store takes files it did not write itself: the key is the file name without its
// extension, sub-folders are searched, and the extension need not be .xml.
TEST_F(SettingsFixture, TemplateFilesAsFound)
{
    // Numbers without a prefix are hexadecimal as well, so '0010' is group 0x0010, and 'TRUE'
    // counts as true. The first tag has no operation and the second one has.
    WriteFile(Folder() + QStringLiteral("a.xml"),
              "<anonymizeTemplate name='b' clearPrivateTags='TRUE'><tags>"
              "<tag group='0010' element='0x0020'/>"
              "<tag group='0010' element='0030' value='v' operation='Change'/></tags></anonymizeTemplate>");
    WriteFile(Folder() + QStringLiteral("broken.xml"), "<anonymizeTemplate");
    WriteFile(Folder() + QStringLiteral("default.xml"), "<anonymizeTemplate name='mine'><tags/></anonymizeTemplate>");
    WriteFile(Folder() + QStringLiteral("x.xml"), "<anonymizeTemplate name='top'/>");
    WriteFile(Folder() + QStringLiteral("sub/x.txt"), "<anonymizeTemplate name='nested'/>");
    WriteFile(Folder() + QStringLiteral("sub/y.txt"), "<anonymizeTemplate name='only nested'/>");
    WriteFile(Folder() + QStringLiteral(".xml"), "<anonymizeTemplate name='dot'/>"); // no extension: key .xml

    CAnonymizeTemplateStore store;
    store.Load();
    const CAnonymizeTemplate* a = store.Find(QStringLiteral("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, QStringLiteral("b"));
    EXPECT_TRUE(a->clearPrivateTags);
    ASSERT_EQ(a->rules.size(), 2u);
    EXPECT_EQ(a->rules[0].operation, NoOperation);
    EXPECT_EQ(a->rules[0].tag, (TagKey{0x0010, 0x0020}));
    EXPECT_EQ(a->rules[1].value, QStringLiteral("v"));
    EXPECT_EQ(store.Find(QStringLiteral("broken")), nullptr);
    EXPECT_EQ(store.Find(QStringLiteral("default"))->name, QStringLiteral("Default")); // the built-in wins
    EXPECT_EQ(store.Find(QStringLiteral("x"))->name, QStringLiteral("top"));           // folder before sub-folder
    EXPECT_EQ(store.Find(QStringLiteral("y"))->name, QStringLiteral("only nested"));
    ASSERT_NE(store.Find(QStringLiteral(".xml")), nullptr);
    EXPECT_EQ(store.Find(QStringLiteral(".xml"))->name, QStringLiteral("dot"));
    // Seven files give five names: broken.xml does not load, and x.xml and sub/x.txt share the key
    // x. The user's default.xml is counted, although Find returns the built-in template for that
    // key.
    EXPECT_EQ(store.GetNames().size(), 5);

    // A save writes each template in place and deletes nothing it did not
    // remove; a template unchanged since it was read keeps its file as it is.
    const QByteArray aBefore = ReadFile(Folder() + QStringLiteral("a.xml"));
    store.Save();
    // The seven files from before plus two new ones. The key ".xml" is saved as ".xml.xml", and y,
    // which was read from sub/y.txt, gets a y.xml in the folder itself.
    const QStringList expected = {
        QStringLiteral(".xml"),       QStringLiteral(".xml.xml"),    QStringLiteral("a.xml"),
        QStringLiteral("broken.xml"), QStringLiteral("default.xml"), QStringLiteral("sub/x.txt"),
        QStringLiteral("sub/y.txt"),  QStringLiteral("x.xml"),       QStringLiteral("y.xml")};
    EXPECT_EQ(FilesUnder(Folder()), expected);
    EXPECT_EQ(ReadFile(Folder() + QStringLiteral("broken.xml")), QByteArray("<anonymizeTemplate"));
    EXPECT_EQ(ReadFile(Folder() + QStringLiteral("a.xml")), aBefore);
    EXPECT_TRUE(ReadFile(Folder() + QStringLiteral("y.xml")).contains("name=\"only nested\""));

    // Removing a template deletes its files, wherever they were read from.
    EXPECT_TRUE(store.Remove(QStringLiteral("y")));
    EXPECT_TRUE(store.Remove(QStringLiteral("x")));
    store.Save();
    // Four of the nine files are gone: y.xml and sub/y.txt for y, x.xml and sub/x.txt for x.
    const QStringList left = {QStringLiteral(".xml"), QStringLiteral(".xml.xml"), QStringLiteral("a.xml"),
                              QStringLiteral("broken.xml"), QStringLiteral("default.xml")};
    EXPECT_EQ(FilesUnder(Folder()), left);

    // Had sub/x.txt been left behind, this load would bring x back under the name "nested".
    CAnonymizeTemplateStore again;
    again.Load();
    EXPECT_EQ(again.Find(QStringLiteral("x")), nullptr);
    EXPECT_EQ(again.Find(QStringLiteral("y")), nullptr);
}

// A single bad rule rejects the whole file, so no template is loaded with some of its rules
// missing. The file itself stays as it is, its name stays taken, and the reason is reported once.
TEST_F(SettingsFixture, FilesThatAreNoUsableTemplateAreNamedOnceAndKept)
{
    struct FileCase {
        const char* name;
        const char* text;
        const char* problem; // in the reason; empty: loads
    };
    // Rules are counted from 1, and operation names must match in case: "delete" is refused where
    // "Delete" is accepted. A tag number is hexadecimal with or without 0x and must fit in four
    // digits, so '10' is 0x0010 while '0x10010' is refused. In lower.xml the first rule is good
    // and the second is not, and still nothing of the file is loaded.
    const FileCase cases[] = {
        {"notes.xml", "<notes><item>keep me</item></notes>", "not an anonymization template"},
        {"bogus.xml",
         "<anonymizeTemplate name='bogus'><tags><tag group='0x0010' element='0x0010' operation='Bogus'/>"
         "</tags></anonymizeTemplate>",
         "rule 1 (0010,0010): unknown operation \"Bogus\""},
        {"lower.xml",
         "<anonymizeTemplate><tags><tag group='0010' element='0020' operation='Delete'/>"
         "<tag group='0010' element='0010' operation='delete'/></tags></anonymizeTemplate>",
         "rule 2 (0010,0010): unknown operation \"delete\""},
        {"zz.xml",
         "<anonymizeTemplate><tags><tag group='zz' element='0010' operation='Delete'/></tags></anonymizeTemplate>",
         "rule 1: group \"zz\""},
        {"minus.xml",
         "<anonymizeTemplate><tags><tag group='-5' element='0010' operation='Delete'/></tags></anonymizeTemplate>",
         "rule 1: group \"-5\""},
        {"long.xml",
         "<anonymizeTemplate><tags><tag group='0010' element='0x10010' operation='Delete'/></tags></anonymizeTemplate>",
         "rule 1: element \"0x10010\""},
        {"noelement.xml", "<anonymizeTemplate><tags><tag group='0010' operation='Delete'/></tags></anonymizeTemplate>",
         "rule 1: element \"\""},
        {"broken.xml", "<anonymizeTemplate", "not a well-formed XML file"},
        {"readme.txt", "Templates live here.", "not a well-formed XML file"},
        {"ok.xml",
         "<!-- mine --><anonymizeTemplate name='ok'><tags><tag group='10' element='0x0010'/>"
         "<tag group='0x0010' element='0020' operation='No operation'/>"
         "<tag group='0010' element='0x0030' operation='Change' value='x'/></tags></anonymizeTemplate>",
         ""},
    };
    QMap<QString, QByteArray> before;
    for (const FileCase& c : cases) {
        WriteFile(Folder() + QLatin1String(c.name), c.text);
        before[QLatin1String(c.name)] = c.text;
    }

    CAnonymizeTemplateStore store;
    store.Load();
    EXPECT_EQ(store.GetNames(), QStringList{QStringLiteral("ok")});
    const CAnonymizeTemplate* ok = store.Find(QStringLiteral("ok"));
    ASSERT_NE(ok, nullptr);
    ASSERT_EQ(ok->rules.size(), 3u);
    EXPECT_EQ(ok->rules[0], (AnonymizeRule{NoOperation, QString(), {0x0010, 0x0010}}));
    EXPECT_EQ(ok->rules[1], (AnonymizeRule{NoOperation, QString(), {0x0010, 0x0020}}));
    EXPECT_EQ(ok->rules[2], (AnonymizeRule{Change, QStringLiteral("x"), {0x0010, 0x0030}}));

    // Each file is named once, with its rule.
    const QStringList problems = store.TakeUnreportedProblems();
    // One problem for each file except ok.xml: ten cases, nine problems.
    EXPECT_EQ(problems.size(), int(std::size(cases)) - 1) << problems.join(u'\n').toStdString();
    for (const FileCase& c : cases) {
        if (!*c.problem)
            continue;
        // The report begins with the cleaned path, so the expected start is cleaned the same way
        // before the two are compared.
        const QString start = QDir::cleanPath(Folder() + QLatin1String(c.name)) + QStringLiteral(": ");
        EXPECT_TRUE(std::any_of(
            problems.begin(), problems.end(),
            [&](const QString& p) { return p.startsWith(start) && p.contains(QString::fromUtf8(c.problem)); }))
            << c.name << "\n"
            << problems.join(u'\n').toStdString();
    }
    // Taking the problems empties the list, and loading the same unchanged files again does not
    // put them back.
    EXPECT_TRUE(store.TakeUnreportedProblems().isEmpty());
    store.Load();
    EXPECT_TRUE(store.TakeUnreportedProblems().isEmpty());

    // No template takes the name of a file of the user's.
    EXPECT_FALSE(store.Add(QStringLiteral("notes")));
    EXPECT_FALSE(store.Add(QStringLiteral("bogus")));
    EXPECT_TRUE(store.Add(QStringLiteral("fresh")));

    // Saved at exit: every file as it was, the new template beside them.
    store.Save();
    // This includes ok.xml, which was loaded. Its group '10' would come out as 0x0010 if it were
    // written again, so equal bytes show that it was left alone.
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(ReadFile(Folder() + it.key()), it.value()) << it.key().toStdString();
    EXPECT_TRUE(QFileInfo::exists(Folder() + QStringLiteral("fresh.xml")));

    // A template that changed is written with every rule it holds.
    store.Find(QStringLiteral("ok"))->SetClearOverlays(true);
    store.Save();
    CAnonymizeTemplateStore again;
    again.Load();
    ASSERT_NE(again.Find(QStringLiteral("ok")), nullptr);
    EXPECT_EQ(again.Find(QStringLiteral("ok"))->rules, ok->rules);
    EXPECT_TRUE(again.Find(QStringLiteral("ok"))->clearOverlays);
    EXPECT_EQ(ReadFile(Folder() + QStringLiteral("notes.xml")), before[QStringLiteral("notes.xml")]);
}

// Templates are saved independently of the settings file: with no settings section changed, the
// save writes T1.xml and creates no user settings file.
TEST_F(SettingsFixture, ManagerSavesTemplatesOnEverySave)
{
    CSettingsManager& m = LoadManager();
    ASSERT_TRUE(m.GetTemplateStore()->Add(QStringLiteral("T1")));
    m.Save();
    EXPECT_TRUE(QFileInfo::exists(Folder() + QStringLiteral("T1.xml")));
    EXPECT_FALSE(QFileInfo::exists(UserFile()));
    m.Load();
    EXPECT_NE(m.GetTemplateStore()->Find(QStringLiteral("T1")), nullptr);
    EXPECT_EQ(m.GetTemplateStore()->Find(QString())->rules.size(), 399u);
}
