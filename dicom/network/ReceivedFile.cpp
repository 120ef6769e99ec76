#include "dicom/network/ReceivedFile.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxUidLength = 64;
constexpr char kTempSuffix[] = ".part";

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
    ::close(fd);
    m_tempPath = QFile::decodeName(pattern);
}

CIncomingFile::~CIncomingFile()
{
    Discard();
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
    return true;
}

void CIncomingFile::Discard()
{
    if (m_tempPath.isEmpty() || m_committed)
        return;
    ::unlink(QFile::encodeName(m_tempPath).constData());
    m_tempPath.clear();
}
