// Loads "settings.xml" or "overlay.xml" (the first byte chooses) as start-up
// does, then writes the settings back.
#include "fuzz/FuzzSupport.h"

#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"

#include <QDir>
#include <QFile>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    if (size < 1)
        return 0;
    // The reporter is replaced once per process, before the first Load.
    static const bool quiet = [] {
        settings::SetErrorReporter([](const QString&) {});
        return true;
    }();
    (void)quiet;
    const QString folder = settings::GetUserSettingsFolder();
    QDir().mkpath(folder);
    // Both files go first: what an earlier run left in either of them would otherwise be there
    // beside this input.
    QFile::remove(folder + QStringLiteral("settings.xml"));
    QFile::remove(folder + QStringLiteral("overlay.xml"));
    // An odd first byte picks the overlay. That byte is not written, so a one-byte input gives an
    // empty file.
    const QString name = (data[0] & 1) ? QStringLiteral("overlay.xml") : QStringLiteral("settings.xml");
    QFile file(folder + name);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    file.write(reinterpret_cast<const char*>(data + 1), qint64(size - 1));
    file.close();
    settings::CSettingsManager manager;
    manager.Load();
    manager.GetApplication();
    manager.Save();
    return 0;
}
