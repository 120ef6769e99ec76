/*
 * Writes DICOM Secondary Capture files with generated pixels and checks what comes back. Usually a
 * test takes its parameters from Layout and its bytes from Pattern, hands both to Write, reads the
 * file with ReadDicomFile and compares attributes as text through TagText. Some tests also pass
 * the file to separate programs: dcmdump, dcmdjpeg, dciodvfy and a pydicom script. A source
 * dataset is passed to the writer as a bare pointer, so the file object that owns it has to live
 * until the write is done. The last two tests are about failures, which must be reported and must
 * leave no file behind.
 */
#include "objects/SecondaryCapture.h"

#include "tests/objects/WrittenFiles.h"
#include "tests/support/Corpus.h"
#include "tests/support/FileSizeLimit.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

struct ToolRun {
    // Stays -1 unless the program ended normally, so a check for exit code 0 also fails on a
    // crash, a timeout or a program that could not be started.
    int exitCode = -1;
    QString output;
};

// Runs a program to its end and blocks the test meanwhile. Standard error is merged into the
// output, so a caller finds messages whichever stream the tool used.
ToolRun RunTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // False after 60 seconds, and also when the program never started. The default result is
    // returned then, and the QProcess destructor kills a process that is still running.
    if (!process.waitForFinished(60000))
        return {};
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1
    // here.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

std::string TransferSyntax(DcmFileFormat& file)
{
    // The transfer syntax stands in the file's meta header, not in the dataset, so it is looked up
    // there.
    return TagText(file.getMetaInfo(), DCM_TransferSyntaxUID);
}

// Bytes whose value tells where they sit, so a shifted or cut frame shows.
std::vector<std::uint8_t> Pattern(std::size_t count, unsigned seed)
{
    std::vector<std::uint8_t> bytes(count);
    // The i >> 8 term keeps the bytes from repeating every 256. With seed 1, byte 0 is 13 and byte
    // 1 is 20, while byte 256 is (1792 + 13 + 3) & 0xFF = 16 rather than 13 again. The seed shifts
    // the whole pattern by 13 per step.
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed * 13 + (i >> 8) * 3) & 0xFF);
    return bytes;
}

// Parameters for samples that use all their allocated bits: 16 gives 16 stored bits and high bit
// 15. For RGB, bits counts one sample, not the whole pixel. Compression, source and UIDs keep
// their defaults, and callers set them afterwards.
SecondaryCaptureParams Layout(int bits, bool sign, bool rgb)
{
    SecondaryCaptureParams p;
    p.monochrome = !rgb;
    p.bitsAllocated = static_cast<std::uint16_t>(bits);
    p.bitsStored = static_cast<std::uint16_t>(bits);
    p.highBit = static_cast<std::uint16_t>(bits - 1);
    p.pixelRepresentation = sign ? 1 : 0;
    return p;
}

// Writes with the single-buffer writer, or with the frame-list writer when
// multiFrame is set.
bool Write(const QString& path, const std::vector<std::uint8_t>& bytes, std::uint16_t columns, std::uint16_t rows,
           std::uint32_t frames, const SecondaryCaptureParams& params, bool multiFrame,
           const std::vector<DicomTagValue>& tagValues = {})
{
    // Called on each write, so a test that goes through Write needs no codec setup of its own
    // before it asks for a compressed file.
    RegisterTestCodecs();
    if (!multiFrame)
        return CreateSecondaryCaptureFile(path, bytes.data(), static_cast<std::uint32_t>(bytes.size()), columns, rows,
                                          frames, params, tagValues);
    std::vector<FrameBuffer> list;
    // Needs frames above zero and a byte count that divides evenly. Three 8-bit grey frames of 33
    // x 20 make 1980 bytes, so frameBytes is 660 and the last frame starts at offset 1320. The
    // entries are built from pointers into bytes, which outlives the call below.
    const std::size_t frameBytes = bytes.size() / frames;
    for (std::uint32_t f = 0; f < frames; ++f)
        list.push_back({static_cast<std::uint32_t>(frameBytes), bytes.data() + f * frameBytes});
    return CreateMultiFrameSecondaryCaptureFile(path, list, columns, rows, params, tagValues);
}

// The errors dciodvfy reports for a file (its warnings are not counted).
QStringList VerifierErrors(const QString& path)
{
    // The exit code is not looked at: the result rests only on output lines that begin with
    // "Error". RunTool merges both streams, so it does not matter which one the verifier prints
    // them to.
    const ToolRun run = RunTool(QStringLiteral("dciodvfy"), {path});
    QStringList errors;
    for (const QString& line : run.output.split(u'\n'))
        if (line.startsWith(QStringLiteral("Error")))
            errors << line;
    return errors;
}

