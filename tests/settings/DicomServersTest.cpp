/*
 * Checks the network section of the settings: the addresses and names of servers, the XML read and
 * written, the way of a password between file, memory and secret store, and the copy that worker
 * threads read. Most tests write a settings file, load it through the settings manager, then look
 * at the section or at the file after a save. The secret store is shared by the whole process and
 * has to be set before loading, because loading already tries to move a plain password into it.
 * Replacing the store plays the part of a new run of the program.
 */
#include "SectionXml.h"
#include "SettingsFixture.h"

#include <QHash>

using namespace settings;
using sectionxml::Xml;

namespace {

// Stands in for the desktop secret service.
class FakeBackend final : public ISecretBackend
{
public:
    // With accepts set to false the backend plays a service that is there but refuses to keep a
    // secret.
    explicit FakeBackend(QHash<QString, QString>& store, bool accepts = true) : m_store(store), m_accepts(accepts) {}
    bool Store(const QString& key, const QString&, const QString& secret) override
    {
        // Counted before the refusal, so a rejected attempt counts too.
        ++stores;
        if (!m_accepts)
            return false;
        m_store.insert(key, secret);
        return true;
    }
    int stores = 0;
    int lookups = 0;
    std::optional<QString> Lookup(const QString& key) override
    {
        ++lookups;
        // No value means that the key is unknown, which differs from a stored password that is
        // empty.
        if (!m_store.contains(key))
            return std::nullopt;
        return m_store.value(key);
    }
    bool Remove(const QString& key) override { return m_store.remove(key) > 0; }

private:
    // A reference to the map of the test, so secrets outlast the backend: a second backend built
    // on the same map finds what the first one stored.
    QHash<QString, QString>& m_store;
    bool m_accepts;
};

// The address has no slash at its end, while the keys looked up in the tests have one, so the key
// is made from the completed address.
const char* const kWebNodeWithPlainPassword =
    "<dicomServers><dicomServer dicomWeb='true' url='https://h/dw' user='bob' password='pw1' authType='Basic' "
    "description='Web'/></dicomServers>";

} // namespace

// Covers what is derived from a server's fields without any settings file: its kind, its completed
// addresses, its display name and its id.
TEST(DicomServer, UrlsAndDisplayNames)
{
    const DicomServer dimse(QStringLiteral("STORESCP"), QStringLiteral("10.0.0.5"), QStringLiteral("CT"), 104, 1, true,
                            true, 1, 3);
    EXPECT_EQ(dimse.GetDisplayName(), QStringLiteral("CT(STORESCP-10.0.0.5:104)"));
    EXPECT_EQ(dimse.kind, DicomServer::KindDimse);
    EXPECT_TRUE(dimse.url.isEmpty());

    // The description holds a literal "%1", which has to appear unchanged in the display name.
    // Filling in a pattern step by step with QString::arg would replace it with the next value.
    const DicomServer web(QStringLiteral("https://h/dicom-web"), QStringLiteral("qido"), QStringLiteral("wado"),
                          QStringLiteral("studies"), QStringLiteral("Web %1"), true, true, 2, 3, 1, QStringLiteral("u"),
                          QStringLiteral("p"));
    EXPECT_EQ(web.kind, DicomServer::KindDicomWeb);
    EXPECT_EQ(web.protocol, DicomServer::ProtocolWado);
    EXPECT_EQ(web.port, 0);
    EXPECT_EQ(web.GetUrl(), QStringLiteral("https://h/dicom-web/"));
    EXPECT_EQ(web.GetQidoUrl(), QStringLiteral("https://h/dicom-web/qido/"));
    EXPECT_EQ(web.GetDisplayName(), QStringLiteral("Web %1(https://h/dicom-web/studies/)"));

    DicomServer copy = web;
    // A copy is still the same server and keeps its id, while servers built separately get
    // different ones.
    EXPECT_EQ(copy.id, web.id);
    EXPECT_NE(dimse.id, web.id);

    // An empty address stays empty instead of becoming "/", and one that already ends in a slash
    // or a backslash gets nothing added.
    const struct {
        const char* url;
        const char* expected;
    } urls[] = {{"", ""}, {"http://a", "http://a/"}, {"http://a/", "http://a/"}, {"http://a\\", "http://a\\"}};
    for (const auto& u : urls) {
        DicomServer n = web;
        n.url = QString::fromLatin1(u.url);
        EXPECT_EQ(n.GetUrl(), QString::fromLatin1(u.expected)) << u.url;
    }
    DicomServer slashPath = web;
    // The base address ends in a slash and the path begins with one, yet the result has a single
    // slash between them.
    slashPath.stowPath = QStringLiteral("/stow");
    EXPECT_EQ(slashPath.GetStowUrl(), QStringLiteral("https://h/dicom-web/stow/"));

    EXPECT_EQ(RetrieveMethodName(0), QStringLiteral("C-GET"));
    EXPECT_EQ(RetrieveMethodName(1), QStringLiteral("C-MOVE"));
    EXPECT_EQ(RetrieveMethodName(2), QStringLiteral("WADO-RS"));
    // A number outside 0 to 2 gives an empty name.
    EXPECT_EQ(RetrieveMethodName(3), QString());
}

