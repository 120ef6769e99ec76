// Readers and writers of the individual sections of "settings.xml".
#include "settings/XMLSettingsFactory.h"

#include "settings/SecretStore.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsValues.h"
#include "settings/XmlDocument.h"

#include "foundation/Units.h"

#include <algorithm>

namespace settings {

namespace {

QString Attr(const XmlDocument& doc, const char* name)
{
    return doc.GetAttribute(QLatin1String(name));
}

// A flag is looked at only when its text is not empty.
template <class Setter> void ReadFlag(const XmlDocument& doc, const char* name, Setter set)
{
    const QString text = Attr(doc, name);
    if (!text.isEmpty())
        set(ParseBool(text));
}

template <class Setter>
void ReadWordInto(const XmlDocument& doc, const char* name, WordTable table, int current, Setter set)
{
    const QString text = Attr(doc, name);
    const int value = ReadWord(text, table, current);
    if (value != current)
        set(value);
}

// Colours are taken only in the "#RRGGBB" form.
template <class Setter> void ReadColor(const XmlDocument& doc, const char* name, Setter set)
{
    const QString text = Attr(doc, name);
    if (text.startsWith(QLatin1Char('#')))
        set(ColorFromHtmlText(text));
}

void Set(XmlDocument& doc, const char* name, const QString& value)
{
    doc.SetAttribute(QLatin1String(name), value);
}
void SetBool(XmlDocument& doc, const char* name, bool value)
{
    Set(doc, name, BoolToString(value));
}
void SetInt(XmlDocument& doc, const char* name, std::int64_t value)
{
    Set(doc, name, QString::number(value));
}
void SetWord(XmlDocument& doc, const char* name, int value, WordTable table, const char* fallback)
{
    Set(doc, name, WriteWord(value, table, fallback));
}

// Non-zero numbers only; negative numbers are refused rather than wrapped
// into huge unsigned sizes and rates.
bool ReadPositive(const XmlDocument& doc, const char* name, std::uint32_t& out)
{
    const std::int64_t v = ParseInt64(Attr(doc, name));
    if (v <= 0 || v > 0xFFFFFFFFll)
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

constexpr WordTable kTagsTabWords = {{"patient", 0}, {"all", 1}, {"custom", 2}};
constexpr WordTable kOpenDialogWords = {
    {"all_dicom_files", 0}, {"dcm_files", 1}, {"dcm30_files", 2}, {"all_zip_files", 3}, {"all_files", 5}};
constexpr WordTable kOpenZipWords = {{"all_zip_files", 3}, {"all_files", 5}};
constexpr WordTable kTitleWords = {{"fileName", 0}, {"DICOMAttributes", 1}};
constexpr WordTable kNoticeWords = {{"titleBar", 0}, {"statusBar", 1}, {"all", 2}};
constexpr WordTable kInfoBoxWords = {{"hide", 0}, {"show", 1}, {"showOnlySelected", 2}};
constexpr WordTable kUnitWords = {{"millimeters", 0}, {"centimeters", 1}, {"inches", 2}};
constexpr WordTable kImageFormatWords = {{"bmp", 1}, {"gif", 2}, {"jpg", 3}, {"png", 4}, {"tif", 5}, {"wmf", 6}};
constexpr WordTable kVideoFormatWords = {{"mp4", 0}, {"wmv", 1}, {"avi", 2}};
constexpr WordTable kCodecWords = {{"h264", 0}, {"h265", 1}};
constexpr WordTable kPageNumberWords = {{"footer", 0}, {"header", 1}, {"both", 2}, {"none", 3}};
constexpr WordTable kZoomWords = {{"1to1", 0}, {"fitToScreen", 1}, {"custom", 2}};
constexpr WordTable kInterpolationWords = {
    {"nearestNeighbor", 0}, {"bilinear", 1}, {"lanczos", 2}, {"bicubic", 3}, {"none", 4}};
constexpr WordTable kStartupWords = {{"imageView", 0}, {"splitView", 2}, {"databaseView", 3}};
constexpr WordTable kAppearanceWords = {{"name", 0}, {"id", 1}};
constexpr WordTable kSortPatientWords = {{"patientAsc", 0}, {"patientDesc", 1}, {"dateAsc", 2}, {"dateDesc", 3}};
constexpr WordTable kSortSeriesWords = {{"instanceAsc", 0},       {"instanceDesc", 1},       {"sliceLocationAsc", 2},
                                        {"sliceLocationDesc", 3}, {"acquisitionTimeAsc", 4}, {"acquisitionTimeDesc", 5},
                                        {"fileNameAsc", 6},       {"fileNameDesc", 7}};
constexpr WordTable kWildCardWords = {{"none", 0}, {"leading", 1}, {"trailing", 2}, {"both", 3}};
constexpr WordTable kProtocolWords = {{"cget", 0}, {"cmove", 1}};
constexpr WordTable kTransferSyntaxWords = {{"ExplicitVRLittleEndian", 0},
                                            {"ExplicitVRBigEndian", 1},
                                            {"ImplicitVRLittleEndian", 2},
                                            {"JPEGLossless", 3},
                                            {"JPEGLSLossless", 4},
                                            {"JPEGLSLossy", 5},
                                            {"JPEGBaseLine", 6},
                                            {"JPEGExtended", 7},
                                            {"JPEG2000Lossless", 8},
                                            {"JPEG2000Lossy", 9},
                                            {"JPEG2000HTLossless", 10},
                                            {"JPEG2000HT", 11},
                                            {"RLE", 12}};
constexpr WordTable kTextFormatWords = {{"txt", 1}, {"scv", 2}};
constexpr WordTable kTextPositionWords = {{"beginning", 0}, {"end", 1}};
constexpr WordTable kViewTypeWords = {{"studies", 0}, {"studiesAndSeries", 1}, {"studiesAndSeriesAndImages", 2}};

// Attributes of the application element that only an edit of the file sets.
constexpr const char* kFileOnlyAttributes[] = {"showMessageNotForDiagnosticUse", "messageNotForDiagnosticUse",
                                               "messageNotForDiagnosticUsePosition", "singleInstance"};

QString FourHex(std::uint16_t v)
{
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

// ---------------------------------------------------------------- application

std::unique_ptr<Application> CXMLSettingsFactory::ReadApplication()
{
    auto s = std::make_unique<Application>();
    XmlDocument* doc = FindSection("application");
    if (!doc)
        return s;
    Application& a = *s;
    ReadFlag(*doc, "showMaximized", [&](bool v) { a.SetShowMaximized(v); });
    ReadFlag(*doc, "showSplash", [&](bool v) { a.SetShowSplash(v); });
    ReadFlag(*doc, "showDefaultViewerDialog", [&](bool v) { a.SetShowDefaultViewerDialog(v); });
    ReadWordInto(*doc, "defaultDICOMTagsTab", kTagsTabWords, a.defaultDICOMTagsTab,
                 [&](int v) { a.SetDefaultDICOMTagsTab(v); });
    ReadWordInto(*doc, "defaultTypeOpenDialog", kOpenDialogWords, a.defaultTypeOpenDialog,
                 [&](int v) { a.SetDefaultTypeOpenDialog(v); });
    ReadWordInto(*doc, "defaultTypeOpenZipDialog", kOpenZipWords, a.defaultTypeOpenZipDialog,
                 [&](int v) { a.SetDefaultTypeOpenZipDialog(v); });
    ReadWordInto(*doc, "titleType", kTitleWords, a.titleType, [&](int v) { a.SetTitleType(v); });
    ReadFlag(*doc, "titlePatientName", [&](bool v) { a.SetTitlePatientName(v); });
    ReadFlag(*doc, "titlePatientAge", [&](bool v) { a.SetTitlePatientAge(v); });
    ReadFlag(*doc, "titleSeriesName", [&](bool v) { a.SetTitleSeriesName(v); });
    ReadFlag(*doc, "titleAcquisitionDateTime", [&](bool v) { a.SetTitleAcquisitionDateTime(v); });
    ReadFlag(*doc, "alwaysCheckForUpdate", [&](bool v) { a.SetAlwaysCheckForUpdate(v); });
    ReadFlag(*doc, "showMessageNotForDiagnosticUse", [&](bool v) { a.SetShowMessageNotForDiagnosticUse(v); });
    const QString notice = Attr(*doc, "messageNotForDiagnosticUse");
    if (!notice.isEmpty())
        a.SetMessageNotForDiagnosticUse(notice);
    ReadWordInto(*doc, "messageNotForDiagnosticUsePosition", kNoticeWords, a.messageNotForDiagnosticUsePosition,
                 [&](int v) { a.SetMessageNotForDiagnosticUsePosition(v); });
    ReadFlag(*doc, "singleInstance", [&](bool v) { a.SetSingleInstance(v); });
    for (const char* name : kFileOnlyAttributes)
        if (doc->HasAttribute(QLatin1String(name)))
            a.fileOnlyAttributes.emplace_back(QLatin1String(name), Attr(*doc, name));
    a.modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteApplication(const Application* a)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(a, "application", doc))
        return false;
    SetBool(*doc, "showMaximized", a->showMaximized);
    SetBool(*doc, "showSplash", a->showSplash);
    SetBool(*doc, "showDefaultViewerDialog", a->showDefaultViewerDialog);
    SetWord(*doc, "defaultDICOMTagsTab", a->defaultDICOMTagsTab, kTagsTabWords, "patient");
    SetWord(*doc, "defaultTypeOpenDialog", a->defaultTypeOpenDialog, kOpenDialogWords, "all_files");
    SetWord(*doc, "defaultTypeOpenZipDialog", a->defaultTypeOpenZipDialog, kOpenZipWords, "all_zip_files");
    SetWord(*doc, "titleType", a->titleType, kTitleWords, "fileName");
    SetBool(*doc, "titlePatientName", a->titlePatientName);
    SetBool(*doc, "titlePatientAge", a->titlePatientAge);
    SetBool(*doc, "titleSeriesName", a->titleSeriesName);
    SetBool(*doc, "titleAcquisitionDateTime", a->titleAcquisitionDateTime);
    SetBool(*doc, "alwaysCheckForUpdate", a->alwaysCheckForUpdate);
    // What only an edit of the file sets goes back exactly as it was read.
    for (const auto& [name, value] : a->fileOnlyAttributes)
        doc->SetAttribute(name, value);
    return true;
}

// ------------------------------------------------------------- window levels

std::unique_ptr<CustomWindowLevels> CXMLSettingsFactory::ReadCustomWindowLevels()
{
    auto s = std::make_unique<CustomWindowLevels>();
    XmlDocument* doc = FindSection("windowlevels");
    if (!doc)
        return s;
    const QString mode = Attr(*doc, "defaultWL").toLower();
    s->SetDefaultWL(mode == QLatin1String("fulldynamic") ? 1 : mode == QLatin1String("custom") ? 2 : 0);
    WindowLevelPreset custom;
    const QString center = Attr(*doc, "customCenter");
    const QString width = Attr(*doc, "customWidth");
    custom.center = center.isEmpty() ? 0 : ParseInt(center);
    custom.width = width.isEmpty() ? 1 : ParseInt(width);
    s->SetCustomWindow(custom);
    doc->EnterElement();
    while (doc->FindElement(QStringLiteral("preset"))) {
        WindowLevelPreset p;
        p.name = Attr(*doc, "name");
        p.center = ParseInt(Attr(*doc, "center"));
        p.width = ParseInt(Attr(*doc, "width"));
        s->Append(p);
    }
    doc->LeaveElement();
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteCustomWindowLevels(const CustomWindowLevels* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "windowlevels", doc))
        return false;
    SetWord(*doc, "defaultWL", s->defaultWL, {{"default", 0}, {"fullDynamic", 1}, {"custom", 2}}, "default");
    SetInt(*doc, "customCenter", s->customWindow.center);
    SetInt(*doc, "customWidth", s->customWindow.width);
    doc->EnterElement();
    for (const auto& p : s->presets) {
        doc->AppendElement(QStringLiteral("preset"));
        Set(*doc, "name", p->name);
        SetInt(*doc, "center", p->center);
        SetInt(*doc, "width", p->width);
    }
    doc->LeaveElement();
    return true;
}

// ---------------------------------------------------------------- annotation

std::unique_ptr<Annotation> CXMLSettingsFactory::ReadAnnotation()
{
    auto s = std::make_unique<Annotation>();
    XmlDocument* doc = FindSection("annotation");
    if (!doc)
        return s;
    Annotation& a = *s;
    ReadColor(*doc, "color", [&](COLORREF c) { a.SetColor(c); });
    const QString thickness = Attr(*doc, "thickness");
    if (!thickness.isEmpty()) {
        const float t = ParseFloat(thickness);
        if (t >= 1.0f && t <= 30.0f)
            a.SetThickness(t);
    }
    auto readOpacity = [&](const char* name, auto set) {
        const QString text = Attr(*doc, name);
        if (text.isEmpty())
            return;
        // The field is 8 bits wide: larger numbers mean fully opaque.
        const std::uint32_t v = std::min<std::uint32_t>(ParseUnsigned(text), 255);
        if (v > 6)
            set(static_cast<std::uint8_t>(v));
    };
    readOpacity("opacity", [&](std::uint8_t v) { a.SetOpacity(v); });
    ReadColor(*doc, "handleColor", [&](COLORREF c) { a.SetHandleColor(c); });
    const QString cx = Attr(*doc, "calibrateDataX");
    const QString cy = Attr(*doc, "calibrateDataY");
    if (!cx.isEmpty() && !cy.isEmpty()) {
        const float x = ParseFloat(cx);
        const float y = ParseFloat(cy);
        if (x > 0 && y > 0) {
            a.SetCalibrateDataX(x);
            a.SetCalibrateDataY(y);
        }
    }
    ReadFlag(*doc, "show", [&](bool v) { a.SetShow(v); });
    ReadWordInto(*doc, "infoBoxVisibility", kInfoBoxWords, a.infoBoxVisibility,
                 [&](int v) { a.SetInfoBoxVisibility(v); });
    ReadFlag(*doc, "showInfoBoxNameOnly", [&](bool v) { a.SetShowInfoBoxNameOnly(v); });
    ReadFlag(*doc, "showInfoBoxMean", [&](bool v) { a.SetShowInfoBoxMean(v); });
    ReadFlag(*doc, "showInfoBoxSDev", [&](bool v) { a.SetShowInfoBoxSDev(v); });
    ReadFlag(*doc, "showInfoBoxMinMax", [&](bool v) { a.SetShowInfoBoxMinMax(v); });
    ReadFlag(*doc, "showInfoBoxMedian", [&](bool v) { a.SetShowInfoBoxMedian(v); });
    ReadFlag(*doc, "showInfoBoxSum", [&](bool v) { a.SetShowInfoBoxSum(v); });
    const QString textSize = Attr(*doc, "infoBoxTextSize");
    if (!textSize.isEmpty()) {
        const std::uint32_t v = ParseUnsigned(textSize);
        a.SetInfoBoxTextSize(v < 6 ? 6 : v > 100 ? 100 : static_cast<std::int32_t>(v));
    }
    ReadColor(*doc, "infoBoxTextColor", [&](COLORREF c) { a.SetInfoBoxTextColor(c); });
    const QString units = Attr(*doc, "units");
    if (units.isEmpty())
        a.SetUnits(GetDefaultLengthUnit());
    else
        ReadWordInto(*doc, "units", kUnitWords, a.units, [&](int v) { a.SetUnits(v); });
    ReadFlag(*doc, "showCurrentCrossReferencingLines", [&](bool v) { a.SetShowCurrentCrossReferencingLines(v); });
    ReadFlag(*doc, "showBoundaryCrossReferencingLines", [&](bool v) { a.SetShowBoundaryCrossReferencingLines(v); });
    ReadFlag(*doc, "showIntermediateCrossReferencingLines",
             [&](bool v) { a.SetShowIntermediateCrossReferencingLines(v); });
    ReadFlag(*doc, "showCurrentSliceThickness", [&](bool v) { a.SetShowCurrentSliceThickness(v); });
    ReadFlag(*doc, "showBoundarySliceThickness", [&](bool v) { a.SetShowBoundarySliceThickness(v); });
    ReadFlag(*doc, "showIntermediateSliceThickness", [&](bool v) { a.SetShowIntermediateSliceThickness(v); });
    ReadFlag(*doc, "showSliceNumber", [&](bool v) { a.SetShowSliceNumber(v); });
    ReadColor(*doc, "crossReferenceCurrentColor", [&](COLORREF c) { a.SetCrossReferenceCurrentColor(c); });
    ReadColor(*doc, "crossReferenceIntermediateColor", [&](COLORREF c) { a.SetCrossReferenceIntermediateColor(c); });
    ReadColor(*doc, "crossReferenceBoundaryColor", [&](COLORREF c) { a.SetCrossReferenceBoundaryColor(c); });
    readOpacity("crossReferenceOpacity", [&](std::uint8_t v) { a.SetCrossReferenceOpacity(v); });
    const QString precision = Attr(*doc, "precision").trimmed();
    if (precision.size() == 1 && precision[0] >= u'1' && precision[0] <= u'4')
        a.SetPrecision(static_cast<std::int16_t>(precision[0].unicode() - u'0'));
    a.modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteAnnotation(const Annotation* a)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(a, "annotation", doc))
        return false;
    Set(*doc, "color", ColorToHtml(a->color));
    Set(*doc, "thickness", FormatFixed2(a->thickness));
    SetInt(*doc, "opacity", a->opacity);
    Set(*doc, "handleColor", ColorToHtml(a->handleColor));
    Set(*doc, "calibrateDataX", FormatFixed2(a->calibrateDataX));
    Set(*doc, "calibrateDataY", FormatFixed2(a->calibrateDataY));
    SetBool(*doc, "show", a->show);
    SetWord(*doc, "infoBoxVisibility", a->infoBoxVisibility, kInfoBoxWords, "show");
    SetBool(*doc, "showInfoBoxNameOnly", a->showInfoBoxNameOnly);
    SetBool(*doc, "showInfoBoxMean", a->showInfoBoxMean);
    SetBool(*doc, "showInfoBoxSDev", a->showInfoBoxSDev);
    SetBool(*doc, "showInfoBoxMinMax", a->showInfoBoxMinMax);
    SetBool(*doc, "showInfoBoxMedian", a->showInfoBoxMedian);
    SetBool(*doc, "showInfoBoxSum", a->showInfoBoxSum);
    SetInt(*doc, "infoBoxTextSize", a->infoBoxTextSize);
    Set(*doc, "infoBoxTextColor", ColorToHtml(a->infoBoxTextColor));
    SetWord(*doc, "units", a->units, kUnitWords, "millimeters");
    SetInt(*doc, "precision", a->precision);
    SetBool(*doc, "showCurrentCrossReferencingLines", a->showCurrentCrossReferencingLines);
    SetBool(*doc, "showBoundaryCrossReferencingLines", a->showBoundaryCrossReferencingLines);
    SetBool(*doc, "showIntermediateCrossReferencingLines", a->showIntermediateCrossReferencingLines);
    SetBool(*doc, "showCurrentSliceThickness", a->showCurrentSliceThickness);
    SetBool(*doc, "showBoundarySliceThickness", a->showBoundarySliceThickness);
    SetBool(*doc, "showIntermediateSliceThickness", a->showIntermediateSliceThickness);
    SetBool(*doc, "showSliceNumber", a->showSliceNumber);
    Set(*doc, "crossReferenceCurrentColor", ColorToHtml(a->crossReferenceCurrentColor));
    Set(*doc, "crossReferenceIntermediateColor", ColorToHtml(a->crossReferenceIntermediateColor));
    Set(*doc, "crossReferenceBoundaryColor", ColorToHtml(a->crossReferenceBoundaryColor));
    SetInt(*doc, "crossReferenceOpacity", a->crossReferenceOpacity);
    return true;
}

// ------------------------------------------------------------ standard overlay

std::unique_ptr<Overlay> CXMLSettingsFactory::ReadOverlay()
{
    auto s = std::make_unique<Overlay>();
    XmlDocument* doc = FindSection("standardOverlay");
    if (!doc)
        return s;
    CharFormat font = s->font;
    ReadColor(*doc, "color", [&](COLORREF c) {
        font.crTextColor = c;
        font.dwMask |= CFM_COLOR;
    });
    ReadFlag(*doc, "show", [&](bool v) { s->SetShow(v); });
    ReadFlag(*doc, "showPatientData", [&](bool v) { s->SetShowPatientData(v); });
    const QString face = Attr(*doc, "fontName");
    if (!face.isEmpty())
        font.SetFaceName(face);
    s->SetFont(font);
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteOverlay(const Overlay* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "standardOverlay", doc))
        return false;
    Set(*doc, "color", ColorToHtml(s->font.crTextColor));
    SetBool(*doc, "show", s->show);
    SetBool(*doc, "showPatientData", s->showPatientData);
    Set(*doc, "fontName", s->font.szFaceName);
    return true;
}

