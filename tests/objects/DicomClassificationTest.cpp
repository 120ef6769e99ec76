/*
 * Checks how files are recognised as DICOM and how a loaded object is sorted into report, video,
 * PDF, dropped non-image or image. Inputs come from the corpus or are generated into a temporary
 * folder, and where the expected answer is not written in a table, DCMTK's own reading of the same
 * file decides it. The classification tests load a file into a TestDicomObject before asking,
 * because the predicates judge the loaded dataset and not the path. The last two tests go on to
 * the concrete classes: one moves a classified object into a report, the other opens PDF and video
 * objects whose content is missing.
 */
#include "objects/DicomClassification.h"
#include "objects/DicomPDFObject.h"
#include "objects/DicomVideoObject.h"
#include "objects/DsrObject.h"
#include "tests/model/DicomTestFiles.h"
#include "tests/model/TestNodes.h"
#include "tests/support/Corpus.h"
#include "tests/support/ImageFixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcvrcs.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmsr/dsrtypes.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The count written is compared with the size, so a short write fails just like a failed open. An
// empty array succeeds with 0 == 0 and leaves an empty file. The QFile destructor closes the file
// at return, so the caller can read the path at once.
bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A small dataset of group 0008 and 0010 only.
void SmallDataset(DcmDataset& ds)
{
    // A dataset keeps its elements ordered by tag, so a bare file made from these three opens with
    // (0008,0005), or with (0008,0000) when group lengths are written.
    ds.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    ds.putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7");
    ds.putAndInsertString(DCM_PatientName, "DOE^JOHN");
}

// A failed load is only recorded, since ASSERT cannot be used in a function that returns a value.
// The object comes back either way, so callers that need the dataset check it themselves.
std::shared_ptr<TestDicomObject> Loaded(const QString& path)
{
    auto object = std::make_shared<TestDicomObject>(path);
    EXPECT_TRUE(object->LoadFileFormat()) << path.toStdString();
    return object;
}

// The report reader's own test of whether it reads a document.
bool ReaderReadsReport(DcmDataset& dataset)
{
    // The two "1" arguments are the value multiplicity and the attribute type: the element must be
    // present, not empty, and hold exactly one valid value.
    DcmUniqueIdentifier sopClass(DCM_SOPClassUID);
    if (DSRTypes::getAndCheckElementFromDataset(dataset, sopClass, "1", "1", "SOPCommonModule").bad())
        return false;
    OFString uid;
    sopClass.getOFString(uid, 0);
    // Two separate refusals follow: DT_invalid for a UID that names no report class, and an
    // unsupported type for a class the toolkit knows by name but does not read.
    const DSRTypes::E_DocumentType type = DSRTypes::sopClassUIDToDocumentType(uid);
    if (type == DSRTypes::DT_invalid || !DSRTypes::isDocumentTypeSupported(type))
        return false;
    // Only the form of the modality is checked, never whether it suits the document type: "KO"
    // passes for a text report just as "SR" does.
    DcmCodeString modality(DCM_Modality);
    return DSRTypes::getAndCheckElementFromDataset(dataset, modality, "1", "1", "SRDocumentSeriesModule").good();
}

} // namespace