// Reads a corpus file and returns its dataset, or nullptr if it cannot be read. The dataset
// belongs to holder, so the caller keeps holder alive for as long as it uses the pointer. Changes
// a test makes to the dataset stay in memory.
DcmDataset* Source(const QString& corpusName, std::unique_ptr<DcmFileFormat>& holder)
{
    holder = ReadDicomFile(CorpusFile(corpusName));
    if (!holder)
        return nullptr;
    // DCMTK may leave large values in the file and fetch them on first use. Loading them now makes
    // the dataset independent of the corpus file.
    holder->loadAllDataIntoMemory();
    return holder->getDataset();
}

} // namespace

// Runs both writers over one table of cases and compares the attributes of each written file with
// the expected ones: from a source dataset, from tag values, from given UIDs, or with none of
// these.
TEST(SecondaryCaptureWriter, AttributesOfTheWrittenFile)
{
    std::unique_ptr<DcmFileFormat> ct;
    DcmDataset* ctSource = Source(QStringLiteral("CT_small.dcm"), ct);
    ASSERT_NE(ctSource, nullptr);
    const std::string ctStudy = TagText(ctSource, DCM_StudyInstanceUID);
    const std::string ctInstance = TagText(ctSource, DCM_SOPInstanceUID);
    // Gives the source a window for certain. Otherwise the checks that the written file has none
    // could pass just because the source had none to copy.
    ctSource->putAndInsertString(DCM_WindowCenter, "40");
    ctSource->putAndInsertString(DCM_WindowWidth, "400");

    struct Case {
        const char* name;
        std::uint32_t frames;
        bool multiFrame;
        bool compress;
        // Only says whether the case uses a source. The dataset itself is the outer variable of
        // the same name, and the loop below needs both.
        bool ctSource;
        // The "tag values" case mixes a value that must be taken, the patient's name, with values
        // that would contradict the pixels. Number of Frames 7, Rows 999 and Bits Allocated 32
        // must not reach the file, which still has to show no frame count, 128 rows and 16 bits.
        std::vector<DicomTagValue> tagValues;
        std::string studyUid, seriesUid;
        // expected
        const char* xfer;
        const char* numberOfFrames;
        const char* modality;
        std::string patientName;
        const char* patientId;
    };
    // Patient's Name expected when neither a source nor a tag value supplies one.
    const std::string generated = "Generated^with^Quorvantis^DICOM^Viewer";
    const std::string ctName = TagText(ctSource, DCM_PatientName);
    // Without compress the two writers differ: the single buffer is expected as native Explicit
    // Little Endian, the frame list as RLE. With compress both give lossless JPEG. Number of
    // Frames is expected only for more than one frame, so a frame list of one has none either.
    const Case cases[] = {
        {"one frame",
         1,
         false,
         false,
         false,
         {},
         "",
         "",
         UID_LittleEndianExplicitTransferSyntax,
         "<absent>",
         "OT",
         generated,
         "1"},
        {"two frames compressed",
         2,
         false,
         true,
         false,
         {},
         "",
         "",
         UID_JPEGProcess14SV1TransferSyntax,
         "2",
         "OT",
         generated,
         "1"},
        {"frame list, JPEG",
         2,
         true,
         true,
         false,
         {},
         "",
         "",
         UID_JPEGProcess14SV1TransferSyntax,
         "2",
         "OT",
         generated,
         "1"},
        {"frame list, RLE",
         3,
         true,
         false,
         false,
         {},
         "",
         "",
         UID_RLELosslessTransferSyntax,
         "3",
         "OT",
         generated,
         "1"},
        {"frame list of one",
         1,
         true,
         false,
         false,
         {},
         "",
         "",
         UID_RLELosslessTransferSyntax,
         "<absent>",
         "OT",
         generated,
         "1"},
        {"CT source",
         1,
         false,
         false,
         true,
         {},
         "",
         "",
         UID_LittleEndianExplicitTransferSyntax,
         "<absent>",
         "CT",
         ctName,
         "1CT1"},
        {"tag values",
         1,
         false,
         false,
         false,
         {{QStringLiteral("Doe^Jane"), DCM_PatientName},
          {QStringLiteral("7"), DCM_NumberOfFrames},
          {QStringLiteral("1"), DCM_PixelData},
          {QStringLiteral("999"), DCM_Rows},
          {QStringLiteral("32"), DCM_BitsAllocated}},
         "",
         "",
         UID_LittleEndianExplicitTransferSyntax,
         "<absent>",
         "OT",
         "Doe^Jane",
         "1"},
        {"given UIDs over a source",
         1,
         false,
         false,
         true,
         {},
         "1.2.3.4",
         "1.2.3.4.5",
         UID_LittleEndianExplicitTransferSyntax,
         "<absent>",
         "CT",
         ctName,
         "1CT1"},
    };
    // 16-bit signed frames of the CT's own layout: a raw copy.
    const std::uint16_t columns = 128, rows = 128;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecondaryCaptureParams params = Layout(16, true, false);
        params.compress = c.compress;
        params.sourceDataset = c.ctSource ? ctSource : nullptr;
        params.studyInstanceUID = c.studyUid;
        params.seriesInstanceUID = c.seriesUid;
        // Two bytes per sample: 128 * 128 * 2 = 32768 bytes a frame, 98304 for the case with three
        // frames.
        const std::vector<std::uint8_t> bytes = Pattern(std::size_t(columns) * rows * 2 * c.frames, 1);
        const QString path =
            QDir(TestFolder(QStringLiteral("attributes"))).filePath(QString::fromUtf8(c.name) + ".dcm");
        ASSERT_TRUE(Write(path, bytes, columns, rows, c.frames, params, c.multiFrame, c.tagValues));
        auto file = ReadDicomFile(path);
        ASSERT_TRUE(file);
        DcmDataset* ds = file->getDataset();
        EXPECT_EQ(TransferSyntax(*file), c.xfer);
        // Holds for the cases with two and three frames too. The samples are signed, and the
        // multi-frame Secondary Capture classes take only unsigned ones, so the single-frame class
        // remains.
        EXPECT_EQ(TagText(ds, DCM_SOPClassUID), UID_SecondaryCaptureImageStorage);
        EXPECT_EQ(TagText(ds, DCM_NumberOfFrames), c.numberOfFrames);
        EXPECT_EQ(TagText(ds, DCM_Modality), c.modality);
        EXPECT_EQ(TagText(ds, DCM_PatientName), c.patientName);
        EXPECT_EQ(TagText(ds, DCM_PatientID), c.patientId);
        EXPECT_EQ(TagText(ds, DCM_WindowCenter), "<absent>");
        EXPECT_EQ(TagText(ds, DCM_WindowWidth), "<absent>");
        EXPECT_EQ(TagText(ds, DCM_Rows), "128");
        EXPECT_EQ(TagText(ds, DCM_BitsAllocated), "16");
        // The written file is a new object even when its other attributes come from the CT, so it
        // must not reuse the CT's instance UID.
        EXPECT_NE(TagText(ds, DCM_SOPInstanceUID), ctInstance);
        // DICOM requires the meta header and the dataset to name the same instance.
        EXPECT_EQ(TagText(file->getMetaInfo(), DCM_MediaStorageSOPInstanceUID), TagText(ds, DCM_SOPInstanceUID));
        // Given UIDs take precedence over the source's, so this branch comes first. The case that
        // has both a source and given UIDs is checked here and not in the next branch.
        if (!c.studyUid.empty()) {
            EXPECT_EQ(TagText(ds, DCM_StudyInstanceUID), c.studyUid);
            EXPECT_EQ(TagText(ds, DCM_SeriesInstanceUID), c.seriesUid);
        } else if (c.ctSource) {
            // With a source and no given UIDs, the new file joins the source's study.
            EXPECT_EQ(TagText(ds, DCM_StudyInstanceUID), ctStudy);
            EXPECT_EQ(TagText(ds, DCM_RescaleIntercept), TagText(ctSource, DCM_RescaleIntercept));
            EXPECT_EQ(TagText(ds, DCM_ConversionType), "WSD");
        } else {
            // Without a source the conversion type depends on the frame count: DF for one frame,
            // WSD for several.
            EXPECT_EQ(TagText(ds, DCM_ConversionType), c.frames > 1 ? "WSD" : "DF");
            // Nothing to say the sex or the side: empty.
            EXPECT_EQ(TagText(ds, DCM_PatientSex), "");
            EXPECT_EQ(TagText(ds, DCM_Laterality), "");
            EXPECT_EQ(TagText(ds, DCM_InstanceNumber), "1");
        }
    }
}

