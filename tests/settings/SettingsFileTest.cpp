/*
 * Checks how settings are saved and loaded: which file is read, what reaches the disk and what
 * survives a round trip. The tests put files in place or change sections, run Save or Load on the
 * manager, then compare single fields, file bytes or the XML text of whole sections. Save writes
 * "settings.xml" only when a section counts as modified, so tests that need that file change some
 * field first. Load replaces the section objects, so pointers and references taken before it must
 * be fetched again. The helpers at the top turn a saved file into a tree that can be written back
 * in another order.
 */
#include "SectionXml.h"
#include "SettingsFixture.h"

#include "settings/AnonymizeTemplateStore.h"

#include "platform/Profile.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>

using namespace settings;
using sectionxml::Xml;

namespace {

// Section elements of a written file, in file order.
QStringList RootChildren(const QString& path)
{
    // Section elements are the lines indented by one tab.
    static const QRegularExpression element(QStringLiteral("^\\t<([A-Za-z]+)"), QRegularExpression::MultilineOption);
    QStringList names;
    QFile f(path);
    // An unreadable file gives an empty list, which then fails the caller's comparison.
    if (!f.open(QIODevice::ReadOnly))
        return names;
    // The multiline option lets ^ match at each line start. A line "\t<view ..." yields "view";
    // "\t\t<entry" fails at the second tab and "\t</view>" at the slash.
    auto it = element.globalMatch(QString::fromUtf8(f.readAll()));
    while (it.hasNext())
        names << it.next().captured(1);
    return names;
}

// An element of a written file with its attributes and child elements, to be
// written back with the children in another order.
struct XmlElement {
    QString name;
    QXmlStreamAttributes attributes;
    std::vector<XmlElement> children;
};

// The reader must stand on a start element; on return it stands on the matching end element, so
// the caller's loop goes on with the next sibling. Text between elements is not kept.
XmlElement ReadElement(QXmlStreamReader& reader)
{
    // Name and attributes are copied before the reader moves, because it holds them for the
    // current token only.
    XmlElement e{reader.name().toString(), reader.attributes(), {}};
    // The loop ends at this element's end tag but also on a parse error, so a cut-off tree looks
    // complete until the caller asks hasError().
    while (reader.readNextStartElement())
        e.children.push_back(ReadElement(reader));
    return e;
}

void WriteElement(QXmlStreamWriter& writer, const XmlElement& e)
{
    writer.writeStartElement(e.name);
    writer.writeAttributes(e.attributes);
    for (const XmlElement& child : e.children)
        WriteElement(writer, child);
    // Closes the element opened last, so the children must have been written and closed before
    // this call.
    writer.writeEndElement();
}

// Every section as the writer puts it, by section type.
QMap<QString, QString> SectionTexts(CSettingsManager& m)
{
    QMap<QString, QString> texts;
    // The pointer argument only carries the section type into the lambda; its value is never used.
    sectionxml::ForEachSectionType([&](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        // The typeid name differs between compilers, which does no harm here: it serves as a key
        // within one run and is never stored.
        texts.insert(QString::fromLatin1(typeid(T).name()), Xml(m.Get<T>()));
    });
    return texts;
}

} // namespace

TEST_F(SettingsFixture, NoFileGivesDefaultsAndASaveWithoutChangesWritesNothing)
{
    CSettingsManager& m = LoadManager();
    sectionxml::ForEachSectionType([&](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        const T* held = m.Get<T>();
        ASSERT_NE(held, nullptr);
        EXPECT_FALSE(held->modified);
        T fresh;
        EXPECT_EQ(Xml(held), Xml(&fresh));
    });
    // Comparing held with fresh sections cannot notice a default list that is wrong in both, so
    // the size is pinned separately.
    EXPECT_EQ(m.GetCustomOverlay()->items.size(), 28u);
    EXPECT_FALSE(m.IsModified());
    m.GetTemplateStore()->Add(QStringLiteral("mine"));
    m.Save();
    EXPECT_FALSE(QFileInfo::exists(UserFile()));
    EXPECT_TRUE(QFileInfo::exists(GetTemplatesFolder() + QStringLiteral("mine.xml"))); // templates still saved
    EXPECT_TRUE(m_errors.isEmpty());
}