TEST(IsDicomFile, CorpusAndGeneratedFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto file = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };

    ASSERT_TRUE(WriteDicomFile(file("explicit_le_bare"), SmallDataset, EXS_LittleEndianExplicit, false));
    ASSERT_TRUE(WriteDicomFile(file("implicit_le_bare"), SmallDataset, EXS_LittleEndianImplicit, false));
    ASSERT_TRUE(WriteDicomFile(file("implicit_le_group_length"), SmallDataset, EXS_LittleEndianImplicit, false));
    {
        // Implicit VR dataset that opens its group 0008 with the group length.
        DcmFileFormat f;
        SmallDataset(*f.getDataset());
        // Saving through the dataset instead of the file format writes no preamble and no meta
        // header. EGL_withGL adds the group length, so the first tag in the file is (0008,0000).
        ASSERT_TRUE(f.getDataset()
                        ->saveFile(QFile::encodeName(file("implicit_le_group_length")).constData(),
                                   EXS_LittleEndianImplicit, EET_ExplicitLength, EGL_withGL)
                        .good());
    }
    ASSERT_TRUE(WriteDicomFile(file("explicit_be_bare"), SmallDataset, EXS_BigEndianExplicit, false));
    ASSERT_TRUE(WriteBytes(file("text.txt"), "Patient list\nDOE^JOHN 45Y\n"));
    ASSERT_TRUE(WriteBytes(file("empty"), QByteArray()));
    // The magic sits at offset 0 without the 128-byte preamble, followed by nothing but the two
    // bytes of group 0002. The explicit size of 6 keeps the final zero byte, which a plain C
    // string would end at.
    ASSERT_TRUE(WriteBytes(file("dicm_at_0_short"), QByteArray("DICM\x02\x00", 6)));
    // (0008,0005) with an implausible 32-bit length: no DICM, no plausible header.
    ASSERT_TRUE(WriteBytes(file("huge_length"), QByteArray("\x08\x00\x05\x00\x00\x00\x00\x01"
                                                           "abcd",
                                                           12)));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // Opening a pipe for reading normally waits until someone opens it for writing. Mode 0600 lets
    // the owner read it, so the expected false has to come from the kind of file and not from a
    // refused permission.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file("pipe")).constData(), 0600), 0);

    struct Case {
        QString path;
        bool expected;
    };
    // A vector, because the encodings and the non-DICOM samples below are appended before the one
    // loop that checks them all. In "huge_length" the length bytes 00 00 00 01 read as 0x01000000,
    // or 16,777,216 bytes, while only four follow.
    std::vector<Case> cases = {
        {CorpusFile(QStringLiteral("CT_small.dcm")), true}, // preamble and "DICM"
        {CorpusFile(QStringLiteral("ExplVR_LitEndNoMeta.dcm")), true},
        {CorpusFile(QStringLiteral("ExplVR_BigEndNoMeta.dcm")), true},
        // A stray byte before an explicit data set: the toolkit reads no element of it either.
        {CorpusFile(QStringLiteral("no_meta.dcm")), false},
        {CorpusFile(QStringLiteral("no_meta_group_length.dcm")), true},
        {CorpusFile(QStringLiteral("rtplan.dump")), false},
        {CorpusFile(QStringLiteral("test1.json")), false},
        {file("explicit_le_bare"), true},
        {file("explicit_be_bare"), true},
        {file("implicit_le_bare"), true},
        {file("implicit_le_group_length"), true},
        {file("text.txt"), false},
        {file("empty"), false},
        {file("dicm_at_0_short"), true},
        {file("huge_length"), false},
        {file("missing.dcm"), false},
        {file("folder"), false},
        {file("pipe"), false}, // must not block waiting for a writer
        {QString(), false},
    };
    // A real image's data set in every encoding it is stored in, bare or as a
    // file: the toolkit reads each whole, and so each is DICOM.
    for (const StoredEncoding& encoding : StoredEncodings()) {
        // The prefix keeps a bare and a complete file of the same encoding name from overwriting
        // each other.
        const QString path = dir.filePath(QStringLiteral("%1%2").arg(encoding.bare ? "bare " : "file ", encoding.name));
        ASSERT_TRUE(WriteStored(CorpusFile(QStringLiteral("CT_small.dcm")), encoding, path));
        DcmFileFormat toolkit;
        // The toolkit has to read the file first. Without this check a badly written fixture would
        // look like a mistake of IsDicomFile.
        ASSERT_TRUE(toolkit.loadFile(QFile::encodeName(path).constData()).good()) << path.toStdString();
        cases.push_back({path, true});
    }
    for (const NotDicomFile& other : NotDicomFiles()) {
        const QString path = dir.filePath(QString::fromLatin1(other.name));
        ASSERT_TRUE(WriteBytes(path, other.bytes));
        cases.push_back({path, false});
    }
    for (const Case& c : cases)
        EXPECT_EQ(IsDicomFile(c.path), c.expected) << c.path.toStdString();
}

