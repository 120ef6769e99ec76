/*
 * Loads a DICOM file that carries a document and keeps a working copy of that document as a file
 * in a private temporary folder. Open leads to Load, which reads the file, checks the document and
 * then extracts it. WriteDocument puts the bytes on disk and records their place in documentPath,
 * the state that Open, IsLoaded and drawing depend on through GetDocumentPath. Drawing itself is
 * left to callbacks of the image environment.
 */
#include "objects/DicomEncapsulatedObject.h"

#include "foundation/FileUtils.h"
#include "foundation/UITasks.h"
#include "objects/ImageEnvironment.h"
#include "platform/AppFolders.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CDicomEncapsulatedObject::CDicomEncapsulatedObject(CollectionObjectType type, QStringView filePath) : CDicomObject(type)
{
    SetPath(filePath);
}

CDicomEncapsulatedObject::CDicomEncapsulatedObject(CDicomObject&& other) : CDicomObject(std::move(other))
{
    SetPath(other.GetPath());
}

bool CDicomEncapsulatedObject::Open(bool progressive, bool showJob)
{
    if (!GetDocumentPath().isEmpty())
        return true;
    // A local copy keeps the view passed to Load valid while SetPath replaces the stored path.
    const QString filePath = GetPath();
    return Load(filePath, progressive, showJob);
}

bool CDicomEncapsulatedObject::Load(QStringView filePath, bool, bool)
{
    SetPath(filePath);
    if (!LoadFileFormat())
        return false;
    // The result is held back so that the rectangle is set even for an invalid document; only a
    // failed file load leaves it untouched.
    const bool valid = IsValidDocument();
    // The icon is drawn into a 100 x 100 rectangle of image coordinates.
    rect = BaseRect{0.0f, 0.0f, 100.0f, 100.0f};
    return valid && ExtractDocument();
}

bool CDicomEncapsulatedObject::IsLoaded() const
{
    // The working copy is what extraction and exports read; asking for it makes it.
    auto* self = const_cast<CDicomEncapsulatedObject*>(this);
    return self->GetFileFormat() != nullptr && !GetDocumentPath().isEmpty();
}

void CDicomEncapsulatedObject::Draw(CGraphics* graphics, const GraphicsOptions& options)
{
    if (!IsLoaded())
        return;
    DrawMainLayer(graphics, options);
    DrawOverlayLayer(graphics, options);
}

void CDicomEncapsulatedObject::DrawMainLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    // Without a registered callback or a graphics target nothing is drawn.
    if (const auto& draw = GetImageEnvironment().drawDocumentIcon; draw && graphics)
        draw(graphics, options, *this);
}

void CDicomEncapsulatedObject::DrawOverlayLayer(CGraphics* graphics, const GraphicsOptions& options)
{
    if (const auto& draw = GetImageEnvironment().drawDocumentOverlay; draw && graphics)
        draw(graphics, options, *this);
}

QString CDicomEncapsulatedObject::GetDocumentPath() const
{
    if (documentPath.isEmpty())
        return {};
    const QFileInfo info(documentPath);
    // The disk is asked on every call, so once the working copy has been deleted this answers
    // empty and Open loads again.
    return info.exists() && !info.isDir() ? documentPath : QString();
}

QString GetTemporaryFolder()
{
    const QString base = GetTempFolder();
    if (base.isEmpty())
        return {};
    const QString folder = base + QStringLiteral("QuorvantisTemp/");
    // The check gets the path without its trailing slash; callers get it with the slash, as they
    // append a file name directly.
    return AppFolders::EnsurePrivateFolder(folder.chopped(1)) ? folder : QString();
}

bool CDicomEncapsulatedObject::WriteDocument(const QString& fileName, const std::vector<DocumentPiece>& pieces)
{
    const QString folder = GetTemporaryFolder();
    if (folder.isEmpty())
        return false;
    // The name is created exclusively: an entry that exists, a planted link
    // included, makes the next number be taken.
    const QString path = MakeUniqueFileName(folder + fileName);
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A link count other than one would mean that the same file is also reachable under another
    // name.
    struct stat info {
    };
    // Only the empty file just made is written, never one that was there.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0 || info.st_nlink != 1) {
        ::close(fd);
        return false;
    }
    DeleteFileAtExit(path);
    bool ok = true;
    for (const auto& [data, size] : pieces) {
        std::size_t done = 0;
        while (ok && done < size) {
            // A write may take only part: of 10000 bytes with 4096 written, the next round starts
            // at offset 4096 with 5904 left.
            const ssize_t written = ::write(fd, data + done, size - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                ok = false;
            else
                done += std::size_t(written);
        }
    }
    // Closing can report a delayed write error, so it counts towards success.
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        ::unlink(name.constData());
        return false;
    }
    // Set only after complete success, so a failed call keeps the previous path.
    documentPath = path;
    return true;
}
