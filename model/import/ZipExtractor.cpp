/*
 * Unpacks a ZIP archive through minizip into a fresh folder and decrypts traditionally encrypted
 * entries itself. ExtractZipArchive resets the state, opens the archive and makes the folder;
 * ExtractAllZipEntries then walks the entries and asks for passwords, and ExtractZipEntry names,
 * reads, checks and writes one of them. Entries passed over are listed in skippedEntries and do
 * not stop the run, while failures travel up as result codes. The byte count is shared by all
 * entries, so each one is measured against what the earlier ones have written.
 */
#include "model/import/ZipExtractor.h"

#include "foundation/CodePages.h"
#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/UITasks.h"
#include "foundation/UserPrompts.h"

#include <QFile>

#include <minizip/unzip.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr unsigned kFlagEncrypted = 0x0001;
constexpr unsigned kFlagDataDescriptor = 0x0008;
constexpr unsigned kFlagUtf8Name = 0x0800;
// Encrypted data starts with this many extra bytes. They are decrypted like the rest but never
// written to the target.
constexpr std::size_t kCryptHeaderBytes = 12;

// The traditional PKWARE stream cipher of encrypted ZIP entries.
class ZipCryptoKeys
{
public:
    explicit ZipCryptoKeys(const char* password)
    {
        for (const char* p = password; *p; ++p)
            Update(static_cast<unsigned char>(*p));
    }
    // The mask byte comes from the keys as they stand, and only then do the keys advance, with the
    // decrypted byte. Each byte must therefore pass through here once and in stream order; a
    // skipped or repeated byte garbles everything after it.
    unsigned char Decrypt(unsigned char c)
    {
        // Sixteen bits keep the product in the next line within 32 bits: at most 65535 * 65534 =
        // 4294770690.
        const unsigned temp = (m_keys[2] & 0xFFFFu) | 2u;
        c = static_cast<unsigned char>(c ^ (((temp * (temp ^ 1u)) >> 8) & 0xFFu));
        Update(c);
        return c;
    }

private:
    static std::uint32_t Crc(std::uint32_t crc, unsigned char b)
    {
        // The cipher needs the bare table step. zlib's crc32() inverts the value before and after,
        // which would give other keys.
        static const z_crc_t* table = get_crc_table();
        return std::uint32_t(table[(crc ^ b) & 0xFFu]) ^ (crc >> 8);
    }
    void Update(unsigned char c)
    {
        m_keys[0] = Crc(m_keys[0], c);
        m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFFu)) * 134775813u + 1u;
        m_keys[2] = Crc(m_keys[2], static_cast<unsigned char>(m_keys[1] >> 24));
    }
    std::uint32_t m_keys[3] = {305419896u, 591751049u, 878082192u};
};

// A raw inflate stream that is always ended.
struct InflateStream {
    z_stream z{};
    bool live = false;
    bool Init()
    {
        // Negative window bits select raw deflate data without zlib's header and checksum, which
        // is how ZIP stores it.
        live = inflateInit2(&z, -MAX_WBITS) == Z_OK;
        return live;
    }
    // Covers every return from ExtractZipEntry. The flag keeps inflateEnd away from a stream that
    // was never set up, as for plain or stored entries.
    ~InflateStream()
    {
        if (live)
            inflateEnd(&z);
    }
};
constexpr std::size_t kCopyBufferBytes = 64 * 1024;

// Writes the whole buffer; false on any error but EINTR.
bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        // write may take fewer bytes than offered, so the loop moves on by what was taken and
        // offers the rest again.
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

// A result worth asking for the password again: the entry's data could not
// be decoded (wrong password), not our own write or limit failures.
bool IsDecodeFailure(int result)
{
    // What remains includes ResultBadPassword and UNZ_CRCERROR, the two usual signs of a wrong
    // password. ResultWriteError shares the value -1 with minizip's UNZ_ERRNO, so a read error of
    // the archive file does not lead to a new prompt either.
    return result < 0 && result != CZipExtractor::ResultWriteError && result != CZipExtractor::ResultLimitExceeded &&
           result != CZipExtractor::ResultCancelled && result != CZipExtractor::ResultNoMemory &&
           result != CZipExtractor::ResultUnsupported;
}
} // namespace

