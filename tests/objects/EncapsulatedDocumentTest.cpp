/*
 * Checks that PDFs and videos held in DICOM files are extracted byte for byte into files of their
 * own, and that these are removed when the process ends. The fixtures are PDFs assembled here and
 * wrapped by pdf2dcm, and a stream encoded by ffmpeg and split into pixel data fragments. TMPDIR
 * is redirected before an object is opened, since the documents are written below it; the file at
 * GetDocumentPath is then compared with the source bytes. Removal at exit and failing writes need
 * a process of their own, so one test runs as a child, steered by environment variables.
 */
#include "objects/DicomPDFObject.h"
#include "objects/DicomVideoObject.h"
#include "objects/ImageEnvironment.h"
#include "tests/model/DicomTestFiles.h"
#include "tests/support/ChildTest.h"
#include "tests/support/TestEnvironment.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// A private temporary folder for this test (TMPDIR): other test processes
// extract documents at the same time.
struct DocumentEnvironment {
    // Both members are initialised before the constructor body changes TMPDIR, so oldTmp holds the
    // value from before. The six X are replaced to give a folder name that is not in use.
    QTemporaryDir tmp{TestHomeFolder() + QStringLiteral("/tmp-XXXXXX")};
    QByteArray oldTmp = qgetenv("TMPDIR");

    DocumentEnvironment() { qputenv("TMPDIR", QFile::encodeName(tmp.path())); }
    ~DocumentEnvironment()
    {
        // qgetenv gives an empty array for an unset variable, so an empty value is restored as
        // unset. This runs before the members are destroyed, so TMPDIR no longer names the folder
        // when it is deleted.
        if (oldTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp);
    }
};

// A file that cannot be opened reads as empty, which fails any comparison with a document that has
// content.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteAll(const QString& path, const QByteArray& bytes)
{
    // A failed ASSERT leaves only this helper. The caller carries on, with the failure recorded.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A one-page PDF ending in "%%EOF" without a line break; `comment` changes
// its length (and so whether DICOM pads it).
QByteArray MakePdf(const QByteArray& comment)
{
    const QByteArray objects[] = {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"};
    // Offsets are taken while the text grows, so a comment moves them along: the first object
    // starts at byte 9 without one and at byte 12 after "%x\n".
    QByteArray pdf = "%PDF-1.4\n" + comment;
    QList<int> offsets;
    for (int i = 0; i < 3; ++i) {
        offsets.append(int(pdf.size()));
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = int(pdf.size());
    // Entry 0 is the head of the free list, which makes four entries for three objects. Each entry
    // must be exactly 20 bytes, including the space before the line break; offset 9 becomes
    // "0000000009 00000 n ".
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (const int offset : offsets)
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    // A reader starts from the end: startxref leads it to the table, and the table to the objects.
    // A wrong offset here would make the file damaged.
    pdf += "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF";
    return pdf;
}

// Runs a program; its exit code (-1 when it could not run) and output.
std::pair<int, QString> RunTool(const QString& program, const QStringList& args)
{
    QProcess p;
    // Error text is merged into the output, so a failed expectation can print what the tool
    // complained about.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A program that does not start, runs longer than 60 seconds or crashes gives -1. One that is
    // still running is killed when p is destroyed.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return {-1, QString::fromUtf8(p.readAll())};
    return {p.exitCode(), QString::fromUtf8(p.readAll())};
}

// A PDF wrapped by DCMTK's pdf2dcm.
QString WrapPdf(const QString& folder, const QString& name, const QByteArray& pdf)
{
    const QString source = folder + QLatin1Char('/') + name + QStringLiteral(".pdf");
    const QString target = folder + QLatin1Char('/') + name + QStringLiteral(".dcm");
    WriteAll(source, pdf);
    const auto [code, out] = RunTool(QStringLiteral("pdf2dcm"), {source, target});
    // The target path is returned even if the tool failed; opening it then fails in the calling
    // test.
    EXPECT_EQ(code, 0) << out.toStdString();
    return target;
}

// An MPEG-2 program stream of ten small frames made by ffmpeg.
QByteArray MakeMpeg2(const QString& folder)
{
    const QString path = folder + QStringLiteral("/stream.mpg");
    // One second at 10 frames per second gives the ten frames that CountFrames is expected to find
    // after extraction.
    const auto [code, out] = RunTool(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("testsrc=duration=1:size=64x48:rate=10"), QStringLiteral("-c:v"),
         QStringLiteral("mpeg2video"), QStringLiteral("-f"), QStringLiteral("mpeg"), QStringLiteral("-y"), path});
    EXPECT_EQ(code, 0) << out.toStdString();
    QByteArray stream = ReadAll(path);
    // DICOM values have even lengths: an odd stream would gain a pad byte.
    if (stream.size() % 2)
        stream.append('\0');
    return stream;
}

int CountFrames(const QString& path)
{
    // With -count_frames, ffprobe decodes the stream and counts instead of relying on a stored
    // number. The output is cut at the first comma, in case the line has one after the count. A
    // failed run gives -1, which no expected count matches.
    const auto [code, out] =
        RunTool(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-count_frames"),
                 QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=nb_read_frames"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    return code == 0 ? out.trimmed().split(QLatin1Char(',')).front().toInt() : -1;
}

// A video file whose Pixel Data holds the stream in `pieces` fragments.
QString WrapVideo(const QString& folder, const QByteArray& stream, int pieces)
{
    const QString path = folder + QStringLiteral("/video.dcm");
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_VideoEndoscopicImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.77.1");
    ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.3");
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.3.4");
    auto* sequence = new DcmPixelSequence(DCM_PixelSequenceTag);
    // The first item of a pixel sequence is the offset table, which may be empty. It is not part
    // of the stream, so extraction has to leave it out.
    sequence->insert(new DcmPixelItem(DCM_PixelItemTag));
    // Fragments need an even length, so the step is rounded down to even and the last piece takes
    // the rest. For 10000 bytes in 3 pieces, 3333 becomes 3332, and the fragments are 3332, 3332
    // and 3336 bytes long.
    const qsizetype step = (stream.size() / pieces) & ~qsizetype(1);
    for (int i = 0; i < pieces; ++i) {
        const qsizetype from = i * step;
        const qsizetype size = i + 1 == pieces ? stream.size() - from : step;
        auto* fragment = new DcmPixelItem(DCM_PixelItemTag);
        fragment->putUint8Array(reinterpret_cast<const Uint8*>(stream.constData() + from), Uint32(size));
        sequence->insert(fragment);
    }
    auto* pixelData = new DcmPixelData(DCM_PixelData);
    // Ownership passes upwards: the items belong to the sequence, the sequence to the pixel data,
    // and that to the dataset. The file is saved in the same syntax as named here, so the stream
    // is stored as it is and not encoded again.
    pixelData->putOriginalRepresentation(EXS_MPEG2MainProfileAtMainLevel, nullptr, sequence);
    ds->insert(pixelData);
    EXPECT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_MPEG2MainProfileAtMainLevel).good());
    return path;
}

} // namespace