// Eight threads write 100 files each at the same time, and all the instance UIDs must differ. The
// threads only collect problems under the mutex, and the main thread asserts on them at the end.
TEST(SecondaryCaptureWriter, ConcurrentWritersMakeDistinctInstanceUids)
{
    // Done once before the threads start, so the codecs are already registered when Write repeats
    // the call in each thread.
    RegisterTestCodecs();
    const QString folder = TestFolder(QStringLiteral("uids"));
    std::mutex mutex;
    QSet<QString> instances;
    QStringList problems;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // 16 bytes are one 4 x 4 frame of 8-bit grey.
            const std::vector<std::uint8_t> bytes = Pattern(16, t);
            for (int i = 0; i < 100; ++i) {
                const QString path = QDir(folder).filePath(QStringLiteral("t%1_%2.dcm").arg(t).arg(i));
                const bool written = Write(path, bytes, 4, 4, 1, Layout(8, false, false), false);
                auto file = written ? ReadDicomFile(path) : nullptr;
                // Taken only after the file is written and read back, so the threads really
                // overlap in the writer. It guards problems and instances, and is released at the
                // end of each round, also on continue.
                std::lock_guard lock(mutex);
                if (!file) {
                    problems << path;
                    continue;
                }
                for (const DcmTagKey& tag : {DCM_SOPInstanceUID, DCM_StudyInstanceUID, DCM_SeriesInstanceUID}) {
                    const std::string uid = TagText(file->getDataset(), tag);
                    // DICOM limits a UID to 64 characters. rfind with position 0 matches only at
                    // the start, so it tests for the prefix without searching the rest of the
                    // string.
                    if (uid.size() > 64 || uid.rfind("1.2.276.0.7230010.3.1.4.", 0) != 0)
                        problems << QString::fromStdString(uid);
                }
                instances.insert(QString::fromStdString(TagText(file->getDataset(), DCM_SOPInstanceUID)));
            }
        });
    // The checks below read the shared containers without the mutex, which is right only after
    // every thread has ended.
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
    // 8 threads times 100 files. A UID used twice would collapse in the set and lower the count.
    EXPECT_EQ(instances.size(), 800);
}

