/*
 * Unpacks a ZIP archive into a private temporary folder through a table of libzip functions
 * resolved at run time. ExtractZipArchive resets the per-run state, opens the archive, creates the
 * folder and hands over to ExtractAllZipEntries, which walks the entries in index order and deals
 * with passwords. For each entry ExtractZipEntry decides on the target and checks the declared
 * size, OpenZipEntry opens the data and CopyZipEntry writes it. The steps share m_bytesWritten,
 * errorText and cancelled, and report through result codes: a skipped entry counts as ResultOk,
 * while other codes end the run and make ExtractZipArchive remove the folder.
 */
#include "import/ZipExtractor.h"

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/SystemLibrary.h"
#include "foundation/UITasks.h"
#include "foundation/UserPrompts.h"

#include <QFile>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

// libzip (with the compression and crypto libraries it pulls in) is opened
// when the first archive is extracted, not at every start; zip.h supplies the
// types and constants only.
struct LibzipFunctions {
    static constexpr const char* kLibrary = "libzip.so.4";

    // decltype does not evaluate its operand, so these members take their exact signatures from
    // zip.h without the program needing libzip at link time. They stay null until Resolve has
    // filled them.
    decltype(&zip_open) open = nullptr;
    decltype(&zip_discard) discard = nullptr;
    decltype(&zip_get_num_entries) get_num_entries = nullptr;
    decltype(&zip_stat_init) stat_init = nullptr;
    decltype(&zip_stat_index) stat_index = nullptr;
    decltype(&zip_get_name) get_name = nullptr;
    decltype(&zip_file_get_external_attributes) file_get_external_attributes = nullptr;
    decltype(&zip_compression_method_supported) compression_method_supported = nullptr;
    decltype(&zip_encryption_method_supported) encryption_method_supported = nullptr;
    decltype(&zip_fopen_index) fopen_index = nullptr;
    decltype(&zip_fopen_index_encrypted) fopen_index_encrypted = nullptr;
    decltype(&zip_fread) fread = nullptr;
    decltype(&zip_fclose) fclose = nullptr;
    decltype(&zip_get_error) get_error = nullptr;
    decltype(&zip_file_get_error) file_get_error = nullptr;
    decltype(&zip_error_code_zip) error_code_zip = nullptr;
    decltype(&zip_error_clear) error_clear = nullptr;

    bool Resolve(SystemLibrary& library)
    {
        // The chain stops at the first symbol that cannot be resolved and returns false, which
        // leaves the later pointers null. A table is therefore usable only after a true result. A
        // newly added member needs its own line here, or it would stay null.
        return library.Resolve("zip_open", open) && library.Resolve("zip_discard", discard) &&
               library.Resolve("zip_get_num_entries", get_num_entries) && library.Resolve("zip_stat_init", stat_init) &&
               library.Resolve("zip_stat_index", stat_index) && library.Resolve("zip_get_name", get_name) &&
               library.Resolve("zip_file_get_external_attributes", file_get_external_attributes) &&
               library.Resolve("zip_compression_method_supported", compression_method_supported) &&
               library.Resolve("zip_encryption_method_supported", encryption_method_supported) &&
               library.Resolve("zip_fopen_index", fopen_index) &&
               library.Resolve("zip_fopen_index_encrypted", fopen_index_encrypted) &&
               library.Resolve("zip_fread", fread) && library.Resolve("zip_fclose", fclose) &&
               library.Resolve("zip_get_error", get_error) && library.Resolve("zip_file_get_error", file_get_error) &&
               library.Resolve("zip_error_code_zip", error_code_zip) && library.Resolve("zip_error_clear", error_clear);
    }
};