CZipExtractor::CZipExtractor(const QString& path, QObject* parent) : archivePath(path), parentWnd(parent) {}

CZipExtractor::~CZipExtractor() = default;

QString CZipExtractor::DecodeEntryName(const QByteArray& raw, bool utf8Flag)
{
    return DecodeCodePage(raw, utf8Flag ? CodePage::Utf8 : 437);
}

QString CZipExtractor::EntryTarget(const QString& folder, const QString& name)
{
    if (name.isEmpty() || folder.isEmpty())
        return {};
    // Among these is the null character, which would cut the path short in the C calls that open
    // the file.
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return {};
    if (name.front() == QLatin1Char('/') || name.front() == QLatin1Char('\\'))
        return {};
    return ResolveForeignRelativePath(folder, name);
}

QString CZipExtractor::GetExtractFolder() const
{
    if (!extractFolder.isEmpty())
        return extractFolder;
    const QString temp = GetTempFolder();
    return temp.isEmpty() ? QString() : temp + QStringLiteral("QuorvantisTemp/");
}

std::optional<QString> CZipExtractor::AskPassword()
{
    // Counted before the answer is known, so cancelled prompts count too.
    ++passwordPrompts;
    if (passwordPrompt)
        return passwordPrompt();
    // The pointer turns null if the owner is destroyed before the UI thread gets to the question.
    QPointer<QObject> owner = parentWnd;
    // Two optionals are nested: the outer one is empty when the request was not run, the inner one
    // when the user cancelled.
    auto answer = CallOnUIThreadAndWait<std::optional<QString>>(
        [owner]() -> std::optional<QString> {
            IUserPrompts* prompts = UserPrompts();
            return prompts ? prompts->AskPassword(owner.data()) : std::nullopt;
        },
        m_stopFlag);
    // A refused request (the program is shutting down) counts as Cancel.
    return answer ? *answer : std::nullopt;
}

bool CZipExtractor::ExtractZipArchive(const std::atomic<bool>* stop)
{
    files.clear();
    m_extracted.clear();
    skippedEntries.clear();
    errorText.clear();
    cancelled = false;
    m_stopFlag = stop;
    m_entriesSeen = 0;
    m_bytesWritten = 0;

    const QByteArray nativePath = QFile::encodeName(archivePath);
    unzFile archive = unzOpen64(nativePath.constData());
    if (!archive)
        return false;

    extractFolder = CreateTempFolder();
    if (extractFolder.isEmpty()) {
        unzClose(archive);
        errorText = QStringLiteral("Could not create a private temporary folder for %1").arg(archivePath);
        return false;
    }
    const int result = ExtractAllZipEntries(archive, stop);
    unzCloseCurrentFile(archive); // harmless when no entry is open
    unzClose(archive);
    m_stopFlag = nullptr;
    // The general text is only a fallback: a more exact one set deeper down is kept, and a
    // cancelled run gets none.
    if (result != ResultOk && errorText.isEmpty() && !cancelled)
        errorText =
            QStringLiteral("Could not extract \"%1\" from %2 (error %3)").arg(m_currentEntry, archivePath).arg(result);
    return result == ResultOk;
}

