/*
 * Finds the pydicom test files and runs Python scripts for tests. Trouble is recorded as a gtest
 * failure and does not throw, so the calling test goes on and has to cope with an empty result.
 * CorpusFile resolves its paths against the folder that PydicomCorpusFolder finds.
 */
#include "tests/support/Corpus.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {
const QString kPython = QStringLiteral("/usr/bin/python3");
}

QString PydicomCorpusFolder()
{
    // The search runs once per process and its result is kept, even an empty one; the failure
    // below is still recorded on every call.
    static const QString folder = [] {
        const QString debian = QStringLiteral("/usr/lib/python3/dist-packages/pydicom/data/test_files");
        if (QFileInfo(debian).isDir())
            return debian;
        QProcess p;
        p.start(kPython, {QStringLiteral("-c"), QStringLiteral("import os, pydicom; print(os.path.join(os.path.dirname("
                                                               "pydicom.__file__), 'data', 'test_files'))")});
        if (p.waitForFinished(30000) && p.exitCode() == 0) {
            const QString path = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
            if (QFileInfo(path).isDir())
                return path;
        }
        return QString();
    }();
    if (folder.isEmpty())
        ADD_FAILURE() << "The pydicom test corpus is missing: install python3-pydicom "
                         "(scripts/install-deps.sh does).";
    return folder;
}

QString CorpusFile(const QString& relativePath)
{
    const QString root = PydicomCorpusFolder();
    if (root.isEmpty())
        return {};
    const QString path = QDir(root).filePath(relativePath);
    if (!QFileInfo::exists(path))
        ADD_FAILURE() << "Corpus file missing: " << path.toStdString();
    // A missing file still returns its path; only a missing corpus gives an empty string.
    return path;
}

QByteArray RunReferencePython(const QString& script, const QStringList& args)
{
    QProcess p;
    p.start(kPython, QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(120000)) {
        ADD_FAILURE() << "python3 did not finish";
        return {};
    }
    // exitCode() is only meaningful after a normal exit, so a crash is tested first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    return p.readAllStandardOutput();
}