// ---------------------------------------------------------------------- cine

std::unique_ptr<Animation> CXMLSettingsFactory::ReadAnimation()
{
    auto s = std::make_unique<Animation>();
    XmlDocument* doc = FindSection("animations");
    if (!doc)
        return s;
    ReadWordInto(*doc, "target", kTargetWords, s->target, [&](int v) { s->SetTarget(v); });
    std::uint32_t fps = 0;
    if (ReadPositive(*doc, "framePerSecond", fps))
        s->SetFramePerSecond(fps);
    ReadFlag(*doc, "showAllFrame", [&](bool v) { s->SetShowAllFrame(v); });
    ReadFlag(*doc, "loop", [&](bool v) { s->SetLoop(v); });
    ReadFlag(*doc, "reverse", [&](bool v) { s->SetReverse(v); });
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteAnimation(const Animation* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "animations", doc))
        return false;
    SetWord(*doc, "target", s->target, kTargetWords, "all");
    SetInt(*doc, "framePerSecond", s->framePerSecond);
    SetBool(*doc, "showAllFrame", s->showAllFrame);
    SetBool(*doc, "loop", s->loop);
    SetBool(*doc, "reverse", s->reverse);
    return true;
}

// -------------------------------------------------------------- export image

std::unique_ptr<ExportImage> CXMLSettingsFactory::ReadExportImage()
{
    auto s = std::make_unique<ExportImage>();
    XmlDocument* doc = FindSection("exportImage");
    if (!doc)
        return s;
    ReadWordInto(*doc, "target", kTargetWords, s->target, [&](int v) { s->SetTarget(v); });
    ReadWordInto(*doc, "imageSize", kOutputSizeWords, s->imageSize, [&](int v) { s->SetImageSize(v); });
    std::uint32_t n = 0;
    if (ReadPositive(*doc, "customImageSizeX", n))
        s->SetCustomImageSizeX(n);
    if (ReadPositive(*doc, "customImageSizeY", n))
        s->SetCustomImageSizeY(n);
    ReadWordInto(*doc, "imageFormat", kImageFormatWords, s->imageFormat, [&](int v) { s->SetImageFormat(v); });
    ReadFlag(*doc, "exportFrame", [&](bool v) { s->SetExportFrame(v); });
    ReadFlag(*doc, "createSubFolder", [&](bool v) { s->SetCreateSubFolder(v); });
    ReadFlag(*doc, "exportAnnotations", [&](bool v) { s->SetExportAnnotations(v); });
    ReadWordInto(*doc, "exportOverlayType", kOverlayTypeWords, s->exportOverlayType,
                 [&](int v) { s->SetExportOverlayType(v); });
    const std::uint32_t quality = ParseUnsigned(Attr(*doc, "jpeg_quality"));
    if (quality >= 1 && quality <= 100)
        s->SetJpegQuality(quality);
    s->SetFileNamePrefix(Attr(*doc, "fileNamePrefix"));
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteExportImage(const ExportImage* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "exportImage", doc))
        return false;
    SetWord(*doc, "target", s->target, kTargetWords, "all");
    SetWord(*doc, "imageSize", s->imageSize, kOutputSizeWords, "original");
    SetInt(*doc, "customImageSizeX", s->customImageSizeX);
    SetInt(*doc, "customImageSizeY", s->customImageSizeY);
    SetWord(*doc, "imageFormat", s->imageFormat, kImageFormatWords, "jpg");
    SetBool(*doc, "exportFrame", s->exportFrame);
    SetBool(*doc, "createSubFolder", s->createSubFolder);
    SetBool(*doc, "exportAnnotations", s->exportAnnotations);
    SetWord(*doc, "exportOverlayType", s->exportOverlayType, kOverlayTypeWords, "all");
    SetInt(*doc, "jpeg_quality", s->jpeg_quality);
    Set(*doc, "fileNamePrefix", s->fileNamePrefix);
    return true;
}