namespace {
constexpr std::size_t kCopyBufferBytes = 64 * 1024;
// Free space is asked again after this many bytes of one entry.
constexpr std::int64_t kFreeSpaceCheckBytes = std::int64_t(8) << 20;

// Deleter for unique_ptr that carries the function table, since zip_discard is reachable only
// through a pointer. Discard closes the archive without writing anything back, which suits an
// archive opened read-only.
struct ArchiveCloser {
    const LibzipFunctions* zip = nullptr;
    void operator()(zip_t* archive) const { zip->discard(archive); }
};
// Closes an entry's read handle on every way out of ExtractZipEntry. The handle belongs to the
// open archive, so it has to go before the archive is discarded; the nesting of the calls ensures
// that.
struct EntryCloser {
    const LibzipFunctions* zip = nullptr;
    void operator()(zip_file_t* entry) const { zip->fclose(entry); }
};

// Writes the whole buffer; false on any error but EINTR.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // write may accept fewer bytes than asked for, so the pointer and the remaining size
        // advance by what was taken. If 65536 bytes are offered and 40000 go out, the next round
        // offers the other 25536.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// The extractor's code for a libzip error.
int ResultFor(int libzipError)
{
    // A missing and a wrong password give the same result, because both are answered by asking
    // again. Codes not listed here, read errors among them, count as damaged data.
    switch (libzipError) {
    case ZIP_ER_OK:
        return CZipExtractor::ResultOk;
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        return CZipExtractor::ResultBadPassword;
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
        return CZipExtractor::ResultUnsupported;
    case ZIP_ER_MEMORY:
        return CZipExtractor::ResultNoMemory;
    default:
        return CZipExtractor::ResultDamaged;
    }
}

// A result worth asking for the password again: the entry's data could not
// be decoded (wrong password), not our own write or limit failures.
bool IsDecodeFailure(int result)
{
    return result == CZipExtractor::ResultBadPassword || result == CZipExtractor::ResultDamaged;
}

// Multiplies the blocks available to unprivileged users by the fragment size, the unit in which
// statvfs counts them. The -1 for a failed query is not an error to the caller: CheckFreeSpace
// lets the extraction go on.
std::int64_t FileSystemFreeBytes(const QString& folder)
{
    struct statvfs info {
    };
    if (::statvfs(QFile::encodeName(folder).constData(), &info) != 0)
        return -1;
    return std::int64_t(info.f_bavail) * std::int64_t(info.f_frsize);
}

QString SizeText(std::int64_t bytes)
{
    // Decimal megabytes, rounded down: the default margin of 1 << 30 bytes gives 1073741824 /
    // 1000000, shown as "1073 MB".
    return QStringLiteral("%1 MB").arg(bytes / (1000 * 1000));
}
} // namespace

CZipExtractor::CZipExtractor(const QString& path, QObject* parent) : archivePath(path), parentWnd(parent) {}

CZipExtractor::~CZipExtractor() = default;

QString CZipExtractor::EntryTarget(const QString& folder, const QString& name)
{
    // An empty folder is refused as well, so no entry can get a target before extractFolder has
    // been set.
    if (name.isEmpty() || folder.isEmpty())
        return {};
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {};
    // Both slashes are checked because archives may hold names written with either separator.
    // Names that pass are joined to the folder by ResolveForeignRelativePath, whose empty answer
    // means refusal to the callers too.
    if (name.front() == QLatin1Char('/') || name.front() == QLatin1Char('\\'))
        return {};
    return ResolveForeignRelativePath(folder, name);
}

QString CZipExtractor::LimitText(const QString& entryName, bool entryTooLarge) const
{
    if (entryTooLarge)
        return QStringLiteral("\"%1\" in %2 is too large to extract").arg(entryName, archivePath);
    return QStringLiteral("%1 is too large to extract: its entries together exceed the total size allowed")
        .arg(archivePath);
}

QString CZipExtractor::GetExtractFolder() const
{
    // Once ExtractZipArchive has made a folder, its path is the answer. Before that the path is
    // only composed, nothing is created, and an empty temporary folder gives empty text instead of
    // a path relative to the working directory.
    if (!extractFolder.isEmpty())
        return extractFolder;
    const QString temp = GetTempFolder();
    return temp.isEmpty() ? QString() : temp + QStringLiteral("QuorvantisTemp/");
}

