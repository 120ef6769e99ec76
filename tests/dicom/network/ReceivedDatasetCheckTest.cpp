// The decision on a received file: kept exactly when the reading every road
// uses reads it and it is the instance its sender announced. Shapes the
// reading reads are kept whatever rules a stricter walk would apply; what the
// reading refuses is refused with its reason.
#include "dicom/network/ReceivedDatasetCheck.h"
#include "tests/support/RawDicom.h"

#include "objects/DataDictionary.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// `rest` is called with the same writer as the image, so the elements it adds share the image's
// byte order and VR encoding.
std::string WithImage(const RawWriter& w, const std::function<std::string(const RawWriter&)>& rest)
{
    return ImageThen(w, rest(w));
}

// `count` private elements after the image, in tag order.
std::string PrivateElements(const RawWriter& w, int count)
{
    std::string out;
    // Tags must keep rising and stay in odd, private groups. The element number runs from 0x1000
    // to 0xFFFF, then the shift by 17 moves the group up by two: i = 0 gives (7FE1,1000), i =
    // 61439 gives (7FE1,FFFF) and i = 61440 gives (7FE3,1000).
    for (int i = 0; i < count; ++i)
        out +=
            w.Element(0x7FE10000u + std::uint32_t(0x1000 + i % 0xF000) + (std::uint32_t(i / 0xF000) << 17), "LO", "");
    return out;
}

} // namespace

TEST(ReceivedDatasetCheck, KeepsWhatTheReadingReadsAndTheAnnouncedInstanceOnly)
{
    ConfigureDicomReading();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const RawWriter explicitLittle(kRawExplicitLittle);
    const RawWriter implicitLittle(kRawImplicitLittle);
    const RawWriter explicitBig(kRawExplicitBig);
    const std::string sopClass = UID_SecondaryCaptureImageStorage;
    // One UID is announced for every case, including those built by the other two writers, so a
    // Kept verdict there relies on all writers giving their image the same instance UID.
    const std::string uid = explicitLittle.InstanceUid();
    struct Case {
        const char* what;
        // Has to be the writer that built `dataset`, since it also wraps those bytes into the
        // file. Held by reference, so the writers must outlive the table.
        const RawWriter& writer;
        std::string dataset;
        std::string announcedClass;
        ReceivedVerdict verdict;
    };
    std::string reversed;
    // Each piece is put in front of the earlier ones: A, B, C becomes C, B, A, with the bytes
    // inside each piece untouched.
    for (const RawPiece& piece : RawImage(explicitBig))
        reversed = piece.bytes + reversed;
    const Case cases[] = {
        {"the image", explicitLittle, Joined(RawImage(explicitLittle)), sopClass, ReceivedVerdict::Kept},
        {"its elements in reverse order, big endian", explicitBig, reversed, sopClass, ReceivedVerdict::Kept},
        {"a VR spelt in small letters", explicitLittle,
         WithImage(explicitLittle, [](const RawWriter& w) { return w.Misspelt(0x7FE11010, "lo", "LOWER"); }), sopClass,
         ReceivedVerdict::Kept},
        {"a sequence declared 4 bytes short, implicit VR", implicitLittle,
         WithImage(implicitLittle,
                   [](const RawWriter& w) {
                       const std::string item = w.Element(0x7FE11012, "LO", "IN ITEM");
                       const std::string items = w.ItemHeader(std::uint32_t(item.size())) + item;
                       // The item header carries the item's true length; only the sequence's
                       // length is wrong, so the declared end falls inside the value of the item's
                       // last element.
                       return w.SequenceHeader(0x7FE11011, std::uint32_t(items.size()) - 4) + items;
                   }),
         sopClass, ReceivedVerdict::Kept},
        {"the image and sequences nested 1,000 deep", explicitLittle,
         WithImage(explicitLittle, [](const RawWriter& w) { return RawNested(w, 1000, false); }), sopClass,
         ReceivedVerdict::Unreadable},
        {"the image and 50,001 elements in one data set", explicitLittle,
         WithImage(explicitLittle, [](const RawWriter& w) { return PrivateElements(w, 50'001); }), sopClass,
         ReceivedVerdict::Unreadable},
        {"announced as another class", explicitLittle, Joined(RawImage(explicitLittle)), UID_CTImageStorage,
         ReceivedVerdict::NotAnnounced},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = folder.filePath(QStringLiteral("received-%1.dcm").arg(++n));
        ASSERT_TRUE(WriteRawFile(path.toStdString(), c.writer.File(c.dataset)));
        DcmFileFormat file;
        std::string why;
        EXPECT_EQ(CheckReceivedFile(path, c.announcedClass.c_str(), uid.c_str(), file, &why), c.verdict) << why;
        // Both kinds of refusal must give a reason, and a kept file must leave the text empty.
        EXPECT_EQ(why.empty(), c.verdict == ReceivedVerdict::Kept) << why;
        // A file refused as NotAnnounced was still read, so its image must be in `file`; after
        // Unreadable nothing is expected of the contents.
        if (c.verdict != ReceivedVerdict::Unreadable)
            EXPECT_TRUE(file.getDataset()->tagExists(DCM_PixelData));
    }
}
