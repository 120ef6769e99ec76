/*
 * Finds, loads and saves the settings files, and reads the overlay file, which stands apart from
 * the rest. A load parses "settings.xml" once, lets the section readers share that document and
 * then drops it, so the next load sees the file afresh. A save builds a new document in memory,
 * has the sections append to it and writes it to the user's folder. Messages go through one
 * replaceable reporter, which shares a mutex with the program folder setting.
 */
#include "settings/XMLSettingsFactory.h"

#include "settings/CustomOverlay.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsValues.h"
#include "settings/XmlDocument.h"

#include "foundation/FileUtils.h"
#include "platform/AppFolders.h"
#include "platform/HookRegistry.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <mutex>

namespace settings {

namespace {

// Guards g_programSettingsFolder as well as g_reporter. It is not recursive, so code holding it
// must not call back into the functions here that lock it.
std::mutex g_reporterMutex;
ErrorReporter g_reporter;
const HookDeclaration kDeclared{"settings::SetErrorReporter", [] {
                                    std::lock_guard lock(g_reporterMutex);
                                    return bool(g_reporter);
                                }};
QString g_programSettingsFolder;

const QString kSettingsFile = QStringLiteral("settings.xml");

// A broken settings file of the user's is renamed, never overwritten by the
// defaults a later save would write.
void MoveBrokenFileAside(const QString& path)
{
    // A file outside the user's settings folder, such as one shipped in the program's folder, is
    // left where it is.
    if (!QFileInfo(path).absolutePath().startsWith(QDir::cleanPath(AppFolders::SettingsFolder())))
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".broken-") + stamp;
    // The stamp has a resolution of one second, so a second broken file within that second gets
    // "-1" after the stamp, the next "-2".
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".broken-") + stamp + QLatin1Char('-') + QString::number(n);
    QFile::rename(path, target);
}

std::int32_t OverlayNumber(const XmlDocument& doc, const char* name)
{
    // -1 marks an absent number, because 0 is a valid group or element: "0010" gives 16, a missing
    // attribute gives -1.
    const QString text = doc.GetAttribute(QLatin1String(name));
    return text.isEmpty() ? -1 : ParseHex(text);
}

// "settings.xml" at `path`, parsed and entered at its "settings" element
// (when it has one), ready for the sections' readers. Null when there is no
// file, or when it is broken (then `broken` is set).
std::unique_ptr<XmlDocument> ParseSettingsFile(const QString& path, bool& broken)
{
    broken = false;
    if (!IsFile(path))
        return nullptr;
    auto doc = std::make_unique<XmlDocument>();
    doc->LoadFromFile(path);
    if (!doc->IsUsable()) {
        broken = true;
        return nullptr;
    }
    // Without a "settings" element the document stays at its top level, and the sections are
    // sought there.
    if (doc->FindElement(QStringLiteral("settings")))
        doc->EnterElement();
    return doc;
}

} // namespace

QString GetUserSettingsFolder()
{
    return AppFolders::SettingsFolder() + QLatin1Char('/');
}

QString GetProgramSettingsFolder()
{
    std::lock_guard lock(g_reporterMutex);
    if (!g_programSettingsFolder.isEmpty())
        return g_programSettingsFolder.endsWith(QLatin1Char('/')) ? g_programSettingsFolder
                                                                  : g_programSettingsFolder + QLatin1Char('/');
    return AppFolders::ProgramDataFolder() + QStringLiteral("/settings/");
}

void SetProgramSettingsFolder(const QString& folder)
{
    std::lock_guard lock(g_reporterMutex);
    g_programSettingsFolder = folder;
}

QString FindSettingsFile(const QString& name)
{
    const QString user = GetUserSettingsFolder() + name;
    if (IsFile(user))
        return user;
    return GetProgramSettingsFolder() + name;
}

void SetErrorReporter(ErrorReporter reporter)
{
    std::lock_guard lock(g_reporterMutex);
    g_reporter = std::move(reporter);
}