// Every layout through every writer, with and without a source: the pixels
// read back by another reader are exactly the ones handed in.
TEST(SecondaryCaptureWriter, PixelsReadBackExactly)
{
    std::unique_ptr<DcmFileFormat> ct;
    DcmDataset* ctSource = Source(QStringLiteral("CT_small.dcm"), ct);
    ASSERT_NE(ctSource, nullptr);
    struct PixelLayout {
        const char* name;
        int bits;
        bool sign, rgb;
    };
    const PixelLayout layouts[] = {{"mono8", 8, false, false},
                                   {"mono16", 16, false, false},
                                   {"signed16", 16, true, false},
                                   {"rgb", 8, false, true}};
    struct Writer {
        const char* name;
        bool multiFrame, compress;
        const char* xfer;
    };
    const Writer writers[] = {{"native", false, false, UID_LittleEndianExplicitTransferSyntax},
                              {"jpeg", false, true, UID_JPEGProcess14SV1TransferSyntax},
                              {"listjpeg", true, true, UID_JPEGProcess14SV1TransferSyntax},
                              {"listrle", true, false, UID_RLELosslessTransferSyntax}};
    const QString folder = TestFolder(QStringLiteral("pixels"));
    // One line per written file: the DICOM file to read, a tab, and the file with the expected raw
    // bytes. Collecting the pairs lets a single Python run after the loops compare all 64
    // combinations.
    QStringList manifest;
    QStringList verifierProblems;
    const std::uint16_t columns = 33, rows = 20; // odd widths catch row padding
    for (const PixelLayout& layout : layouts)
        for (const std::uint32_t frames : {1u, 3u})
            for (const Writer& writer : writers)
                for (const bool withSource : {false, true}) {
                    const QString name = QStringLiteral("%1_%2f_%3_%4")
                                             .arg(QString::fromUtf8(layout.name))
                                             .arg(frames)
                                             .arg(QString::fromUtf8(writer.name))
                                             .arg(withSource ? "ct" : "new");
                    SCOPED_TRACE(name.toStdString());
                    SecondaryCaptureParams params = Layout(layout.bits, layout.sign, layout.rgb);
                    params.compress = writer.compress;
                    params.sourceDataset = withSource ? ctSource : nullptr;
                    // Samples per pixel times bytes per sample times frames. Three RGB frames take
                    // 33 * 20 * 3 * 1 * 3 = 5940 bytes, one 16-bit frame takes 33 * 20 * 2 = 1320.
                    const std::size_t count =
                        std::size_t(columns) * rows * (layout.rgb ? 3 : 1) * (layout.bits / 8) * frames;
                    const std::vector<std::uint8_t> bytes = Pattern(count, frames);
                    const QString path = QDir(folder).filePath(name + ".dcm");
                    ASSERT_TRUE(Write(path, bytes, columns, rows, frames, params, writer.multiFrame));
                    auto file = ReadDicomFile(path);
                    ASSERT_TRUE(file);
                    EXPECT_EQ(TransferSyntax(*file), writer.xfer);

                    const ToolRun dump = RunTool(QStringLiteral("dcmdump"), {path});
                    EXPECT_EQ(dump.exitCode, 0) << dump.output.toStdString();
                    EXPECT_TRUE(dump.output.contains(QStringLiteral("# Dicom-Meta-Information-Header")));
                    // (0002,0003) is the Media Storage SOP Instance UID. dcmdump prints a text
                    // value in brackets, so the open bracket shows that the element is there and
                    // not empty.
                    EXPECT_TRUE(dump.output.contains(QStringLiteral("(0002,0003) UI [")));

                    QString readable = path;
                    // pydicom decodes native and RLE pixels by itself but needs extra packages for
                    // lossless JPEG. Those files are therefore unpacked by dcmdjpeg first, and the
                    // unpacked copy goes into the manifest.
                    if (writer.compress) {
                        readable = QDir(folder).filePath(name + ".plain.dcm");
                        const ToolRun run = RunTool(QStringLiteral("dcmdjpeg"), {path, readable});
                        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
                    }
                    const QString raw = QDir(folder).filePath(name + ".raw");
                    QFile out(raw);
                    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
                    out.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
                    // Closing writes out what QFile still buffers, so the script later sees the
                    // whole file.
                    out.close();
                    manifest << readable + u'\t' + raw;
                    // Several signed frames have no multi-frame class of their own.
                    if (frames == 1 || !layout.sign)
                        for (const QString& error : VerifierErrors(path))
                            verifierProblems << name + ": " + error;
                }
    const QString list = QDir(folder).filePath(QStringLiteral("manifest.txt"));
    QFile file(list);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(manifest.join(u'\n').toUtf8());
    file.close();
    // The script prints the path of each file whose pixels differ, so empty output means that they
    // all match. pixel_array orders colour samples pixel by pixel, whichever way the file stores
    // its planes, and that is the order of the bytes handed to the writer.
    const QByteArray differing = RunReferencePython(QStringLiteral(R"(
import sys, pydicom
for line in open(sys.argv[1]):
    path, raw = line.rstrip('\n').split('\t')
    pixels = pydicom.dcmread(path).pixel_array
    if pixels.tobytes() != open(raw, 'rb').read():
        print(path)
)"),
                                                    {list});
    EXPECT_TRUE(differing.trimmed().isEmpty()) << differing.toStdString();
    EXPECT_TRUE(verifierProblems.isEmpty()) << verifierProblems.join(u'\n').toStdString();
}

