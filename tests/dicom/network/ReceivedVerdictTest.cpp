// One verdict on every receiving road: data sets sent as their bytes stand
// (nothing re-encodes them on the way) over C-STORE and as C-GET
// sub-operations are received exactly when the same file is read from disk.
// The shapes are the reading's own table: files of sound structure that
// careless or old writers leave (elements out of order at the top level and
// inside an item, repeated, a misspelt VR, a sequence declared short), and
// structures the reading refuses (nesting deeper than it follows), in each
// transfer syntax a peer sends them in. A peer hears Success exactly for what
// is filed, and nothing it was refused is left in the storage folder.
#include "NetworkTestSupport.h"
#include "RawGetScp.h"
#include "StoreTestSender.h"
#include "TransferTestSupport.h"

#include "dicom/network/PACS.h"
#include "model/DicomFileReading.h"
#include "objects/DataDictionary.h"
#include "settings/DicomServers.h"
#include "tests/support/RawDicom.h"

#include <QDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kSecondaryCapture = UID_SecondaryCaptureImageStorage;

struct Shape {
    std::string name;
    std::string instanceUid;
    std::string file;      // as written to disk: preamble, meta header, data set
    QByteArray dataset;    // as a peer sends it: the data set in its transfer syntax (deflated when that is)
    bool readable = false; // read from disk by the one reading every road uses, as the announced instance
    bool odd = false;      // of sound structure: every road reads it
};

class ReceivedVerdictTest : public StorageFolderTest
{
protected:
    void SetUp() override
    {
        StorageFolderTest::SetUp();
        // DCMTK reads as in the running viewer: with parse errors tolerated.
        ConfigureDicomReading();
        EditNetworkSection().SetAcceptReceivingStudies(true);
        PublishNetworkSection();
        ASSERT_TRUE(StartStorageProvider(port, kOwnAeTitle));
    }

    // Every shape of the table in `syntax`, each its own instance, with the verdict of its file read from disk.
    std::vector<Shape> Shapes(const RawSyntax& syntax, const std::vector<RawOddRow>& odd,
                              const std::vector<RawHostileRow>& refused)
    {
        std::vector<Shape> shapes;
        const auto add = [&](const std::string& name, const std::function<std::string(const RawWriter&)>& dataset,
                             bool oddShape) {
            const RawWriter writer(syntax, ++instances);
            const std::string bytes = dataset(writer);
            Shape shape;
            shape.name = name + ", " + syntax.name;
            shape.instanceUid = writer.InstanceUid();
            shape.file = writer.File(bytes);
            std::string sent = syntax.deflated ? RawDeflated(bytes) : bytes;
            // A deflated stream is padded to an even length for the network, as every fragment of a data set is.
            if (sent.size() % 2)
                sent += '\0';
            shape.dataset = QByteArray(sent.data(), qsizetype(sent.size()));
            const QString path = root.filePath(QStringLiteral("disk-%1.dcm").arg(instances));
            EXPECT_TRUE(WriteRawFile(path.toStdString(), shape.file));
            // Read, and the instance a peer announces: a file read short of its UIDs is no such instance.
            DcmFileFormat read;
            OFString sopClass;
            OFString instance;
            shape.readable = ReadDicomFile(read, path).good() &&
                             read.getDataset()->findAndGetOFString(DCM_SOPClassUID, sopClass).good() &&
                             read.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, instance).good() &&
                             sopClass == kSecondaryCapture && instance == shape.instanceUid.c_str();
            shape.odd = oddShape;
            shapes.push_back(std::move(shape));
        };
        for (const RawOddRow& row : odd)
            if (syntax.explicitVr || !row.explicitOnly)
                add(row.name, row.dataset, true);
        for (const RawHostileRow& row : refused)
            if (std::string_view(row.syntax->uid) == syntax.uid)
                add(row.name, row.dataset, false);
        return shapes;
    }

    // Whether the storage folder holds a file of the instance.
    bool Filed(const std::string& uid) const
    {
        for (const QString& name : FolderEntries(storage))
            if (name.contains(QString::fromStdString(uid)))
                return true;
        return false;
    }

    std::uint16_t port = 0;
    int instances = 0;
};

