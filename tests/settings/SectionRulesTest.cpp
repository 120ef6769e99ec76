// How each section reads attribute text and writes values back.
#include "SectionXml.h"
#include "SettingsFixture.h"

#include "foundation/Units.h"

#include <functional>
#include <string>

using namespace settings;
using sectionxml::Xml;

namespace {

// One row of the reading table: the body is written as the user's settings, loaded, and handed to
// check. The name labels any failure.
struct ReadCase {
    const char* name;
    const char* body; // children of <settings>
    // Returns void, as the ASSERT macros require. A failed ASSERT leaves just this check, and the
    // loop goes on with the next case.
    std::function<void(CSettingsManager&)> check;
};

} // namespace

// Pins down what becomes of odd attribute text: wrong case, blanks, empty or missing values,
// unknown words and numbers out of range. The rules differ from attribute to attribute, so a
// shared parsing helper cannot be changed for one of them without checking the others here.
TEST_F(SettingsFixture, ValueRulesOnReading)
{
    const ReadCase cases[] = {
        {"flag TRUE", "<application showSplash='false' showMaximized='TRUE'/>",
         [](CSettingsManager& m) { EXPECT_TRUE(m.GetApplication()->showMaximized); }},
        {"flag yes", "<application showSplash='yes'/>",
         [](CSettingsManager& m) { EXPECT_FALSE(m.GetApplication()->showSplash); }},
        {"flag with blank", "<application showSplash=' true'/>",
         [](CSettingsManager& m) { EXPECT_FALSE(m.GetApplication()->showSplash); }},
        {"flag empty keeps default", "<application showSplash=''/>",
         [](CSettingsManager& m) { EXPECT_TRUE(m.GetApplication()->showSplash); }},
        {"open filter word trimmed any case", "<application defaultTypeOpenDialog='  DCM_FILES '/>",
         [](CSettingsManager& m) { EXPECT_EQ(m.GetApplication()->defaultTypeOpenDialog, 1); }},
        {"zip filter", "<application defaultTypeOpenZipDialog='dcm_files'/>",
         [](CSettingsManager& m) { EXPECT_EQ(m.GetApplication()->defaultTypeOpenZipDialog, 3); }},
        {"title type lower case", "<application titleType='dicomattributes'/>",
         [](CSettingsManager& m) { EXPECT_EQ(m.GetApplication()->titleType, 1); }},
        {"empty notice keeps text", "<application messageNotForDiagnosticUse=''/>",
         [](CSettingsManager& m) {
             // An empty attribute counts as missing here, so the built-in notice cannot be blanked
             // out through the file.
             EXPECT_EQ(m.GetApplication()->messageNotForDiagnosticUse, QStringLiteral("Not for diagnostic use"));
         }},
        {"window levels",
         "<windowlevels defaultWL='FULLDYNAMIC' customWidth=''>"
         "<preset name='A' center='40'/><preset name='b' width='7'/><x><preset name='deep'/></x>"
         "<preset name='A' center='1' width='2'/></windowlevels>",
         [](CSettingsManager& m) {
             const CustomWindowLevels& w = *m.GetCustomWindowLevels();
             EXPECT_EQ(w.defaultWL, 1);
             // An empty customWidth leaves the width at 1, whereas a preset without a width gets 0
             // further down.
             EXPECT_EQ(w.customWindow.width, 1);
             EXPECT_EQ(w.customWindow.center, 0);
             // Direct children alone count: the preset inside <x> is skipped. The second 'A' is
             // kept, as names need not be unique.
             ASSERT_EQ(w.presets.size(), 3u);
             EXPECT_EQ(w.presets[0]->width, 0); // missing width reads 0
             EXPECT_EQ(w.presets[0]->center, 40);
             // The search ignores case and returns the first match, so "a" finds index 0 and never
             // the later 'A' at index 2.
             EXPECT_EQ(w.FindPreset(QStringLiteral("a")), 0);
             EXPECT_EQ(w.FindPreset(QStringLiteral("B")), 1);
             EXPECT_EQ(w.FindPreset(QStringLiteral("deep")), -1);
         }},
        {"window mode with trailing blank", "<windowlevels defaultWL='fullDynamic '/>",
         [](CSettingsManager& m) { EXPECT_EQ(m.GetCustomWindowLevels()->defaultWL, 0); }},
        {"annotation limits",
         "<annotation thickness='31' opacity='6' infoBoxTextSize='3' calibrateDataX='0.5' "
         "calibrateDataY='0' color='FFFF00' precision=' 3' crossReferenceOpacity='7'/>",
         [](CSettingsManager& m) {
             const Annotation& a = *m.GetAnnotation();
             // 31 is refused and gives 1.0 instead of being pulled down to the limit; the next
             // case shows that 30 is still taken.
             EXPECT_FLOAT_EQ(a.thickness, 1.0f);
             EXPECT_EQ(a.opacity, 255);
             // The text size, by contrast, is clamped: 3 is raised to 6 here and 250 is lowered to
             // 100 in the next case.
             EXPECT_EQ(a.infoBoxTextSize, 6);
             // The two calibration factors stand or fall together. Y is 0, so the valid 0.5 for X
             // is dropped as well and both become 1; with Y at 2 the next case keeps both.
             EXPECT_FLOAT_EQ(a.calibrateDataX, 1.0f);
             EXPECT_FLOAT_EQ(a.calibrateDataY, 1.0f);
             // Annotation colours are accepted without a leading '#', unlike the overlay colour
             // below.
             EXPECT_EQ(a.color, MakeColor(255, 255, 0));
             // A leading blank does no harm to a number, though it makes a flag such as ' true'
             // read false.
             EXPECT_EQ(a.precision, 3);
             EXPECT_EQ(a.crossReferenceOpacity, 7);
         }},
        {"annotation taken",
         "<annotation thickness='30' infoBoxTextSize='250' calibrateDataX='0.5' "
         "calibrateDataY='2' precision='5' units='Inches' opacity='300'/>",
         [](CSettingsManager& m) {
             const Annotation& a = *m.GetAnnotation();
             EXPECT_FLOAT_EQ(a.thickness, 30.0f);
             EXPECT_EQ(a.infoBoxTextSize, 100);
             EXPECT_FLOAT_EQ(a.calibrateDataX, 0.5f);
             EXPECT_FLOAT_EQ(a.calibrateDataY, 2.0f);
             // 5 is not lowered to 3, which the case above accepts, but becomes 2.
             EXPECT_EQ(a.precision, 2);
             EXPECT_EQ(a.units, UnitInches);
             EXPECT_EQ(a.opacity, 255); // beyond the 8-bit field: fully opaque
         }},
        {"annotation without units takes the locale's", "<annotation/>",
         [](CSettingsManager& m) { EXPECT_EQ(m.GetAnnotation()->units, GetDefaultLengthUnit()); }},
        {"overlay colour and face", "<standardOverlay color='#00FF00' fontName='Arial' show='False'/>",
         [](CSettingsManager& m) {
             const Overlay& o = *m.GetOverlay();
             // The '#' is needed here: the next case gives the same digits without it and gets
             // white.
             EXPECT_EQ(o.font.crTextColor, MakeColor(0, 255, 0));
             EXPECT_EQ(o.font.szFaceName, QStringLiteral("Arial"));
             EXPECT_FALSE(o.show);
         }},
        {"overlay face fits its field",
         "<standardOverlay color='00FF00' fontName='ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789'/>",
         [](CSettingsManager& m) {
             EXPECT_EQ(m.GetOverlay()->font.crTextColor, MakeColor(255, 255, 255));
             // The name has 36 characters and is cut to 31, not refused.
             EXPECT_EQ(m.GetOverlay()->font.szFaceName.size(), 31);
         }},
        {"cine", "<animations target=' Study ' framePerSecond='fast' loop='yes'/>",
         [](CSettingsManager& m) {
             // Words for a scope are trimmed and compared without regard to case.
             EXPECT_EQ(m.GetAnimation()->target, TargetStudy);
             // A rate that is not a number leaves 15 frames per second, and so does a negative one
             // in the next case; the field is unsigned, so -5 must not wrap to a huge rate.
             EXPECT_EQ(m.GetAnimation()->framePerSecond, 15u);
             EXPECT_FALSE(m.GetAnimation()->loop);
         }},
        {"cine negative rate refused", "<animations framePerSecond='-5'/>",
         [](CSettingsManager& m) { EXPECT_EQ(m.GetAnimation()->framePerSecond, 15u); }},
        {"export image",
         "<exportImage jpeg_quality='101' imageFormat='PNG' exportOverlayType=' Anonymous' "
         "customImageSizeX='800'/>",
         [](CSettingsManager& m) {
             const ExportImage& e = *m.GetExportImage();
             // 101 is out of range and gives 75 rather than the nearest bound. The next case shows
             // that 1 is still a valid quality.
             EXPECT_EQ(e.jpeg_quality, 75u);
             EXPECT_EQ(e.imageFormat, 4);
             EXPECT_EQ(e.exportOverlayType, 1);
             EXPECT_EQ(e.customImageSizeX, 800u);
             // A missing prefix reads as an empty string.
             EXPECT_EQ(e.fileNamePrefix, QString());
         }},
        {"export image quality bounds", "<exportImage jpeg_quality='1' imageFormat='jpeg'/>",
         [](CSettingsManager& m) {
             EXPECT_EQ(m.GetExportImage()->jpeg_quality, 1u);
             EXPECT_EQ(m.GetExportImage()->imageFormat, 3);
         }},
        {"export video",
         "<exportVideo videoFormat='AVI' mp4_codec='hevc' quality='0' customFPS='0' "
         "separateFilesTarget='study'/>",
         [](CSettingsManager& m) {
             const ExportVideo& e = *m.GetExportVideo();
             EXPECT_EQ(e.videoFormat, 2);
             // Unknown words and zeros are replaced one by one, so the valid format in the same
             // element survives: quality 0 gives 100 and customFPS 0 gives 25.
             EXPECT_EQ(e.mp4_codec, 0);
             EXPECT_EQ(e.quality, 100u);
             EXPECT_EQ(e.customFPS, 25);
             // The scope is read even though separateFiles is absent; on writing it is left out
             // while that flag is off.
             EXPECT_EQ(e.separateFilesTarget, TargetStudy);
         }},
        {"export DICOM",
         "<exportDicom target='Series' separateFiles='true' separateFilesTarget='patient' "
         "customImageSizeY='512'/>",
         [](CSettingsManager& m) {
             const ExportDicom& e = *m.GetExportDicom();
             EXPECT_EQ(e.target, TargetSeries);
             EXPECT_TRUE(e.separateFiles);
             EXPECT_EQ(e.separateFilesTarget, TargetPatient);
             EXPECT_EQ(e.customImageSizeY, 512u);
         }},
        {"print", "<print layoutRow='0' layoutCol='4' pageNumber='Header' leftMargin='0.333'/>",
         [](CSettingsManager& m) {
             const Print& p = *m.GetPrint();
             // A page needs at least one row, so 0 is raised to 1.
             EXPECT_EQ(p.layoutRow, 1);
             EXPECT_EQ(p.layoutCol, 4);
             EXPECT_EQ(p.pageNumber, 1);
             // Margins are read in full precision but written with two decimals, so 0.333 comes
             // back as 0.33 after a save.
             EXPECT_FLOAT_EQ(p.leftMargin, 0.333f);
             EXPECT_EQ(p.footerText, QString()); // element present, attribute missing
             EXPECT_EQ(p.overlayType, OverlayNone);
         }},
        {"print layout", "<print layoutRow='abc' layoutCol='' pageNumber='top'/>",
         [](CSettingsManager& m) {
             // Text without digits ends up at 1, as '0' does in the case above, while an empty
             // attribute gives 3. An unknown page number word gives 2.
             EXPECT_EQ(m.GetPrint()->layoutRow, 1);
             EXPECT_EQ(m.GetPrint()->layoutCol, 3);
             EXPECT_EQ(m.GetPrint()->pageNumber, 2);
         }},
        {"zoom above the limit", "<view customZoomPercentage='7000'/>",
         [](CSettingsManager& m) { EXPECT_EQ(m.GetView()->customZoomPercentage, 5000); }},
        {"negative zoom", "<view customZoomPercentage='-20'/>",
         [](CSettingsManager& m) { EXPECT_EQ(m.GetView()->customZoomPercentage, 100); }},
        {"zoom text",
         "<view customZoomPercentage='big' splitViewRow='6' splitViewCol='3' "
         "startupView=' SplitView ' interpolation='Bilinear'/>",
         [](CSettingsManager& m) {
             const View& v = *m.GetView();
             // Zoom has three outcomes: text and negative numbers give 100, and 7000 is clamped to
             // 5000.
             EXPECT_EQ(v.customZoomPercentage, 100);
             // 6 rows are refused and give -1, while the column count in the same element is
             // judged separately and stays at 3.
             EXPECT_EQ(v.splitViewRow, -1);
             EXPECT_EQ(v.splitViewCol, 3);
             EXPECT_EQ(v.startupView, 2);
             EXPECT_EQ(v.interpolation, 1);
         }},
        {"startup view 1 has no word", "<view startupView='1'/>",
         [](CSettingsManager& m) { EXPECT_EQ(m.GetView()->startupView, 0); }},
        {"browser", "<dicomBrowser sortSeriesBy=' SliceLocationDesc ' patientAppearance='ID' lastActiveTab='5'/>",
         [](CSettingsManager& m) {
             // Sort words are trimmed and matched in any case. The tab is a plain number and is
             // taken as it stands.
             EXPECT_EQ(m.GetDicomBrowser()->sortSeriesBy, 3);
             EXPECT_EQ(m.GetDicomBrowser()->patientAppearance, 1);
             EXPECT_EQ(m.GetDicomBrowser()->lastActiveTab, 5);
         }},
        {"browser foreign words", "<dicomBrowser sortSeriesBy='dateAsc' patientAppearance='patientID'/>",
         [](CSettingsManager& m) {
             // Words the browser does not know give 0; 'patientID' is not accepted in place of
             // 'ID'.
             EXPECT_EQ(m.GetDicomBrowser()->sortSeriesBy, 0);
             EXPECT_EQ(m.GetDicomBrowser()->patientAppearance, 0);
         }},
        {"favourite tags",
         "<favoriteTags><entry group='00e1' element='0x1001'/><entry group='00E1' "
         "element='1001'/><entry group='0008' element='0020'/><entry/></favoriteTags>",
         [](CSettingsManager& m) {
             const auto& tags = m.GetFavoriteTags()->tags;
             // Four entries give three tags: '00e1' with '0x1001' and '00E1' with '1001' are the
             // same number, and duplicates are dropped on reading.
             ASSERT_EQ(tags.size(), 3u);
             EXPECT_EQ(tags[0], (TagKey{0x00E1, 0x1001}));
             EXPECT_EQ(tags[1], (TagKey{0x0008, 0x0020}));
             // Missing numbers read 0 here, whereas a missing element in an overlay entry reads
             // -1.
             EXPECT_EQ(tags[2], (TagKey{0, 0}));
         }},
        {"export text", "<exportText textFormat='CSV' target=' Patient '/>",
         [](CSettingsManager& m) {
             EXPECT_EQ(m.GetExportText()->textFormat, 1);
             EXPECT_EQ(m.GetExportText()->target, TargetPatient);
         }},
        {"export text scv", "<exportText textFormat='SCV'/><commonExport patientID='TRUE'/>",
         [](CSettingsManager& m) {
             // 'SCV' gives 2 where 'CSV' gives 1 above, so the two spellings are not
             // interchangeable.
             EXPECT_EQ(m.GetExportText()->textFormat, 2);
             EXPECT_TRUE(m.GetCommonExport()->patientID);
         }},
        {"anonymize",
         "<anonymize fileNameTextPosition='Beginning' fileNameText='' templateName=''/>"
         "<commonBatch searchInSubfolders='false'/>",
         [](CSettingsManager& m) {
             EXPECT_EQ(m.GetAnonymize()->fileNameTextPosition, 0);
             // The same empty text has two meanings: the file name text falls back to "_anon",
             // while an empty template name is taken as empty.
             EXPECT_EQ(m.GetAnonymize()->fileNameText, QStringLiteral("_anon"));
             EXPECT_EQ(m.GetAnonymize()->templateName, QString());
             EXPECT_FALSE(m.GetCommonBatch()->searchInSubfolders);
         }},
        {"anonymize position start", "<anonymize fileNameTextPosition='start'/>",
         [](CSettingsManager& m) { EXPECT_EQ(m.GetAnonymize()->fileNameTextPosition, 1); }},
        {"database", "<database><search viewType='StudiesAndSeries' modality='2048' dateTime='TODAY'/></database>",
         [](CSettingsManager& m) {
             // The values sit on the <search> child. The modality is a number in decimal, 2048
             // being ModalityMR, and not a word.
             EXPECT_EQ(m.GetDatabase()->viewType, 1);
             EXPECT_EQ(m.GetDatabase()->modality, ModalityMR);
             EXPECT_EQ(m.GetDatabase()->dateTime, DateToday);
         }},
        {"database without search", "<database viewType='series'/>",
         [](CSettingsManager& m) {
             // A viewType placed on <database> itself is not looked at, and without a <search>
             // child the filter covers all modalities.
             EXPECT_EQ(m.GetDatabase()->viewType, 0);
             EXPECT_EQ(m.GetDatabase()->modality, ModalityAll);
         }},
        {"database modality text", "<database><search modality='abc' viewType='series'/></database>",
         [](CSettingsManager& m) {
             // Text without digits gives 0, that is no modality bit set, and not ModalityAll as
             // when the element is missing.
             EXPECT_EQ(m.GetDatabase()->modality, 0u);
             EXPECT_EQ(m.GetDatabase()->viewType, 0);
         }},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file has to be in place before LoadManager reads it, and it replaces the one from
        // the previous case.
        WriteUserSettings(QByteArray(c.body));
        CSettingsManager& m = LoadManager();
        c.check(m);
        // Replacing a bad value while reading is not a change by the user, so it must not mark the
        // settings as modified.
        EXPECT_FALSE(m.IsModified());
    }
    // Bad values are corrected silently. The messages are not cleared between cases, so one check
    // after the loop covers the whole table.
    EXPECT_TRUE(m_errors.isEmpty());
}

