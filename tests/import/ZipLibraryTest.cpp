// The extractor opens libzip itself, by its runtime name, when the first
// archive is extracted. This program does not link libzip (as the viewer does
// not), so what the loader finds or misses is what the extractor gets.
#include "import/ZipExtractor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace {

// A stored archive with one entry, "a/b.txt" holding "hello".
const char kArchive[] = "\x50\x4b\x03\x04\x14\x00\x00\x00\x00\x00\x00\x00\x21\x50\x86\xa6\x10\x36\x05\x00\x00\x00"
                        "\x05\x00\x00\x00\x07\x00\x00\x00\x61\x2f\x62\x2e\x74\x78\x74\x68\x65\x6c\x6c\x6f\x50\x4b"
                        "\x01\x02\x14\x03\x14\x00\x00\x00\x00\x00\x00\x00\x21\x50\x86\xa6\x10\x36\x05\x00\x00\x00"
                        "\x05\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x80\x01\x00\x00\x00\x00"
                        "\x61\x2f\x62\x2e\x74\x78\x74\x50\x4b\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x35\x00\x00"
                        "\x00\x2a\x00\x00\x00\x00\x00";

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QString WriteArchive(const QTemporaryDir& folder)
{
    const QString path = folder.filePath(QStringLiteral("archive.zip"));
    return WriteFile(path, QByteArray(kArchive, sizeof kArchive - 1)) ? path : QString();
}

} // namespace

TEST(ZipLibrary, FirstExtractionOpensTheLibrary)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = WriteArchive(folder);
    ASSERT_FALSE(path.isEmpty());
    CZipExtractor extractor(path);
    ASSERT_TRUE(extractor.ExtractZipArchive()) << extractor.errorText.toStdString();
    ASSERT_EQ(extractor.files.size(), 1);
    QFile extracted(extractor.files.front());
    ASSERT_TRUE(extracted.open(QIODevice::ReadOnly));
    EXPECT_EQ(extracted.readAll(), QByteArray("hello"));
    EXPECT_TRUE(extractor.files.front().endsWith(QLatin1String("/a/b.txt"))) << extractor.files.front().toStdString();
}

// When the library will not load (in a fresh process whose loader finds a
// broken copy first), the archive is not extracted and the error says why;
// the program neither crashes nor leaves a folder behind.
TEST(ZipLibrary, UnloadableLibraryFailsTheExtractionAndSaysWhy)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = WriteArchive(folder);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(WriteFile(folder.filePath(QStringLiteral("libzip.so.4")), QByteArray()));
    const QByteArray searchPath = qgetenv("LD_LIBRARY_PATH");
    qputenv("LD_LIBRARY_PATH", QFile::encodeName(folder.path()) + (searchPath.isEmpty() ? "" : ":" + searchPath));
    EXPECT_EXIT(
        {
            CZipExtractor extractor(path);
            const bool extracted = extractor.ExtractZipArchive();
            std::fprintf(stderr, "%s\n", extractor.errorText.toLocal8Bit().constData());
            const bool leftSomething = !extractor.files.isEmpty() ||
                                       (!extractor.extractFolder.isEmpty() && QDir(extractor.extractFolder).exists());
            // _Exit skips destructors, and the death-test child made a folder of its own.
            folder.remove();
            std::_Exit(extracted || leftSomething ? 1 : 0);
        },
        testing::ExitedWithCode(0), "archive\\.zip: The library libzip\\.so\\.4 could not be loaded");
    if (searchPath.isEmpty())
        qunsetenv("LD_LIBRARY_PATH");
    else
        qputenv("LD_LIBRARY_PATH", searchPath);
}