// -------------------------------------------------------------- export video

std::unique_ptr<ExportVideo> CXMLSettingsFactory::ReadExportVideo()
{
    auto s = std::make_unique<ExportVideo>();
    XmlDocument* doc = FindSection("exportVideo");
    if (!doc)
        return s;
    ReadWordInto(*doc, "target", kTargetWords, s->target, [&](int v) { s->SetTarget(v); });
    ReadWordInto(*doc, "videoSize", kOutputSizeWords, s->videoSize, [&](int v) { s->SetVideoSize(v); });
    std::uint32_t n = 0;
    if (ReadPositive(*doc, "customVideoSizeX", n))
        s->SetCustomVideoSizeX(n);
    if (ReadPositive(*doc, "customVideoSizeY", n))
        s->SetCustomVideoSizeY(n);
    ReadWordInto(*doc, "videoFormat", kVideoFormatWords, s->videoFormat, [&](int v) { s->SetVideoFormat(v); });
    ReadWordInto(*doc, "mp4_codec", kCodecWords, s->mp4_codec, [&](int v) { s->SetMp4Codec(v); });
    ReadFlag(*doc, "useDefaultFPS", [&](bool v) { s->SetUseDefaultFPS(v); });
    if (ReadPositive(*doc, "customFPS", n) && n <= 0x7FFFFFFFu)
        s->SetCustomFPS(static_cast<std::int32_t>(n));
    ReadFlag(*doc, "exportFrame", [&](bool v) { s->SetExportFrame(v); });
    ReadFlag(*doc, "noCompression", [&](bool v) { s->SetNoCompression(v); });
    ReadFlag(*doc, "separateFiles", [&](bool v) { s->SetSeparateFiles(v); });
    ReadWordInto(*doc, "separateFilesTarget", kTargetWords, s->separateFilesTarget,
                 [&](int v) { s->SetSeparateFilesTarget(v); });
    s->SetFileNamePrefix(Attr(*doc, "fileNamePrefix"));
    ReadFlag(*doc, "exportAnnotations", [&](bool v) { s->SetExportAnnotations(v); });
    ReadWordInto(*doc, "exportOverlayType", kOverlayTypeWords, s->exportOverlayType,
                 [&](int v) { s->SetExportOverlayType(v); });
    const std::uint32_t quality = ParseUnsigned(Attr(*doc, "quality"));
    if (quality >= 1 && quality <= 100)
        s->SetQuality(quality);
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteExportVideo(const ExportVideo* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "exportVideo", doc))
        return false;
    SetWord(*doc, "target", s->target, kTargetWords, "all");
    SetWord(*doc, "videoSize", s->videoSize, kOutputSizeWords, "original");
    SetInt(*doc, "customVideoSizeX", s->customVideoSizeX);
    SetInt(*doc, "customVideoSizeY", s->customVideoSizeY);
    SetWord(*doc, "videoFormat", s->videoFormat, kVideoFormatWords, "mp4");
    SetWord(*doc, "mp4_codec", s->mp4_codec, kCodecWords, "h264");
    SetBool(*doc, "useDefaultFPS", s->useDefaultFPS);
    SetInt(*doc, "customFPS", s->customFPS);
    SetBool(*doc, "exportFrame", s->exportFrame);
    SetBool(*doc, "noCompression", s->noCompression);
    SetBool(*doc, "separateFiles", s->separateFiles);
    if (s->separateFiles && s->separateFilesTarget >= 0 && s->separateFilesTarget <= 4)
        SetWord(*doc, "separateFilesTarget", s->separateFilesTarget, kTargetWords, "all");
    Set(*doc, "fileNamePrefix", s->fileNamePrefix);
    SetBool(*doc, "exportAnnotations", s->exportAnnotations);
    SetWord(*doc, "exportOverlayType", s->exportOverlayType, kOverlayTypeWords, "all");
    SetInt(*doc, "quality", s->quality);
    return true;
}