// Every data set of the corpus that the toolkit reads, written bare in each
// encoding it can take: what the toolkit reads so is DICOM to the probe too,
// but for data sets that open with an odd group below 0x0009 (no writer's
// group, no private one).
TEST(IsDicomFile, AcceptsEveryBareDataSetTheToolkitReads)
{
    // This switch is global to the process. Turned off, a parsing error makes the load fail, which
    // gives "the toolkit reads it" a strict meaning. The former value is kept to be set again
    // after the loop.
    const OFBool tolerant = dcmIgnoreParsingErrors.get();
    dcmIgnoreParsingErrors.set(OFFalse);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int written = 0;
    QDirIterator it(PydicomCorpusFolder(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        DcmFileFormat file;
        // Empty datasets are left out together with unreadable files, since getElement(0) below
        // needs a first element.
        if (file.loadFile(QFile::encodeName(source).constData()).bad() || file.getDataset()->card() == 0)
            continue;
        // Elements are ordered by tag, so element 0 is what a bare file opens with. Group 0x0008
        // is even and passes, 0x0009 is odd but high enough to be private and passes, 0x0003 is
        // neither and must be refused.
        const Uint16 firstGroup = file.getDataset()->getElement(0)->getGTag();
        const bool writersGroup = firstGroup % 2 == 0 || firstGroup >= 0x0009;
        // Three syntaxes times two ways of writing sequence lengths give up to six bare files for
        // each source.
        for (const E_TransferSyntax syntax :
             {EXS_LittleEndianImplicit, EXS_LittleEndianExplicit, EXS_BigEndianExplicit})
            for (const E_EncodingType sequences : {EET_ExplicitLength, EET_UndefinedLength}) {
                DcmDataset& dataset = *file.getDataset();
                // Compressed pixel data without a decoder at hand cannot be written in these
                // uncompressed syntaxes, so such a pair is skipped and not counted as a failure.
                // The representation is chosen first because canWriteXfer judges what the dataset
                // holds at that moment.
                if (dataset.chooseRepresentation(syntax, nullptr).bad() || !dataset.canWriteXfer(syntax))
                    continue;
                // The counter doubles as the file name, so no round reads a file left by an
                // earlier one.
                const QString bare = dir.filePath(QString::number(++written));
                ASSERT_TRUE(dataset.saveFile(QFile::encodeName(bare).constData(), syntax, sequences).good());
                DcmFileFormat toolkit;
                // A bare file that the toolkit cannot read back gives no reference answer, so
                // nothing is expected of the probe.
                if (toolkit.loadFile(QFile::encodeName(bare).constData()).bad())
                    continue;
                // Equality tests both directions: a dataset with an ordinary first group must be
                // accepted, and one with an odd group below 0x0009 must be refused although the
                // toolkit read it.
                EXPECT_EQ(IsDicomFile(bare), writersGroup)
                    << source.toStdString() << " in " << DcmXfer(syntax).getXferName()
                    << (sequences == EET_UndefinedLength ? ", undefined lengths" : "");
            }
    }
    // Keeps the test from passing on an empty or missing corpus, where the loop would run zero
    // times. The count includes files that the toolkit then failed to read back.
    EXPECT_GT(written, 500);
    dcmIgnoreParsingErrors.set(tolerant);
}

TEST(UidPredicates, WholeTextMatchesOnly)
{
    struct Case {
        std::string uid;
        bool video;
        bool report;
        bool presentationState;
    };
    // Most rows are near misses. "…4.109" directly follows an accepted UID, "…4.100.1" would pass
    // a prefix comparison, "…1.1.11" is itself only a prefix, and "…88.11 " shows that a trailing
    // space is not stripped before comparing.
    const Case cases[] = {
        {"1.2.840.10008.1.2.4.100", true, false, false},
        {"1.2.840.10008.1.2.4.107", true, false, false}, // HEVC
        {"1.2.840.10008.1.2.4.108", true, false, false},
        {"1.2.840.10008.1.2.4.109", false, false, false},
        {"1.2.840.10008.1.2.4.100.1", false, false, false},
        {"1.2.840.10008.5.1.4.1.1.88.59", false, true, false},
        {"1.2.840.10008.5.1.4.1.1.88.76", false, true, false},
        {"1.2.840.10008.5.1.4.1.1.88.1", false, false, false},
        {"1.2.840.10008.5.1.4.1.1.88.11 ", false, false, false},
        {"1.2.840.10008.5.1.4.1.1.11.1", false, false, true},
        {"1.2.840.10008.5.1.4.1.1.11.11", false, false, true},
        {"1.2.840.10008.5.1.4.1.1.11.12", false, false, false},
        {"1.2.840.10008.5.1.4.1.1.11", false, false, false},
        {"", false, false, false},
    };
    // All three predicates are asked about each UID, so one that is claimed by two of them fails
    // as well.
    for (const Case& c : cases) {
        EXPECT_EQ(IsVideoTransferSyntax(c.uid), c.video) << c.uid;
        EXPECT_EQ(IsStructuredReportSopClass(c.uid), c.report) << c.uid;
        EXPECT_EQ(IsPresentationStateSopClass(c.uid), c.presentationState) << c.uid;
    }
}

// What the import does with a file, in its order: report, video, PDF, dropped
// non-image, else image.
enum class Kind { Report, Video, Pdf, Dropped, Image };

// The first match wins, so the order of the tests is part of the result. Image is what remains
// when no test applies. An object without a loaded dataset fails the first three and ends as
// Dropped, because IsNonImageSopClass answers true for it.
Kind Classify(const CDicomObject* object)
{
    if (IsStructuredReport(object))
        return Kind::Report;
    if (IsVideoObject(object))
        return Kind::Video;
    if (IsEncapsulatedPdf(object))
        return Kind::Pdf;
    if (IsNonImageSopClass(object))
        return Kind::Dropped;
    return Kind::Image;
}

TEST(Classification, ChoosesTheObjectClassInImportOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto file = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    // The class and the modality are what vary between the files. The instance UID can be the same
    // everywhere, as each file is loaded into an object of its own.
    auto withClass = [](const char* sopClass, const char* modality) {
        return WithValues({{DCM_SOPClassUID, sopClass}, {DCM_SOPInstanceUID, "1.2.3.4.5"}, {DCM_Modality, modality}});
    };
    ASSERT_TRUE(WriteDicomFile(file("gsps.dcm"), withClass("1.2.840.10008.5.1.4.1.1.11.1", "PR")));
    ASSERT_TRUE(WriteDicomFile(file("kos.dcm"), withClass("1.2.840.10008.5.1.4.1.1.88.59", "KO")));
    // A report class with an empty modality, which the report reader refuses. The table expects
    // Image for it, not Dropped: failing the report test does not make it a non-image.
    ASSERT_TRUE(WriteDicomFile(file("sr_no_modality.dcm"), withClass("1.2.840.10008.5.1.4.1.1.88.11", "")));
    // The PDF class alone is not enough. Without an encapsulated document the file is expected to
    // fall through to Image.
    ASSERT_TRUE(WriteDicomFile(file("pdf_without_document.dcm"), withClass("1.2.840.10008.5.1.4.1.1.104.1", "DOC")));
    ASSERT_TRUE(WriteDicomFile(file("pdf.dcm"), [&](DcmDataset& ds) {
        withClass("1.2.840.10008.5.1.4.1.1.104.1", "DOC")(ds);
        // Nine characters of PDF header and a zero make ten bytes, an even length that DICOM
        // stores without padding.
        const Uint8 pdf[] = {'%', 'P', 'D', 'F', '-', '1', '.', '4', '\n', 0};
        ds.putAndInsertUint8Array(DCM_EncapsulatedDocument, pdf, sizeof(pdf));
    }));
    ASSERT_TRUE(WriteDicomFile(file("raw.dcm"), withClass("1.2.840.10008.5.1.4.1.1.66", "OT")));
    ASSERT_TRUE(WriteDicomFile(file("no_sop_class.dcm"), WithValues({{DCM_PatientName, "X"}})));
    // The three video files share one SOP class and one modality and differ in their transfer
    // syntax, which is what IsVideoObject has to recognise.
    ASSERT_TRUE(WriteDicomFile(file("mpeg2.dcm"), withClass("1.2.840.10008.5.1.4.1.1.77.1.4.1", "XC"),
                               EXS_MPEG2MainProfileAtMainLevel));
    ASSERT_TRUE(WriteDicomFile(file("hevc.dcm"), withClass("1.2.840.10008.5.1.4.1.1.77.1.4.1", "XC"),
                               EXS_HEVCMainProfileLevel5_1));
    ASSERT_TRUE(WriteDicomFile(file("hevc10.dcm"), withClass("1.2.840.10008.5.1.4.1.1.77.1.4.1", "XC"),
                               EXS_HEVCMain10ProfileLevel5_1));

    struct Case {
        QString path;
        Kind kind;
    };
    const Case cases[] = {
        {CorpusFile(QStringLiteral("CT_small.dcm")), Kind::Image},
        {CorpusFile(QStringLiteral("test-SR.dcm")), Kind::Report},
        {CorpusFile(QStringLiteral("waveform_ecg.dcm")), Kind::Dropped},
        {file("gsps.dcm"), Kind::Dropped},
        {file("kos.dcm"), Kind::Report},
        {file("sr_no_modality.dcm"), Kind::Image},
        {file("pdf_without_document.dcm"), Kind::Image},
        {file("pdf.dcm"), Kind::Pdf},
        {file("raw.dcm"), Kind::Dropped},
        {file("no_sop_class.dcm"), Kind::Image},
        {file("mpeg2.dcm"), Kind::Video},
        {file("hevc.dcm"), Kind::Video},
        {file("hevc10.dcm"), Kind::Video},
    };
    for (const Case& c : cases) {
        auto object = Loaded(c.path);
        EXPECT_EQ(Classify(object.get()), c.kind) << c.path.toStdString();
    }

    // Without a loaded dataset nothing is a report, video or PDF, and nothing is shown as an image.
    TestDicomObject unloaded(file("kos.dcm"));
    // The same kos.dcm is a Report in the table above, so the false here is due to the missing
    // dataset alone.
    EXPECT_FALSE(IsStructuredReport(&unloaded));
    EXPECT_FALSE(IsVideoObject(&unloaded));
    EXPECT_FALSE(IsEncapsulatedPdf(&unloaded));
    EXPECT_TRUE(IsNonImageSopClass(&unloaded));
    EXPECT_TRUE(IsNonImageSopClass(nullptr));
    EXPECT_FALSE(IsStructuredReport(nullptr));
}

// A report is what the report reader reads: every document class it knows
// (read or not), other classes, and a class or modality without exactly one
// valid value.
TEST(Classification, ReportsAreTheDocumentsTheReportReaderReads)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Three classes that must not count as reports: one that belongs to no report, one with two
    // values separated by a backslash, and an empty one.
    std::vector<std::string> classes = {"1.2.840.10008.5.1.4.1.1.7", "1.2.840.10008.5.1.4.1.1.88.11\\1.2.3", ""};
    // Starts after DT_invalid and runs through the last type, so classes the toolkit knows but
    // does not support are included.
    for (int type = DSRTypes::DT_BasicTextSR; type <= DSRTypes::DT_last; ++type)
        classes.emplace_back(DSRTypes::documentTypeToSOPClassUID(DSRTypes::E_DocumentType(type)));
    // A null leaves the attribute out, while "" writes it empty. "CT\\MR" is two values, "sr" has
    // lower-case letters that a code string does not allow, and the last one is 17 characters long
    // where 16 are the limit. "S R" is valid, since a code string may contain a space.
    const char* modalities[] = {nullptr, "", "SR", "KO", "sr", "CT\\MR", "S R", "SEVENTEEN_LETTERS"};
    int n = 0;
    for (const std::string& sopClass : classes)
        for (const char* modality : modalities) {
            // Files are numbered because the class texts include an empty one and one with a
            // backslash.
            const QString path = dir.filePath(QStringLiteral("%1.dcm").arg(++n));
            ASSERT_TRUE(WriteDicomFile(path, [&](DcmDataset& ds) {
                ds.putAndInsertString(DCM_SOPClassUID, sopClass.c_str());
                if (modality)
                    ds.putAndInsertString(DCM_Modality, modality);
            }));
            auto object = Loaded(path);
            DcmDataset* dataset = object->GetLoadedDataset();
            ASSERT_NE(dataset, nullptr);
            // There is no table of answers here: the predicate has to agree with the reader for
            // each pair, on the dataset as it was read back from disk.
            EXPECT_EQ(IsStructuredReport(object.get()), ReaderReadsReport(*dataset))
                << sopClass << " / " << (modality ? modality : "(none)");
        }
}