// Attributes in stored-pixel units stay only with the source's own layout;
// what a Secondary Capture image needs and the modality lacks is added.
TEST(SecondaryCaptureWriter, SourceAttributesFollowThePixelLayout)
{
    struct Case {
        const char* source;
        bool drawn; // 8-bit RGB instead of the source's own layout
        // Expected Rescale Type of the written file. Only the raw CT copy has one.
        const char* rescaleType;
    };
    const Case cases[] = {{"CT_small.dcm", false, "HU"},
                          {"CT_small.dcm", true, "<absent>"},
                          {"MR_small.dcm", false, "<absent>"},
                          {"MR_small.dcm", true, "<absent>"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.drawn ? " drawn" : " raw"));
        std::unique_ptr<DcmFileFormat> holder;
        DcmDataset* source = Source(QString::fromUtf8(c.source), holder);
        ASSERT_NE(source, nullptr);
        Uint16 columns = 0, rows = 0;
        source->findAndGetUint16(DCM_Columns, columns);
        source->findAndGetUint16(DCM_Rows, rows);
        // Rescale Type only makes sense beside a rescale, so it is expected only if the source had
        // a slope and its pixels were copied as they are.
        const bool hadRescale = TagText(source, DCM_RescaleSlope) != "<absent>";
        SecondaryCaptureParams params = c.drawn ? Layout(8, false, true) : Layout(16, true, false);
        params.sourceDataset = source;
        // Three bytes per pixel for 8-bit RGB, two for a 16-bit sample. At 128 x 128 that is 49152
        // or 32768 bytes.
        const std::vector<std::uint8_t> bytes = Pattern(std::size_t(columns) * rows * (c.drawn ? 3 : 2), 5);
        const QString path = QDir(TestFolder(QStringLiteral("layout")))
                                 .filePath(QStringLiteral("%1_%2.dcm").arg(c.source).arg(c.drawn ? "drawn" : "raw"));
        ASSERT_TRUE(Write(path, bytes, columns, rows, 1, params, false));
        auto file = ReadDicomFile(path);
        ASSERT_TRUE(file);
        DcmDataset* ds = file->getDataset();
        for (const DcmTagKey& tag : {DCM_RescaleSlope, DCM_RescaleIntercept, DCM_PixelSpacing,
                                     DCM_SmallestImagePixelValue, DCM_LargestImagePixelValue}) {
            SCOPED_TRACE(DcmTag(tag).getTagName());
            // For a raw copy the text must equal the source's, which includes "<absent>": the
            // writer must not invent an attribute that the source lacks.
            EXPECT_EQ(TagText(ds, tag), c.drawn ? "<absent>" : TagText(source, tag));
        }
        EXPECT_EQ(TagText(ds, DCM_RescaleType), hadRescale && !c.drawn ? c.rescaleType : "<absent>");
        EXPECT_EQ(TagText(ds, DCM_ConversionType), "WSD");
        // Patient Orientation must be present in the written file. If the source has none it is
        // added empty, otherwise the source's value is kept.
        EXPECT_EQ(TagText(ds, DCM_PatientOrientation),
                  TagText(source, DCM_PatientOrientation) == "<absent>" ? "" : TagText(source, DCM_PatientOrientation));
        const QStringList errors = VerifierErrors(path);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }
}

