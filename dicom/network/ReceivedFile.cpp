#include "dicom/network/ReceivedFile.h"

#include "model/DicomFileReading.h"
#include "objects/DicomClassification.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxUidLength = 64;
constexpr char kTempSuffix[] = ".part";
// The characters mkostemps puts in place of "XXXXXX".
constexpr qsizetype kRandomLength = 6;
constexpr char kInstanceSuffix[] = ".dcm";
// The toolkit's modality abbreviations are at most a few characters; "UNKNOWN" is the longest name given.
constexpr qsizetype kMaxModalityLength = 16;

QString ErrnoText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

bool IsValidUid(std::string_view uid)
{
    if (uid.empty() || uid.size() > kMaxUidLength)
        return false;
    bool componentEmpty = true;
    for (char c : uid) {
        if (c == '.') {
            if (componentEmpty)
                return false;
            componentEmpty = true;
        } else if (c >= '0' && c <= '9') {
            componentEmpty = false;
        } else {
            return false;
        }
    }
    return !componentEmpty;
}

QString PathDirectlyIn(const QString& folder, const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QChar(0)))
        return QString();
    if (folder.isEmpty())
        return QString();
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString ReceivedInstanceName(std::string_view sopClassUid, std::string_view sopInstanceUid)
{
    if (!IsValidUid(sopInstanceUid))
        return QString();
    const char* modality = dcmSOPClassUIDToModality(std::string(sopClassUid).c_str());
    return QString::fromLatin1(modality ? modality : "UNKNOWN") + QLatin1Char('.') +
           QString::fromLatin1(sopInstanceUid.data(), static_cast<qsizetype>(sopInstanceUid.size())) +
           QStringLiteral(".dcm");
}

std::string MetaHeaderSopClassUid(std::string_view file)
{
    // Group 2 is always explicit VR little endian; lengths are 16 bits except for the VRs with a 32-bit one.
    std::size_t at = 132;
    if (file.size() < at || file.substr(128, 4) != "DICM")
        return std::string();
    const auto u16 = [&](std::size_t pos) {
        return static_cast<unsigned>(static_cast<unsigned char>(file[pos])) |
               static_cast<unsigned>(static_cast<unsigned char>(file[pos + 1])) << 8;
    };
    while (at + 8 <= file.size() && u16(at) == 0x0002) {
        const unsigned element = u16(at + 2);
        const std::string_view vr = file.substr(at + 4, 2);
        std::size_t length = 0;
        std::size_t value = 0;
        if (vr == "OB" || vr == "OW" || vr == "OF" || vr == "SQ" || vr == "UT" || vr == "UN") {
            if (at + 12 > file.size())
                break;
            length = u16(at + 8) | std::size_t(u16(at + 10)) << 16;
            value = at + 12;
        } else {
            length = u16(at + 6);
            value = at + 8;
        }
        if (value + length > file.size())
            break;
        if (element == 0x0002) {
            std::string uid(file.substr(value, length));
            while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
                uid.pop_back();
            return uid;
        }
        at = value + length;
    }
    return std::string();
}

bool IsReceivedInstanceName(const QString& name)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot <= 0 || dot > kMaxModalityLength || !name.endsWith(QLatin1String(kInstanceSuffix)))
        return false;
    for (qsizetype i = 0; i < dot; ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    }
    const qsizetype uidLength = name.size() - dot - 1 - qsizetype(sizeof(kInstanceSuffix) - 1);
    if (uidLength <= 0)
        return false;
    const QByteArray uid = name.mid(dot + 1, uidLength).toLatin1();
    return IsValidUid(std::string_view(uid.constData(), std::size_t(uid.size())));
}

bool IsIncomingTemporaryName(const QString& name, const QString& finalName)
{
    // "." + final name + "." + kRandomLength letters or digits + kTempSuffix
    constexpr qsizetype suffix = sizeof(kTempSuffix) - 1;
    const qsizetype finalLength = name.size() - 1 - 1 - kRandomLength - suffix;
    if (finalLength <= 0 || !name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(kTempSuffix)) ||
        name[1 + finalLength] != QLatin1Char('.'))
        return false;
    for (qsizetype i = 2 + finalLength; i < 2 + finalLength + kRandomLength; ++i) {
        const char16_t c = name[i].unicode();
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    const QString final = name.mid(1, finalLength);
    return finalName.isEmpty() ? IsReceivedInstanceName(final) : final == finalName;
}