std::optional<QString> CZipExtractor::AskPassword()
{
    // Counted before the question is put, so cancelled prompts are included. ExtractZipArchive
    // does not reset this counter, which therefore adds up over several runs of one object.
    ++passwordPrompts;
    if (passwordPrompt)
        return passwordPrompt();
    // The lambda holds a QPointer, which turns null if the owner is destroyed before the UI thread
    // gets to the request; a raw pointer would dangle.
    QPointer<QObject> owner = parentWnd;
    // The answer has two layers: the outer optional is empty when the call was not carried out,
    // the inner one when the user gave no password. Both end up as nullopt, which the callers
    // treat as Cancel.
    auto answer = CallOnUIThreadAndWait<std::optional<QString>>(
        [owner]() -> std::optional<QString> {
            IUserPrompts* prompts = UserPrompts();
            return prompts ? prompts->AskPassword(owner.data()) : std::nullopt;
        },
        m_stopFlag);
    // A refused request (the program is shutting down) counts as Cancel.
    return answer ? *answer : std::nullopt;
}

int CZipExtractor::CheckFreeSpace(std::int64_t more)
{
    // `more` is what is about to be written, or 0 while an entry is being copied. With 1.5 GiB
    // free, an entry of 1 GiB and a margin of 1 GiB, 0.5 GiB would remain and the result is
    // ResultDiskFull. A negative answer means unknown and does not block.
    const std::int64_t free = freeSpace ? freeSpace(extractFolder) : FileSystemFreeBytes(extractFolder);
    if (free < 0 || free - more >= limits.minFreeBytes)
        return ResultOk;
    errorText = QStringLiteral("Extracting %1 would leave less than %2 free on the disk; nothing of it was kept.")
                    .arg(archivePath, SizeText(limits.minFreeBytes));
    return ResultDiskFull;
}

void CZipExtractor::RemoveExtractFolder()
{
    if (extractFolder.isEmpty())
        return;
    // rmdir removes only an empty directory, so it is tried only when deleting the content
    // reported success.
    if (DeleteFolderContent(extractFolder, true))
        ::rmdir(QFile::encodeName(extractFolder).constData());
    // The listed paths have just been deleted, so the lists are emptied with them and no caller is
    // handed files that are gone.
    files.clear();
    m_extracted.clear();
}

bool CZipExtractor::ExtractZipArchive(const std::atomic<bool>* stop)
{
    // State of an earlier run is cleared so that one object can extract again. The byte count
    // matters most: left over, it would eat into the total size cap of the new run.
    files.clear();
    m_extracted.clear();
    skippedEntries.clear();
    errorText.clear();
    cancelled = false;
    m_stopFlag = stop;
    m_entriesSeen = 0;
    m_bytesWritten = 0;

    QString why;
    const LibzipFunctions* zip = LoadSystemFunctions<LibzipFunctions>(&why);
    if (!zip) {
        errorText = QStringLiteral("Could not read %1: %2").arg(archivePath, why);
        return false;
    }
    int error = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(
        zip->open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY, &error), ArchiveCloser{zip});
    if (!archive)
        return false;

    // Created only once the archive has been opened, so an unreadable archive leaves no folder
    // behind.
    extractFolder = CreateTempFolder();
    if (extractFolder.isEmpty()) {
        errorText = QStringLiteral("Could not create a private temporary folder for %1").arg(archivePath);
        return false;
    }
    // Registered before the first entry is extracted, so the folder is covered from the start and
    // not just after a successful run.
    DeleteFolderAtExit(extractFolder);
    const int result = ExtractAllZipEntries(archive.get(), stop);
    m_stopFlag = nullptr;
    // The general message is used only where no step has left a more precise one, and not after a
    // cancellation, which needs no error text. m_currentEntry names the entry reached last.
    if (result != ResultOk && errorText.isEmpty() && !cancelled)
        errorText =
            QStringLiteral("Could not extract \"%1\" from %2 (error %3)").arg(m_currentEntry, archivePath).arg(result);
    if (result != ResultOk)
        RemoveExtractFolder(); // nothing of a failed archive is imported
    return result == ResultOk;
}