TEST_F(SettingsFixture, WrittenFileHasTheDeclarationRootAndSectionOrder)
{
    CSettingsManager& m = LoadManager();
    m.GetView()->SetSyncZoom(false);
    m.GetFavoriteTags()->Add(0x0010, 0x0010);
    m.Save();
    const QByteArray bytes = ReadFile(UserFile());
    ASSERT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\" ?>")) << bytes.left(60).constData();
    // The leading "<" matters: "<standardOverlay" is expected in the file and does not contain
    // "<overlay".
    EXPECT_FALSE(bytes.contains("<overlay"));
    // Two sections were changed, yet all nineteen are expected: a save writes the whole file, not
    // just the modified sections.
    const QStringList expected = {"application",  "windowlevels", "animations",      "exportImage",  "exportVideo",
                                  "exportDicom",  "annotation",   "standardOverlay", "print",        "favoriteTags",
                                  "copyToFolder", "exportText",   "dicomServers",    "dicomBrowser", "view",
                                  "commonExport", "commonBatch",  "database",        "anonymize"};
    EXPECT_EQ(RootChildren(UserFile()), expected);

    // Flags stay set, so the next save writes the file again.
    QFile::remove(UserFile());
    m.Save();
    EXPECT_TRUE(QFileInfo::exists(UserFile()));
    // A load clears them again.
    m.Load();
    EXPECT_FALSE(m.IsModified());
    EXPECT_FALSE(m.GetView()->syncZoom);
}

TEST_F(SettingsFixture, FullRoundTripRestoresEveryStoredField)
{
    CSettingsManager& m = LoadManager();
    SetEveryStoredField(m);
    DicomServers& ds = *m.GetDicomServers();

    // Every section must differ from its defaults, or the round trip proves nothing.
    QMap<QString, QString> before;
    sectionxml::ForEachSectionType([&](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        T fresh;
        const QString xml = Xml(m.Get<T>());
        // CustomOverlay is exempt from having to differ, but its text still goes into the map and
        // is compared after the load.
        if constexpr (!std::is_same_v<T, CustomOverlay>) {
            EXPECT_NE(xml, Xml(&fresh)) << typeid(T).name();
        }
        before.insert(QString::fromLatin1(typeid(T).name()), xml);
    });
    // Copied by value, because the load below replaces the section that ds refers to.
    const QUuid firstId = ds.servers[0]->id;

    m.Save();
    const QByteArray file = ReadFile(UserFile());
    EXPECT_FALSE(file.contains("s3cret")); // the password is never written
    m.Load();

    sectionxml::ForEachSectionType([&](auto* type) {
        using T = std::remove_pointer_t<decltype(type)>;
        // A key missing from the map would give an empty string, so a section that was not
        // recorded fails here instead of passing unnoticed.
        EXPECT_EQ(Xml(m.Get<T>()), before.value(QString::fromLatin1(typeid(T).name()))) << typeid(T).name();
        EXPECT_FALSE(m.Get<T>()->modified);
    });
    const DicomServers& back = *m.GetDicomServers();
    ASSERT_EQ(back.servers.size(), 2u);
    EXPECT_NE(back.servers[0]->id, firstId); // ids are new at every load
    EXPECT_EQ(back.servers[0]->port, 104);
    EXPECT_EQ(back.servers[1]->url, QStringLiteral("https://pacs.example/dicom-web/"));
    // From the session's secret store, asked when a request needs it.
    EXPECT_EQ(DicomServerPassword(*back.servers[1]), QStringLiteral("s3cret"));
    // Fields that live only in memory start again from their defaults.
    EXPECT_TRUE(m.GetExportDicom()->tagValues.empty());
    EXPECT_EQ(m.GetPrint()->printTarget, TargetSeries);
    EXPECT_EQ(m.GetPrint()->printAsViewed, 0);
    EXPECT_TRUE(back.nameReceivedFilesByUid);
    EXPECT_EQ(m.GetOverlay()->font.yHeight, 220);
    EXPECT_EQ(m.GetOverlay()->font.szFaceName, QStringLiteral("DejaVu Sans Mono"));
}

