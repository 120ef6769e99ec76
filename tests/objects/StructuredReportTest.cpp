#include "objects/DsrObject.h"

#include "objects/SrModule.h"
#include "tests/support/MissingModules.h"

#include "tests/support/Corpus.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmsr/codes/dcm.h>
#include <dcmtk/dcmsr/dsrdoc.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace {

// The document as DCMTK's dsrdump prints a file read with the same lenient
// flags as the report object uses (it ends each document with a blank line).
std::string DsrDump(const QString& path)
{
    QProcess dump;
    dump.start(QStringLiteral("dsrdump"),
               {QStringLiteral("-Er"), QStringLiteral("-Ec"), QStringLiteral("-Ee"), QStringLiteral("-Ei"), path});
    EXPECT_TRUE(dump.waitForFinished(60000));
    return dump.readAllStandardOutput().toStdString();
}

std::string Printed(DSRDocument& document)
{
    std::ostringstream out;
    document.print(out, DSRTypes::PF_shortenLongItemValues);
    out << "\n";
    return out.str();
}

} // namespace

TEST(StructuredReport, CorpusReportsReadAsDcmtkDumpsThem)
{
    for (const char* name : {"test-SR.dcm", "reportsi.dcm", "reportsi_with_empty_number_tags.dcm"}) {
        const QString path = CorpusFile(QString::fromLatin1(name));
        CDsrObject report(path);
        ASSERT_TRUE(report.Open(true, true)) << name;
        ASSERT_TRUE(report.IsLoaded());
        ASSERT_NE(report.GetDocument(), nullptr);
        EXPECT_EQ(Printed(*report.GetDocument()), DsrDump(path)) << name;
    }
}

TEST(StructuredReport, KeyObjectSelectionLoadsAndSurvivesUnload)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kos.dcm"));
    {
        DSRDocument kos(DSRTypes::DT_KeyObjectSelectionDocument);
        kos.setPatientName("DOE^JOHN");
        kos.getTree().addContentItem(DSRTypes::RT_isRoot, DSRTypes::VT_Container);
        kos.getTree().getCurrentContentItem().setConceptName(CODE_DCM_OfInterest);
        kos.getTree().addContentItem(DSRTypes::RT_contains, DSRTypes::VT_Image, DSRTypes::AM_belowCurrent);
        kos.getTree().getCurrentContentItem().setImageReference(
            DSRImageReferenceValue(UID_CTImageStorage, "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322"));
        kos.getCurrentRequestedProcedureEvidence().addItem("1.2.3", "1.2.3.4", UID_CTImageStorage,
                                                           "1.3.6.1.4.1.5962.1.1.1.1.1.20040119072730.12322");
        DcmFileFormat file;
        ASSERT_TRUE(kos.write(*file.getDataset()).good());
        ASSERT_TRUE(file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good());
    }
    CDsrObject report(path);
    ASSERT_TRUE(report.Open(true, true));
    EXPECT_EQ(report.GetDocument()->getDocumentType(), DSRTypes::DT_KeyObjectSelectionDocument);
    EXPECT_EQ(Printed(*report.GetDocument()), DsrDump(path));

    // The report stays after Unload: Open answers at once, without the file.
    report.Unload();
    EXPECT_EQ(report.GetLoadedFile(), nullptr);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(report.Open(true, true));
    EXPECT_TRUE(report.IsLoaded());
    EXPECT_EQ(report.GetDocument()->getDocumentType(), DSRTypes::DT_KeyObjectSelectionDocument);
}

// Without the report module a report does not open, says why once, and
// nothing else fails.
TEST(StructuredReport, WithoutTheReportModuleAReportDoesNotOpen)
{
    const MissingModules missing;
    QString why;
    EXPECT_EQ(LoadSrModule(&why), nullptr);
    EXPECT_TRUE(why.contains(QStringLiteral("quorvantis-sr.so"))) << why.toStdString();
    CDsrObject report(CorpusFile(QStringLiteral("test-SR.dcm")));
    EXPECT_FALSE(report.Open(true, true));
    EXPECT_FALSE(report.IsLoaded());
    EXPECT_EQ(report.GetDocument(), nullptr);
}

// An image that did not open is tried as a report: the report reader is not
// asked about a class it cannot read, so no word about reports is said of a
// CT or an MR (a CT without pixels; MR and JPEG 2000 images stored as bare
// data sets, which say nothing of their encoding).
TEST(StructuredReport, ImagesAreNotHandedToTheReportReader)
{
    QTemporaryDir dir;
    std::vector<QString> paths;
    {
        DcmFileFormat ct;
        ASSERT_TRUE(ct.loadFile(QFile::encodeName(CorpusFile(QStringLiteral("CT_small.dcm"))).constData()).good());
        delete ct.getDataset()->remove(DCM_PixelData);
        paths.push_back(dir.filePath(QStringLiteral("ct-without-pixels.dcm")));
        ASSERT_TRUE(ct.saveFile(QFile::encodeName(paths.back()).constData(), EXS_LittleEndianExplicit).good());
    }
    for (const char* name : {"MR_small_RLE.dcm", "JPEG2000.dcm"}) {
        DcmFileFormat image;
        ASSERT_TRUE(image.loadFile(QFile::encodeName(CorpusFile(QString::fromLatin1(name))).constData()).good());
        DcmDataset* dataset = image.getDataset();
        paths.push_back(dir.filePath(QStringLiteral("bare-") + QString::fromLatin1(name)));
        ASSERT_TRUE(dataset->saveFile(QFile::encodeName(paths.back()).constData(), dataset->getOriginalXfer()).good());
    }
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        CDsrObject report(path);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(report.Open(true, true));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said.find("SR"), std::string::npos) << said;
        EXPECT_EQ(report.GetDocument(), nullptr);
    }
}