int CZipExtractor::ExtractAllZipEntries(void* handle, const std::atomic<bool>* stop)
{
    auto* archive = static_cast<zip_t*>(handle);
    const LibzipFunctions* zip = LoadSystemFunctions<LibzipFunctions>();
    if (!archive || !zip)
        return ResultNoArchive;
    // The count drives the loop below and is checked before any entry is touched. With the default
    // cap, 200000 entries are accepted and 200001 are refused as a whole.
    const zip_int64_t count = zip->get_num_entries(archive, 0);
    if (count < 0)
        return ResultDamaged;
    if (count > limits.maxEntries) {
        errorText = QStringLiteral("%1 holds more than %2 entries").arg(archivePath).arg(limits.maxEntries);
        return ResultLimitExceeded;
    }

    QByteArray password; // UTF-8, as typed
    for (zip_int64_t index = 0; index < count; ++index) {
        // Checked between entries; CopyZipEntry also checks m_stopFlag for each block, so that a
        // large entry can be abandoned midway.
        if (stop && stop->load()) {
            cancelled = true;
            return ResultCancelled;
        }
        ++m_entriesSeen;
        zip_stat_t info;
        zip->stat_init(&info);
        if (zip->stat_index(archive, zip_uint64_t(index), 0, &info) != 0)
            return ResultDamaged;
        // The method field means something only when libzip has set its valid bit, hence the test
        // of the bit first.
        const bool encrypted = (info.valid & ZIP_STAT_ENCRYPTION_METHOD) && info.encryption_method != ZIP_EM_NONE;

        // Only an encrypted entry ever asks; the password once accepted is
        // tried first for every later entry.
        if (encrypted && password.isEmpty()) {
            std::optional<QString> typed = AskPassword();
            if (!typed) {
                cancelled = true;
                return ResultCancelled;
            }
            password = typed->toUtf8();
        }
        int result = ExtractZipEntry(archive, zip_uint64_t(index), password.isEmpty() ? nullptr : password.constData());
        // A damaged result also leads to a new prompt, because traditional ZIP encryption checks a
        // password so weakly that a wrong one can slip through and show up only as bad data or a
        // bad checksum. Each retry runs the entry from the start, and Cancel is the way out for an
        // entry that really is damaged. Unencrypted entries skip the loop and fail at once.
        while (encrypted && IsDecodeFailure(result)) {
            std::optional<QString> typed = AskPassword();
            if (!typed) {
                cancelled = true;
                return ResultCancelled;
            }
            password = typed->toUtf8();
            result = ExtractZipEntry(archive, zip_uint64_t(index), password.isEmpty() ? nullptr : password.constData());
        }
        if (result != ResultOk)
            return result;
    }
    return ResultOk;
}