TEST(EncapsulatedDocuments, PdfsAreWrittenWholeIntoFilesOfTheirOwn)
{
    DocumentEnvironment env;
    QTemporaryDir dir;
    const QByteArray even = MakePdf("");
    // Three more bytes change the parity of the length. The assertions below make sure of it, as
    // the padding cases depend on one even and one odd document.
    const QByteArray odd = MakePdf("%x\n");
    ASSERT_EQ(even.size() % 2, 0);
    ASSERT_EQ(odd.size() % 2, 1);
    ASSERT_TRUE(even.endsWith("%%EOF"));
    const QString evenDicom = WrapPdf(dir.path(), QStringLiteral("even"), even);
    const QString oddDicom = WrapPdf(dir.path(), QStringLiteral("odd"), odd);

    CDicomPDFObject first(evenDicom);
    ASSERT_TRUE(first.Open(true, true));
    CDicomPDFObject second(oddDicom);
    ASSERT_TRUE(second.Open(true, true));
    // The expected path contains the user id and the process id, so it can only be built at run
    // time.
    const QString folder =
        QDir(env.tmp.path())
            .filePath(QStringLiteral("quorvantis-%1/run-%2/QuorvantisTemp/").arg(::getuid()).arg(::getpid()));
    EXPECT_EQ(first.GetDocumentPath(), folder + QStringLiteral("1.pdf"));
    // The name 1.pdf is taken by the first document, which is still on disk, so the second gets a
    // numbered suffix.
    EXPECT_EQ(second.GetDocumentPath(), folder + QStringLiteral("1_00001.pdf"));
    struct stat info {
    };
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask keeps the permission bits only. Patient documents lie in this folder, so nobody but
    // the owner may enter it.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The even file ends in "%%EOF" and keeps its last byte; the odd one
    // loses only the pad DICOM added.
    EXPECT_TRUE(ReadAll(first.GetDocumentPath()) == even);
    EXPECT_TRUE(ReadAll(second.GetDocumentPath()) == odd);
    for (const QString& path : {first.GetDocumentPath(), second.GetDocumentPath()}) {
        const auto [code, out] = RunTool(QStringLiteral("pdfinfo"), {path});
        EXPECT_EQ(code, 0) << out.toStdString();
        // pdfinfo aligns its values with several spaces, and simplified() reduces them to one.
        EXPECT_TRUE(out.simplified().contains(QStringLiteral("Pages: 1"))) << out.toStdString();
    }
    // Extracted once: Open answers at once, also after Unload.
    first.Unload();
    EXPECT_TRUE(first.Open(true, true));
    // Still two files: opening again after Unload did not extract the document a second time.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 2);

    // A link planted under the next name is passed over, never written through.
    QFile::remove(folder + QStringLiteral("1.pdf"));
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    WriteAll(victim, "keep me");
    // The link takes the name 1.pdf and points to a file outside the folder. An extraction that
    // followed it would overwrite victim.txt.
    ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("1.pdf")));
    CDicomPDFObject third(evenDicom);
    ASSERT_TRUE(third.Open(true, true));
    // 1.pdf is now the link and 1_00001.pdf belongs to the second document, so the next free name
    // is 1_00002.pdf.
    EXPECT_EQ(third.GetDocumentPath(), folder + QStringLiteral("1_00002.pdf"));
    EXPECT_EQ(ReadAll(victim), QByteArray("keep me"));
    EXPECT_TRUE(ReadAll(third.GetDocumentPath()) == even);
}