int CZipExtractor::ExtractAllZipEntries(void* handle, const std::atomic<bool>* stop)
{
    unzFile archive = static_cast<unzFile>(handle);
    if (!archive)
        return ResultNoArchive;
    unz_global_info64 global{};
    int result = unzGetGlobalInfo64(archive, &global);
    if (result != UNZ_OK)
        return result;
    if (global.number_entry == 0)
        return ResultOk;
    if (std::int64_t(global.number_entry) > limits.maxEntries) {
        errorText = QStringLiteral("%1 holds more than %2 entries").arg(archivePath).arg(limits.maxEntries);
        return ResultLimitExceeded;
    }

    QByteArray password; // UTF-8, as typed
    for (ZPOS64_T index = 0; index < global.number_entry; ++index) {
        if (stop && stop->load()) {
            cancelled = true;
            return ResultCancelled;
        }
        unz_file_info64 info{};
        result = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
        if (result != UNZ_OK)
            return result;
        const bool encrypted = (info.flag & kFlagEncrypted) != 0;
        // This count is reset only by ExtractZipArchive, so repeated direct calls on one object
        // add up against the same limit.
        if (++m_entriesSeen > limits.maxEntries) {
            errorText = QStringLiteral("%1 holds more than %2 entries").arg(archivePath).arg(limits.maxEntries);
            return ResultLimitExceeded;
        }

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
        // An empty password is passed as null. An encrypted entry that gets as far as its data
        // then answers ResultBadPassword, and the loop below asks again.
        result = ExtractZipEntry(archive, password.isEmpty() ? nullptr : password.constData());
        // The archive still stands at the same entry, so each round opens it anew and starts from
        // its first byte. There is no limit on attempts: the loop ends on success, on another kind
        // of failure or when the user cancels.
        while (encrypted && IsDecodeFailure(result)) {
            std::optional<QString> typed = AskPassword();
            if (!typed) {
                cancelled = true;
                return ResultCancelled;
            }
            password = typed->toUtf8();
            result = ExtractZipEntry(archive, password.isEmpty() ? nullptr : password.constData());
        }
        if (result != ResultOk)
            return result;
        // After the last entry minizip would report the end of the list as a nonzero code, which
        // would be taken for a failure.
        if (index + 1 < global.number_entry) {
            result = unzGoToNextFile(archive);
            if (result != UNZ_OK)
                return result;
        }
    }
    return ResultOk;
}

