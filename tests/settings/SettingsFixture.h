#pragma once
// Shared set-up of the settings suites: an empty per-user configuration, a
// private program settings folder, captured error messages and a secret store
// that keeps secrets in memory only.

#include "settings/SecretStore.h"
#include "settings/SettingsManager.h"
#include "settings/XMLSettingsFactory.h"

#include "platform/AppFolders.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <gtest/gtest.h>

class SettingsFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QDir(AppFolders::ConfigFolder()).removeRecursively();
        programFolder = TestHomeFolder() + QStringLiteral("/program-settings");
        QDir(programFolder).removeRecursively();
        QDir().mkpath(programFolder);
        settings::SetProgramSettingsFolder(programFolder);
        errors.clear();
        settings::SetErrorReporter([this](const QString& m) { errors << m; });
        settings::SetSecretStore(std::make_unique<settings::SecretStore>());
    }

    void TearDown() override
    {
        settings::SetErrorReporter(nullptr);
        settings::SetProgramSettingsFolder(QString());
    }

    static QString UserFile(const QString& name = QStringLiteral("settings.xml"))
    {
        return settings::GetUserSettingsFolder() + name;
    }

    static void WriteFile(const QString& path, const QByteArray& content)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
    }

    static QByteArray ReadFile(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Writes a user settings.xml whose root holds the given elements.
    static void WriteUserSettings(const QByteArray& body)
    {
        WriteFile(UserFile(), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<settings>" + body + "</settings>");
    }

    static settings::CSettingsManager& LoadManager()
    {
        settings::CSettingsManager& m = settings::GetSettingsManager();
        m.Load();
        return m;
    }

    QString programFolder;
    QStringList errors;
};