// Palettes, overlay planes, the icon and functional groups describe the
// source's own pixels: a drawn file leaves them out, a copy of the stored
// values keeps what still describes them.
TEST(SecondaryCaptureWriter, DrawnFilesLeaveOutWhatDescribedTheSourcesPixels)
{
    std::unique_ptr<DcmFileFormat> holder;
    DcmDataset* source = Source(QStringLiteral("CT_small.dcm"), holder);
    ASSERT_NE(source, nullptr);
    // A palette descriptor holds the number of entries, the first mapped value and the bits per
    // entry: 256 entries from 0 with 16 bits each, which matches the 256 words stored next.
    const Uint16 descriptor[3] = {256, 0, 16};
    source->putAndInsertUint16Array(DCM_RedPaletteColorLookupTableDescriptor, descriptor, 3);
    source->putAndInsertUint16Array(DCM_RedPaletteColorLookupTableData, std::vector<Uint16>(256, 7).data(), 256);
    // Overlay planes sit in repeating groups. Rows and data go into group 6000 and another element
    // into group 6002, so a writer that handled only the first plane would be noticed. The data
    // has one bit per pixel: 128 * 128 / 8 = 2048 bytes.
    source->putAndInsertUint16(DCM_OverlayRows, 128);
    source->putAndInsertUint16(DcmTagKey(0x6002, 0x0011), 128);
    source->putAndInsertUint8Array(DCM_OverlayData, std::vector<Uint8>(128 * 128 / 8, 1).data(), 128 * 128 / 8);
    DcmItem* icon = nullptr;
    ASSERT_TRUE(source->findOrCreateSequenceItem(DCM_IconImageSequence, icon).good());
    icon->putAndInsertUint16(DCM_Rows, 8);
    DcmItem* shared = nullptr;
    // The item can stay empty, as the test only asks whether the sequence is present in the
    // written file. The dataset owns the items created here.
    ASSERT_TRUE(source->findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared).good());
    struct Case {
        const char* name;
        bool storedPixels;
        SecondaryCaptureParams layout;
        bool keptOverlayAndIcon;
    };
    // All cases share one source, and the one that keeps the overlays and the icon comes last. It
    // would therefore also fail if an earlier write had stripped them from the source itself.
    const Case cases[] = {
        {"drawn grey", false, Layout(8, false, false), false},
        {"drawn colour", false, Layout(8, false, true), false},
        {"stored values", true, Layout(16, true, false), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecondaryCaptureParams params = c.layout;
        params.sourceDataset = source;
        params.storedPixels = c.storedPixels;
        const std::size_t count = std::size_t(128) * 128 * (params.monochrome ? 1 : 3) * (params.bitsAllocated / 8);
        const QString path = QDir(TestFolder(QStringLiteral("described"))).filePath(QString::fromUtf8(c.name) + ".dcm");
        ASSERT_TRUE(Write(path, Pattern(count, 2), 128, 128, 1, params, false));
        auto file = ReadDicomFile(path);
        ASSERT_TRUE(file);
        DcmDataset* ds = file->getDataset();
        // These must be gone in every case, the stored copy included: no case writes palette
        // colour pixels or an object with functional groups.
        for (const DcmTagKey& tag : {DCM_RedPaletteColorLookupTableDescriptor, DCM_RedPaletteColorLookupTableData,
                                     DCM_SharedFunctionalGroupsSequence})
            EXPECT_FALSE(ds->tagExists(tag)) << DcmTag(tag).getTagName();
        for (const DcmTagKey& tag :
             {DCM_OverlayRows, DcmTagKey(0x6002, 0x0011), DCM_OverlayData, DCM_IconImageSequence})
            EXPECT_EQ(ds->tagExists(tag), c.keptOverlayAndIcon) << DcmTag(tag).getTagName();
    }
}

