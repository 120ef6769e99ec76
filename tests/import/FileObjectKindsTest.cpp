// Leaves that hold their file alone are filed where the viewer's leaves are:
// the same files, the same kinds, frames and keys, from a folder scan, a file
// opened by itself and a DICOMDIR.
#include "ImportTestSupport.h"
#include "tests/model/DicomTestFiles.h"
#include "tests/support/Corpus.h"

#include "foundation/Worker.h"
#include "import/ImportObjectKinds.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/ImageObjectServices.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <tuple>

namespace {

// What a leaf tells the runs that copy, anonymize or file studies.
struct Filed {
    std::int32_t type = 0;
    std::uint32_t frames = 0;
    std::int32_t instanceNumber = 0;
    QString sopInstanceUid;
    bool operator==(const Filed& other) const
    {
        return std::tie(type, frames, instanceNumber, sopInstanceUid) ==
               std::tie(other.type, other.frames, other.instanceNumber, other.sopInstanceUid);
    }
};

std::ostream& operator<<(std::ostream& out, const Filed& f)
{
    return out << "type " << f.type << ", frames " << f.frames << ", number " << f.instanceNumber << ", uid "
               << f.sopInstanceUid.toStdString();
}

Filed Describe(const CDicomObject& object)
{
    const auto* image = dynamic_cast<const IImageObjectServices*>(&object);
    const bool isImage = object.GetType() == CollectionTypeDicomImage;
    return {object.GetType(), isImage && image ? image->GetFrameCount() : 1u, object.GetInstanceNumber(),
            object.GetSopInstanceUid()};
}

std::map<std::string, Filed> ByPath(const std::shared_ptr<CCollectionObject>& result)
{
    std::map<std::string, Filed> filed;
    if (auto container = std::dynamic_pointer_cast<CDicomContainer>(result))
        for (CDicomObject* object : AllObjects(*container))
            filed[object->GetPath().toStdString()] = Describe(*object);
    return filed;
}

std::map<std::string, Filed> ImportFolder(const IImportObjectKinds& kinds, const QString& folder)
{
    CWorker worker;
    CQVImportFactory factory(kinds);
    factory.SetMessageSink([](const QString&) {});
    return ByPath(factory.AddToDicomContainer(folder, false, nullptr, false, &worker, nullptr, false, false));
}

} // namespace

TEST(FileObjectKinds, FileWhatTheViewerFiles)
{
    const QString corpus = PydicomCorpusFolder();
    ASSERT_FALSE(corpus.isEmpty());
    // The corpus has images of every encoding, reports, a waveform, plans and
    // structure sets without pixels, multi-frame doses; a PDF and a video
    // come from here.
    const QString folder = NewTestFolder(QStringLiteral("kinds"));
    ASSERT_TRUE(CopyTree(corpus, folder + QStringLiteral("corpus")));
    auto withClass = [](const char* sopClass, const char* modality) {
        return WithValues({{DCM_SOPClassUID, sopClass}, {DCM_SOPInstanceUID, "1.2.3.4.77"}, {DCM_Modality, modality}});
    };
    ASSERT_TRUE(WriteDicomFile(folder + QStringLiteral("pdf.dcm"), [&](DcmDataset& ds) {
        withClass("1.2.840.10008.5.1.4.1.1.104.1", "DOC")(ds);
        const Uint8 pdf[] = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 0};
        ds.putAndInsertUint8Array(DCM_EncapsulatedDocument, pdf, sizeof(pdf));
    }));
    ASSERT_TRUE(WriteDicomFile(folder + QStringLiteral("mpeg2.dcm"),
                               withClass("1.2.840.10008.5.1.4.1.1.77.1.4.1", "XC"), EXS_MPEG2MainProfileAtMainLevel));
    ASSERT_TRUE(
        WriteDicomFile(folder + QStringLiteral("sr_no_modality.dcm"), withClass("1.2.840.10008.5.1.4.1.1.88.11", "")));

    const std::map<std::string, Filed> viewer = ImportFolder(ViewerObjectKinds(), folder);
    const std::map<std::string, Filed> files = ImportFolder(FileObjectKinds(), folder);
    std::set<std::int32_t> types;
    for (const auto& [path, filed] : viewer)
        types.insert(filed.type);
    // Every kind of leaf is among them, or the comparison proves little.
    EXPECT_EQ(types, (std::set<std::int32_t>{CollectionTypeDicomImage, CollectionTypeStructuredReport,
                                             CollectionTypeVideo, CollectionTypePdf}));
    EXPECT_EQ(files, viewer);

    // Opened by itself, a file is filed as the scan files it; nothing is
    // decoded, so a file the scan takes is taken whatever its pixels hold.
    for (const QString& path : FilesBelow(folder)) {
        CQVImportFactory factory(FileObjectKinds());
        const std::map<std::string, Filed> alone = ByPath(factory.ImportSingleFile(path, nullptr, nullptr));
        const auto scanned = viewer.find(path.toStdString());
        if (scanned == viewer.end())
            EXPECT_TRUE(alone.empty()) << path.toStdString();
        else
            EXPECT_EQ(alone, (std::map<std::string, Filed>{*scanned})) << path.toStdString();
    }

    // A DICOMDIR's records make the same leaves, unread until opened.
    const QString dicomDir = folder + QStringLiteral("corpus/dicomdirtests/DICOMDIR");
    CQVImportFactory fromViewer;
    CQVImportFactory fromFiles(FileObjectKinds());
    const std::map<std::string, Filed> viewerRecords = ByPath(fromViewer.ReadDicomDir(dicomDir, nullptr, nullptr));
    EXPECT_FALSE(viewerRecords.empty());
    EXPECT_EQ(ByPath(fromFiles.ReadDicomDir(dicomDir, nullptr, nullptr)), viewerRecords);
}