// The writing side of the rules above. A number without a word must still produce a word the
// reader knows, so the sections are filled with values outside their lists and the resulting XML
// is searched.
TEST_F(SettingsFixture, ValuesOutsideTheirListsAreWrittenAsTheDefaultWord)
{
    Application app;
    app.defaultTypeOpenDialog = 4;
    app.defaultDICOMTagsTab = 9;
    const QString a = Xml(&app);
    EXPECT_TRUE(a.contains(QStringLiteral("defaultTypeOpenDialog=\"all_files\""))) << a.toStdString();
    EXPECT_TRUE(a.contains(QStringLiteral("defaultDICOMTagsTab=\"patient\"")));

    View view;
    view.interpolation = 9;
    view.defaultZoom = 7;
    // 1 lies inside the range of the field (0 and 2 are in use) but has no word of its own, so it
    // is written like 0. The reader treats the text '1' the same way.
    view.startupView = 1;
    const QString v = Xml(&view);
    EXPECT_TRUE(v.contains(QStringLiteral("interpolation=\"Bilinear\"")));
    EXPECT_TRUE(v.contains(QStringLiteral("defaultZoom=\"fitToScreen\"")));
    EXPECT_TRUE(v.contains(QStringLiteral("startupView=\"imageView\"")));
    // Plain numbers are written as they stand, with -1 for a row count that is not set.
    EXPECT_TRUE(v.contains(QStringLiteral("splitViewRow=\"-1\"")));

    ExportImage image;
    image.imageFormat = 0;
    image.target = 9;
    EXPECT_TRUE(Xml(&image).contains(QStringLiteral("imageFormat=\"jpg\"")));
    EXPECT_TRUE(Xml(&image).contains(QStringLiteral("target=\"all\"")));

    ExportVideo video;
    video.separateFilesTarget = TargetStudy; // not written while separateFiles is off
    EXPECT_FALSE(Xml(&video).contains(QStringLiteral("separateFilesTarget")));
    ExportDicom dicom;
    // The flag is on this time, so it is the unknown scope alone that keeps the attribute out.
    // This attribute has no default word to fall back on, unlike target above.
    dicom.separateFiles = true;
    dicom.separateFilesTarget = 8; // not a scope: left out
    EXPECT_FALSE(Xml(&dicom).contains(QStringLiteral("separateFilesTarget")));

    Print print;
    // An unknown type is written as "all", which is not what a missing attribute reads as: that is
    // OverlayNone.
    print.overlayType = 7;
    print.leftMargin = 0.333f;
    print.topMargin = 0.125f; // a tie: two decimals as "%.2f" writes them
    // 0.125 and 0.625 are exact in binary, so both are true ties and go to the even digit: 0.12
    // and 0.62. Rounding halves up would give 0.13 and 0.63.
    print.rightMargin = 0.625f;
    EXPECT_TRUE(Xml(&print).contains(QStringLiteral("overlayType=\"all\"")));
    EXPECT_TRUE(Xml(&print).contains(QStringLiteral("leftMargin=\"0.33\"")));
    EXPECT_TRUE(Xml(&print).contains(QStringLiteral("topMargin=\"0.12\"")));
    EXPECT_TRUE(Xml(&print).contains(QStringLiteral("rightMargin=\"0.62\"")));

    Annotation annotation;
    annotation.thickness = 2.5f;
    annotation.calibrateDataX = 0.123f;
    // Also an exact tie, but here the even neighbour lies above: 1.375 becomes 1.38. With the
    // margins, this tells rounding to even apart from cutting off.
    annotation.calibrateDataY = 1.375f;
    EXPECT_TRUE(Xml(&annotation).contains(QStringLiteral("thickness=\"2.50\"")));
    EXPECT_TRUE(Xml(&annotation).contains(QStringLiteral("calibrateDataX=\"0.12\"")));
    EXPECT_TRUE(Xml(&annotation).contains(QStringLiteral("calibrateDataY=\"1.38\"")));

    DicomBrowser browser;
    browser.sortPatientsBy = 7;
    EXPECT_TRUE(Xml(&browser).contains(QStringLiteral("sortPatientsBy=\"patientAsc\"")));

    ExportText text;
    text.textFormat = 0;
    EXPECT_TRUE(Xml(&text).contains(QStringLiteral("textFormat=\"txt\"")));

    Anonymize anonymize;
    anonymize.fileNameTextPosition = 5;
    EXPECT_TRUE(Xml(&anonymize).contains(QStringLiteral("fileNameTextPosition=\"end\"")));

    Database database;
    // A valid value in memory that has no word in the file, so a chosen range is not kept and
    // "allDate" is written.
    database.dateTime = DateRange;
    EXPECT_TRUE(Xml(&database).contains(QStringLiteral("dateTime=\"allDate\"")));

    FavoriteTags tags;
    EXPECT_FALSE(Xml(&tags).contains(QStringLiteral("favoriteTags"))); // an empty list writes nothing
    // Tags are written as four upper-case hex digits with leading zeros and no 0x, so 0x00e1
    // becomes "00E1", a form the reader accepts.
    tags.Add(0xFFFE, 0x00e1);
    EXPECT_TRUE(Xml(&tags).contains(QStringLiteral("group=\"FFFE\" element=\"00E1\"")));

    CustomWindowLevels levels;
    levels.defaultWL = 1;
    EXPECT_TRUE(Xml(&levels).contains(QStringLiteral("defaultWL=\"fullDynamic\"")));

    // Sections can be written just while a document is open. The first call comes before
    // GetWriteDocument and is refused although the view is valid.
    CXMLSettingsFactory factory; // no save under way
    EXPECT_FALSE(factory.WriteView(&view));
    // Opens the document. The two refusals that follow are therefore due to the null sections and
    // not to a missing document, so this call has to stay between them and the first one.
    factory.GetWriteDocument();
    EXPECT_FALSE(factory.WriteView(nullptr));
    EXPECT_FALSE(factory.WriteCustomOverlay(nullptr));
}