// -------------------------------------------------------------- export DICOM

std::unique_ptr<ExportDicom> CXMLSettingsFactory::ReadExportDicom()
{
    auto s = std::make_unique<ExportDicom>();
    XmlDocument* doc = FindSection("exportDicom");
    if (!doc)
        return s;
    ReadWordInto(*doc, "target", kTargetWords, s->target, [&](int v) { s->SetTarget(v); });
    ReadWordInto(*doc, "imageSize", kOutputSizeWords, s->imageSize, [&](int v) { s->SetImageSize(v); });
    std::uint32_t n = 0;
    if (ReadPositive(*doc, "customImageSizeX", n))
        s->SetCustomImageSizeX(n);
    if (ReadPositive(*doc, "customImageSizeY", n))
        s->SetCustomImageSizeY(n);
    ReadFlag(*doc, "separateFiles", [&](bool v) { s->SetSeparateFiles(v); });
    ReadWordInto(*doc, "separateFilesTarget", kTargetWords, s->separateFilesTarget,
                 [&](int v) { s->SetSeparateFilesTarget(v); });
    s->SetFileNamePrefix(Attr(*doc, "fileNamePrefix"));
    ReadFlag(*doc, "exportAnnotations", [&](bool v) { s->SetExportAnnotations(v); });
    ReadFlag(*doc, "exportFrameToSeparateFiles", [&](bool v) { s->SetExportFrameToSeparateFiles(v); });
    ReadFlag(*doc, "exportOnlyCurrentFrame", [&](bool v) { s->SetExportOnlyCurrentFrame(v); });
    ReadFlag(*doc, "exportTags", [&](bool v) { s->SetExportTags(v); });
    ReadFlag(*doc, "useCompression", [&](bool v) { s->SetUseCompression(v); });
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteExportDicom(const ExportDicom* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "exportDicom", doc))
        return false;
    SetWord(*doc, "target", s->target, kTargetWords, "all");
    SetWord(*doc, "imageSize", s->imageSize, kOutputSizeWords, "original");
    SetInt(*doc, "customImageSizeX", s->customImageSizeX);
    SetInt(*doc, "customImageSizeY", s->customImageSizeY);
    SetBool(*doc, "separateFiles", s->separateFiles);
    if (s->separateFiles && s->separateFilesTarget >= 0 && s->separateFilesTarget <= 4)
        SetWord(*doc, "separateFilesTarget", s->separateFilesTarget, kTargetWords, "all");
    Set(*doc, "fileNamePrefix", s->fileNamePrefix);
    SetBool(*doc, "exportAnnotations", s->exportAnnotations);
    SetBool(*doc, "exportFrameToSeparateFiles", s->exportFrameToSeparateFiles);
    SetBool(*doc, "exportOnlyCurrentFrame", s->exportOnlyCurrentFrame);
    SetBool(*doc, "exportTags", s->exportTags);
    SetBool(*doc, "useCompression", s->useCompression);
    return true;
}