TEST(Classification, TakeOverKeepsKeysFilesAndPath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("kos.dcm"));
    ASSERT_TRUE(WriteDicomFile(path, WithValues({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.88.59"},
                                                 {DCM_SOPInstanceUID, "1.2.3.99"},
                                                 {DCM_InstanceNumber, "7"},
                                                 {DCM_AcquisitionTime, "101500"},
                                                 {DCM_Modality, "KO"}})));
    auto classified = Loaded(path);
    ASSERT_TRUE(IsStructuredReport(classified.get()));

    // The move hands over the loaded file together with the keys read from it. The source is
    // looked at again below on purpose: it must be left without a file and with instance number 0.
    CDsrObject report(std::move(*classified));
    EXPECT_EQ(report.GetType(), CollectionTypeStructuredReport);
    EXPECT_EQ(report.GetPath(), path);
    EXPECT_EQ(report.GetFileName(), QStringLiteral("kos.dcm"));
    EXPECT_EQ(report.GetInstanceNumber(), 7);
    EXPECT_EQ(report.GetSopInstanceUid(), QStringLiteral("1.2.3.99"));
    EXPECT_EQ(report.GetAcquisitionTime(), QStringLiteral("101500"));
    EXPECT_NE(report.GetLoadedFile(), nullptr);
    EXPECT_EQ(classified->GetLoadedFile(), nullptr);
    EXPECT_EQ(classified->GetInstanceNumber(), 0);

    // A key-object document reads as a report; after Unload it stays open.
    EXPECT_FALSE(report.IsLoaded());
    // The report has held the DICOM file since the move, yet IsLoaded was false until now: for a
    // report, the file in memory is not enough, and Open has to succeed first.
    EXPECT_TRUE(report.Open(true, true));
    EXPECT_TRUE(report.IsLoaded());
    EXPECT_NE(report.GetDocument(), nullptr);
    EXPECT_TRUE(report.Unload());
    EXPECT_EQ(report.GetLoadedFile(), nullptr);
    // No DICOM file is in memory at this point, and Open must still answer true.
    EXPECT_TRUE(report.Open(true, true));
}

TEST(Classification, EncapsulatedLeavesCheckTheirKindOnLoad)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString noDocument = dir.filePath(QStringLiteral("pdf_without_document.dcm"));
    ASSERT_TRUE(WriteDicomFile(
        noDocument, WithValues({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.104.1"}, {DCM_Modality, "DOC"}})));
    CDicomPDFObject pdf(noDocument);
    EXPECT_EQ(pdf.GetType(), CollectionTypePdf);
    // A refused load must leave nothing behind: no valid document, not loaded and no document
    // path. The rectangle is there all the same.
    EXPECT_FALSE(pdf.Load(noDocument, true, true));
    EXPECT_FALSE(pdf.IsValidDocument());
    EXPECT_FALSE(pdf.IsLoaded());
    EXPECT_TRUE(pdf.GetDocumentPath().isEmpty());
    EXPECT_EQ(pdf.rect.right, 100.0f);

    // The type comes from the class of the object and needs no file, so it is right even for a
    // path that cannot be opened.
    CDicomVideoObject video(QStringLiteral("/nonexistent/video.dcm"));
    EXPECT_EQ(video.GetType(), CollectionTypeVideo);
    EXPECT_FALSE(video.Open(true, true));
    EXPECT_FALSE(video.IsLoaded());
}