TEST_F(SettingsFixture, SectionOperations)
{
    FavoriteTags tags;
    EXPECT_TRUE(tags.Add(0x0010, 0x0010));
    // Add has set the flag, so it is cleared by hand; otherwise the check below could not show
    // that a duplicate leaves the section unmodified.
    tags.modified = false;
    EXPECT_FALSE(tags.Add(0x0010, 0x0010));
    EXPECT_FALSE(tags.modified);
    tags.Add(0x0010, 0x0020);
    tags.Add(0x0010, 0x0030);
    EXPECT_TRUE(tags.Remove(0x0010, 0x0020));
    // Removing from the middle keeps the order of the remaining tags. A second removal of the same
    // tag finds nothing and returns false.
    EXPECT_EQ(tags.tags, (std::vector<TagKey>{{0x0010, 0x0010}, {0x0010, 0x0030}}));
    EXPECT_FALSE(tags.Remove(0x0010, 0x0020));

    CustomWindowLevels levels;
    // An empty name gives -1 here because the list is empty, not because such names are ignored:
    // once a preset with an empty name is appended, the same search finds it at index 1.
    EXPECT_EQ(levels.FindPreset(QString()), -1);
    levels.Append({QStringLiteral("x"), 1, 1});
    levels.Append({QString(), 1, 1});
    EXPECT_EQ(levels.FindPreset(QString()), 1);
    // Presets are held through pointers, so copying those alone would let both lists share one
    // object, and renaming a preset in the original would show in the copy.
    CustomWindowLevels copy = levels; // deep copy
    levels.presets[0]->name = QStringLiteral("changed");
    EXPECT_EQ(copy.presets[0]->name, QStringLiteral("x"));
    levels.RemoveAll();
    EXPECT_TRUE(levels.presets.empty());
}