// Reads a section full of odd values and shows what each falls back to: words match in any case,
// while numbers out of range and empty texts are replaced instead of making the load fail.
TEST_F(SettingsFixture, NetworkSectionReading)
{
    WriteUserSettings("<dicomServers>"
                      "<dicomServer aeTitle='A' ip='h1' port='70000' protocol='undefined' description='big port'/>"
                      "<dicomServer aeTitle='B' ip='h2' port='104' protocol='CMOVE' searchWildCards='Leading' "
                      "enabledForSend='TRUE' activeDownloads=' 4x'/>"
                      "<dicomServer dicomWeb='TRUE' url='https://w/x' authType='basic' user='u'/>"
                      "<dicomServer dicomWeb=' true' aeTitle='C' port='0'/>"
                      "<search dateTime='today' modality='3'/>"
                      "<client AETitle='' aeTitle='WRONG' port='99999' receiveTransferSyntax=' jpeg2000ht '/>"
                      "<storage folder='' autoAddDatabase='true'/>"
                      "</dicomServers>");
    CSettingsManager& m = LoadManager();
    const DicomServers& s = *m.GetDicomServers();
    ASSERT_EQ(s.servers.size(), 4u);
    EXPECT_EQ(s.servers[0]->port, 0); // not cut to 4464: unusable
    EXPECT_EQ(s.servers[0]->protocol, 3);
    // The first server has no searchWildCards attribute, so this is the value for a missing one.
    EXPECT_EQ(s.servers[0]->searchWildCards, 3);
    EXPECT_EQ(s.servers[1]->port, 104);
    EXPECT_EQ(s.servers[1]->protocol, 1);
    EXPECT_EQ(s.servers[1]->searchWildCards, 1);
    EXPECT_TRUE(s.servers[1]->enabledForSend);
    EXPECT_FALSE(s.servers[1]->enabledForReceive);
    // The number is read from " 4x" by skipping the space and stopping at the first character that
    // is no digit.
    EXPECT_EQ(s.servers[1]->activeDownloads, 4);
    EXPECT_EQ(s.servers[2]->kind, DicomServer::KindDicomWeb);
    EXPECT_EQ(s.servers[2]->authType, 1);
    EXPECT_EQ(s.servers[3]->kind, DicomServer::KindDimse); // " true" is not true
    EXPECT_EQ(s.FindServer(s.servers[2]->id), 2);
    // FindServer returns a position in the list, or -1 for an id that is not there.
    EXPECT_EQ(s.FindServer(QUuid::createUuid()), -1);

    // Every child counts wherever it stands: search, before client, too.
    EXPECT_EQ(s.dateTime, DateToday);
    EXPECT_EQ(s.modality, 3);
    // The client element has an empty AETitle and also an aeTitle of 'WRONG'. Attribute names are
    // matched exactly, so the second is not used, and the empty one gives way to the default.
    EXPECT_EQ(s.AETitle, QStringLiteral("QUORVANTIS"));
    EXPECT_EQ(s.port, 11112); // outside 1..65535
    EXPECT_EQ(s.receiveTransferSyntax, DicomServers::JPEG2000HT);
    EXPECT_EQ(s.folder, DicomServers::GetDefaultStorageFolder());
    EXPECT_TRUE(s.autoAddDatabase);

    // Ids are new at every load.
    const QUuid first = s.servers[1]->id;
    m.Load();
    EXPECT_NE(m.GetDicomServers()->servers[1]->id, first);
}