// --------------------------------------------------------------------- print

std::unique_ptr<Print> CXMLSettingsFactory::ReadPrint()
{
    auto s = std::make_unique<Print>();
    XmlDocument* doc = FindSection("print");
    if (!doc)
        return s;
    auto layout = [&](const char* name, auto set) {
        const QString text = Attr(*doc, name);
        if (text.isEmpty())
            return;
        const std::uint32_t v = ParseUnsigned(text);
        set(static_cast<std::uint16_t>(v >= 1 && v <= 10 ? v : 1));
    };
    layout("layoutRow", [&](std::uint16_t v) { s->SetLayoutRow(v); });
    layout("layoutCol", [&](std::uint16_t v) { s->SetLayoutCol(v); });
    ReadWordInto(*doc, "pageNumber", kPageNumberWords, s->pageNumber, [&](int v) { s->SetPageNumber(v); });
    ReadFlag(*doc, "showHeader", [&](bool v) { s->SetShowHeader(v); });
    ReadFlag(*doc, "showFooter", [&](bool v) { s->SetShowFooter(v); });
    ReadFlag(*doc, "showAllFrame", [&](bool v) { s->SetShowAllFrame(v); });
    ReadFlag(*doc, "showDicomTags", [&](bool v) { s->SetShowDicomTags(v); });
    ReadFlag(*doc, "showAnnotation", [&](bool v) { s->SetShowAnnotation(v); });
    ReadFlag(*doc, "showDate", [&](bool v) { s->SetShowDate(v); });
    s->SetHeaderText(Attr(*doc, "headerText"));
    s->SetFooterText(Attr(*doc, "footerText"));
    ReadFlag(*doc, "showDicomInfo", [&](bool v) { s->SetShowDicomInfo(v); });
    auto margin = [&](const char* name, auto set) {
        const QString text = Attr(*doc, name);
        if (!text.isEmpty())
            set(ParseFloat(text));
    };
    margin("leftMargin", [&](float v) { s->SetLeftMargin(v); });
    margin("topMargin", [&](float v) { s->SetTopMargin(v); });
    margin("rightMargin", [&](float v) { s->SetRightMargin(v); });
    margin("bottomMargin", [&](float v) { s->SetBottomMargin(v); });
    ReadWordInto(*doc, "overlayType", kOverlayTypeWords, s->overlayType, [&](int v) { s->SetOverlayType(v); });
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WritePrint(const Print* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "print", doc))
        return false;
    SetInt(*doc, "layoutRow", s->layoutRow);
    SetInt(*doc, "layoutCol", s->layoutCol);
    SetWord(*doc, "pageNumber", s->pageNumber, kPageNumberWords, "both");
    SetBool(*doc, "showHeader", s->showHeader);
    SetBool(*doc, "showFooter", s->showFooter);
    SetBool(*doc, "showAllFrame", s->showAllFrame);
    SetBool(*doc, "showDicomTags", s->showDicomTags);
    SetBool(*doc, "showAnnotation", s->showAnnotation);
    SetBool(*doc, "showDate", s->showDate);
    Set(*doc, "headerText", s->headerText);
    Set(*doc, "footerText", s->footerText);
    SetBool(*doc, "showDicomInfo", s->showDicomInfo);
    Set(*doc, "leftMargin", FormatFixed2(s->leftMargin));
    Set(*doc, "topMargin", FormatFixed2(s->topMargin));
    Set(*doc, "rightMargin", FormatFixed2(s->rightMargin));
    Set(*doc, "bottomMargin", FormatFixed2(s->bottomMargin));
    SetWord(*doc, "overlayType", s->overlayType, kOverlayTypeWords, "all");
    return true;
}

// ---------------------------------------------------------------------- view