void ReportError(const QString& message)
{
    // The reporter is copied under the lock and called after it is released, so it may take its
    // time, or call SetErrorReporter or GetProgramSettingsFolder, without a deadlock.
    ErrorReporter reporter;
    {
        std::lock_guard lock(g_reporterMutex);
        reporter = g_reporter;
    }
    if (reporter)
        reporter(message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

CXMLSettingsFactory::CXMLSettingsFactory() = default;

// Defined here and not in the header, which just forward-declares XmlDocument: unique_ptr needs
// the complete type to delete it.
CXMLSettingsFactory::~CXMLSettingsFactory()
{
    writeDocument.reset();
    readDocument.reset();
}

XmlDocument* CXMLSettingsFactory::GetReadDocument()
{
    // Only a document that parsed is remembered. After a null result the next call searches for
    // the file again, and may then find the program's copy if the user's broken one was moved
    // aside.
    if (readDocument)
        return readDocument.get();
    const QString path = FindSettingsFile(kSettingsFile);
    bool broken = false;
    readDocument = ParseSettingsFile(path, broken);
    if (broken) {
        ReportError(QStringLiteral("Failed to load %1").arg(path));
        MoveBrokenFileAside(path);
    }
    return readDocument.get();
}

std::unique_ptr<Application> CXMLSettingsFactory::PeekApplication()
{
    bool broken = false;
    // A separate factory gets the parsed document beforehand, so ReadApplication finds it in
    // GetReadDocument and neither reports nor renames anything.
    CXMLSettingsFactory factory;
    factory.readDocument = ParseSettingsFile(FindSettingsFile(kSettingsFile), broken);
    // Without a usable file the reader would go to the file again, loudly.
    if (!factory.readDocument)
        return std::make_unique<Application>();
    return factory.ReadApplication();
}

XmlDocument* CXMLSettingsFactory::GetWriteDocument()
{
    if (writeDocument)
        return writeDocument.get();
    auto doc = std::make_unique<XmlDocument>();
    doc->InsertDeclaration(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\" ?>"));
    // The root is entered before the document is handed out, so each section's element is appended
    // inside "settings".
    doc->AppendElement(QStringLiteral("settings"));
    doc->EnterElement();
    writeDocument = std::move(doc);
    return writeDocument.get();
}

bool CXMLSettingsFactory::LoadAll(CSettingsManager& m)
{
    // The readers add to these counts, so they are cleared here to describe this load alone.
    m_plainPasswords = {};
    XmlDocument* doc = GetReadDocument();
    // The other sections keep what the manager already holds, and false tells the caller that no
    // settings were read.
    if (!doc) {
        // The overlay file stands on its own: it is read whether or not a
        // settings file was found.
        m.Replace(ReadCustomOverlay());
        return false;
    }
#define QV_READ_SECTION(Section) m.Replace(Read##Section());
    QV_SETTINGS_SECTIONS(QV_READ_SECTION)
#undef QV_READ_SECTION
    readDocument.reset();
    return true;
}

bool CXMLSettingsFactory::SaveAll(CSettingsManager& m)
{
    // Must come before the sections: WriteSection uses the existing write document and does
    // nothing without one.
    GetWriteDocument();
#define QV_WRITE_SECTION(Section) Write##Section(m.Get<Section>());
    QV_SETTINGS_SECTIONS(QV_WRITE_SECTION)
#undef QV_WRITE_SECTION
    const QString folder = GetUserSettingsFolder();
    CreateFolderTree(folder);
    const bool saved = writeDocument->SaveToFile(folder + kSettingsFile);
    // Dropped whether or not the save succeeded. Otherwise the next save would append every
    // section a second time.
    writeDocument.reset();
    return saved;
}

template <> std::unique_ptr<CustomOverlay> CXMLSettingsFactory::ReadSection<CustomOverlay>()
{
    auto section = std::make_unique<CustomOverlay>();
    const QString path = FindSettingsFile(QStringLiteral("overlay.xml"));
    if (!IsFile(path))
        return section;
    XmlDocument doc;
    doc.LoadFromFile(path);
    if (!doc.IsUsable()) {
        ReportError(QStringLiteral("Failed to load %1").arg(path));
        return section;
    }
    if (!doc.FindElement(QStringLiteral("overlay"))) {
        ReportError(QStringLiteral("No root element in %1").arg(path));
        return section;
    }
    // The built-in items are discarded only once the root element is found, so an "overlay"
    // element without entries gives an empty overlay, while a missing or unreadable file keeps the
    // defaults.
    section->items.clear();
    doc.EnterElement();
    while (doc.FindElement(QStringLiteral("entry"))) {
        OverlayItem item;
        item.group = OverlayNumber(doc, "group");
        item.element = OverlayNumber(doc, "element");
        item.groupIfMissing = OverlayNumber(doc, "group_if_missing");
        item.elementIfMissing = OverlayNumber(doc, "element_if_missing");
        // Compared in lower case, so "TopRight" matches. A missing or unknown position means the
        // top left corner.
        const QString position = doc.GetAttribute(QStringLiteral("position")).toLower();
        if (position == QLatin1String("topright"))
            item.position = CornerTopRight;
        else if (position == QLatin1String("bottomleft"))
            item.position = CornerBottomLeft;
        else if (position == QLatin1String("bottomright"))
            item.position = CornerBottomRight;
        else
            item.position = CornerTopLeft;
        item.text = doc.GetAttribute(QStringLiteral("text"));
        item.viewElement = doc.GetAttribute(QStringLiteral("viewElement"));
        item.hideWhenAnonymize = ParseBool(doc.GetAttribute(QStringLiteral("hideWhenAnonymize")));
        item.noNewLine = ParseBool(doc.GetAttribute(QStringLiteral("noNewLine")));
        section->items.push_back(item);
    }
    section->modified = false;
    return section;
}

template <> bool CXMLSettingsFactory::WriteSection(const CustomOverlay*)
{
    return false; // the overlay file is only ever read
}

} // namespace settings