TEST_F(SettingsFixture, UserFileWinsAndTheProgramFileIsTheFallback)
{
    WriteFile(m_programFolder + QStringLiteral("/settings.xml"),
              "<settings><view customZoomPercentage=\"300\"/></settings>");
    CSettingsManager& m = LoadManager();
    EXPECT_EQ(m.GetView()->customZoomPercentage, 300);

    // A folder where the user file should be does not hide the program file.
    QDir().mkpath(UserFile());
    m.Load();
    EXPECT_EQ(m.GetView()->customZoomPercentage, 300);
    // The folder has to go before the save, which needs this path for a regular file.
    QDir(UserFile()).removeRecursively();

    m.GetView()->SetCustomZoomPercentage(400);
    m.Save();
    EXPECT_TRUE(QFileInfo(UserFile()).isFile());
    EXPECT_TRUE(ReadFile(m_programFolder + QStringLiteral("/settings.xml")).contains("300")); // never written
    m.Load();
    EXPECT_EQ(m.GetView()->customZoomPercentage, 400);
}

TEST_F(SettingsFixture, BrokenFileIsReportedAndKeptAside)
{
    // The text stops inside the view tag, so the parser hits the end of input with both elements
    // still open.
    const QByteArray broken = "<?xml version=\"1.0\"?><settings><view customZoomPercentage=\"300\"";
    WriteFile(UserFile(), broken);
    CSettingsManager& m = LoadManager();
    ASSERT_EQ(m_errors.size(), 1);
    EXPECT_EQ(m_errors[0], QStringLiteral("Failed to load ") + UserFile());
    // The default of 100, not the 300 that stands in the readable part: nothing is taken over from
    // a file that fails to parse.
    EXPECT_EQ(m.GetView()->customZoomPercentage, 100);

    const QStringList aside = QDir(GetUserSettingsFolder()).entryList({QStringLiteral("settings.xml.broken-*")});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(ReadFile(GetUserSettingsFolder() + aside[0]), broken);

    m.GetView()->SetSyncZoom(false);
    m.Save();
    m.Load();
    EXPECT_FALSE(m.GetView()->syncZoom);
    EXPECT_EQ(ReadFile(GetUserSettingsFolder() + aside[0]), broken); // still there, untouched
    // Still the one error from the first load, so the newly saved file was read without complaint.
    EXPECT_EQ(m_errors.size(), 1);
}

TEST_F(SettingsFixture, ElementOrderDoesNotMatterAndTheFirstOfTwoCounts)
{
    WriteUserSettings("<unknown a=\"1\"/>"
                      "<exportImage jpeg_quality=\"10\" extra=\"x\"/><exportImage jpeg_quality=\"20\"/>"
                      "<application showSplash=\"false\"/>");
    CSettingsManager& m = LoadManager();
    EXPECT_EQ(m.GetExportImage()->jpeg_quality, 10u);
    EXPECT_FALSE(m.GetApplication()->showSplash);
    m.GetView()->SetSyncZoom(false);
    m.Save();
    const QByteArray file = ReadFile(UserFile());
    // The save builds the file from the sections in memory, so elements and attributes that the
    // reader does not know are gone afterwards.
    EXPECT_FALSE(file.contains("unknown"));
    EXPECT_FALSE(file.contains("extra"));
    EXPECT_EQ(file.count("<exportImage"), 1);
}