int CZipExtractor::ExtractZipEntry(void* handle, const char* password)
{
    unzFile archive = static_cast<unzFile>(handle);
    if (!archive)
        return ResultNoArchive;
    unz_file_info64 info{};
    int result = unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    if (result != UNZ_OK)
        return result;
    // The name is read at its full size; minizip would cut it at the buffer.
    QByteArray raw(qsizetype(info.size_filename), '\0');
    result = unzGetCurrentFileInfo64(archive, &info, raw.data(), uLong(raw.size()), nullptr, 0, nullptr, 0);
    if (result != UNZ_OK)
        return result;
    const QString name = DecodeEntryName(raw, (info.flag & kFlagUtf8Name) != 0);
    // Set before the name is judged, so that the error text of ExtractZipArchive can name this
    // entry.
    m_currentEntry = name;

    const QString target = EntryTarget(extractFolder, name);
    // ResultOk lets the run go on with the next entry; the name is kept for the report.
    if (target.isEmpty()) {
        skippedEntries << name;
        return ResultOk;
    }
    // A name that ends in a separator stands for a folder. It has no content to write and does not
    // appear in the list of files.
    if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'))) {
        if (!CreateFolderTree(target))
            skippedEntries << name;
        return ResultOk;
    }
    // Turns an entry away by its declared size before anything is created. With the default
    // limits, a 5 GiB entry after 60 GiB written is refused, since 65 is more than 64. The
    // declared size is only the archive's claim, so emit counts the real bytes again.
    if (std::int64_t(info.uncompressed_size) > limits.maxEntryBytes ||
        m_bytesWritten + std::int64_t(info.uncompressed_size) > limits.maxTotalBytes) {
        errorText = QStringLiteral("\"%1\" in %2 is too large to extract").arg(name, archivePath);
        return ResultLimitExceeded;
    }

    // Encrypted entries are read raw and decrypted here: the traditional
    // PKWARE scheme is small, and this way the password is checked against
    // the entry's check byte before anything is inflated.
    const bool encrypted = (info.flag & kFlagEncrypted) != 0;
    int method = 0;
    int level = 0;
    if (encrypted) {
        if (!password)
            return ResultBadPassword;
        // The 1 asks for raw data: minizip then neither inflates nor checks the CRC, and both are
        // done below. Only stored (0) and deflated entries can be handled that way.
        result = unzOpenCurrentFile3(archive, &method, &level, 1, nullptr);
        if (result == UNZ_OK && method != 0 && method != Z_DEFLATED) {
            unzCloseCurrentFile(archive);
            errorText = QStringLiteral("\"%1\" in %2 uses a compression or encryption method that cannot be read")
                            .arg(name, archivePath);
            return ResultUnsupported;
        }
    } else {
        // For plain entries minizip inflates the data and keeps the CRC itself.
        result = unzOpenCurrentFilePassword(archive, nullptr);
    }
    if (result != UNZ_OK)
        return result;

    // An archive need not hold entries for its folders, so the parent folders are made here.
    if (!CreateFolderTree(GetFolderPart(target))) {
        skippedEntries << name;
        return unzCloseCurrentFile(archive);
    }
    // Registered before the first byte, so that a part left by a crash goes too.
    DeleteFileAtExit(target);
    const QByteArray nativeTarget = QFile::encodeName(target);
    // O_TRUNC lets a retry or a repeated name start with an empty file. O_NOFOLLOW refuses a
    // symbolic link at the target, which could otherwise lead the write outside the folder, and
    // 0600 keeps the content to the user.
    const int fd = ::open(nativeTarget.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        skippedEntries << name;
        return unzCloseCurrentFile(archive);
    }

    std::vector<char> buffer;
    std::vector<char> inflated;
    try {
        buffer.resize(kCopyBufferBytes);
        if (encrypted && method == Z_DEFLATED)
            inflated.resize(kCopyBufferBytes);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        ::unlink(nativeTarget.constData());
        unzCloseCurrentFile(archive);
        return ResultNoMemory;
    }

    std::int64_t entryBytes = 0;
    // Undoes a failed attempt: the partial file goes, and its bytes are taken off the total.
    // Without that, several wrong passwords on a large entry could use up the limit for the whole
    // archive.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(nativeTarget.constData());
        unzCloseCurrentFile(archive);
        m_bytesWritten -= entryBytes;
        return code;
    };
    uLong crc = crc32(0, nullptr, 0);
    // Counts, caps and writes one piece of the entry's content.
    auto emit = [&](const char* data, std::size_t size) -> int {
        // Counted before writing, so the piece that would cross a limit never reaches the disk.
        entryBytes += std::int64_t(size);
        m_bytesWritten += std::int64_t(size);
        if (entryBytes > limits.maxEntryBytes || m_bytesWritten > limits.maxTotalBytes) {
            errorText = QStringLiteral("\"%1\" in %2 is too large to extract").arg(name, archivePath);
            return ResultLimitExceeded;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(size));
        if (!WriteAll(fd, data, size)) {
            errorText =
                QStringLiteral("Could not write %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
            return ResultWriteError;
        }
        return ResultOk;
    };

    // Built anew for each attempt, because the keys depend on every byte decrypted so far.
    ZipCryptoKeys keys(password ? password : "");
    unsigned char header[kCryptHeaderBytes];
    std::size_t headerBytes = 0;
    // Lives outside the read loop because one deflate stream runs across many buffers.
    InflateStream stream;
    bool streamEnded = false;
    if (encrypted && method == Z_DEFLATED && !stream.Init())
        return fail(ResultNoMemory);

    for (;;) {
        const int n = unzReadCurrentFile(archive, buffer.data(), unsigned(buffer.size()));
        if (n < 0)
            return fail(n);
        if (n == 0)
            break;
        if (!encrypted) {
            if (const int r = emit(buffer.data(), std::size_t(n)); r != ResultOk)
                return fail(r);
            continue;
        }
        std::size_t offset = 0;
        // The header bytes are decrypted too, although they are not content: the keys must advance
        // over them to fit the data that follows.
        for (int i = 0; i < n; ++i)
            buffer[std::size_t(i)] = char(keys.Decrypt(static_cast<unsigned char>(buffer[std::size_t(i)])));
        // The header may arrive spread over several reads. Normally the first read of 65536 bytes
        // fills it at once, which leaves offset at 12 and 65524 bytes of content.
        while (headerBytes < kCryptHeaderBytes && offset < std::size_t(n))
            header[headerBytes++] = static_cast<unsigned char>(buffer[offset++]);
        if (headerBytes < kCryptHeaderBytes)
            continue;
        // The offset is above 0 only in the read that completes the header, so the check runs once
        // per attempt. For a CRC of 0x1A2B3C4D the expected byte is 0x1A; for a dosDate of
        // 0x5A6B7C8D, whose low half is the time, it is 0x7C.
        if (offset > 0 && offset <= kCryptHeaderBytes) {
            // With a data descriptor the check byte is the high byte of the
            // modification time, else the high byte of the CRC.
            const unsigned expected = (info.flag & kFlagDataDescriptor) ? unsigned((info.dosDate >> 8) & 0xFF)
                                                                        : unsigned((info.crc >> 24) & 0xFF);
            // One byte lets about 1 in 256 wrong passwords through; the CRC comparison after the
            // loop is there for those.
            if (header[kCryptHeaderBytes - 1] != expected)
                return fail(ResultBadPassword);
        }
        const char* data = buffer.data() + offset;
        const std::size_t size = std::size_t(n) - offset;
        if (method == 0) {
            if (const int r = emit(data, size); r != ResultOk)
                return fail(r);
            continue;
        }
        if (streamEnded)
            continue; // trailing bytes after the deflate stream are ignored
        stream.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.z.avail_in = uInt(size);
        while (stream.z.avail_in > 0 && !streamEnded) {
            stream.z.next_out = reinterpret_cast<Bytef*>(inflated.data());
            stream.z.avail_out = uInt(inflated.size());
            const int z = inflate(&stream.z, Z_NO_FLUSH);
            // Data decrypted with a wrong password is seldom valid deflate data, so such an error
            // is reported as UNZ_CRCERROR, which makes the caller ask again. Lack of memory keeps
            // its own code, because another password would not help.
            if (z != Z_OK && z != Z_STREAM_END && z != Z_BUF_ERROR)
                return fail(z == Z_MEM_ERROR ? ResultNoMemory : UNZ_CRCERROR);
            const std::size_t produced = inflated.size() - stream.z.avail_out;
            if (produced > 0)
                if (const int r = emit(inflated.data(), produced); r != ResultOk)
                    return fail(r);
            streamEnded = z == Z_STREAM_END;
            if (z == Z_BUF_ERROR && produced == 0)
                break;
        }
    }
    // Raw reading leaves the checks to this code. Fewer than 12 bytes in all, a deflate stream
    // without its end or a wrong CRC fails the entry, with the code that leads to another password
    // prompt.
    if (encrypted) {
        if (headerBytes < kCryptHeaderBytes || (method == Z_DEFLATED && !streamEnded) || crc != info.crc)
            return fail(UNZ_CRCERROR);
    }
    // Some file systems report a failed write only on closing. The cleanup is spelled out here
    // because fail would close the descriptor a second time.
    if (::close(fd) != 0) {
        errorText = QStringLiteral("Could not write %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(nativeTarget.constData());
        unzCloseCurrentFile(archive);
        m_bytesWritten -= entryBytes;
        return ResultWriteError;
    }
    // A plain entry is not retried on such an error; its code ends the whole run.
    result = unzCloseCurrentFile(archive); // a CRC error of a plain entry shows here
    if (result != UNZ_OK) {
        ::unlink(nativeTarget.constData());
        m_bytesWritten -= entryBytes;
        return result;
    }
    // When an archive repeats a name, the later entry overwrites the file, and the list still
    // holds it once, at its first place.
    if (!m_extracted.contains(target)) {
        m_extracted.insert(target);
        files << target;
    }
    return ResultOk;
}