// Fills a section with values that have no written form and checks that each is replaced by a
// valid word, so that the file can be read again.
TEST_F(SettingsFixture, NetworkSectionWriting)
{
    DicomServers s;
    // The 7 and the 9 are outside the known choices and are written as "undefined" and "both".
    s.servers.push_back(std::make_unique<DicomServer>(QStringLiteral("A"), QStringLiteral("h"), QStringLiteral("d"),
                                                      104, 7, false, false, 1, 9));
    s.servers.push_back(std::make_unique<DicomServer>(QString(), QString(), QString(), QString(), QString(), false,
                                                      false, 1, 0, 0, QString(), QString()));
    s.dateTime = DateCustom;
    // An empty folder is written as the default storage folder, and the numbers 40 and 12 below
    // become "ExplicitVRLittleEndian" and "all".
    s.folder.clear();
    s.receiveTransferSyntax = 40;
    s.sendToPacsTarget = 12;
    const QString xml = Xml(&s);
    EXPECT_TRUE(xml.contains(QStringLiteral("protocol=\"undefined\""))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("searchWildCards=\"both\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("url=\"\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("authType=\"none\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("dateTime=\"allDate\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("folder=\"") + DicomServers::GetDefaultStorageFolder() + u'"'));
    EXPECT_TRUE(xml.contains(QStringLiteral("receiveTransferSyntax=\"ExplicitVRLittleEndian\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("target=\"all\"")));
    EXPECT_TRUE(xml.contains(QStringLiteral("modality=\"1048575\"")));
    // The children are written in a fixed order: client, storage, sendToPacs, search. Reading does
    // not depend on it.
    EXPECT_TRUE(xml.indexOf(QStringLiteral("<client")) < xml.indexOf(QStringLiteral("<storage")));
    EXPECT_TRUE(xml.indexOf(QStringLiteral("<storage")) < xml.indexOf(QStringLiteral("<sendToPacs")));
    EXPECT_TRUE(xml.indexOf(QStringLiteral("<sendToPacs")) < xml.indexOf(QStringLiteral("<search")));
    EXPECT_TRUE(DicomServers::GetDefaultStorageFolder().startsWith(AppFolders::DataFolder()));
    EXPECT_TRUE(DicomServers::GetDefaultStorageFolder().endsWith(QStringLiteral("/pacs")));

    // A section read back has protocol 3, written again as "undefined".
    CSettingsManager& m = LoadManager();
    *m.GetDicomServers() = s;
    // The fields were assigned directly, so the section is marked as changed by hand for the save
    // to write it.
    m.GetDicomServers()->modified = true;
    m.Save();
    m.Load();
    ASSERT_EQ(m.GetDicomServers()->servers.size(), 2u);
    EXPECT_EQ(m.GetDicomServers()->servers[0]->protocol, 3);
    EXPECT_TRUE(Xml(m.GetDicomServers()).contains(QStringLiteral("protocol=\"undefined\"")));
    EXPECT_EQ(m.GetDicomServers()->folder, DicomServers::GetDefaultStorageFolder());
}

// Follows a password from an old file into the secret store and on through a second run, counting
// the calls to the backend on the way.
TEST_F(SettingsFixture, PlainPasswordMovesIntoThePersistentSecretStore)
{
    QHash<QString, QString> keyring;
    // Has to come before LoadManager: the password is moved during the load, into whatever store
    // is set at that moment.
    SetSecretStore(std::make_unique<SecretStore>(std::make_unique<FakeBackend>(keyring)));
    WriteUserSettings(kWebNodeWithPlainPassword);
    CSettingsManager& m = LoadManager();
    ASSERT_EQ(m.GetDicomServers()->servers.size(), 1u);
    EXPECT_EQ(m.GetDicomServers()->servers[0]->password, QStringLiteral("pw1"));
    EXPECT_EQ(keyring.value(DicomWebSecretKey(QStringLiteral("https://h/dw/"), QStringLiteral("bob"))),
              QStringLiteral("pw1"));
    // The file was rewritten at once without it, and nothing else was lost.
    const QByteArray file = ReadFile(UserFile());
    EXPECT_FALSE(file.contains("pw1"));
    EXPECT_FALSE(file.contains("password"));
    EXPECT_TRUE(file.contains("user=\"bob\""));

    // A new run (fresh memory) finds the password in the keyring when a
    // request needs it, not while loading, and saves do not hand an unchanged
    // password over again.
    auto backend = std::make_unique<FakeBackend>(keyring);
    // The secret store takes ownership of the backend, so this plain pointer is kept to read the
    // counters and is valid only as long as that store stays in place.
    FakeBackend* raw = backend.get();
    SetSecretStore(std::make_unique<SecretStore>(std::move(backend)));
    m.Load();
    EXPECT_EQ(raw->lookups, 0);
    // The password field alone is not enough after a load, since the file no longer holds it; this
    // call fetches it from the store, which is the one lookup counted below.
    EXPECT_EQ(DicomServerPassword(*m.GetDicomServers()->servers[0]), QStringLiteral("pw1"));
    EXPECT_EQ(raw->lookups, 1);
    m.GetDicomServers()->modified = true;
    m.Save();
    m.Save();
    EXPECT_EQ(raw->stores, 0);
    // The section is not marked as changed here, and the new password still reaches the store with
    // the next save.
    m.GetDicomServers()->servers[0]->password = QStringLiteral("pw2");
    m.Save();
    EXPECT_EQ(raw->stores, 1);
    EXPECT_EQ(keyring.value(DicomWebSecretKey(QStringLiteral("https://h/dw/"), QStringLiteral("bob"))),
              QStringLiteral("pw2"));
    EXPECT_TRUE(m_errors.isEmpty());
}