std::unique_ptr<View> CXMLSettingsFactory::ReadView()
{
    auto s = std::make_unique<View>();
    XmlDocument* doc = FindSection("view");
    if (!doc)
        return s;
    ReadWordInto(*doc, "defaultZoom", kZoomWords, s->defaultZoom, [&](int v) { s->SetDefaultZoom(v); });
    const auto zoom = static_cast<std::int32_t>(ParseUnsigned(Attr(*doc, "customZoomPercentage")));
    if (zoom < 0)
        s->SetCustomZoomPercentage(100);
    else if (zoom > 5000)
        s->SetCustomZoomPercentage(5000);
    else if (zoom > 0)
        s->SetCustomZoomPercentage(zoom);
    ReadFlag(*doc, "syncSlicePosition", [&](bool v) { s->SetSyncSlicePosition(v); });
    ReadFlag(*doc, "syncZoom", [&](bool v) { s->SetSyncZoom(v); });
    ReadFlag(*doc, "syncWindowing", [&](bool v) { s->SetSyncWindowing(v); });
    ReadFlag(*doc, "syncSameStudy", [&](bool v) { s->SetSyncSameStudy(v); });
    ReadFlag(*doc, "syncDifferentStudies", [&](bool v) { s->SetSyncDifferentStudies(v); });
    ReadWordInto(*doc, "interpolation", kInterpolationWords, s->interpolation, [&](int v) { s->SetInterpolation(v); });
    ReadWordInto(*doc, "startupView", kStartupWords, s->startupView, [&](int v) { s->SetStartupView(v); });
    auto grid = [&](const char* name, auto set) {
        const QString text = Attr(*doc, name);
        if (text.isEmpty())
            return;
        const std::int32_t v = ParseInt(text);
        set(v <= 0 || v > 5 ? -1 : v);
    };
    grid("splitViewRow", [&](std::int32_t v) { s->SetSplitViewRow(v); });
    grid("splitViewCol", [&](std::int32_t v) { s->SetSplitViewCol(v); });
    ReadFlag(*doc, "preloadSeries", [&](bool v) { s->SetPreloadSeries(v); });
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteView(const View* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "view", doc))
        return false;
    SetWord(*doc, "defaultZoom", s->defaultZoom, kZoomWords, "fitToScreen");
    SetInt(*doc, "customZoomPercentage", s->customZoomPercentage);
    SetBool(*doc, "syncSlicePosition", s->syncSlicePosition);
    SetBool(*doc, "syncZoom", s->syncZoom);
    SetBool(*doc, "syncWindowing", s->syncWindowing);
    SetBool(*doc, "syncSameStudy", s->syncSameStudy);
    SetBool(*doc, "syncDifferentStudies", s->syncDifferentStudies);
    SetWord(*doc, "interpolation", s->interpolation, kInterpolationWords, "Bilinear");
    SetWord(*doc, "startupView", s->startupView, kStartupWords, "imageView");
    SetInt(*doc, "splitViewRow", s->splitViewRow);
    SetInt(*doc, "splitViewCol", s->splitViewCol);
    SetBool(*doc, "preloadSeries", s->preloadSeries);
    return true;
}

// ------------------------------------------------------------- DICOM browser

std::unique_ptr<DicomBrowser> CXMLSettingsFactory::ReadDicomBrowser()
{
    auto s = std::make_unique<DicomBrowser>();
    XmlDocument* doc = FindSection("dicomBrowser");
    if (!doc)
        return s;
    ReadWordInto(*doc, "patientAppearance", kAppearanceWords, s->patientAppearance,
                 [&](int v) { s->SetPatientAppearance(v); });
    ReadWordInto(*doc, "sortPatientsBy", kSortPatientWords, s->sortPatientsBy, [&](int v) { s->SetSortPatientsBy(v); });
    ReadWordInto(*doc, "sortSeriesBy", kSortSeriesWords, s->sortSeriesBy, [&](int v) { s->SetSortSeriesBy(v); });
    ReadFlag(*doc, "hideImageLevel", [&](bool v) { s->SetHideImageLevel(v); });
    ReadFlag(*doc, "hideSeriesLevel", [&](bool v) { s->SetHideSeriesLevel(v); });
    ReadFlag(*doc, "hideStudyLevel", [&](bool v) { s->SetHideStudyLevel(v); });
    ReadFlag(*doc, "hidePatientLevel", [&](bool v) { s->SetHidePatientLevel(v); });
    const QString tab = Attr(*doc, "lastActiveTab");
    if (!tab.isEmpty())
        s->SetLastActiveTab(ParseInt(tab));
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteDicomBrowser(const DicomBrowser* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "dicomBrowser", doc))
        return false;
    SetWord(*doc, "patientAppearance", s->patientAppearance, kAppearanceWords, "name");
    SetWord(*doc, "sortPatientsBy", s->sortPatientsBy, kSortPatientWords, "patientAsc");
    SetWord(*doc, "sortSeriesBy", s->sortSeriesBy, kSortSeriesWords, "instanceAsc");
    SetBool(*doc, "hideImageLevel", s->hideImageLevel);
    SetBool(*doc, "hideSeriesLevel", s->hideSeriesLevel);
    SetBool(*doc, "hideStudyLevel", s->hideStudyLevel);
    SetBool(*doc, "hidePatientLevel", s->hidePatientLevel);
    SetInt(*doc, "lastActiveTab", s->lastActiveTab);
    return true;
}

// ------------------------------------------------------------- DICOM network