// Frames of several images make one object of the multi-frame class of their
// pixels, in a series of its own, that the verifier accepts.
TEST(SecondaryCaptureWriter, SeveralFramesMakeAMultiFrameObjectOfANewSeries)
{
    std::unique_ptr<DcmFileFormat> holder;
    DcmDataset* source = Source(QStringLiteral("CT_small.dcm"), holder);
    ASSERT_NE(source, nullptr);
    struct Case {
        const char* name;
        SecondaryCaptureParams layout;
        bool storedPixels;
        bool withSource;
        const char* sopClass;
    };
    // 12 bits in a 16-bit word, so the bits stored and high bit that Layout set to 16 and 15 are
    // replaced by 12 and 11.
    SecondaryCaptureParams word = Layout(16, false, false);
    word.bitsStored = 12;
    word.highBit = 11;
    // The layout alone decides the expected class: 8-bit grey gives the byte class, RGB the true
    // colour class, and unsigned samples in 16-bit words the word class. A source does not change
    // it, as the last case shows.
    const Case cases[] = {
        {"drawn grey", Layout(8, false, false), false, true, UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage},
        {"drawn colour", Layout(8, false, true), false, true, UID_MultiframeTrueColorSecondaryCaptureImageStorage},
        {"stored words", word, true, true, UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage},
        {"grey, no source", Layout(8, false, false), false, false,
         UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage},
    };
    const std::uint32_t frames = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecondaryCaptureParams params = c.layout;
        params.sourceDataset = c.withSource ? source : nullptr;
        params.storedPixels = c.storedPixels;
        // All 80 frames lie back to back in one buffer for the single-buffer writer: 16 * 16 * 80
        // = 20480 bytes for 8-bit grey, 40960 for words, 61440 for RGB.
        const std::size_t count =
            std::size_t(16) * 16 * (params.monochrome ? 1 : 3) * (params.bitsAllocated / 8) * frames;
        const QString path =
            QDir(TestFolder(QStringLiteral("multiframe"))).filePath(QString::fromUtf8(c.name) + ".dcm");
        ASSERT_TRUE(Write(path, Pattern(count, 3), 16, 16, frames, params, false));
        auto file = ReadDicomFile(path);
        ASSERT_TRUE(file);
        DcmDataset* ds = file->getDataset();
        EXPECT_EQ(TagText(ds, DCM_SOPClassUID), c.sopClass);
        EXPECT_EQ(TagText(ds, DCM_NumberOfFrames), "80");
        // Only a case with a source has a series that the new object could wrongly have joined.
        if (c.withSource)
            EXPECT_NE(TagText(ds, DCM_SeriesInstanceUID), TagText(source, DCM_SeriesInstanceUID));
        const QStringList errors = VerifierErrors(path);
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    }
}

// Tag values go in the dataset's character set; a value it cannot hold moves
// the whole dataset to UTF-8.
TEST(SecondaryCaptureWriter, TagValuesInTheDatasetsCharacterSet)
{
    struct Case {
        const char* name;
        const char* sourceCharset; // nullptr: no source
        QString value;
        const char* charset;        // expected Specific Character Set
        QByteArray valueBytes;      // expected stored bytes of the value
        QByteArray sourceNameBytes; // expected Patient's Name of a source ("Müller")
    };
    // The same name in both encodings: one byte FC in Latin-1, the two bytes C3 BC in UTF-8. A hex
    // escape in C++ runs on as long as hex digits follow, and here the letter l ends it. A name
    // with a letter from a to f at that place would need the literal split.
    const QByteArray latinName("M\xfcller");
    const QByteArray utf8Name("M\xc3\xbcller");
    // The fourth case is the one that converts: Latin-1 has no Chinese characters, so the dataset
    // moves to UTF-8 and the source's name must change from FC to C3 BC with it. In the third case
    // the accent fits as the single byte E9, and nothing moves.
    const Case cases[] = {
        {"new file, ASCII", nullptr, QStringLiteral("Ward 3"), "<absent>", "Ward 3", {}},
        {"new file, accents", nullptr, QStringLiteral("Caf\u00e9"), "ISO_IR 192", "Caf\xc3\xa9", {}},
        {"Latin-1 source, fits", "ISO_IR 100", QStringLiteral("Caf\u00e9"), "ISO_IR 100", "Caf\xe9", latinName},
        {"Latin-1 source, does not fit", "ISO_IR 100", QStringLiteral("\u5317\u4eac"), "ISO_IR 192",
         "\xe5\x8c\x97\xe4\xba\xac", utf8Name},
        {"UTF-8 source", "ISO_IR 192", QStringLiteral("\u5317\u4eac"), "ISO_IR 192", "\xe5\x8c\x97\xe4\xba\xac",
         utf8Name},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file object for each case, so no character set or name carries over. It owns the
        // dataset that source points to and lives until the end of the round.
        DcmFileFormat sourceFile;
        DcmDataset* source = nullptr;
        if (c.sourceCharset) {
            source = sourceFile.getDataset();
            source->putAndInsertString(DCM_SpecificCharacterSet, c.sourceCharset);
            // The stored bytes must agree with the character set declared above, or the writer
            // would convert from the wrong encoding.
            const QByteArray name = QByteArray(c.sourceCharset) == "ISO_IR 192" ? utf8Name : latinName;
            source->putAndInsertString(DCM_PatientName, name.constData());
            source->putAndInsertString(DCM_Modality, "OT");
        }
        SecondaryCaptureParams params = Layout(8, false, false);
        params.sourceDataset = source;
        const QString path = QDir(TestFolder(QStringLiteral("charset"))).filePath(QString::fromUtf8(c.name) + ".dcm");
        ASSERT_TRUE(Write(path, Pattern(16, 1), 4, 4, 1, params, false, {{c.value, DCM_InstitutionName}}));
        auto file = ReadDicomFile(path);
        ASSERT_TRUE(file);
        DcmDataset* ds = file->getDataset();
        EXPECT_EQ(TagText(ds, DCM_SpecificCharacterSet), c.charset);
        // Compares the stored bytes and not decoded text, since the same characters have different
        // bytes in the two character sets.
        EXPECT_EQ(QByteArray::fromStdString(TagText(ds, DCM_InstitutionName)), c.valueBytes);
        if (source) {
            EXPECT_EQ(QByteArray::fromStdString(TagText(ds, DCM_PatientName)), c.sourceNameBytes);
        }
    }
}

