#include "export/CopyToFolderManager.h"

#include "export/ExportTexts.h"

#include "foundation/AsideFiles.h"
#include "foundation/FileUtils.h"
#include "model/CollectionObject.h"
#include "model/FileObject.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Copies what `in` reads into `out` to the end: no error, or the errno
// value of the failure and the side it came from.
CopyFailure CopyBytes(int in, int out)
{
    std::vector<char> buffer(std::size_t(1) << 18);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0)
            return {};
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return {errno, false};
        }
        for (ssize_t written = 0; written < got;) {
            const ssize_t w = ::write(out, buffer.data() + written, static_cast<std::size_t>(got - written));
            if (w >= 0)
                written += w;
            else if (errno != EINTR)
                return {errno, true};
        }
        CopyToFolderWriteGate().Pass();
    }
}

} // namespace

CTestGate& CopyToFolderWriteGate()
{
    static CTestGate gate;
    return gate;
}

QString CopyFailure::Text(const QString& target) const
{
    if (!atDestination)
        return GetErrorMessage(error);
    return QStringLiteral("Cannot write into %1: %2").arg(QFileInfo(target).absolutePath(), GetErrorMessage(error));
}

QString CopyFileAside(const QString& source, const QString& target, CopyFailure& failure)
{
    failure = {};
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        failure = {errno, false};
        return {};
    }
    const std::unique_ptr<AsideWrite> aside = BeginAsideWrite(target, u"copy", 0666);
    const int out = aside->Descriptor();
    if (out < 0) {
        ::close(in);
        failure = {aside->Error(), true};
        return {};
    }
    failure = CopyBytes(in, out);
    ::close(in);
    // A full disk may only show when the data is flushed at close.
    if (::close(out) != 0 && failure.error == 0)
        failure = {errno, true};
    QString written;
    if (failure.error == 0) {
        written = TryUniqueFileNames(
            target, [&aside](const QString& candidate) { return MoveWithoutReplacing(aside->Temporary(), candidate); });
        if (written.isEmpty())
            failure = {errno, true};
    }
    if (failure.error != 0)
        ::unlink(aside->Temporary().constData());
    return written;
}

CCopyToFolderManager::CCopyToFolderManager(const QString& destinationFolder, const settings::CopyToFolder& section)
    : CBaseExportManager(destinationFolder), m_settings(section)
{
}

unsigned CCopyToFolderManager::GetTitleId() const
{
    return kCopyTitleId;
}

unsigned CCopyToFolderManager::ExportImage(CCollectionObject* object, const QString& folder, unsigned, unsigned)
{
    const auto* file = dynamic_cast<const IFileObject*>(object);
    if (!file)
        return 0;
    QueueTask([this, source = file->GetPath(), name = file->GetFileName(), folder](const std::atomic<bool>&) {
        CopyFileTask(source, name, folder);
    });
    return 1;
}

void CCopyToFolderManager::CopyFileTask(const QString& source, const QString& fileName, const QString& folder)
{
    // Each copy is made under a temporary name of its own and takes its
    // final name without replacing, so two tasks copying files of the same
    // name (or another program writing there) never share a target, nothing
    // in the folder is replaced, and no final name ever holds part of a
    // copy; the copies themselves run in parallel.
    const QString wanted = folder + m_settings.fileNamePrefix + fileName;
    CopyFailure failure;
    const QString target = CopyFileAside(source, wanted, failure);
    if (target.isEmpty()) {
        RecordObjectResult(false, failure.Text(wanted), source);
        return;
    }
    AddExportedFile(target);
    RecordObjectResult(true);
}

ExportResult RunCopyToFolder(const ContainerAndObject& nodes, const QString& folder,
                             const settings::CopyToFolder& settings, bool interactive)
{
    CCopyToFolderManager manager(folder, settings);
    const bool written = manager.Export(settings.target, nodes, interactive);
    return FinishExportRun(manager, written, interactive);
}
