#pragma once
// A scratch folder for one test, with helpers to lay out files, folders and
// links in it. Removed (without following links) when the test ends.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

class TempTree
{
public:
    TempTree() { EXPECT_TRUE(m_dir.isValid()); }

    QString Path(const QString& relative = QString()) const
    {
        return relative.isEmpty() ? m_dir.path() : m_dir.path() + QLatin1Char('/') + relative;
    }

    // Creates the file (and its folders) with the given content.
    QString File(const QString& relative, const QByteArray& content = QByteArray()) const
    {
        const QString path = Path(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
        f.write(content);
        return path;
    }

    QString Folder(const QString& relative) const
    {
        const QString path = Path(relative);
        EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
        return path;
    }

    // A symbolic link at `relative` pointing to `target` (absolute or relative).
    QString Link(const QString& relative, const QString& target) const
    {
        const QString path = Path(relative);
        EXPECT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0)
            << path.toStdString();
        return path;
    }

private:
    QTemporaryDir m_dir;
};