TEST(SecondaryCaptureWriter, FailuresWriteNothing)
{
    RegisterTestCodecs();
    const QString folder = TestFolder(QStringLiteral("failures"));
    const QString listPath = QDir(folder).filePath(QStringLiteral("empty.dcm"));
    // Calls the writer directly, because Write divides the byte count by the number of frames and
    // cannot take an empty list.
    EXPECT_FALSE(CreateMultiFrameSecondaryCaptureFile(listPath, {}, 4, 4, Layout(8, false, false), {}));
    EXPECT_FALSE(QFile::exists(listPath));

    // 32-bit samples have no lossless JPEG form: the frame list fails whole,
    // the single buffer falls back to native pixels.
    SecondaryCaptureParams wide = Layout(32, true, false);
    wide.compress = true;
    // 4 x 4 samples of 4 bytes each, 64 bytes in all.
    const std::vector<std::uint8_t> bytes = Pattern(4 * 4 * 4, 2);
    const QString jpegList = QDir(folder).filePath(QStringLiteral("wide_list.dcm"));
    EXPECT_FALSE(Write(jpegList, bytes, 4, 4, 1, wide, true));
    EXPECT_FALSE(QFile::exists(jpegList));
    const QString single = QDir(folder).filePath(QStringLiteral("wide_single.dcm"));
    ASSERT_TRUE(Write(single, bytes, 4, 4, 1, wide, false));
    auto file = ReadDicomFile(single);
    ASSERT_TRUE(file);
    EXPECT_EQ(TransferSyntax(*file), UID_LittleEndianExplicitTransferSyntax);

    // The folders on this path do not exist. The write must fail rather than create them.
    const QString missingFolder = QDir(folder).filePath(QStringLiteral("no/such/folder/x.dcm"));
    EXPECT_FALSE(Write(missingFolder, Pattern(16, 1), 4, 4, 1, Layout(8, false, false), false));
    EXPECT_FALSE(QFile::exists(missingFolder));
}

TEST(SecondaryCaptureWriter, AFileTheDiskCannotHoldIsNotWritten)
{
    const QString folder = TestFolder(QStringLiteral("full_disk"));
    const std::vector<std::uint8_t> bytes = Pattern(64 * 64, 3);
    const QString whole = QDir(folder).filePath(QStringLiteral("whole.dcm"));
    ASSERT_TRUE(Write(whole, bytes, 64, 64, 1, Layout(8, false, false), false));
    // The size of a complete file sets the limit for the second write, which has the same pixels
    // and parameters.
    const qint64 size = QFileInfo(whole).size();
    ASSERT_GT(size, 1);

    // Room for all but the last byte, as on a disk that fills up: the end of
    // a file is written when it is closed.
    const QString cut = QDir(folder).filePath(QStringLiteral("cut.dcm"));
    // Starts as true, so the check at the end passes only if Write itself reported the failure.
    bool written = true;
    {
        // Limited to this inner block, so that the limit is gone before the results are checked
        // and reported.
        ScopedFileSizeLimit limit(size - 1);
        // Without a working limit the write would succeed, and the test would blame the writer for
        // it.
        ASSERT_TRUE(limit.Active());
        written = Write(cut, bytes, 64, 64, 1, Layout(8, false, false), false);
    }

    EXPECT_FALSE(written);
    // Reporting the failure is not enough: the part already written must be removed too, so that
    // no cut file is left to be taken for a whole one.
    EXPECT_FALSE(QFile::exists(cut));
}