// The order that protects the password: it leaves the file only after the store has accepted it.
// With a refusal it can still be used in memory, and the file keeps the only lasting copy.
TEST_F(SettingsFixture, OldFileStaysWhenTheSecretServiceRefusesThePassword)
{
    QHash<QString, QString> keyring;
    SetSecretStore(std::make_unique<SecretStore>(std::make_unique<FakeBackend>(keyring, false)));
    WriteUserSettings(kWebNodeWithPlainPassword);
    CSettingsManager& m = LoadManager();
    EXPECT_EQ(m.GetDicomServers()->servers[0]->password, QStringLiteral("pw1"));
    EXPECT_TRUE(ReadFile(UserFile()).contains("pw1")); // not rewritten: nothing keeps it yet
    EXPECT_TRUE(keyring.isEmpty());
}

// With no backend the secret store holds passwords in memory alone, so they survive a new load but
// not a new store.
TEST_F(SettingsFixture, WithoutASecretServicePasswordsLastForTheSessionOnly)
{
    EXPECT_EQ(CreateLibsecretBackend(), nullptr); // no session bus in tests
    EXPECT_FALSE(GetSecretStore().IsPersistent());

    WriteUserSettings(kWebNodeWithPlainPassword);
    CSettingsManager& m = LoadManager();
    EXPECT_EQ(m.GetDicomServers()->servers[0]->password, QStringLiteral("pw1"));
    // Not rewritten at load: the old file is the only place the password lives.
    EXPECT_TRUE(ReadFile(UserFile()).contains("pw1"));

    // A password set in this run is saved nowhere in the clear.
    m.GetDicomServers()->servers[0]->password = QStringLiteral("new-pw");
    m.GetDicomServers()->modified = true;
    // A save of the section writes no password at all, so this is also the moment the old "pw1"
    // disappears from the file, in contrast to the load above.
    m.Save();
    const QByteArray file = ReadFile(UserFile());
    EXPECT_FALSE(file.contains("new-pw"));
    EXPECT_FALSE(file.contains("pw1"));
    m.Load();
    EXPECT_EQ(DicomServerPassword(*m.GetDicomServers()->servers[0]), QStringLiteral("new-pw")); // same session

    // A store without a backend starts empty, and since the file has no password either, nothing
    // is left to find.
    SetSecretStore(std::make_unique<SecretStore>()); // next run
    m.Load();
    EXPECT_TRUE(DicomServerPassword(*m.GetDicomServers()->servers[0]).isEmpty());
}

// The manager hands worker threads a shared, constant copy of the section, apart from the one that
// is edited. Publishing puts a new copy in its place and does not change the old one, so a worker
// that holds a pointer sees the same values until it asks again.
TEST_F(SettingsFixture, NetworkThreadsReadThePublishedCopy)
{
    WriteUserSettings("<dicomServers><client AETitle='LOADED'/><storage autoAddDatabase='true'/></dicomServers>");
    CSettingsManager& m = LoadManager();
    const std::shared_ptr<const DicomServers> loaded = m.GetNetworkSettings();
    EXPECT_EQ(loaded->AETitle, QStringLiteral("LOADED"));
    EXPECT_TRUE(loaded->autoAddDatabase);

    // An edit in place reaches the workers only when it is published; a worker keeps the copy it took.
    m.GetDicomServers()->SetAETitle(QStringLiteral("EDITED"));
    EXPECT_EQ(m.GetNetworkSettings()->AETitle, QStringLiteral("LOADED"));
    m.PublishNetworkSettings();
    EXPECT_EQ(m.GetNetworkSettings()->AETitle, QStringLiteral("EDITED"));
    EXPECT_EQ(loaded->AETitle, QStringLiteral("LOADED"));

    // Resetting publishes by itself: the workers' copy has the default title without a call to
    // PublishNetworkSettings.
    m.ResetToDefaults();
    EXPECT_EQ(m.GetNetworkSettings()->AETitle, QStringLiteral("QUORVANTIS"));
}
