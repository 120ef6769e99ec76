#pragma once
// A test of the import factory as the viewer drives it: DCMTK reading with
// parse errors tolerated, the toolkit's messages bounded per file, the
// decoders registered once for the binary, and the messages the import gives
// the user collected.
#include "foundation/Worker.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomFileReading.h"
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "objects/DataDictionary.h"
#include "tests/import/ImportTestSupport.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

// The frames a road yields for a file: -1 when nothing was filed (or the file was refused), 0 when the object is
// filed but does not open.
inline int FramesOfFirstObject(const std::shared_ptr<CDicomContainer>& container)
{
    if (!container || AllObjects(*container).empty())
        return -1;
    auto* image = dynamic_cast<CDCMImageObject*>(AllObjects(*container).front());
    if (image == nullptr)
        return 0;
    const bool opened = image->Open(true, false);
    image->WaitForLoader();
    return opened ? int(image->GetFrameCount()) : 0;
}

inline CDecoderRegistration& ImportTestDecoders()
{
    static CDecoderRegistration registration;
    return registration;
}

class ImportFactoryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ConfigureDicomReading();
        // A file of thousands of odd elements would otherwise print millions
        // of lines, which costs a loaded machine minutes.
        InstallDicomMessageBound();
        ImportTestDecoders();
        m_factory.SetMessageSink([this](const QString& text) {
            std::lock_guard lock(m_mutex);
            m_messages << text;
        });
    }

    std::shared_ptr<CDicomContainer> Import(const QString& path)
    {
        return std::dynamic_pointer_cast<CDicomContainer>(
            m_factory.AddToDicomContainer(path, true, nullptr, true, &m_worker, nullptr, false, false));
    }

    QStringList TakeMessages()
    {
        std::lock_guard lock(m_mutex);
        QStringList taken;
        taken.swap(m_messages);
        return taken;
    }

    CWorker m_worker;
    CQVImportFactory m_factory;
    std::mutex m_mutex;
    QStringList m_messages;
};