TEST_F(SettingsFixture, ChildElementsAreReadInAnyOrder)
{
    CSettingsManager& m = LoadManager();
    SetEveryStoredField(m);
    m.Save();
    m.Load();
    // Taken after a load, so both sides of the later comparison have passed through the reader.
    const QMap<QString, QString> expected = SectionTexts(m);
    QXmlStreamReader reader(ReadFile(UserFile()));
    ASSERT_TRUE(reader.readNextStartElement());
    const XmlElement written = ReadElement(reader);
    ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();

    // The nodes of "dicomServers" stay together and in their order (it is the list's order); "client",
    // "storage" and the nodes come in every order, the section's other children before them, reversed.
    enum Group { Client, Storage, Nodes };
    struct Case {
        std::array<Group, 3> order;
        bool rotateOthers; // other sections' children rotated by one, else reversed
    };
    // The six possible orders of three groups, with rotation and reversal of the other sections
    // alternating between them.
    const Case cases[] = {
        {{Client, Storage, Nodes}, false}, {{Client, Nodes, Storage}, true},  {{Storage, Client, Nodes}, false},
        {{Storage, Nodes, Client}, true},  {{Nodes, Client, Storage}, false}, {{Nodes, Storage, Client}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.order) + (c.rotateOthers ? " rotated" : " reversed"));
        // A fresh copy for each case, since the steps below move the children out of the tree.
        XmlElement shuffled = written;
        for (XmlElement& section : shuffled.children) {
            std::vector<XmlElement>& children = section.children;
            if (section.name != QLatin1String("dicomServers")) {
                // Children of one name are the entries of a list and keep their order; the kinds move.
                std::vector<std::vector<XmlElement>> kinds;
                for (XmlElement& child : children) {
                    // A new group starts whenever the name changes. Children a a b c become [a a]
                    // [b] [c]; rotated they are written as b c a a, reversed as c b a a. A new
                    // group is filled at once, so front() always has an element.
                    if (kinds.empty() || kinds.back().front().name != child.name)
                        kinds.emplace_back();
                    kinds.back().push_back(std::move(child));
                }
                // Without the check for empty, begin() + 1 would step past the end for a section
                // without children; reversing an empty range is harmless.
                if (c.rotateOthers && !kinds.empty())
                    std::rotate(kinds.begin(), kinds.begin() + 1, kinds.end());
                else
                    std::reverse(kinds.begin(), kinds.end());
                children.clear();
                for (std::vector<XmlElement>& kind : kinds)
                    children.insert(children.end(), kind.begin(), kind.end());
                continue;
            }
            std::vector<XmlElement> groups[3], others;
            for (XmlElement& child : children) {
                const QString& name = child.name;
                // The enum values double as indexes into groups, and -1 sends a child to the
                // others. The name is a reference into the child, so it must be evaluated before
                // the move.
                const int group = name == QLatin1String("client")        ? Client
                                  : name == QLatin1String("storage")     ? Storage
                                  : name == QLatin1String("dicomServer") ? Nodes
                                                                         : -1;
                (group < 0 ? others : groups[group]).push_back(std::move(child));
            }
            // If one of these groups were missing, the orders would no longer differ in what they
            // test, so the case stops here.
            ASSERT_EQ(groups[Client].size(), 1u);
            ASSERT_EQ(groups[Storage].size(), 1u);
            ASSERT_EQ(groups[Nodes].size(), 2u);
            ASSERT_FALSE(others.empty());
            std::reverse(others.begin(), others.end());
            // The others go first, then the groups follow in the order of the case: {Storage,
            // Nodes, Client} ends with storage, both dicomServer nodes and client.
            children = std::move(others);
            for (Group g : c.order)
                children.insert(children.end(), groups[g].begin(), groups[g].end());
        }
        QByteArray text;
        QXmlStreamWriter writer(&text);
        writer.writeStartDocument();
        WriteElement(writer, shuffled);
        writer.writeEndDocument();
        WriteUserSettings(QByteArray()); // the user folder exists
        WriteFile(UserFile(), text);

        m.Load();
        const QMap<QString, QString> read = SectionTexts(m);
        for (auto it = expected.begin(); it != expected.end(); ++it)
            EXPECT_EQ(read.value(it.key()), it.value()) << it.key().toStdString();
        // What a lost "client" or "storage" would cost, named.
        const DicomServers& servers = *m.GetDicomServers();
        EXPECT_EQ(servers.AETitle, QStringLiteral("MYAE"));
        EXPECT_EQ(servers.port, 4242);
        EXPECT_EQ(servers.folder, QStringLiteral("/data/received"));
        EXPECT_EQ(servers.servers.size(), 2u);
        EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(SettingsFixture, RootWithAnotherNameIsSearchedAtTheTopLevel)
{
    WriteFile(UserFile(), "<view customZoomPercentage=\"250\"/>");
    EXPECT_EQ(LoadManager().GetView()->customZoomPercentage, 250);
}

TEST_F(SettingsFixture, AttributesOnlyTheFileSetsSurviveASave)
{
    // Also covers the spelling of values: "TRUE" in capitals is read as true, and "statusBar"
    // becomes position 1.
    WriteUserSettings("<application showMessageNotForDiagnosticUse=\"TRUE\" "
                      "messageNotForDiagnosticUse=\"Research only\" messageNotForDiagnosticUsePosition=\"statusBar\" "
                      "singleInstance=\"false\"/>");
    CSettingsManager& m = LoadManager();
    const Application& a = *m.GetApplication();
    EXPECT_TRUE(a.showMessageNotForDiagnosticUse);
    EXPECT_EQ(a.messageNotForDiagnosticUse, QStringLiteral("Research only"));
    EXPECT_EQ(a.messageNotForDiagnosticUsePosition, 1);
    EXPECT_FALSE(a.singleInstance);

    m.GetView()->SetSyncZoom(false);
    m.Save();
    m.Load();
    // Fetched anew, because the reference a belongs to the section from before the load.
    const Application& b = *m.GetApplication();
    EXPECT_TRUE(b.showMessageNotForDiagnosticUse);
    EXPECT_EQ(b.messageNotForDiagnosticUse, QStringLiteral("Research only"));
    EXPECT_EQ(b.messageNotForDiagnosticUsePosition, 1);
    EXPECT_FALSE(b.singleInstance);

    // A file without them writes none.
    QFile::remove(UserFile());
    m.Load();
    m.GetView()->SetSyncZoom(true);
    m.Save();
    EXPECT_FALSE(ReadFile(UserFile()).contains("singleInstance"));
}

TEST_F(SettingsFixture, OverlayFileIsReadWithoutASettingsFile)
{
    WriteFile(UserFile(QStringLiteral("overlay.xml")), "<overlay><entry group=\"0028\" element=\"0010\"/></overlay>");
    CSettingsManager& m = LoadManager();
    ASSERT_FALSE(QFileInfo::exists(UserFile()));
    ASSERT_EQ(m.GetCustomOverlay()->items.size(), 1u);
    // The attribute is hexadecimal: "0028" gives 0x28, which is 40 in decimal.
    EXPECT_EQ(m.GetCustomOverlay()->items[0].group, 0x28);
}

TEST_F(SettingsFixture, GettersBeforeLoadAndSnapshotsStayStable)
{
    CSettingsManager& m = GetSettingsManager();
    m.ResetToDefaults();
    Application* early = m.GetApplication();
    ASSERT_NE(early, nullptr);
    EXPECT_TRUE(early->showSplash);

    WriteUserSettings("<view customZoomPercentage=\"300\"/>");
    m.Load();
    std::shared_ptr<const View> snapshot = m.Snapshot<View>();
    ASSERT_EQ(snapshot->customZoomPercentage, 300);
    m.GetView()->SetCustomZoomPercentage(50); // a change on the UI thread...
    // With the file gone the reload falls back to the default of 100, so three values stay
    // distinct: 300 in the snapshot, 50 from the setter and 100 after the load.
    QFile::remove(UserFile());
    m.Load(); // ...and a reload that frees the section
    EXPECT_EQ(m.GetView()->customZoomPercentage, 100);
    EXPECT_EQ(snapshot->customZoomPercentage, 300); // the worker's view is untouched

    std::shared_ptr<const CAnonymizeTemplateStore> store = m.ShareTemplateStore();
    m.Load();
    // Comparing addresses is meaningful only because the shared pointer keeps the old store alive;
    // otherwise the new one could be created at the same address.
    EXPECT_NE(store.get(), m.GetTemplateStore());
    EXPECT_EQ(store->GetDefault()->rules.size(), 399u); // still alive for the run that holds it
}

TEST_F(SettingsFixture, LastFoldersComeFromTheProfile)
{
    CSettingsManager& m = LoadManager();
    EXPECT_EQ(m.GetLastOpenFolder(), AppFolders::DocumentsFolder() + QLatin1Char('/'));

    m.SetLastOpenFolder(QStringLiteral("/data/in"));
    EXPECT_EQ(GetProfileString(QString(), QStringLiteral("LastOpenDir")), QStringLiteral("/data/in"));
    // The profile holds the path as it was given; the getter adds the closing slash.
    EXPECT_EQ(m.GetLastOpenFolder(), QStringLiteral("/data/in/"));

    WriteProfileInt(QString(), QStringLiteral("UseLastOpen"), 0);
    m.SetLastOpenFolder(QStringLiteral("/elsewhere"));
    // With UseLastOpen at 0, setting another folder has no effect on what the getter answers.
    EXPECT_EQ(m.GetLastOpenFolder(), QStringLiteral("/data/in/"));
    EXPECT_FALSE(m.UseLastOpen());

    m.SetLastSaveFolder(QStringLiteral("/data/out/"));
    // A path that already ends in a slash does not get a second one.
    EXPECT_EQ(m.GetLastSaveFolder(), QStringLiteral("/data/out/"));
}
