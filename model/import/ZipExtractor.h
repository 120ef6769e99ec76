#pragma once
// Extracts every entry of one ZIP archive (".zip", ".dmz") into a new private
// folder, keeping the archive's folders, so that the extracted files can be
// imported like any other list of files.
//
// Outside data decides the entry names, so every target is resolved under the
// extraction folder: names that are absolute, carry a drive or climb with ".."
// are refused and nothing is written for them. The number of entries and the
// bytes written are capped. Every file is registered for deletion at exit
// before its first byte is written, so a file written only in part is
// removed too (at once when its entry fails).

#include <QByteArray>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

class QObject;

class CZipExtractor
{
public:
    // Asks the user for the archive's password; nullopt when the user cancels.
    using PasswordPrompt = std::function<std::optional<QString>()>;

    // minizip's result codes that matter here, plus the extractor's own.
    enum : int {
        ResultOk = 0,
        ResultWriteError = -1,  // a target could not be written in full
        ResultNoArchive = -102, // UNZ_PARAMERROR: no archive handle
        ResultNoMemory = -104,
        ResultCancelled = -1000, // the user cancelled the password prompt or the import
        ResultLimitExceeded = -1001,
        ResultBadPassword = -1002, // the entry's check byte does not match the password
        ResultUnsupported = -1003, // AES or another method that cannot be read
    };

    struct Limits {
        std::int64_t maxEntries = 200000;
        std::int64_t maxEntryBytes = std::int64_t(16) << 30; // one entry, bytes written
        std::int64_t maxTotalBytes = std::int64_t(64) << 30; // the whole archive, bytes written
    };

    // `parentWnd` owns the password dialog (may be null).
    explicit CZipExtractor(const QString& archivePath, QObject* parentWnd = nullptr);
    ~CZipExtractor();
    CZipExtractor(const CZipExtractor&) = delete;
    CZipExtractor& operator=(const CZipExtractor&) = delete;

    // Opens the archive, makes a new private folder and extracts every entry.
    // True when no entry failed; refused and uncreatable entries are passed
    // over and do not count as failures. `stop` (optional) abandons the
    // extraction between entries.
    bool ExtractZipArchive(const std::atomic<bool>* stop = nullptr);
    // Over an open archive (unzFile); the result code of the first entry that
    // failed and was not fixed, else 0.
    int ExtractAllZipEntries(void* archive, const std::atomic<bool>* stop = nullptr);
    // Extracts the current entry with the password (null: none).
    int ExtractZipEntry(void* archive, const char* password);
    // The extraction folder with a trailing '/', or a new private folder's
    // place when none was made yet.
    QString GetExtractFolder() const;

    // Entry names are UTF-8 when general-purpose flag bit 11 is set, else the
    // original PC code page 437.
    static QString DecodeEntryName(const QByteArray& raw, bool utf8Flag);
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
    Limits limits;

    // What the user should learn after a failed extraction (empty otherwise).
    QString errorText;
    // Entries refused (unsafe names) or passed over (target not creatable).
    QStringList skippedEntries;
    // How often the password was asked for.
    int passwordPrompts = 0;
    bool cancelled = false;

private:
    std::optional<QString> AskPassword();

    std::int64_t m_entriesSeen = 0;
    std::int64_t m_bytesWritten = 0;
    QString m_currentEntry;
    const std::atomic<bool>* m_stopFlag = nullptr; // the import's, during ExtractZipArchive
    QSet<QString> m_extracted;                     // the targets in `files`
};
