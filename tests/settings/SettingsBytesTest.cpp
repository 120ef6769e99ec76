// "settings.xml" exactly as the program writes it, byte for byte, against
// files kept beside the tests: the built-in defaults and every stored field
// away from its default. A change of attribute order, number format or
// layout shows here first.
#include "SettingsFixture.h"

#include "settings/DicomServers.h"

#include <QDir>

using namespace settings;

TEST_F(SettingsFixture, WrittenFileIsByteIdenticalToTheStoredOne)
{
    struct Case {
        const char* file;
        bool everyField;
    };
    for (const Case c : {Case{"settings-defaults.xml", false}, Case{"settings-every-field.xml", true}}) {
        CSettingsManager& m = LoadManager();
        if (c.everyField)
            SetEveryStoredField(m);
        else
            m.GetView()->modified = true; // a save of the defaults as they are
        m.Save();
        // The default storage folder lies in this run's home folder.
        QByteArray written = ReadFile(UserFile());
        written.replace(DicomServers::GetDefaultStorageFolder().toUtf8(), "@DEFAULT_STORAGE_FOLDER@");
        const QString expectedPath = QStringLiteral(QV_SETTINGS_TEST_DATA "/") + QLatin1String(c.file);
        const QByteArray expected = ReadFile(expectedPath);
        if (written != expected) {
            // Kept for a look at the difference.
            const QString actualPath = QDir::currentPath() + QLatin1Char('/') + QLatin1String(c.file);
            WriteFile(actualPath, written);
            ADD_FAILURE() << c.file << " differs from " << expectedPath.toStdString()
                          << "; written: " << actualPath.toStdString();
        }
    }
}