// An edited file may hold megabytes in any free-text attribute: each is cut to
// what its use can hold (an AE title to DICOM's 16 characters, a line of text
// to 256, a part of a file name to 100 bytes of UTF-8, never inside a
// character), and what is shorter stays as it is.
TEST_F(SettingsFixture, FreeTextIsCutToWhatItsUseHolds)
{
    // 1 << 20 is 1,048,576 characters, far above the limits tested here.
    const QByteArray huge(1 << 20, 'x');
    // 300 characters make 600 bytes, and the limit of 100 bytes keeps 50 of them. A limit counted
    // in characters would keep 100, so this value tells the two apart.
    const QByteArray wide = QString(300, QChar(0x00E9)).toUtf8(); // 2 bytes each in UTF-8
    const QByteArray body = "<application messageNotForDiagnosticUse='" + huge + "'/>" +
                            "<exportImage fileNamePrefix='" + wide + "'/>" + "<exportVideo fileNamePrefix='" + huge +
                            "'/>" + "<exportDicom fileNamePrefix='short'/>" + "<print headerText='" + huge +
                            "' footerText='" + huge + "'/>" + "<standardOverlay fontName='" + huge + "'/>" +
                            "<windowlevels><preset name='" + huge + "' center='1' width='2'/></windowlevels>" +
                            "<dicomServers><client AETitle='" + huge + "'/><dicomServer aeTitle='" + huge +
                            "' ip='127.0.0.1' port='104' description='" + huge + "'/></dicomServers>" +
                            "<anonymize fileNameText='" + huge + "' templateName='" + huge + "'/>";
    WriteUserSettings(body);
    CSettingsManager& m = LoadManager();
    // The table below takes the first preset and the first server by index, so the test has to
    // stop here if either list is empty.
    ASSERT_EQ(m.GetCustomWindowLevels()->presets.size(), 1u);
    ASSERT_EQ(m.GetDicomServers()->servers.size(), 1u);
    const struct {
        const char* what;
        QString value;
        // Counted in UTF-16 units, as QString::size does, even for the fields whose limit is in
        // bytes; hence 50 for the two-byte prefix and 100 for the plain one.
        qsizetype length;
    } cases[] = {
        {"notice", m.GetApplication()->messageNotForDiagnosticUse, 256},
        {"image prefix (2-byte characters)", m.GetExportImage()->fileNamePrefix, 50},
        {"video prefix", m.GetExportVideo()->fileNamePrefix, 100},
        {"short prefix", m.GetExportDicom()->fileNamePrefix, 5},
        {"page header", m.GetPrint()->headerText, 256},
        {"page footer", m.GetPrint()->footerText, 256},
        {"overlay font", m.GetOverlay()->font.szFaceName, 31},
        {"preset name", m.GetCustomWindowLevels()->presets[0]->name, 256},
        {"own AE title", m.GetDicomServers()->AETitle, 16},
        {"node AE title", m.GetDicomServers()->servers[0]->aeTitle, 16},
        {"node description", m.GetDicomServers()->servers[0]->description, 256},
        {"anonymized file name text", m.GetAnonymize()->fileNameText, 100},
        {"template name", m.GetAnonymize()->templateName, 256},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.size(), c.length) << c.what;
    // The length alone would also fit damaged text, so the content is compared as well.
    EXPECT_EQ(m.GetExportImage()->fileNamePrefix, QString(50, QChar(0x00E9)));
}