TEST(EncapsulatedDocuments, DrawnAsAnIconOnceLoaded)
{
    DocumentEnvironment env;
    // The image environment is shared by the process, and the callbacks below refer to the local
    // list. The guard resets it even when an ASSERT leaves the test early, so no later test calls
    // into a list that is gone.
    struct EnvGuard {
        ~EnvGuard() { SetImageEnvironment({}); }
    } guard;
    // Records the calls in order, 0 for the icon and 1 for the overlay, each with the rectangle
    // the document had at that moment.
    std::vector<std::pair<int, BaseRect>> drawn;
    ImageEnvironment drawers;
    drawers.drawDocumentIcon = [&](CGraphics*, const GraphicsOptions&, CDicomEncapsulatedObject& document) {
        drawn.push_back({0, document.rect});
    };
    drawers.drawDocumentOverlay = [&](CGraphics*, const GraphicsOptions&, CDicomEncapsulatedObject& document) {
        drawn.push_back({1, document.rect});
    };
    SetImageEnvironment(drawers);
    auto* surface = reinterpret_cast<CGraphics*>(&drawn); // never dereferenced here
    const auto& options = *reinterpret_cast<const GraphicsOptions*>(&drawn);
    QTemporaryDir dir;
    CDicomPDFObject pdf(WrapPdf(dir.path(), QStringLiteral("draw"), MakePdf("")));
    // Before Open there is no document, so neither callback may run.
    pdf.Draw(surface, options);
    EXPECT_TRUE(drawn.empty());
    ASSERT_TRUE(pdf.Open(true, true));
    pdf.Draw(surface, options);
    ASSERT_EQ(drawn.size(), 2u);
    // The order matters: an overlay drawn first would be covered by the icon.
    EXPECT_EQ(drawn[0].first, 0);
    EXPECT_EQ(drawn[1].first, 1);
    EXPECT_EQ(drawn[0].second.right, 100.0f);
    EXPECT_EQ(drawn[0].second.bottom, 100.0f);
    EXPECT_EQ(pdf.GetCaptionStringId(), 40205);
    EXPECT_EQ(pdf.GetIconResourceId(), 211);
}

TEST(EncapsulatedDocuments, EveryVideoFragmentIsWritten)
{
    DocumentEnvironment env;
    QTemporaryDir dir;
    const QByteArray stream = MakeMpeg2(dir.path());
    // Makes sure ffmpeg produced a real stream, so that each of the three fragments carries data.
    ASSERT_GT(stream.size(), 1000);
    const QString path = WrapVideo(dir.path(), stream, 3);
    CDicomVideoObject video(path);
    ASSERT_TRUE(video.Open(true, true));
    const QString document = video.GetDocumentPath();
    EXPECT_TRUE(document.endsWith(QStringLiteral("/QuorvantisTemp/1.mpg"))) << document.toStdString();
    // Equality holds only if the fragments are joined in order, with none lost and nothing added
    // between them.
    EXPECT_TRUE(ReadAll(document) == stream);
    EXPECT_EQ(CountFrames(document), 10);
}