std::unique_ptr<DicomServers> CXMLSettingsFactory::ReadDicomServers()
{
    auto s = std::make_unique<DicomServers>();
    XmlDocument* doc = FindSection("dicomServers");
    if (!doc)
        return s;
    doc->EnterElement();
    while (doc->FindElement(QStringLiteral("dicomServer"))) {
        const bool web = ParseBool(Attr(*doc, "dicomWeb"));
        const bool receive = ParseBool(Attr(*doc, "enabledForReceive"));
        const bool send = ParseBool(Attr(*doc, "enabledForSend"));
        const std::int32_t downloads = ParseInt(Attr(*doc, "activeDownloads"));
        const std::int32_t wildCards = ReadWordExact(Attr(*doc, "searchWildCards"), kWildCardWords, 3);
        if (web) {
            const std::int32_t auth =
                Attr(*doc, "authType").compare(QLatin1String("basic"), Qt::CaseInsensitive) == 0 ? 1 : 0;
            auto node = std::make_unique<DicomServer>(Attr(*doc, "url"), Attr(*doc, "qidoPath"), Attr(*doc, "wadoPath"),
                                                      Attr(*doc, "stowPath"), Attr(*doc, "description"), receive, send,
                                                      downloads, wildCards, auth, Attr(*doc, "user"), QString());
            const QString key = DicomWebSecretKey(node->GetUrl(), node->user);
            const QString plain = Attr(*doc, "password");
            if (!plain.isEmpty()) {
                // A password left in the clear by an older file moves into
                // the secret store; the next write leaves it out.
                node->password = plain;
                ++plainPasswordsFound;
                if (GetSecretStore().Store(key, QStringLiteral("Quorvantis DICOMweb node ") + node->description, plain))
                    ++plainPasswordsKept;
            } else if (auth == DicomServer::AuthBasic || !node->user.isEmpty()) {
                // Nodes without a login ask the secret service nothing.
                if (auto secret = GetSecretStore().Lookup(key))
                    node->password = *secret;
            }
            s->servers.push_back(std::move(node));
        } else {
            const std::int32_t protocol = ReadWordExact(Attr(*doc, "protocol"), kProtocolWords, 3);
            // A port outside 1..65535 is not cut to 16 bits: 0 marks it unusable.
            const std::int64_t port = ParseInt64(Attr(*doc, "port"));
            const auto validPort = static_cast<std::uint16_t>(port >= 1 && port <= 65535 ? port : 0);
            s->servers.push_back(std::make_unique<DicomServer>(Attr(*doc, "aeTitle"), Attr(*doc, "ip"),
                                                               Attr(*doc, "description"), validPort, protocol, receive,
                                                               send, downloads, wildCards));
        }
    }
    // The remaining elements are each sought forward from the last one found.
    if (doc->FindElement(QStringLiteral("client"))) {
        const QString ae = Attr(*doc, "AETitle");
        if (!ae.isEmpty())
            s->SetAETitle(ae);
        const QString port = Attr(*doc, "port");
        if (!port.isEmpty()) {
            const std::int64_t p = ParseInt64(port);
            if (p >= 1 && p <= 65535)
                s->SetPort(static_cast<std::int32_t>(p));
        }
        ReadFlag(*doc, "acceptReceivingStudies", [&](bool v) { s->SetAcceptReceivingStudies(v); });
        ReadWordInto(*doc, "receiveTransferSyntax", kTransferSyntaxWords, s->receiveTransferSyntax,
                     [&](int v) { s->SetReceiveTransferSyntax(v); });
    }
    if (doc->FindElement(QStringLiteral("storage"))) {
        const QString folder = Attr(*doc, "folder");
        if (!folder.isEmpty())
            s->SetFolder(folder);
        ReadFlag(*doc, "deleteAfterClosingApplication", [&](bool v) { s->SetDeleteAfterClosingApplication(v); });
        ReadFlag(*doc, "autoAddDatabase", [&](bool v) { s->SetAutoAddDatabase(v); });
    }
    if (doc->FindElement(QStringLiteral("sendToPacs")))
        ReadWordInto(*doc, "target", kTargetWords, s->sendToPacsTarget, [&](int v) { s->SetSendToPacsTarget(v); });
    if (doc->FindElement(QStringLiteral("search"))) {
        ReadWordInto(*doc, "dateTime", kDateFilterWords, s->dateTime, [&](int v) { s->SetDateTime(v); });
        const QString modality = Attr(*doc, "modality");
        if (!modality.isEmpty())
            s->SetModality(ParseUnsigned(modality));
        const QString tab = Attr(*doc, "activeTab");
        if (!tab.isEmpty())
            s->SetActiveTab(static_cast<std::uint16_t>(ParseInt64(tab) & 0xFFFF));
        ReadFlag(*doc, "showSeries", [&](bool v) { s->SetShowSeries(v); });
    }
    doc->LeaveElement();
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteDicomServers(const DicomServers* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "dicomServers", doc))
        return false;
    doc->EnterElement();
    for (const auto& node : s->servers) {
        if (!node)
            continue;
        doc->AppendElement(QStringLiteral("dicomServer"));
        const bool web = node->kind == DicomServer::KindDicomWeb;
        SetBool(*doc, "dicomWeb", web);
        if (web) {
            Set(*doc, "url", node->GetUrl());
            Set(*doc, "qidoPath", node->qidoPath);
            Set(*doc, "wadoPath", node->wadoPath);
            Set(*doc, "stowPath", node->stowPath);
            Set(*doc, "authType",
                node->authType == DicomServer::AuthBasic ? QStringLiteral("basic") : QStringLiteral("none"));
            Set(*doc, "user", node->user);
            // The password never goes into the file.
            if (!node->password.isEmpty())
                GetSecretStore().Store(DicomWebSecretKey(node->GetUrl(), node->user),
                                       QStringLiteral("Quorvantis DICOMweb node ") + node->description, node->password);
        } else {
            Set(*doc, "aeTitle", node->aeTitle);
            Set(*doc, "ip", node->ip);
            SetInt(*doc, "port", node->port);
            SetWord(*doc, "protocol", node->protocol, kProtocolWords, "undefined");
        }
        Set(*doc, "description", node->description);
        SetBool(*doc, "enabledForReceive", node->enabledForReceive);
        SetBool(*doc, "enabledForSend", node->enabledForSend);
        SetInt(*doc, "activeDownloads", node->activeDownloads);
        SetWord(*doc, "searchWildCards", node->searchWildCards, kWildCardWords, "both");
    }
    doc->AppendElement(QStringLiteral("client"));
    Set(*doc, "AETitle", s->AETitle);
    SetInt(*doc, "port", s->port);
    SetBool(*doc, "acceptReceivingStudies", s->acceptReceivingStudies);
    SetWord(*doc, "receiveTransferSyntax", s->receiveTransferSyntax, kTransferSyntaxWords, "ExplicitVRLittleEndian");
    doc->AppendElement(QStringLiteral("storage"));
    Set(*doc, "folder", s->folder.isEmpty() ? DicomServers::GetDefaultStorageFolder() : s->folder);
    SetBool(*doc, "deleteAfterClosingApplication", s->deleteAfterClosingApplication);
    SetBool(*doc, "autoAddDatabase", s->autoAddDatabase);
    doc->AppendElement(QStringLiteral("sendToPacs"));
    SetWord(*doc, "target", s->sendToPacsTarget, kTargetWords, "all");
    doc->AppendElement(QStringLiteral("search"));
    SetWord(*doc, "dateTime", s->dateTime, kDateFilterWords, "allDate");
    SetInt(*doc, "modality", static_cast<std::int32_t>(s->modality));
    SetInt(*doc, "activeTab", s->activeTab);
    SetBool(*doc, "showSeries", s->showSeries);
    doc->LeaveElement();
    return true;
}

// ------------------------------------------------------------ favourite tags

std::unique_ptr<FavoriteTags> CXMLSettingsFactory::ReadFavoriteTags()
{
    auto s = std::make_unique<FavoriteTags>();
    XmlDocument* doc = FindSection("favoriteTags");
    if (!doc)
        return s;
    doc->EnterElement();
    while (doc->FindElement(QStringLiteral("entry"))) {
        const auto group = static_cast<std::uint16_t>(ParseHex(Attr(*doc, "group")) & 0xFFFF);
        const auto element = static_cast<std::uint16_t>(ParseHex(Attr(*doc, "element")) & 0xFFFF);
        s->Add(group, element);
    }
    doc->LeaveElement();
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteFavoriteTags(const FavoriteTags* s)
{
    if (!s || !writeDocument)
        return false;
    if (s->tags.empty())
        return true;
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "favoriteTags", doc))
        return false;
    doc->EnterElement();
    for (const TagKey& tag : s->tags) {
        doc->AppendElement(QStringLiteral("entry"));
        Set(*doc, "group", FourHex(tag.group));
        Set(*doc, "element", FourHex(tag.element));
    }
    doc->LeaveElement();
    return true;
}

// ------------------------------------------ export text, copy, common export

