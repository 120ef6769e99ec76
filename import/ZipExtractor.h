#pragma once
// Extracts every entry of one ZIP archive (".zip", ".dmz") into a new private
// folder, keeping the archive's folders, so that the extracted files can be
// imported like any other list of files. libzip reads the archive: ZIP64,
// traditional and AES encryption, deflate and bzip2 (LZMA when the installed
// libzip was built with it).
//
// Outside data decides the entry names, so every target is resolved under the
// extraction folder: names that are absolute, carry a drive or climb with ".."
// are refused and nothing is written for them; link entries are passed over.
// The number of entries and the bytes written are capped, and extraction
// stops before the disk it writes to would fall below a safety margin. Every
// file is registered for deletion at exit before its first byte is written,
// and so is the folder; a failed extraction removes its folder at once.

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

class QObject;
// libzip's archive, entry and entry description (zip.h).
struct zip;
struct zip_file;
struct zip_stat;
using zip_t = struct zip;
using zip_file_t = struct zip_file;
using zip_stat_t = struct zip_stat;
// The libzip functions the extractor calls, opened on first use.
struct LibzipFunctions;

class CZipExtractor
{
public:
    // Asks the user for the archive's password; nullopt when the user cancels.
    using PasswordPrompt = std::function<std::optional<QString>()>;
    // Bytes free for an unprivileged user on the disk that holds the folder;
    // a negative answer when it cannot be told.
    using FreeSpaceQuery = std::function<std::int64_t(const QString& folder)>;

    // Result codes of an entry or of the whole extraction.
    enum : int {
        ResultOk = 0,
        ResultWriteError = -1, // a target could not be written in full
        ResultNoArchive = -102,
        ResultNoMemory = -104,
        ResultCancelled = -1000, // the user cancelled the password prompt or the import
        ResultLimitExceeded = -1001,
        ResultBadPassword = -1002, // no password, or one the entry does not accept
        ResultUnsupported = -1003, // a compression or encryption method that cannot be read
        ResultDiskFull = -1004,    // the disk would fall below the safety margin
        ResultDamaged = -1005,     // the entry's data does not decode or its checksum fails
    };

    struct Limits {
        std::int64_t maxEntries = 200000;
        std::int64_t maxEntryBytes = std::int64_t(16) << 30; // one entry, bytes written
        std::int64_t maxTotalBytes = std::int64_t(64) << 30; // the whole archive, bytes written
        // Free space the disk keeps whatever the archive holds.
        std::int64_t minFreeBytes = std::int64_t(1) << 30;
    };

    // `parentWnd` owns the password dialog (may be null).
    explicit CZipExtractor(const QString& archivePath, QObject* parentWnd = nullptr);
    ~CZipExtractor();
    CZipExtractor(const CZipExtractor&) = delete;
    CZipExtractor& operator=(const CZipExtractor&) = delete;

    // Opens the archive, makes a new private folder and extracts every entry.
    // True when no entry failed; refused and uncreatable entries are passed
    // over and do not count as failures. `stop` (optional) abandons the
    // extraction. After a failure nothing of the archive is left on disk.
    // libzip is opened by the first call; when it cannot be, the extraction
    // fails and `errorText` gives the loader's reason.
    bool ExtractZipArchive(const std::atomic<bool>* stop = nullptr);
    // Over an open archive (a libzip zip_t); the result code of the first
    // entry that failed and was not fixed, else 0.
    int ExtractAllZipEntries(void* archive, const std::atomic<bool>* stop = nullptr);
    // Extracts entry `index` with the password (null: none).
    int ExtractZipEntry(void* archive, std::uint64_t index, const char* password);
    // The extraction folder with a trailing '/', or a new private folder's
    // place when none was made yet.
    QString GetExtractFolder() const;

    // Target of an entry name under `folder`, or empty text when the name is
    // absolute, carries a drive, climbs with "..", holds control characters or
    // names nothing.
    static QString EntryTarget(const QString& folder, const QString& name);

    // Extracted files, in the order of the archive's entries.
    QStringList files;
    QString archivePath;
    QString extractFolder;
    QPointer<QObject> parentWnd;
    // Replaces the password dialog (tests, batch runs).
    PasswordPrompt passwordPrompt;
    // Replaces the file system's answer (tests).
    FreeSpaceQuery freeSpace;
    Limits limits;

    // What the user should learn after a failed extraction (empty otherwise).
    QString errorText;
    // Entries refused (unsafe names, links) or passed over (target not creatable).
    QStringList skippedEntries;
    // How often the password was asked for.
    int passwordPrompts = 0;
    bool cancelled = false;

private:
    // The steps of ExtractZipEntry: opening the entry (refusing a method
    // libzip cannot read), then copying it into the open target file `fd`,
    // which it closes, under the size caps and the free-space margin.
    int OpenZipEntry(const LibzipFunctions& zip, zip_t* archive, std::uint64_t index, const char* password,
                     const zip_stat_t& info, const QString& name, zip_file_t*& opened);
    int CopyZipEntry(const LibzipFunctions& zip, zip_file_t* entry, const zip_stat_t& info, const QString& name,
                     const QString& target, int fd);
    std::optional<QString> AskPassword();
    // ResultOk while the disk keeps the margin after `more` further bytes.
    int CheckFreeSpace(std::int64_t more);
    // What a stop at a size cap tells the user: the entry when it alone is
    // over the entry cap, else the archive as over the total.
    QString LimitText(const QString& entryName, bool entryTooLarge) const;
    void RemoveExtractFolder();

    std::int64_t m_entriesSeen = 0;
    std::int64_t m_bytesWritten = 0;
    QString m_currentEntry;
    const std::atomic<bool>* m_stopFlag = nullptr; // the import's, during ExtractZipArchive
    QSet<QString> m_extracted;                     // the targets in `files`
};