int CZipExtractor::ExtractZipEntry(void* handle, std::uint64_t index, const char* password)
{
    auto* archive = static_cast<zip_t*>(handle);
    const LibzipFunctions* zip = LoadSystemFunctions<LibzipFunctions>();
    if (!archive || !zip)
        return ResultNoArchive;
    zip_stat_t info;
    zip->stat_init(&info);
    if (zip->stat_index(archive, index, 0, &info) != 0)
        return ResultDamaged;
    // Names are UTF-8 when the entry says so, else taken as UTF-8 when they
    // read as such, else as the original PC code page 437 (whose table gives
    // control bytes a glyph: they are looked for in the stored bytes).
    const char* decoded = zip->get_name(archive, index, ZIP_FL_ENC_GUESS);
    // The raw form returns the name's bytes as they stand in the archive. It serves only the
    // control character test; the path is built from the decoded form.
    const char* stored = zip->get_name(archive, index, ZIP_FL_ENC_RAW);
    if (decoded == nullptr || stored == nullptr)
        return ResultDamaged;
    const QString name = QString::fromUtf8(decoded);
    m_currentEntry = name;
    bool control = false;
    // The cast is needed where char is signed: the UTF-8 byte 0xC3 would read as -61, fall below
    // 0x20 and make an accented name look like one with control characters.
    for (const char* p = stored; *p; ++p)
        control = control || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F;

    const QString target = control ? QString() : EntryTarget(extractFolder, name);
    if (target.isEmpty()) {
        // ResultOk lets the remaining entries go on; the name in skippedEntries is the record of
        // the refusal.
        skippedEntries << name;
        return ResultOk;
    }
    // A trailing separator marks a folder entry, which has no data to copy. Creating it here also
    // keeps folders that hold no files.
    if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'))) {
        if (!CreateFolderTree(target))
            skippedEntries << name;
        return ResultOk;
    }
    // A link entry's content is the link's target text: nothing to import.
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Entries made on Unix keep the file mode in the upper 16 bits. For 0xA1FF0000 the shift gives
    // 0xA1FF and the mask 0xA000, which is S_IFLNK. Other systems use these bits differently, so
    // the system is compared first.
    if (zip->file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX &&
        ((attributes >> 16) & S_IFMT) == S_IFLNK) {
        skippedEntries << name;
        return ResultOk;
    }

    // An entry without a stated size counts as 0 here and is left to the running checks in
    // CopyZipEntry. With 60 GiB written and a total cap of 64 GiB, a declared 5 GiB is refused,
    // although it is below the entry cap.
    const std::int64_t declared = (info.valid & ZIP_STAT_SIZE) ? std::int64_t(info.size) : 0;
    if (declared > limits.maxEntryBytes || m_bytesWritten + declared > limits.maxTotalBytes) {
        errorText = LimitText(name, declared > limits.maxEntryBytes);
        return ResultLimitExceeded;
    }
    // The size the entry declares is checked before anything is written;
    // what it really inflates to is checked while writing.
    if (const int space = CheckFreeSpace(declared); space != ResultOk)
        return space;

    zip_file_t* opened = nullptr;
    // Opened before the target is created, so a missing password or an unreadable method leaves no
    // empty file.
    if (const int result = OpenZipEntry(*zip, archive, index, password, info, name, opened); result != ResultOk)
        return result;
    std::unique_ptr<zip_file_t, EntryCloser> entry(opened, EntryCloser{zip});

    // An archive may list a file without listing its folders, so the parents are created here as
    // well.
    if (!CreateFolderTree(GetFolderPart(target))) {
        skippedEntries << name;
        return ResultOk;
    }
    // Registered before the first byte, so that a part left by a crash goes too.
    DeleteFileAtExit(target);
    const QByteArray nativeTarget = QFile::encodeName(target);
    // O_TRUNC lets a password retry or a repeated name start from an empty file. O_NOFOLLOW
    // refuses a symbolic link in the target's place, and mode 0600 keeps the content private to
    // the user.
    const int fd = ::open(nativeTarget.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        skippedEntries << name;
        return ResultOk;
    }

    // CopyZipEntry takes over fd and closes it on every path, so it must not be closed here. The
    // entry handle stays with the unique_ptr and is released after the copy.
    return CopyZipEntry(*zip, entry.get(), info, name, target, fd);
}

int CZipExtractor::OpenZipEntry(const LibzipFunctions& zip, zip_t* archive, std::uint64_t index, const char* password,
                                const zip_stat_t& info, const QString& name, zip_file_t*& opened)
{
    // A method libzip cannot read is refused before the entry is opened:
    // libzip 1.7 loses the layers it set up when it finds that out itself.
    const bool unsupported =
        ((info.valid & ZIP_STAT_COMP_METHOD) && !zip.compression_method_supported(info.comp_method, 0)) ||
        ((info.valid & ZIP_STAT_ENCRYPTION_METHOD) && info.encryption_method != ZIP_EM_NONE &&
         !zip.encryption_method_supported(info.encryption_method, 0));
    // For an unsupported method `opened` keeps the null the caller passed in, so refusal and
    // libzip failure share the branch below.
    if (!unsupported)
        opened = password ? zip.fopen_index_encrypted(archive, index, 0, password) : zip.fopen_index(archive, index, 0);
    if (opened == nullptr) {
        // The code is read before error_clear wipes it. Clearing keeps this failure from lingering
        // in the archive handle when the entry is tried again.
        const int result = unsupported ? ResultUnsupported : ResultFor(zip.error_code_zip(zip.get_error(archive)));
        zip.error_clear(archive);
        if (result == ResultUnsupported)
            errorText = QStringLiteral("\"%1\" in %2 uses a compression or encryption method that cannot be read")
                            .arg(name, archivePath);
        return result;
    }
    return ResultOk;
}