std::unique_ptr<ExportText> CXMLSettingsFactory::ReadExportText()
{
    auto s = std::make_unique<ExportText>();
    XmlDocument* doc = FindSection("exportText");
    if (!doc)
        return s;
    ReadWordInto(*doc, "target", kTargetWords, s->target, [&](int v) { s->SetTarget(v); });
    ReadWordInto(*doc, "textFormat", kTextFormatWords, s->textFormat, [&](int v) { s->SetTextFormat(v); });
    ReadFlag(*doc, "createSubFolder", [&](bool v) { s->SetCreateSubFolder(v); });
    ReadFlag(*doc, "useOriginalFileNames", [&](bool v) { s->SetUseOriginalFileNames(v); });
    s->SetFileNamePrefix(Attr(*doc, "fileNamePrefix"));
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteExportText(const ExportText* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "exportText", doc))
        return false;
    SetWord(*doc, "target", s->target, kTargetWords, "all");
    SetWord(*doc, "textFormat", s->textFormat, kTextFormatWords, "txt");
    SetBool(*doc, "createSubFolder", s->createSubFolder);
    SetBool(*doc, "useOriginalFileNames", s->useOriginalFileNames);
    Set(*doc, "fileNamePrefix", s->fileNamePrefix);
    return true;
}

std::unique_ptr<CopyToFolder> CXMLSettingsFactory::ReadCopyToFolder()
{
    auto s = std::make_unique<CopyToFolder>();
    XmlDocument* doc = FindSection("copyToFolder");
    if (!doc)
        return s;
    ReadWordInto(*doc, "target", kTargetWords, s->target, [&](int v) { s->SetTarget(v); });
    ReadFlag(*doc, "createSubFolder", [&](bool v) { s->SetCreateSubFolder(v); });
    s->SetFileNamePrefix(Attr(*doc, "fileNamePrefix"));
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteCopyToFolder(const CopyToFolder* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "copyToFolder", doc))
        return false;
    SetWord(*doc, "target", s->target, kTargetWords, "all");
    SetBool(*doc, "createSubFolder", s->createSubFolder);
    Set(*doc, "fileNamePrefix", s->fileNamePrefix);
    return true;
}

namespace {

template <class F> void ForEachCommonExportFlag(F f)
{
    f("createPatientFolder", &CommonExport::createPatientFolder);
    f("createStudyFolder", &CommonExport::createStudyFolder);
    f("createSeriesFolder", &CommonExport::createSeriesFolder);
    f("patientName", &CommonExport::patientName);
    f("patientID", &CommonExport::patientID);
    f("patientBirthday", &CommonExport::patientBirthday);
    f("studyModality", &CommonExport::studyModality);
    f("studyDesc", &CommonExport::studyDesc);
    f("studyDate", &CommonExport::studyDate);
    f("studyID", &CommonExport::studyID);
    f("seriesNumber", &CommonExport::seriesNumber);
    f("seriesDesc", &CommonExport::seriesDesc);
    f("seriesDate", &CommonExport::seriesDate);
    f("openFileExplorerAfterExport", &CommonExport::openFileExplorerAfterExport);
}

} // namespace

std::unique_ptr<CommonExport> CXMLSettingsFactory::ReadCommonExport()
{
    auto s = std::make_unique<CommonExport>();
    XmlDocument* doc = FindSection("commonExport");
    if (!doc)
        return s;
    ForEachCommonExportFlag(
        [&](const char* name, bool CommonExport::*field) { ReadFlag(*doc, name, [&](bool v) { (*s).*field = v; }); });
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteCommonExport(const CommonExport* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "commonExport", doc))
        return false;
    ForEachCommonExportFlag([&](const char* name, bool CommonExport::*field) { SetBool(*doc, name, (*s).*field); });
    return true;
}

// ---------------------------------------------------- anonymize, common batch

std::unique_ptr<Anonymize> CXMLSettingsFactory::ReadAnonymize()
{
    auto s = std::make_unique<Anonymize>();
    XmlDocument* doc = FindSection("anonymize");
    if (!doc)
        return s;
    ReadWordInto(*doc, "target", kTargetWords, s->target, [&](int v) { s->SetTarget(v); });
    ReadFlag(*doc, "createSubFolder", [&](bool v) { s->SetCreateSubFolder(v); });
    ReadFlag(*doc, "addTextToFileName", [&](bool v) { s->SetAddTextToFileName(v); });
    const QString text = Attr(*doc, "fileNameText");
    if (!text.isEmpty())
        s->SetFileNameText(text);
    ReadWordInto(*doc, "fileNameTextPosition", kTextPositionWords, s->fileNameTextPosition,
                 [&](int v) { s->SetFileNameTextPosition(v); });
    const QString name = Attr(*doc, "templateName");
    if (!name.isEmpty())
        s->SetTemplateName(name);
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteAnonymize(const Anonymize* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "anonymize", doc))
        return false;
    SetWord(*doc, "target", s->target, kTargetWords, "all");
    SetBool(*doc, "createSubFolder", s->createSubFolder);
    SetBool(*doc, "addTextToFileName", s->addTextToFileName);
    Set(*doc, "fileNameText", s->fileNameText);
    SetWord(*doc, "fileNameTextPosition", s->fileNameTextPosition, kTextPositionWords, "end");
    Set(*doc, "templateName", s->templateName);
    return true;
}

std::unique_ptr<CommonBatch> CXMLSettingsFactory::ReadCommonBatch()
{
    auto s = std::make_unique<CommonBatch>();
    XmlDocument* doc = FindSection("commonBatch");
    if (!doc)
        return s;
    ReadFlag(*doc, "searchInSubfolders", [&](bool v) { s->SetSearchInSubfolders(v); });
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteCommonBatch(const CommonBatch* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "commonBatch", doc))
        return false;
    SetBool(*doc, "searchInSubfolders", s->searchInSubfolders);
    return true;
}

// ------------------------------------------------------------------ database

std::unique_ptr<Database> CXMLSettingsFactory::ReadDatabase()
{
    auto s = std::make_unique<Database>();
    XmlDocument* doc = FindSection("database");
    if (!doc)
        return s;
    doc->EnterElement();
    if (doc->FindElement(QStringLiteral("search"))) {
        ReadWordInto(*doc, "dateTime", kDateFilterWords, s->dateTime, [&](int v) { s->SetDateTime(v); });
        const QString modality = Attr(*doc, "modality");
        if (!modality.isEmpty())
            s->SetModality(ParseUnsigned(modality));
        ReadWordInto(*doc, "viewType", kViewTypeWords, s->viewType, [&](int v) { s->SetViewType(v); });
    }
    doc->LeaveElement();
    s->modified = false;
    return s;
}

bool CXMLSettingsFactory::WriteDatabase(const Database* s)
{
    XmlDocument* doc = nullptr;
    if (!BeginSection(s, "database", doc))
        return false;
    doc->EnterElement();
    doc->AppendElement(QStringLiteral("search"));
    SetWord(*doc, "dateTime", s->dateTime, kDateFilterWords, "allDate");
    SetInt(*doc, "modality", static_cast<std::int32_t>(s->modality));
    SetWord(*doc, "viewType", s->viewType, kViewTypeWords, "studies");
    doc->LeaveElement();
    return true;
}

} // namespace settings