qsizetype ReceivedInstanceFileSlash(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || !IsReceivedInstanceName(path.mid(slash + 1)))
        return -1;
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return slash;
}

bool IsReceivedFileIn(const QString& path, const QStringList& folders)
{
    const qsizetype slash = ReceivedInstanceFileSlash(path);
    if (slash < 0)
        return false;
    // The folder the file lies in, by its real path (empty when it does not resolve).
    const QString parent = QFileInfo(path.left(slash + 1)).canonicalFilePath();
    if (parent.isEmpty())
        return false;
    for (const QString& folder : folders)
        if (!folder.isEmpty() && QFileInfo(folder).canonicalFilePath() == parent)
            return true;
    return false;
}

QString InstanceUidOfFile(const QString& path)
{
    // The quick check a folder scan makes before it parses a file: a damaged file of zeros under a received name
    // is refused here rather than parsed as a raw dataset of empty elements to its end.
    if (!IsDicomFile(path))
        return QString();
    // Read by the structure: elements before the UID (a long sequence) are followed whatever their size, and
    // a file that turns into a run of empty elements ends there. Parsing stops before the first attribute past
    // the SOP Instance UID; long values before it stay on disk.
    DcmFileFormat file;
    DicomFileReadOptions options;
    options.maxReadLength = 256;
    options.stopTag = DcmTagKey(0x0008, 0x0019);
    // A damaged file answers an empty data set; a read cut off after the UID still answers it.
    (void)ReadDicomFile(file, path, options);
    OFString uid;
    if (file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).bad())
        return QString();
    return QString::fromLatin1(uid.c_str());
}

int RemoveAbandonedIncomingFiles(const QString& folder, const QString& finalName)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden);
    int removed = 0;
    for (const QString& name : names) {
        // Nothing but the exact names a receive gives its temporary files: a user's own ".notes.part" stays.
        if (!IsIncomingTemporaryName(name, finalName))
            continue;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            continue;
        // A receive in progress, in this process or another, holds the lock.
        struct stat st {
        };
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::unlink(path.constData()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

CIncomingFile::CIncomingFile(const QString& finalPath) : m_finalPath(finalPath)
{
    const qsizetype slash = m_finalPath.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || slash + 1 >= m_finalPath.size()) {
        m_error = QStringLiteral("not a path to a file: ") + m_finalPath;
        return;
    }
    const QString folder = m_finalPath.left(slash + 1);
    const QString name = m_finalPath.mid(slash + 1);
    QByteArray pattern = QFile::encodeName(folder + QLatin1Char('.') + name + QStringLiteral(".XXXXXX")) + kTempSuffix;
    const int fd = ::mkostemps(pattern.data(), static_cast<int>(sizeof(kTempSuffix) - 1), O_CLOEXEC);
    if (fd < 0) {
        m_error = ErrnoText(errno);
        return;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    m_lockHandle = fd;
    m_tempPath = QFile::decodeName(pattern);
}

CIncomingFile::~CIncomingFile()
{
    Discard();
    if (m_lockHandle >= 0)
        ::close(m_lockHandle);
}

std::string CIncomingFile::LocalTempPath() const
{
    return QFile::encodeName(m_tempPath).toStdString();
}

bool CIncomingFile::Commit()
{
    if (!IsOpen())
        return false;
    if (std::rename(QFile::encodeName(m_tempPath).constData(), QFile::encodeName(m_finalPath).constData()) != 0) {
        m_error = ErrnoText(errno);
        Discard();
        return false;
    }
    m_committed = true;
    ::close(m_lockHandle);
    m_lockHandle = -1;
    return true;
}

void CIncomingFile::Discard()
{
    if (m_tempPath.isEmpty() || m_committed)
        return;
    ::unlink(QFile::encodeName(m_tempPath).constData());
    m_tempPath.clear();
    if (m_lockHandle >= 0) {
        ::close(m_lockHandle);
        m_lockHandle = -1;
    }
}