int CZipExtractor::CopyZipEntry(const LibzipFunctions& zip, zip_file_t* entry, const zip_stat_t& info,
                                const QString& name, const QString& target, int fd)
{
    const QByteArray nativeTarget = QFile::encodeName(target);
    const std::int64_t declared = (info.valid & ZIP_STAT_SIZE) ? std::int64_t(info.size) : 0;
    std::int64_t entryBytes = 0;
    // Common exit for a failed copy: it closes and removes the partial file and takes this entry's
    // bytes off the total. Without that, each attempt with a wrong password would count towards
    // maxTotalBytes.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(nativeTarget.constData());
        m_bytesWritten -= entryBytes;
        return code;
    };
    std::vector<char> buffer;
    try {
        buffer.resize(kCopyBufferBytes);
    } catch (const std::bad_alloc&) {
        return fail(ResultNoMemory);
    }

    // AES entries written as AE-2 carry no CRC (0): their data is vouched for
    // by the authentication code, which the decryption checked when it reached
    // the end. libzip 1.7 still compares the CRC there and reports an error
    // after the last byte; that report is not believed for them.
    const bool unchecksummedAes =
        (info.valid & ZIP_STAT_CRC) && info.crc == 0 &&
        (info.encryption_method == ZIP_EM_AES_128 || info.encryption_method == ZIP_EM_AES_192 ||
         info.encryption_method == ZIP_EM_AES_256);
    std::int64_t sinceCheck = 0;
    for (;;) {
        if (m_stopFlag && m_stopFlag->load()) {
            cancelled = true;
            return fail(ResultCancelled);
        }
        const zip_int64_t n = zip.fread(entry, buffer.data(), buffer.size());
        if (n < 0) {
            const int code = zip.error_code_zip(zip.file_get_error(entry));
            // The checksum report is overlooked only if the full declared size has arrived; a
            // shorter entry still fails.
            if (code == ZIP_ER_CRC && unchecksummedAes && entryBytes == declared)
                break;
            return fail(ResultFor(code));
        }
        if (n == 0)
            break;
        // Counted before the caps are tested and before writing, so a block that would cross a cap
        // never reaches the disk.
        entryBytes += n;
        m_bytesWritten += n;
        sinceCheck += n;
        if (entryBytes > limits.maxEntryBytes || m_bytesWritten > limits.maxTotalBytes) {
            errorText = LimitText(name, entryBytes > limits.maxEntryBytes);
            return fail(ResultLimitExceeded);
        }
        // With full blocks of 64 KiB the 8 MiB are reached every 128 reads, which keeps the query
        // rare. The argument is 0 because what has been written already shows in the file system's
        // answer.
        if (sinceCheck >= kFreeSpaceCheckBytes) {
            sinceCheck = 0;
            if (const int space = CheckFreeSpace(0); space != ResultOk)
                return fail(space);
        }
        if (!WriteAll(fd, buffer.data(), std::size_t(n))) {
            // The text is built before fail runs, because close and unlink may change errno.
            errorText =
                QStringLiteral("Could not write %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
            return fail(ResultWriteError);
        }
    }
    // Some file systems report a failed write only on close, so the entry counts as extracted only
    // after this succeeds. The cleanup is repeated here because fail would close the descriptor a
    // second time.
    if (::close(fd) != 0) {
        errorText = QStringLiteral("Could not write %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(nativeTarget.constData());
        m_bytesWritten -= entryBytes;
        return ResultWriteError;
    }
    // Two entries can lead to the same target. The later one has overwritten the file, and the set
    // keeps its path from being listed twice.
    if (!m_extracted.contains(target)) {
        m_extracted.insert(target);
        files << target;
    }
    return ResultOk;
}
