#pragma once
// What the tests of written DICOM files share: the codecs the application
// holds, folders in the test home, and reading a file back with DCMTK.
#include "objects/CodecRegistration.h"
#include "tests/support/TestEnvironment.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QDir>
#include <QFile>

#include <memory>
#include <string>

// Encoders and decoders for the whole test process, as the application holds them.
inline void RegisterTestCodecs()
{
    static CEncoderRegistration encoders;
    static CDecoderRegistration decoders;
}

// A folder of that name in the test home, created.
inline QString TestFolder(const QString& name)
{
    const QString path = QDir(TestHomeFolder()).filePath(name);
    QDir().mkpath(path);
    return path;
}

inline std::unique_ptr<DcmFileFormat> ReadDicomFile(const QString& path)
{
    auto file = std::make_unique<DcmFileFormat>();
    if (file->loadFile(QFile::encodeName(path).constData()).bad())
        return nullptr;
    return file;
}

// Every value of the element as stored, or "<absent>".
inline std::string TagText(DcmItem* item, const DcmTagKey& tag)
{
    OFString value;
    if (item->findAndGetOFStringArray(tag, value).bad())
        return "<absent>";
    return value.c_str();
}
