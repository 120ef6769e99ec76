// Two thousand damaged copies of pydicom's files, made by the project's own
// generator with a fixed seed: each gets one verdict whether it is opened by
// itself or met in a folder. A file opened alone is refused (with the
// message) or shown; met in a folder it is filed from its header alone, and
// its verdict may come when it is first shown, which is then the same.
#include "ImportFactoryFixture.h"
#include "ImportTestSupport.h"
#include "Mutants.h"
#include "tests/support/Corpus.h"

#include "foundation/Worker.h"
#include "import/QVImportFactory.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "objects/CodecRegistration.h"
#include "objects/DCMImageObject.h"
#include "objects/DataDictionary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace {

// What a road makes of a file: refused, or shown as an image of so many
// frames (its first frame drawn), or shown as another kind of object.
struct Verdict {
    bool refused = true;
    int frames = 0;
    int kind = 0; // the object's type code when not an image
    bool operator==(const Verdict&) const = default;
};

std::string Describe(const Verdict& v)
{
    if (v.refused)
        return "refused";
    if (v.kind)
        return "object of kind " + std::to_string(v.kind);
    return "image of " + std::to_string(v.frames) + " frames";
}

// The verdict of the object a road filed, as the viewer reaches it when it is
// first shown: opened (progressively, as the view does), its loader waited
// for, its first frame drawn. An image that does not open, holds no frame or
// draws nothing counts as refused.
Verdict Shown(const std::shared_ptr<CDicomContainer>& container)
{
    Verdict v;
    if (!container)
        return v;
    const auto objects = AllObjects(*container);
    if (objects.empty())
        return v;
    CDicomObject* object = objects.front();
    auto* image = dynamic_cast<CDCMImageObject*>(object);
    if (!image) {
        v.refused = false;
        v.kind = int(object->GetType());
        return v;
    }
    const bool opened = image->IsLoaded() || image->Open(true, false);
    image->WaitForLoader();
    if (!opened || image->GetFrameCount() == 0 || image->RenderFrameBitmap(0, {}).size == 0)
        return v;
    v.refused = false;
    v.frames = int(image->GetFrameCount());
    return v;
}

class MutantVerdict : public ImportFactoryFixture
{
};

} // namespace

TEST_F(MutantVerdict, EveryMutantGetsOneVerdictOnBothRoads)
{
    // The corpus's DICOM files up to 64 KiB (the mutants of the large JPEG
    // files would only cost time), in name order.
    std::vector<std::pair<QString, QByteArray>> originals;
    for (const QFileInfo& info :
         QDir(PydicomCorpusFolder()).entryInfoList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name)) {
        if (info.size() > 64 * 1024)
            continue;
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            originals.push_back({info.fileName(), file.readAll()});
    }
    ASSERT_GE(originals.size(), 40u);

    constexpr std::uint64_t kSeed = 20261214;
    constexpr int kMutants = 2000;
    std::map<std::string, int> outcomes;
    int mismatches = 0;
    for (int i = 0; i < kMutants; ++i) {
        const auto& [name, original] = originals[std::size_t(i) % originals.size()];
        const Mutant mutant = MakeMutant(original, kSeed, std::uint64_t(i));
        const QString folder = NewTestFolder(QStringLiteral("mutant"));
        const QString path = folder + QStringLiteral("m.dcm");
        ASSERT_TRUE(WriteBytes(path, mutant.bytes));
        TakeMessages();
        const Verdict alone = Shown(Import(path));
        const QStringList aloneMessages = TakeMessages();
        const auto scannedContainer = Import(folder);
        const bool filed = scannedContainer && !AllObjects(*scannedContainer).empty();
        const Verdict scanned = Shown(scannedContainer);
        TakeMessages();
        // The viewer refuses these when it first shows them (with the message, and they leave the browser).
        if (filed && scanned.refused)
            ++outcomes["refused when first shown"];
        ++outcomes[alone.refused ? "refused" : alone.kind ? "other objects" : "images"];
        if (!(alone == scanned)) {
            if (++mismatches <= 40)
                ADD_FAILURE() << "mutant " << i << " of " << name.toStdString() << " (" << mutant.how.toStdString()
                              << "): alone " << Describe(alone) << ", in a folder " << Describe(scanned);
        }
        // A file refused alone says so.
        if (alone.refused && mismatches <= 40) {
            EXPECT_EQ(aloneMessages, QStringList{QStringLiteral("Could not open file %1").arg(path)})
                << "mutant " << i << " of " << name.toStdString();
        }
        QDir(folder).removeRecursively();
    }
    for (const auto& [what, count] : outcomes)
        std::printf("mutant verdicts: %s %d\n", what.c_str(), count);
    EXPECT_EQ(mismatches, 0);
}