// The reading's table of refused structures, for each syntax a peer sends: sequences nested 200 and 1,000
// levels deep with the image (the reading follows fewer), and the structures nested past every bound.
std::vector<RawHostileRow> RefusedRows()
{
    std::vector<RawHostileRow> rows = RawHostileRows();
    for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawImplicitLittle, &kRawExplicitBig, &kRawDeflated})
        for (const int depth : {200, 1000})
            rows.push_back({"the image and sequences nested " + std::to_string(depth) + " deep", syntax,
                            [depth](const RawWriter& w) { return ImageThen(w, RawNested(w, depth, false)); }});
    return rows;
}

} // namespace

TEST_F(ReceivedVerdictTest, EveryShapeIsReceivedOverCStoreAndCGetExactlyWhenItsFileIsRead)
{
    const std::vector<RawOddRow> odd = RawOddRows();
    const std::vector<RawHostileRow> refused = RefusedRows();
    int received = 0;
    int refusedCount = 0;
    for (const RawSyntax* syntax : {&kRawExplicitLittle, &kRawImplicitLittle, &kRawExplicitBig, &kRawDeflated}) {
        SCOPED_TRACE(syntax->name);
        const std::vector<Shape> shapes = Shapes(*syntax, odd, refused);
        ASSERT_FALSE(shapes.empty());

        // C-STORE, as sent.
        {
            StoreTestSender sender;
            ASSERT_TRUE(sender.Connect(port, kOwnAeTitle.toStdString(), "RAWSCU", kSecondaryCapture, syntax->uid));
            for (const Shape& shape : shapes) {
                SCOPED_TRACE("C-STORE of " + shape.name);
                EXPECT_TRUE(shape.readable || !shape.odd) << "read from disk";
                const std::optional<std::uint16_t> status = sender.StoreBytes(shape.dataset, shape.instanceUid);
                ASSERT_TRUE(status.has_value());
                EXPECT_EQ(*status, shape.readable ? 0x0000 : 0xC000) << std::hex << *status;
                EXPECT_EQ(Filed(shape.instanceUid), shape.readable);
                shape.readable ? ++received : ++refusedCount;
            }
            sender.Release();
        }
        ClearStorage();

        // C-GET: each instance a sub-operation of one retrieve.
        {
            std::vector<RawGetScp::Instance> instances;
            for (const Shape& shape : shapes)
                instances.push_back({kSecondaryCapture, shape.instanceUid, shape.dataset});
            RawGetScp peer;
            ASSERT_TRUE(peer.Start("RAWGET", syntax->uid, instances));
            DicomServer node = ClassicNode(QStringLiteral("RAWGET"), peer.Port(), QStringLiteral("raw"));
            node.protocol = DicomServer::ProtocolCGet;
            RetriveEntry what;
            what.studyInstanceUid = QStringLiteral("1.2.826.0.1.3680043.2.1143.77.2");
            const std::atomic<bool> cancel{false};
            CNetworkMonitor::Entry* activity = monitor.AddDownloadEntry(node.GetDisplayName(), what);
            const RequestResult result = PACS::RetrieveFromServer(node, kOwnAeTitle, what, cancel, activity);
            monitor.FinishEntry(activity, result, false);
            const std::vector<std::optional<std::uint16_t>> statuses = peer.Statuses();
            peer.Stop();
            ASSERT_EQ(statuses.size(), shapes.size());
            for (std::size_t i = 0; i < shapes.size(); ++i) {
                SCOPED_TRACE("C-GET of " + shapes[i].name);
                ASSERT_TRUE(statuses[i].has_value());
                EXPECT_EQ(*statuses[i], shapes[i].readable ? 0x0000 : 0xC000) << std::hex << *statuses[i];
                EXPECT_EQ(Filed(shapes[i].instanceUid), shapes[i].readable);
            }
            // Nothing half received stays beside what was filed.
            for (const QString& name : FolderEntries(storage))
                EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
        }
        ClearStorage();
    }
    // The table holds both verdicts.
    EXPECT_GT(received, 100);
    EXPECT_GT(refusedCount, 20);
}