// Characters outside the Basic Multilingual Plane take two UTF-16 units (and
// four bytes of UTF-8): a cut that falls between the two keeps neither, one
// that falls after the pair keeps it.
TEST_F(SettingsFixture, FreeTextIsNeverCutInsideACharacterOfTwoUnits)
{
    // Builds count copies of one character outside the Basic Multilingual Plane, which gives 2 *
    // count units in the QString.
    const auto pairs = [](int count) { return QString::fromUcs4(std::u32string(count, U'\U0001F600').data(), count); };
    // The 'x' shifts the pairs by one: they fill units 2-3, 4-5 and so on up to 254-255, and unit
    // 256 is the first half of the next. The cut has to step back to 255 units, the 'x' and 127
    // pairs.
    const QString odd = QStringLiteral("x") + pairs(200); // the 256th unit opens a pair
    // 20 units in all. The limit of 16 falls exactly between two pairs, so 8 remain and a cut that
    // always steps back by one would lose a character.
    const QString even = pairs(10);                       // the 16th unit closes one
    // At four bytes each, 100 bytes hold exactly 25 characters, so nothing has to be given up at
    // the cut.
    const QString wide = pairs(30);                       // 120 bytes of UTF-8
    WriteUserSettings("<application messageNotForDiagnosticUse='" + odd.toUtf8() + "'/>" +
                      "<dicomServers><client AETitle='" + even.toUtf8() + "'/></dicomServers>" +
                      "<exportImage fileNamePrefix='" + wide.toUtf8() + "'/>");
    CSettingsManager& m = LoadManager();
    const struct {
        const char* what;
        QString value;
        QString expected;
    } cases[] = {
        {"notice, cut at 256 units", m.GetApplication()->messageNotForDiagnosticUse, QStringLiteral("x") + pairs(127)},
        {"own AE title, cut at 16 units", m.GetDicomServers()->AETitle, pairs(8)},
        {"image prefix, cut at 100 bytes", m.GetExportImage()->fileNamePrefix, pairs(25)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.size(), c.expected.size()) << c.what;
        EXPECT_TRUE(c.value == c.expected) << c.what;
        // A first half left at the end is what a careless cut produces. The test for an empty
        // string comes first because back() needs at least one unit.
        EXPECT_FALSE(!c.value.isEmpty() && c.value.back().isHighSurrogate()) << c.what << ": ends inside a character";
    }
}
