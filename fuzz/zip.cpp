// Extracts an archive as the ZIP import does (a wrong password first, then
// the right one, then Cancel), with caps small enough for a fuzzing run, and
// checks that nothing lands outside the extraction folder.
#include "fuzz/FuzzSupport.h"

#include "foundation/FileUtils.h"
#include "foundation/UITasks.h"
#include "import/ZipExtractor.h"

#include <QDir>
#include <QDirIterator>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInit();
    const QString path = WriteScratchFile(QStringLiteral("input.zip"), data, size);
    if (path.isEmpty())
        return 0;
    CZipExtractor extractor(path);
    int prompts = 0;
    extractor.passwordPrompt = [&prompts]() -> std::optional<QString> {
        switch (prompts++) {
        case 0:
            return QStringLiteral("wrong");
        case 1:
            return QStringLiteral("fuzz");
        default:
            return std::nullopt;
        }
    };
    extractor.limits.maxEntries = 2000;
    extractor.limits.maxEntryBytes = std::int64_t(64) << 20;
    extractor.limits.maxTotalBytes = std::int64_t(128) << 20;
    extractor.limits.minFreeBytes = 0;
    const bool extracted = extractor.ExtractZipArchive();
    for (const QString& file : extractor.files)
        if (!file.startsWith(extractor.extractFolder))
            __builtin_trap(); // an entry escaped the extraction folder
    if (!extracted && !extractor.extractFolder.isEmpty() && QDir(extractor.extractFolder).exists())
        __builtin_trap(); // a failed archive left something behind
    // Nothing may appear in the scratch folder beside the input.
    if (QDir(FuzzScratchFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() > 2)
        __builtin_trap();
    // The folder goes at once; the names registered for deletion at exit are
    // dropped now and then, so a long run does not pile them up.
    if (extracted && DeleteFolderContent(extractor.extractFolder, true))
        QDir().rmdir(extractor.extractFolder);
    static int runs = 0;
    if (++runs % 256 == 0)
        ShutdownUIServices();
    return 0;
}