// Child of DocumentsAreGoneAtExit / FailedExtractionLeavesNoFile.
TEST(EncapsulatedDocuments, ExtractionChild)
{
    const QByteArray mode = qgetenv("QV_DOCUMENT_CHILD");
    if (mode.isEmpty())
        GTEST_SKIP() << "only runs as a child of the document tests";
    const QStringList files = QString::fromLocal8Bit(qgetenv("QV_DOCUMENT_FILES")).split(QLatin1Char('|'));
    if (mode == "limit") {
        ::signal(SIGXFSZ, SIG_IGN);
        // Files may not grow beyond 100 bytes, less than either PDF, so each extraction breaks off
        // in the middle. With SIGXFSZ ignored the write returns an error; otherwise the signal
        // would end the child before it could report anything.
        const rlimit limit{100, 100};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    for (const QString& file : files) {
        // The object is gone after each round, but its file stays until the process exits. That is
        // why the parent expects the second document under the name 1_00001.pdf.
        CDicomPDFObject pdf(file);
        const bool opened = pdf.Open(true, true);
        EXPECT_EQ(opened, mode == "exit");
        // The parent learns the paths from this output, as the files themselves are gone when it
        // looks.
        std::printf("document=%s\n", pdf.GetDocumentPath().toLocal8Bit().constData());
    }
}

TEST(EncapsulatedDocuments, DocumentsAreGoneAtExitAndFailedWritesLeaveNoFile)
{
    // Keeps a child from starting children of its own.
    if (!qgetenv("QV_DOCUMENT_CHILD").isEmpty())
        GTEST_SKIP();
    QTemporaryDir dir;
    const QString a = WrapPdf(dir.path(), QStringLiteral("a"), MakePdf(""));
    const QString b = WrapPdf(dir.path(), QStringLiteral("b"), MakePdf("%x\n"));
    for (const char* mode : {"exit", "limit"}) {
        // Each mode gets a fresh folder, so a PDF found there afterwards was left by that mode.
        QTemporaryDir tmp(TestHomeFolder() + QStringLiteral("/tmp-XXXXXX"));
        const auto [code, out] = RunTestInChild(QStringLiteral("EncapsulatedDocuments.ExtractionChild"),
                                                {{QStringLiteral("QV_DOCUMENT_CHILD"), QString::fromLatin1(mode)},
                                                 {QStringLiteral("QV_DOCUMENT_FILES"), a + QLatin1Char('|') + b},
                                                 {QStringLiteral("TMPDIR"), tmp.path()}});
        EXPECT_EQ(code, 0) << out.toStdString();
        // A skipped test also ends with code 0, so the summary line is needed to show that the
        // child really ran.
        EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
        // The child's own folder in the private temporary folder.
        const QString folder = tmp.filePath(QStringLiteral("quorvantis-%1/run-").arg(::getuid()));
        // Only this mode has paths to look for. The process id of the child is not known here, so
        // the pattern takes any digits for it. Finding both names proves that the documents
        // existed, so their absence below means they were removed and not that they were never
        // written.
        if (QByteArray(mode) == "exit") {
            // Both were written while the child ran, and are gone now.
            const QRegularExpression written(QStringLiteral("document=") + QRegularExpression::escape(folder) +
                                             QStringLiteral("\\d+/QuorvantisTemp/(1|1_00001)\\.pdf\n"));
            int found = 0;
            for (auto it = written.globalMatch(out); it.hasNext(); it.next())
                ++found;
            EXPECT_EQ(found, 2) << out.toStdString();
        }
        // Searches all folders below, hidden and special files included, so that a PDF left in an
        // unexpected place is found too.
        QDirIterator left(tmp.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        QStringList documents;
        while (left.hasNext())
            if (const QString path = left.next(); path.endsWith(QStringLiteral(".pdf")))
                documents << path;
        EXPECT_TRUE(documents.isEmpty()) << mode << ": " << documents.join(u' ').toStdString();
    }
}
