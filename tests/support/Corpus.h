#pragma once
// Real DICOM files: the test files that Debian's python3-pydicom ships.
#include <QString>
#include <QStringList>

// Folder pydicom/data/test_files; the calling test fails with a clear message
// when python3-pydicom is not installed (an empty string is returned then).
QString PydicomCorpusFolder();

// Path of one corpus file (relative to the test_files folder); fails the
// calling test when it is missing.
QString CorpusFile(const QString& relativePath);

// Runs Debian's own python3 (not another one earlier on PATH, which may lack
// pydicom and numpy) with a script and arguments; answers its standard output.
// Fails the calling test when the interpreter exits non-zero.
QByteArray RunReferencePython(const QString& script, const QStringList& args = {});
