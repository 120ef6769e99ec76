// The elements of "settings.xml": each section is described once, as the
// format of its element (the attributes in the order they are written, each
// with the member it holds and the rule it is read and written by, child
// elements with attributes of their own, and lists of entries), and one
// reader and one writer serve every section.
#include "settings/XMLSettingsFactory.h"

#include "settings/SecretStore.h"
#include "settings/SettingsManager.h"
#include "settings/SettingsValues.h"
#include "settings/XmlDocument.h"

#include "foundation/Units.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace settings {

namespace {

// A missing attribute comes back as empty text, so the rules below treat missing and empty alike.
// Code that must tell them apart asks HasAttribute.
QString Attr(const XmlDocument& doc, const char* name)
{
    return doc.GetAttribute(QLatin1String(name));
}

// What the uses of free text read from the file can hold. An edited file may
// carry megabytes in any attribute: a title bar, a status pane, a page band
// or a file name takes a line, not the file.
// DICOM's AE title (VR AE): 16 characters.
constexpr qsizetype kAeTitleLength = 16;
// A line of text shown or printed: the notice, page header and footer, names
// and descriptions.
constexpr qsizetype kLineLength = 256;
// Text that becomes part of a file name (255 bytes on Linux file systems),
// with room left for the UID or number and the extension that follow it.
constexpr qsizetype kFileNamePartBytes = 100;

// `text` cut to at most `length` UTF-16 units, never inside a surrogate pair.
QString CutToLength(const QString& text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    // If the last unit kept is the first half of a pair, it is dropped too: with a limit of 16 and
    // a pair at indexes 15 and 16, the result has 15 units.
    if (length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

// `text` cut to whole characters whose UTF-8 form takes at most `bytes`.
QString CutToUtf8Bytes(const QString& text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate pair is decoded to one code point so that it is measured and kept as a
        // whole. A high surrogate at the very end has no partner and is measured by its own code,
        // as 3 bytes.
        const char32_t c = text.at(i).isHighSurrogate() && i + 1 < text.size()
                               ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                               : char32_t(text.at(i).unicode());
        // UTF-8 takes one byte below 0x80, two below 0x800, three below 0x10000 and four above.
        // With a limit of 100, a text of three-byte characters stops after 33 of them, at 99
        // bytes, because the next would need 102.
        const qsizetype width = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (used + width > bytes)
            break;
        used += width;
        i += c >= 0x10000 ? 2 : 1;
    }
    return text.left(i);
}

// One attribute of a section's element. `read` takes it from the element
// (a missing attribute reads as empty text); `write` answers its text, or
// nothing when the attribute is left out.
template <class S> struct Attribute {
    // Kept as a bare pointer, so it must be a string literal or something else that outlives the
    // format. The formats are static and live until the program ends.
    const char* name;
    std::function<void(S&, const XmlDocument&)> read;
    // Nothing and empty text differ: nothing leaves the attribute out of the file, while empty
    // text writes it with an empty value.
    std::function<std::optional<QString>(const S&)> write;
};

// A child element with attributes of its own, found wherever it stands among
// the element's children (the first of its name counts); written in table order.
template <class S> struct Child {
    // The attributes still read into and write from the section object itself. The child element
    // groups them in the file and has no object of its own.
    const char* element;
    std::vector<Attribute<S>> attributes;
};

// The tables below fill these fields by position, so a new field belongs at the end, or each table
// that reaches past it must change. A function left as {} or not given at all is empty, and
// ReadSection and WriteSection test for that before calling it.
template <class S> struct ElementFormat {
    const char* element;
    // Read before readMore, the entries and the children, and written in this order ahead of them.
    std::vector<Attribute<S>> attributes;
    // A list of entries inside the element (before its children), read and
    // written with the element entered.
    std::function<void(XmlDocument&, S&, CXMLSettingsFactory::PlainPasswords&)> readEntries;
    // Runs after EnterElement, so what it appends becomes a child of the section's element, placed
    // ahead of the elements listed in `children`.
    std::function<void(XmlDocument&, const S&)> writeEntries;
    std::vector<Child<S>> children;
    // Attributes beyond the table, after it (those kept as the file had them).
    std::function<void(const XmlDocument&, S&)> readMore;
    // Runs while the section's own element is still the current one. After the element is entered
    // and a child appended, SetAttribute would land on that child.
    std::function<void(XmlDocument&, const S&)> writeMore;
    // A section that writes no element at all in this state.
    std::function<bool(const S&)> omit;
};

// Declared without a general body. Each section supplies its own specialization, and one that has
// none fails at link time. A specialization builds its table as a function static on the first
// call and returns the same object from then on.
template <class S> const ElementFormat<S>& Format();

// --- Value rules --------------------------------------------------------------

// Reads the attribute's text through `apply`; writes what `text` answers.
template <class S>
Attribute<S> Custom(const char* name, std::function<void(S&, const QString&)> apply,
                    std::function<std::optional<QString>(const S&)> text)
{
    // Joins an attribute name to a rule that sees just the text, which suits a value held in one
    // attribute. A value that depends on two attributes needs an Attribute of its own with access
    // to the document, as the calibration pair has.
    return {name, [name, apply = std::move(apply)](S& s, const XmlDocument& doc) { apply(s, Attr(doc, name)); },
            std::move(text)};
}

// A flag is looked at only when its text is not empty.
template <class S> Attribute<S> Flag(const char* name, bool S::*member)
{
    // Works on a pointer to member, so one rule serves any bool of any section, and the table
    // built once applies to whichever object is passed in.
    return Custom<S>(
        name,
        [member](S& s, const QString& text) {
            // Empty text keeps the section's default, which may be true. Any other text decides
            // the flag, and ParseBool accepts nothing but "true": "1" or "yes" turns the flag off.
            if (!text.isEmpty())
                s.*member = ParseBool(text);
        },
        [member](const S& s) { return BoolToString(s.*member); });
}

// A word of `table`; an unknown word keeps the value, a value outside the
// table is written as `fallback`. The table must outlive the format.
template <class S, class T> Attribute<S> Word(const char* name, T S::*member, WordTable table, const char* fallback)
{
    // The current value is passed to ReadWord as its fallback, which is how a missing or unknown
    // word leaves the default in place. The captured table is an initializer_list, and copying one
    // copies a reference to its array and not the words, hence the lifetime rule above.
    return Custom<S>(
        name,
        [member, table](S& s, const QString& text) { s.*member = static_cast<T>(ReadWord(text, table, s.*member)); },
        [member, table, fallback](const S& s) { return WriteWord(s.*member, table, fallback); });
}

// Colours are taken only in the "#RRGGBB" form.
template <class S> Attribute<S> Color(const char* name, COLORREF S::*member)
{
    // A missing attribute, or a colour name such as "red", does not start with "#" and leaves the
    // default as it is.
    return Custom<S>(
        name,
        [member](S& s, const QString& text) {
            if (text.startsWith(QLatin1Char('#')))
                s.*member = ColorFromHtmlText(text);
        },
        [member](const S& s) { return ColorToHtml(s.*member); });
}

// Free text, taken as read up to `cut` (a missing attribute empties it).
template <class S> Attribute<S> Text(const char* name, QString S::*member, QString (*cut)(const QString&))
{
    // The member is assigned in every case, so a default text does not survive a file that lacks
    // the attribute. Use TextIfSet where the default must stay.
    return Custom<S>(
        name, [member, cut](S& s, const QString& text) { s.*member = cut(text); },
        [member](const S& s) { return s.*member; });
}

// Text taken, up to `cut`, only when the attribute has some.
template <class S> Attribute<S> TextIfSet(const char* name, QString S::*member, QString (*cut)(const QString&))
{
    // As empty text is ignored on reading, a value the user clears is written as an empty
    // attribute and comes back as the section's default on the next load.
    return Custom<S>(
        name,
        [member, cut](S& s, const QString& text) {
            if (!text.isEmpty())
                s.*member = cut(text);
        },
        [member](const S& s) { return s.*member; });
}

// This and the two functions below are plain functions with the length built in, so the tables can
// pass them as the `cut` pointer of Text and TextIfSet.
QString AeTitleText(const QString& text)
{
    return CutToLength(text, kAeTitleLength);
}

QString LineText(const QString& text)
{
    return CutToLength(text, kLineLength);
}

QString FileNameText(const QString& text)
{
    // Counted in bytes because the file system's limit is in bytes: 100 bytes hold 100 ASCII
    // letters but 50 characters that take two bytes each.
    return CutToUtf8Bytes(text, kFileNamePartBytes);
}

// Read from the file, never written by the program: an attribute only an
// edit of the file sets.
template <class S> Attribute<S> FileOnly(Attribute<S> a)
{
    // Takes the finished attribute and replaces its writer, so reading stays as the wrapped rule
    // defines it. The application section puts such attributes back through writeMore, from the
    // text it kept.
    a.write = [](const S&) { return std::optional<QString>(); };
    return a;
}

// A number written in decimal and taken when `rule` answers a value for the
// attribute's text.
template <class S, class T>
Attribute<S> Number(const char* name, T S::*member, std::function<std::optional<T>(const QString&)> rule)
{
    // The rule decides range and fallback and the member is touched only when it answers a value,
    // so each table can refuse, clamp or replace a number without a new kind of attribute.
    return Custom<S>(
        name,
        [member, rule = std::move(rule)](S& s, const QString& text) {
            if (const std::optional<T> v = rule(text))
                s.*member = *v;
        },
        [member](const S& s) { return QString::number(static_cast<std::int64_t>(s.*member)); });
}

// Floating values written "%.2f"; taken when `rule` answers a value.
template <class S>
Attribute<S> Fixed2(const char* name, float S::*member, std::function<std::optional<float>(const QString&)> rule)
{
    // The file keeps two decimals, so a value does not always survive a save and a load unchanged:
    // 1.234 is written "1.23" and read back as 1.23.
    return Custom<S>(
        name,
        [member, rule = std::move(rule)](S& s, const QString& text) {
            if (const std::optional<float> v = rule(text))
                s.*member = *v;
        },
        [member](const S& s) { return FormatFixed2(s.*member); });
}

// Non-zero numbers only; negative numbers are refused rather than wrapped
// into huge unsigned sizes and rates.
std::optional<std::uint32_t> Positive(const QString& text)
{
    // Parsed in 64 bits so that both ends can be tested before narrowing: "-5" is refused here,
    // where ParseUnsigned would make it 4294967291, and so is "4294967296". Empty text parses as 0
    // and is refused too, which keeps the default for a missing attribute.
    const std::int64_t v = ParseInt64(text);
    if (v <= 0 || v > 0xFFFFFFFFll)
        return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

std::optional<std::uint32_t> Percent(const QString& text)
{
    // Out of range means refused, not clamped: "150" and "0" both keep the member's value. Missing
    // text parses as 0 and is covered by the same test, and "80%" reads as 80 because parsing
    // stops at the sign.
    const std::uint32_t v = ParseUnsigned(text);
    return v >= 1 && v <= 100 ? std::optional(v) : std::nullopt;
}

// 8-bit opacities: larger numbers mean fully opaque, 6 and below are refused.
std::optional<std::uint8_t> Opacity(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Limited to 255 before the cast to 8 bits. Cast directly, 300 would become 44, a faint line
    // instead of a solid one.
    const std::uint32_t v = std::min<std::uint32_t>(ParseUnsigned(text), 255);
    return v > 6 ? std::optional(static_cast<std::uint8_t>(v)) : std::nullopt;
}

std::optional<float> AnyFloat(const QString& text)
{
    // Empty text is the one thing refused. Text that is not a number parses as 0 and is taken, so
    // an attribute with a real range needs a check of its own, as the annotation thickness has.
    return text.isEmpty() ? std::nullopt : std::optional(ParseFloat(text));
}

// A modality mask: any number, written as a signed 32-bit value.
template <class S> Attribute<S> Modality(const char* name, ModalityMask S::*member)
{
    // Writing as signed and reading with ParseUnsigned gives the same 32 bits back: a mask with
    // every bit set is written "-1", which ParseUnsigned turns into 4294967295. The twenty known
    // modalities together are written "1048575".
    return Custom<S>(
        name,
        [member](S& s, const QString& text) {
            if (!text.isEmpty())
                s.*member = ParseUnsigned(text);
        },
        [member](const S& s) { return QString::number(static_cast<std::int32_t>(s.*member)); });
}

// Written only while separate files are made and the scope is a known one.
template <class S> Attribute<S> SeparateFilesTarget()
{
    // Reading is the ordinary word rule and does not look at separateFiles; the condition applies
    // to writing alone. When separate files are off the attribute is left out, so the next load
    // starts from the section's default scope.
    Attribute<S> a = Word("separateFilesTarget", &S::separateFilesTarget, kTargetWords, "all");
    a.write = [](const S& s) -> std::optional<QString> {
        // 0 to 4 are the values of kTargetWords. A scope outside them is left out, where the plain
        // word rule would write "all".
        if (!s.separateFiles || s.separateFilesTarget < 0 || s.separateFilesTarget > 4)
            return std::nullopt;
        return WriteWord(s.separateFilesTarget, kTargetWords, "all");
    };
    return a;
}

// These words are the file format: a renamed word makes existing files hold an unknown one, which
// the reader ignores in favour of the default. The numbers are what the sections store. The tables
// sit at namespace scope so that their arrays live as long as the static formats that refer to
// them.
constexpr WordTable kTagsTabWords = {{"patient", 0}, {"all", 1}, {"custom", 2}};
// There is no word for 4, so a 4 would be written as the fallback, "all_files".
constexpr WordTable kOpenDialogWords = {
    {"all_dicom_files", 0}, {"dcm_files", 1}, {"dcm30_files", 2}, {"all_zip_files", 3}, {"all_files", 5}};
// A subset of the table above with the same numbers, so both dialogs mean the same thing by 3 and
// by 5. Any other word, even one the table above knows, leaves the zip dialog's value unchanged.
constexpr WordTable kOpenZipWords = {{"all_zip_files", 3}, {"all_files", 5}};
constexpr WordTable kTitleWords = {{"fileName", 0}, {"DICOMAttributes", 1}};
constexpr WordTable kNoticeWords = {{"titleBar", 0}, {"statusBar", 1}, {"all", 2}};
// Used for writing. The section reads the mode with comparisons of its own, so a new word has to
// be added there as well.
constexpr WordTable kWindowLevelWords = {{"default", 0}, {"fullDynamic", 1}, {"custom", 2}};
constexpr WordTable kInfoBoxWords = {{"hide", 0}, {"show", 1}, {"showOnlySelected", 2}};
// UnitPixels has no word here, so the file cannot select it.
constexpr WordTable kUnitWords = {{"millimeters", 0}, {"centimeters", 1}, {"inches", 2}};
// Numbering starts at 1, so a 0 would be written as the fallback word, "jpg".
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
// The node reader falls back on 3 by number when the word is missing or unknown, so 3 has to go on
// meaning "both".
constexpr WordTable kWildCardWords = {{"none", 0}, {"leading", 1}, {"trailing", 2}, {"both", 3}};
// The node reader uses 3 for a protocol that is neither of these. Giving 3 a word here would
// change what such a node is written as.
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

QString FourHex(std::uint16_t v)
{
    // Padded to four digits and in upper case, the usual form of a DICOM tag: 0x8 becomes "0008"
    // and 0x7fe0 becomes "7FE0". ParseHex reads either case back.
    return QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

// --- The sections ---------------------------------------------------------------

// Attributes of the application element that only an edit of the file sets:
// read into their fields, kept exactly as they stood and written back so.
constexpr const char* kFileOnlyAttributes[] = {"showMessageNotForDiagnosticUse", "messageNotForDiagnosticUse",
                                               "messageNotForDiagnosticUsePosition", "singleInstance"};

template <> const ElementFormat<Application>& Format()
{
    using S = Application;
    // The last two functions carry the attributes set by hand: the table reads their meaning into
    // the fields, and readMore keeps their raw text for writeMore.
    static const ElementFormat<S> format{
        "application",
        {
            Flag("showMaximized", &S::showMaximized),
            Flag("showSplash", &S::showSplash),
            Flag("showDefaultViewerDialog", &S::showDefaultViewerDialog),
            Word("defaultDICOMTagsTab", &S::defaultDICOMTagsTab, kTagsTabWords, "patient"),
            Word("defaultTypeOpenDialog", &S::defaultTypeOpenDialog, kOpenDialogWords, "all_files"),
            Word("defaultTypeOpenZipDialog", &S::defaultTypeOpenZipDialog, kOpenZipWords, "all_zip_files"),
            Word("titleType", &S::titleType, kTitleWords, "fileName"),
            Flag("titlePatientName", &S::titlePatientName),
            Flag("titlePatientAge", &S::titlePatientAge),
            Flag("titleSeriesName", &S::titleSeriesName),
            Flag("titleAcquisitionDateTime", &S::titleAcquisitionDateTime),
            Flag("alwaysCheckForUpdate", &S::alwaysCheckForUpdate),
            FileOnly(Flag("showMessageNotForDiagnosticUse", &S::showMessageNotForDiagnosticUse)),
            FileOnly(TextIfSet("messageNotForDiagnosticUse", &S::messageNotForDiagnosticUse, LineText)),
            FileOnly(Word("messageNotForDiagnosticUsePosition", &S::messageNotForDiagnosticUsePosition, kNoticeWords,
                          "all")),
            FileOnly(Flag("singleInstance", &S::singleInstance)),
        },
        {},
        {},
        {},
        [](const XmlDocument& doc, S& s) {
            // HasAttribute is asked so that an attribute present but empty is kept, while an
            // absent one is not added to the file. The text is stored uncut: a notice longer than
            // 256 characters is shortened in its field but goes back whole. Entries are appended,
            // which relies on ReadSection starting from a new object.
            for (const char* name : kFileOnlyAttributes)
                if (doc.HasAttribute(QLatin1String(name)))
                    s.fileOnlyAttributes.emplace_back(QLatin1String(name), Attr(doc, name));
        },
        // What only an edit of the file sets goes back exactly as it was read.
        [](XmlDocument& doc, const S& s) {
            // Runs after the table's attributes. The fields themselves are not consulted, so
            // changing singleInstance in memory does not change the file.
            for (const auto& [name, value] : s.fileOnlyAttributes)
                doc.SetAttribute(name, value);
        },
    };
    return format;
}

template <> const ElementFormat<CustomWindowLevels>& Format()
{
    using S = CustomWindowLevels;
    // A missing customCenter reads as 0 and a missing customWidth as 1, so these two do not keep
    // the section's defaults as most numeric attributes do.
    static const ElementFormat<S> format{
        "windowlevels",
        {
            Custom<S>(
                "defaultWL",
                [](S& s, const QString& text) {
                    // Unlike the Word rule, a missing or unknown mode sets 0, the default mode,
                    // instead of keeping the value, and surrounding blanks are not trimmed.
                    const QString mode = text.toLower();
                    s.defaultWL = mode == QLatin1String("fulldynamic") ? 1 : mode == QLatin1String("custom") ? 2 : 0;
                },
                [](const S& s) { return WriteWord(s.defaultWL, kWindowLevelWords, "default"); }),
            Custom<S>(
                "customCenter",
                [](S& s, const QString& text) { s.customWindow.center = text.isEmpty() ? 0 : ParseInt(text); },
                [](const S& s) { return QString::number(s.customWindow.center); }),
            Custom<S>(
                "customWidth",
                [](S& s, const QString& text) { s.customWindow.width = text.isEmpty() ? 1 : ParseInt(text); },
                [](const S& s) { return QString::number(s.customWindow.width); }),
        },
        [](XmlDocument& doc, S& s, CXMLSettingsFactory::PlainPasswords&) {
            // Each FindElement goes on to the next "preset", so the list keeps the order of the
            // file. The braces pass name, width and center in that order, while the writer puts
            // center before width. That does no harm in the file, where attributes are found by
            // name, but swapping the two numbers here would exchange them silently.
            while (doc.FindElement(QStringLiteral("preset")))
                s.Append({LineText(Attr(doc, "name")), ParseInt(Attr(doc, "width")), ParseInt(Attr(doc, "center"))});
        },
        [](XmlDocument& doc, const S& s) {
            for (const auto& p : s.presets) {
                doc.AppendElement(QStringLiteral("preset"));
                doc.SetAttribute(QStringLiteral("name"), p->name);
                doc.SetAttribute(QStringLiteral("center"), QString::number(p->center));
                doc.SetAttribute(QStringLiteral("width"), QString::number(p->width));
            }
        },
    };
    return format;
}

template <> const ElementFormat<Annotation>& Format()
{
    using S = Annotation;
    // Most attributes here stand alone. The two calibration factors depend on each other, so the
    // first one's reader handles both.
    static const ElementFormat<S> format{
        "annotation",
        {
            Color("color", &S::color),
            Fixed2("thickness", &S::thickness,
                   [](const QString& text) -> std::optional<float> {
                       // Thickness is refused outside 1 to 30, not clamped: "0.5" and "31" both
                       // keep the default. AnyFloat answers nothing for empty text, so it has to
                       // be tested before the value is used.
                       const std::optional<float> t = AnyFloat(text);
                       return t && *t >= 1.0f && *t <= 30.0f ? t : std::nullopt;
                   }),
            Number<S, std::uint8_t>("opacity", &S::opacity, Opacity),
            Color("handleColor", &S::handleColor),
            // Calibration is taken only as a pair of positive factors.
            {"calibrateDataX",
             [](S& s, const XmlDocument& doc) {
                 // Looks up both attributes whichever entry is being read. The entry for
                 // calibrateDataY therefore has a reader that does nothing, and exists so that the
                 // factor is written.
                 const QString cx = Attr(doc, "calibrateDataX");
                 const QString cy = Attr(doc, "calibrateDataY");
                 if (cx.isEmpty() || cy.isEmpty())
                     return;
                 const float x = ParseFloat(cx);
                 const float y = ParseFloat(cy);
                 // Both factors are assigned together or not at all. With "0.50" and "0" neither
                 // is taken, so a new factor is not combined with an old one.
                 if (x > 0 && y > 0) {
                     s.calibrateDataX = x;
                     s.calibrateDataY = y;
                 }
             },
             [](const S& s) { return FormatFixed2(s.calibrateDataX); }},
            {"calibrateDataY", [](S&, const XmlDocument&) {},
             [](const S& s) { return FormatFixed2(s.calibrateDataY); }},
            Flag("show", &S::show),
            Word("infoBoxVisibility", &S::infoBoxVisibility, kInfoBoxWords, "show"),
            Flag("showInfoBoxNameOnly", &S::showInfoBoxNameOnly),
            Flag("showInfoBoxMean", &S::showInfoBoxMean),
            Flag("showInfoBoxSDev", &S::showInfoBoxSDev),
            Flag("showInfoBoxMinMax", &S::showInfoBoxMinMax),
            Flag("showInfoBoxMedian", &S::showInfoBoxMedian),
            Flag("showInfoBoxSum", &S::showInfoBoxSum),
            Number<S, std::int32_t>("infoBoxTextSize", &S::infoBoxTextSize,
                                    [](const QString& text) -> std::optional<std::int32_t> {
                                        // Tested first because empty text would parse as 0 and be
                                        // raised to 6, replacing the default size.
                                        if (text.isEmpty())
                                            return std::nullopt;
                                        const std::uint32_t v = ParseUnsigned(text);
                                        // Clamped to 6 to 100, not refused: "3" gives 6 and "250"
                                        // gives 100. The value is still unsigned at this point, so
                                        // "-1", which ParseUnsigned turns into 4294967295, also
                                        // ends at 100.
                                        return v < 6 ? 6 : v > 100 ? 100 : static_cast<std::int32_t>(v);
                                    }),
            Color("infoBoxTextColor", &S::infoBoxTextColor),
            // Without the attribute the unit follows the system's measurement system.
            Custom<S>(
                "units",
                [](S& s, const QString& text) {
                    // Three outcomes: no text asks the system, a known word sets its unit, and an
                    // unknown word keeps the current one.
                    s.units = text.isEmpty() ? GetDefaultLengthUnit() : ReadWord(text, kUnitWords, s.units);
                },
                [](const S& s) { return WriteWord(s.units, kUnitWords, "millimeters"); }),
            Number<S, std::int16_t>("precision", &S::precision,
                                    [](const QString& text) -> std::optional<std::int16_t> {
                                        const QString t = text.trimmed();
                                        // Takes exactly one digit from 1 to 4, after trimming. " 2
                                        // " gives 2, while "10", "2.0" and "5" keep the default.
                                        if (t.size() == 1 && t[0] >= u'1' && t[0] <= u'4')
                                            return static_cast<std::int16_t>(t[0].unicode() - u'0');
                                        return std::nullopt;
                                    }),
            Flag("showCurrentCrossReferencingLines", &S::showCurrentCrossReferencingLines),
            Flag("showBoundaryCrossReferencingLines", &S::showBoundaryCrossReferencingLines),
            Flag("showIntermediateCrossReferencingLines", &S::showIntermediateCrossReferencingLines),
            Flag("showCurrentSliceThickness", &S::showCurrentSliceThickness),
            Flag("showBoundarySliceThickness", &S::showBoundarySliceThickness),
            Flag("showIntermediateSliceThickness", &S::showIntermediateSliceThickness),
            Flag("showSliceNumber", &S::showSliceNumber),
            Color("crossReferenceCurrentColor", &S::crossReferenceCurrentColor),
            Color("crossReferenceIntermediateColor", &S::crossReferenceIntermediateColor),
            Color("crossReferenceBoundaryColor", &S::crossReferenceBoundaryColor),
            Number<S, std::uint8_t>("crossReferenceOpacity", &S::crossReferenceOpacity, Opacity),
        },
    };
    return format;
}

template <> const ElementFormat<Overlay>& Format()
{
    using S = Overlay;
    // The fields after the attributes are not given, so this section has no entries, children or
    // extra functions, and ReadSection and WriteSection do not enter its element. Many of the
    // sections below have the same shape.
    static const ElementFormat<S> format{
        "standardOverlay",
        {
            Custom<S>(
                "color",
                [](S& s, const QString& text) {
                    if (!text.startsWith(QLatin1Char('#')))
                        return;
                    s.font.crTextColor = ColorFromHtmlText(text);
                    // The colour is stored inside a character format, where the mask says which
                    // fields count. Setting the bit together with the value marks the colour as
                    // given; a text without "#" changes neither.
                    s.font.dwMask |= CFM_COLOR;
                },
                [](const S& s) { return ColorToHtml(s.font.crTextColor); }),
            Flag("show", &S::show),
            Flag("showPatientData", &S::showPatientData),
            Custom<S>(
                "fontName",
                [](S& s, const QString& text) {
                    // SetFaceName cuts the name to 31 characters, so a longer name from the file
                    // is shortened in memory and written back in its short form. An empty name
                    // keeps the default face.
                    if (!text.isEmpty())
                        s.font.SetFaceName(text);
                },
                [](const S& s) { return s.font.szFaceName; }),
        },
    };
    return format;
}

template <> const ElementFormat<Animation>& Format()
{
    using S = Animation;
    // A rate of zero or below is refused by Positive and the default stays, so a file cannot set
    // framePerSecond to 0.
    static const ElementFormat<S> format{
        "animations",
        {
            Word("target", &S::target, kTargetWords, "all"),
            Number<S, std::uint32_t>("framePerSecond", &S::framePerSecond, Positive),
            Flag("showAllFrame", &S::showAllFrame),
            Flag("loop", &S::loop),
            Flag("reverse", &S::reverse),
        },
    };
    return format;
}

template <> const ElementFormat<ExportImage>& Format()
{
    using S = ExportImage;
    // The two custom sizes are checked one by one: with "800" and "0" the width is taken and the
    // height keeps its default. The prefix uses Text, so a file without the attribute gives an
    // empty prefix, whatever the section starts with.
    static const ElementFormat<S> format{
        "exportImage",
        {
            Word("target", &S::target, kTargetWords, "all"),
            Word("imageSize", &S::imageSize, kOutputSizeWords, "original"),
            Number<S, std::uint32_t>("customImageSizeX", &S::customImageSizeX, Positive),
            Number<S, std::uint32_t>("customImageSizeY", &S::customImageSizeY, Positive),
            Word("imageFormat", &S::imageFormat, kImageFormatWords, "jpg"),
            Flag("exportFrame", &S::exportFrame),
            Flag("createSubFolder", &S::createSubFolder),
            Flag("exportAnnotations", &S::exportAnnotations),
            Word("exportOverlayType", &S::exportOverlayType, kOverlayTypeWords, "all"),
            Number<S, std::uint32_t>("jpeg_quality", &S::jpeg_quality, Percent),
            Text("fileNamePrefix", &S::fileNamePrefix, FileNameText),
        },
    };
    return format;
}

template <> const ElementFormat<ExportVideo>& Format()
{
    using S = ExportVideo;
    // separateFilesTarget comes from the shared rule, so it appears in the file only while
    // separateFiles is on.
    static const ElementFormat<S> format{
        "exportVideo",
        {
            Word("target", &S::target, kTargetWords, "all"),
            Word("videoSize", &S::videoSize, kOutputSizeWords, "original"),
            Number<S, std::uint32_t>("customVideoSizeX", &S::customVideoSizeX, Positive),
            Number<S, std::uint32_t>("customVideoSizeY", &S::customVideoSizeY, Positive),
            Word("videoFormat", &S::videoFormat, kVideoFormatWords, "mp4"),
            Word("mp4_codec", &S::mp4_codec, kCodecWords, "h264"),
            Flag("useDefaultFPS", &S::useDefaultFPS),
            Number<S, std::int32_t>("customFPS", &S::customFPS,
                                    [](const QString& text) -> std::optional<std::int32_t> {
                                        // The member is signed, so what Positive accepts needs a
                                        // second limit: "3000000000" fits 32 unsigned bits but
                                        // would turn negative in the cast, and is refused here.
                                        const std::optional<std::uint32_t> n = Positive(text);
                                        if (!n || *n > 0x7FFFFFFFu)
                                            return std::nullopt;
                                        return static_cast<std::int32_t>(*n);
                                    }),
            Flag("exportFrame", &S::exportFrame),
            Flag("noCompression", &S::noCompression),
            Flag("separateFiles", &S::separateFiles),
            SeparateFilesTarget<S>(),
            Text("fileNamePrefix", &S::fileNamePrefix, FileNameText),
            Flag("exportAnnotations", &S::exportAnnotations),
            Word("exportOverlayType", &S::exportOverlayType, kOverlayTypeWords, "all"),
            Number<S, std::uint32_t>("quality", &S::quality, Percent),
        },
    };
    return format;
}

template <> const ElementFormat<ExportDicom>& Format()
{
    using S = ExportDicom;
    // Has the members separateFiles and separateFilesTarget under the same names as the video
    // section, which is what lets both share the SeparateFilesTarget template.
    static const ElementFormat<S> format{
        "exportDicom",
        {
            Word("target", &S::target, kTargetWords, "all"),
            Word("imageSize", &S::imageSize, kOutputSizeWords, "original"),
            Number<S, std::uint32_t>("customImageSizeX", &S::customImageSizeX, Positive),
            Number<S, std::uint32_t>("customImageSizeY", &S::customImageSizeY, Positive),
            Flag("separateFiles", &S::separateFiles),
            SeparateFilesTarget<S>(),
            Text("fileNamePrefix", &S::fileNamePrefix, FileNameText),
            Flag("exportAnnotations", &S::exportAnnotations),
            Flag("exportFrameToSeparateFiles", &S::exportFrameToSeparateFiles),
            Flag("exportOnlyCurrentFrame", &S::exportOnlyCurrentFrame),
            Flag("exportTags", &S::exportTags),
            Flag("useCompression", &S::useCompression),
        },
    };
    return format;
}

template <> const ElementFormat<Print>& Format()
{
    using S = Print;
    // Rows and columns of the page layout: 1 to 10, anything else 1.
    const auto layout = [](const QString& text) -> std::optional<std::uint16_t> {
        // A missing attribute keeps the default, whereas a present but unusable one sets 1.
        if (text.isEmpty())
            return std::nullopt;
        const std::uint32_t v = ParseUnsigned(text);
        // The range is tested on the full 32 bits before narrowing. 65538 cut to 16 bits would be
        // 2 and look valid; tested first, it gives 1, as "0", "11" and "-1" do.
        return static_cast<std::uint16_t>(v >= 1 && v <= 10 ? v : 1);
    };
    // The rule for rows and columns is a local lambda copied into both attributes, so the static
    // table does not depend on the local variable after the function returns. The margins accept
    // any number, negative ones included.
    static const ElementFormat<S> format{
        "print",
        {
            Number<S, std::uint16_t>("layoutRow", &S::layoutRow, layout),
            Number<S, std::uint16_t>("layoutCol", &S::layoutCol, layout),
            Word("pageNumber", &S::pageNumber, kPageNumberWords, "both"),
            Flag("showHeader", &S::showHeader),
            Flag("showFooter", &S::showFooter),
            Flag("showAllFrame", &S::showAllFrame),
            Flag("showDicomTags", &S::showDicomTags),
            Flag("showAnnotation", &S::showAnnotation),
            Flag("showDate", &S::showDate),
            Text("headerText", &S::headerText, LineText),
            Text("footerText", &S::footerText, LineText),
            Flag("showDicomInfo", &S::showDicomInfo),
            Fixed2("leftMargin", &S::leftMargin, AnyFloat),
            Fixed2("topMargin", &S::topMargin, AnyFloat),
            Fixed2("rightMargin", &S::rightMargin, AnyFloat),
            Fixed2("bottomMargin", &S::bottomMargin, AnyFloat),
            Word("overlayType", &S::overlayType, kOverlayTypeWords, "all"),
        },
    };
    return format;
}

template <> const ElementFormat<View>& Format()
{
    using S = View;
    // Rows and columns of the split view: 1 to 5, anything else "not set".
    const auto grid = [](const QString& text) -> std::optional<std::int32_t> {
        // Missing text keeps the section's value. Parsed, it would be 0 and become -1, which
        // happens to equal the default but would be a different rule if the default changed.
        if (text.isEmpty())
            return std::nullopt;
        const std::int32_t v = ParseInt(text);
        // "3" gives 3, while "0", "6" and "-2" all give -1, the mark for a size that is not set.
        // -1 is also what is written for it, and it reads back as -1.
        return v <= 0 || v > 5 ? -1 : v;
    };
    static const ElementFormat<S> format{
        "view",
        {
            Word("defaultZoom", &S::defaultZoom, kZoomWords, "fitToScreen"),
            Number<S, std::int32_t>("customZoomPercentage", &S::customZoomPercentage,
                                    [](const QString& text) -> std::optional<std::int32_t> {
                                        // Read as unsigned and then viewed as signed, so "-20"
                                        // comes out as -20 again, and "3000000000" becomes
                                        // negative as well. Both end at 100 percent below.
                                        const auto zoom = static_cast<std::int32_t>(ParseUnsigned(text));
                                        if (zoom < 0)
                                            return 100;
                                        if (zoom > 5000)
                                            return 5000;
                                        // Zero, which is also what missing or non-numeric text
                                        // gives, is refused and keeps the current zoom. "9000" has
                                        // already been limited to 5000 above.
                                        return zoom > 0 ? std::optional(zoom) : std::nullopt;
                                    }),
            Flag("syncSlicePosition", &S::syncSlicePosition),
            Flag("syncZoom", &S::syncZoom),
            Flag("syncWindowing", &S::syncWindowing),
            Flag("syncSameStudy", &S::syncSameStudy),
            Flag("syncDifferentStudies", &S::syncDifferentStudies),
            Word("interpolation", &S::interpolation, kInterpolationWords, "Bilinear"),
            Word("startupView", &S::startupView, kStartupWords, "imageView"),
            Number<S, std::int32_t>("splitViewRow", &S::splitViewRow, grid),
            Number<S, std::int32_t>("splitViewCol", &S::splitViewCol, grid),
            Flag("preloadSeries", &S::preloadSeries),
        },
    };
    return format;
}

template <> const ElementFormat<DicomBrowser>& Format()
{
    using S = DicomBrowser;
    static const ElementFormat<S> format{
        "dicomBrowser",
        {
            Word("patientAppearance", &S::patientAppearance, kAppearanceWords, "name"),
            Word("sortPatientsBy", &S::sortPatientsBy, kSortPatientWords, "patientAsc"),
            Word("sortSeriesBy", &S::sortSeriesBy, kSortSeriesWords, "instanceAsc"),
            Flag("hideImageLevel", &S::hideImageLevel),
            Flag("hideSeriesLevel", &S::hideSeriesLevel),
            Flag("hideStudyLevel", &S::hideStudyLevel),
            Flag("hidePatientLevel", &S::hidePatientLevel),
            Number<S, std::int32_t>("lastActiveTab", &S::lastActiveTab,
                                    [](const QString& text) -> std::optional<std::int32_t> {
                                        // Any number is taken, negative ones included, with no
                                        // check against the tabs that exist. Code that uses it has
                                        // to allow for an index outside its tabs.
                                        return text.isEmpty() ? std::nullopt : std::optional(ParseInt(text));
                                    }),
        },
    };
    return format;
}

// The configured nodes, one "dicomServer" element each.
void ReadServerNodes(XmlDocument& doc, DicomServers& s, CXMLSettingsFactory::PlainPasswords& passwords)
{
    // Called with the "dicomServers" element entered. It steps through the nodes in file order and
    // leaves the search past the last one, which is why ReadSection restarts the search before it
    // looks for the children.
    while (doc.FindElement(QStringLiteral("dicomServer"))) {
        // Decides which of the two kinds of node is built and so which attributes are looked at.
        // Without the attribute the node is an ordinary DICOM one.
        const bool web = ParseBool(Attr(doc, "dicomWeb"));
        const bool receive = ParseBool(Attr(doc, "enabledForReceive"));
        const bool send = ParseBool(Attr(doc, "enabledForSend"));
        const std::int32_t downloads = ParseInt(Attr(doc, "activeDownloads"));
        // Does not trim, and falls back on a fixed 3, "both", because there is no earlier value to
        // keep for a node that is just being built.
        const std::int32_t wildCards = ReadWordExact(Attr(doc, "searchWildCards"), kWildCardWords, 3);
        if (web) {
            const std::int32_t auth =
                Attr(doc, "authType").compare(QLatin1String("basic"), Qt::CaseInsensitive) == 0 ? 1 : 0;
            // Built with an empty password. One found in the file is set below, and one in the
            // secret store is fetched later, when it is needed.
            auto node =
                std::make_unique<DicomServer>(Attr(doc, "url"), Attr(doc, "qidoPath"), Attr(doc, "wadoPath"),
                                              Attr(doc, "stowPath"), LineText(Attr(doc, "description")), receive, send,
                                              downloads, wildCards, auth, Attr(doc, "user"), QString());
            // The key is made from the node's own address and user and not from the attribute
            // text, exactly as WriteServerNodes makes it. If the two differed, a password stored
            // here would not be found under the key used there.
            const QString key = DicomWebSecretKey(node->GetUrl(), node->user);
            const QString plain = Attr(doc, "password");
            if (!plain.isEmpty()) {
                // A password left in the clear by an older file moves into
                // the secret store; the next write leaves it out.
                node->password = plain;
                // Counted before the store is tried, so found minus kept is the number of
                // passwords that the store did not take. Such a password still works in this run
                // because the node holds it.
                ++passwords.found;
                if (GetSecretStore().Store(key, QStringLiteral("Quorvantis DICOMweb node ") + node->description, plain))
                    ++passwords.kept;
            }
            // A password kept in the secret store stays there until a request
            // needs it (DicomServerPassword): reading the settings touches
            // neither the session bus nor the keyring.
            s.servers.push_back(std::move(node));
        } else {
            // 3 is not in the table, so such a node is written with the protocol "undefined", an
            // unknown word that reads as 3 again: the state survives any number of saves.
            const std::int32_t protocol = ReadWordExact(Attr(doc, "protocol"), kProtocolWords, 3);
            // A port outside 1..65535 is not cut to 16 bits: 0 marks it unusable.
            const std::int64_t port = ParseInt64(Attr(doc, "port"));
            // Cut to 16 bits, 70000 would silently become port 4464. A missing port parses as 0
            // and ends as 0 too, and the node is kept in the list either way.
            const auto validPort = static_cast<std::uint16_t>(port >= 1 && port <= 65535 ? port : 0);
            s.servers.push_back(std::make_unique<DicomServer>(AeTitleText(Attr(doc, "aeTitle")), Attr(doc, "ip"),
                                                              LineText(Attr(doc, "description")), validPort, protocol,
                                                              receive, send, downloads, wildCards));
        }
    }
}

// Called with the "dicomServers" element entered. Each node becomes one child element, and the
// attributes set after AppendElement belong to it.
void WriteServerNodes(XmlDocument& doc, const DicomServers& s)
{
    const auto set = [&doc](const char* name, const QString& value) { doc.SetAttribute(QLatin1String(name), value); };
    for (const auto& node : s.servers) {
        // An empty slot in the list is passed over and leaves no element, so the nodes that follow
        // move up by one in the file.
        if (!node)
            continue;
        doc.AppendElement(QStringLiteral("dicomServer"));
        // Written for both kinds, since the reader chooses by it. The attributes after it depend
        // on the kind, and the five set after the branch are common to both.
        const bool web = node->kind == DicomServer::KindDicomWeb;
        set("dicomWeb", BoolToString(web));
        // A web node's password goes to the secret store, under the key the reader also uses. An
        // empty one makes no call at all. That matters because a password already in the store is
        // not loaded with the settings: the node then holds an empty text, and storing that would
        // put it in place of the real one.
        if (web) {
            set("url", node->GetUrl());
            set("qidoPath", node->qidoPath);
            set("wadoPath", node->wadoPath);
            set("stowPath", node->stowPath);
            set("authType",
                node->authType == DicomServer::AuthBasic ? QStringLiteral("basic") : QStringLiteral("none"));
            set("user", node->user);
            // The password never goes into the file.
            if (!node->password.isEmpty())
                GetSecretStore().Store(DicomWebSecretKey(node->GetUrl(), node->user),
                                       QStringLiteral("Quorvantis DICOMweb node ") + node->description, node->password);
        } else {
            set("aeTitle", node->aeTitle);
            set("ip", node->ip);
            set("port", QString::number(node->port));
            set("protocol", WriteWord(node->protocol, kProtocolWords, "undefined"));
        }
        set("description", node->description);
        set("enabledForReceive", BoolToString(node->enabledForReceive));
        set("enabledForSend", BoolToString(node->enabledForSend));
        set("activeDownloads", QString::number(node->activeDownloads));
        set("searchWildCards", WriteWord(node->searchWildCards, kWildCardWords, "both"));
    }
}

template <> const ElementFormat<DicomServers>& Format()
{
    using S = DicomServers;
    // The section's element has no attributes of its own. It holds the nodes first and then four
    // children. Nodes and children share one level, so a child may not be called "dicomServer", or
    // the node reader would take it for a node.
    static const ElementFormat<S> format{
        "dicomServers",
        {},
        ReadServerNodes,
        WriteServerNodes,
        {
            {"client",
             {
                 TextIfSet("AETitle", &S::AETitle, AeTitleText),
                 Number<S, std::int32_t>("port", &S::port,
                                         [](const QString& text) -> std::optional<std::int32_t> {
                                             // Redundant for the result, as empty text parses as 0
                                             // and is refused below, but it makes the missing case
                                             // plain.
                                             if (text.isEmpty())
                                                 return std::nullopt;
                                             const std::int64_t p = ParseInt64(text);
                                             // The port of this program's own listener. A number
                                             // outside 1 to 65535 keeps the default here, unlike a
                                             // node's port, which becomes 0.
                                             return p >= 1 && p <= 65535 ? std::optional(static_cast<std::int32_t>(p))
                                                                         : std::nullopt;
                                         }),
                 Flag("acceptReceivingStudies", &S::acceptReceivingStudies),
                 Word("receiveTransferSyntax", &S::receiveTransferSyntax, kTransferSyntaxWords,
                      "ExplicitVRLittleEndian"),
             }},
            {"storage",
             {
                 Custom<S>(
                     "folder",
                     [](S& s, const QString& text) {
                         // Taken as written, without a length limit, because a cut path would name
                         // a different folder.
                         if (!text.isEmpty())
                             s.folder = text;
                     },
                     [](const S& s) {
                         // An unset folder is written out as the default path, so from the next
                         // load on it is a set folder with that path, even if the default should
                         // change later.
                         return s.folder.isEmpty() ? DicomServers::GetDefaultStorageFolder() : s.folder;
                     }),
                 Flag("deleteAfterClosingApplication", &S::deleteAfterClosingApplication),
                 Flag("autoAddDatabase", &S::autoAddDatabase),
             }},
            {"sendToPacs", {Word("target", &S::sendToPacsTarget, kTargetWords, "all")}},
            {"search",
             {
                 Word("dateTime", &S::dateTime, kDateFilterWords, "allDate"),
                 Modality("modality", &S::modality),
                 Number<S, std::uint16_t>("activeTab", &S::activeTab,
                                          [](const QString& text) -> std::optional<std::uint16_t> {
                                              if (text.isEmpty())
                                                  return std::nullopt;
                                              // Keeps the low 16 bits, so 65537 reads as 1. The
                                              // mask makes the narrowing explicit.
                                              return static_cast<std::uint16_t>(ParseInt64(text) & 0xFFFF);
                                          }),
                 Flag("showSeries", &S::showSeries),
             }},
        },
    };
    return format;
}

template <> const ElementFormat<FavoriteTags>& Format()
{
    using S = FavoriteTags;
    // An empty list writes no element at all, through the last function. The next load then finds
    // nothing and returns whatever a new FavoriteTags holds. The three empty braces stand for
    // children, readMore and writeMore.
    static const ElementFormat<S> format{
        "favoriteTags",
        {},
        [](XmlDocument& doc, S& s, CXMLSettingsFactory::PlainPasswords&) {
            // Group and element are hexadecimal, with or without "0x": "0010" gives 16. A missing
            // one parses as 0, and the entry is still added.
            while (doc.FindElement(QStringLiteral("entry")))
                s.Add(static_cast<std::uint16_t>(ParseHex(Attr(doc, "group")) & 0xFFFF),
                      static_cast<std::uint16_t>(ParseHex(Attr(doc, "element")) & 0xFFFF));
        },
        [](XmlDocument& doc, const S& s) {
            // Written with four digits each, so the patient name tag appears as group "0010" and
            // element "0010", which the reader above takes back unchanged.
            for (const TagKey& tag : s.tags) {
                doc.AppendElement(QStringLiteral("entry"));
                doc.SetAttribute(QStringLiteral("group"), FourHex(tag.group));
                doc.SetAttribute(QStringLiteral("element"), FourHex(tag.element));
            }
        },
        {},
        {},
        {},
        [](const S& s) { return s.tags.empty(); },
    };
    return format;
}

template <> const ElementFormat<ExportText>& Format()
{
    using S = ExportText;
    // The target and format words keep their defaults when unknown, but a missing fileNamePrefix
    // empties the prefix, as in the other export sections.
    static const ElementFormat<S> format{
        "exportText",
        {
            Word("target", &S::target, kTargetWords, "all"),
            Word("textFormat", &S::textFormat, kTextFormatWords, "txt"),
            Flag("createSubFolder", &S::createSubFolder),
            Flag("useOriginalFileNames", &S::useOriginalFileNames),
            Text("fileNamePrefix", &S::fileNamePrefix, FileNameText),
        },
    };
    return format;
}

template <> const ElementFormat<CopyToFolder>& Format()
{
    using S = CopyToFolder;
    // Uses the same names and rules as the other export sections, but each section has its own
    // element, so a target chosen here does not affect theirs.
    static const ElementFormat<S> format{
        "copyToFolder",
        {
            Word("target", &S::target, kTargetWords, "all"),
            Flag("createSubFolder", &S::createSubFolder),
            Text("fileNamePrefix", &S::fileNamePrefix, FileNameText),
        },
    };
    return format;
}

template <> const ElementFormat<CommonExport>& Format()
{
    using S = CommonExport;
    // All flags, so each one that is missing keeps its own default. A file written before a flag
    // existed therefore loads with that flag at its starting value.
    static const ElementFormat<S> format{
        "commonExport",
        {
            Flag("createPatientFolder", &S::createPatientFolder),
            Flag("createStudyFolder", &S::createStudyFolder),
            Flag("createSeriesFolder", &S::createSeriesFolder),
            Flag("patientName", &S::patientName),
            Flag("patientID", &S::patientID),
            Flag("patientBirthday", &S::patientBirthday),
            Flag("studyModality", &S::studyModality),
            Flag("studyDesc", &S::studyDesc),
            Flag("studyDate", &S::studyDate),
            Flag("studyID", &S::studyID),
            Flag("seriesNumber", &S::seriesNumber),
            Flag("seriesDesc", &S::seriesDesc),
            Flag("seriesDate", &S::seriesDate),
            Flag("openFileExplorerAfterExport", &S::openFileExplorerAfterExport),
        },
    };
    return format;
}

template <> const ElementFormat<Anonymize>& Format()
{
    using S = Anonymize;
    // Both texts use TextIfSet: a missing or empty attribute keeps the default wording and
    // template name. The file name text is limited in bytes because it becomes part of a file
    // name, the template name in characters because it is a line of text.
    static const ElementFormat<S> format{
        "anonymize",
        {
            Word("target", &S::target, kTargetWords, "all"),
            Flag("createSubFolder", &S::createSubFolder),
            Flag("addTextToFileName", &S::addTextToFileName),
            TextIfSet("fileNameText", &S::fileNameText, FileNameText),
            Word("fileNameTextPosition", &S::fileNameTextPosition, kTextPositionWords, "end"),
            TextIfSet("templateName", &S::templateName, LineText),
        },
    };
    return format;
}

template <> const ElementFormat<CommonBatch>& Format()
{
    using S = CommonBatch;
    // A single flag still goes through the same table, so this section needs no reader or writer
    // of its own.
    static const ElementFormat<S> format{"commonBatch", {Flag("searchInSubfolders", &S::searchInSubfolders)}};
    return format;
}

template <> const ElementFormat<Database>& Format()
{
    using S = Database;
    // The first empty braces are the attributes and the next two the entry functions, so this
    // element carries nothing itself. Its "search" child has the same name as one in the server
    // section, and they do not clash because a child is sought inside its own entered element.
    static const ElementFormat<S> format{
        "database",
        {},
        {},
        {},
        {{"search",
          {
              Word("dateTime", &S::dateTime, kDateFilterWords, "allDate"),
              Modality("modality", &S::modality),
              Word("viewType", &S::viewType, kViewTypeWords, "studies"),
          }}},
    };
    return format;
}

} // namespace

// ------------------------------------------------------ one reader, one writer

template <class S> std::unique_ptr<S> CXMLSettingsFactory::ReadSection()
{
    // Starts from a new object with its defaults, which is what "keeps the value" means in the
    // rules above: nothing from an earlier load can show through.
    auto s = std::make_unique<S>();
    XmlDocument* doc = GetReadDocument();
    const ElementFormat<S>& format = Format<S>();
    if (!doc)
        return s;
    // Every reader restarts among the root's children: the order of the
    // elements in the file does not matter, and the first of a name counts.
    doc->RestartSearch();
    // A section absent from the file is not an error; its defaults are returned. Files that lack a
    // newer section therefore still load.
    if (!doc->FindElement(QLatin1String(format.element)))
        return s;
    // Done while the section's element is the current one, as is readMore. Once the element is
    // entered, a.read would look at the elements inside it.
    for (const Attribute<S>& a : format.attributes)
        a.read(*s, *doc);
    if (format.readMore)
        format.readMore(*doc, *s);
    if (format.readEntries || !format.children.empty()) {
        // Entered only when the format describes something inside. Every EnterElement here has its
        // LeaveElement below, with no return between them, because the next section searches from
        // the level this one leaves behind.
        doc->EnterElement();
        if (format.readEntries)
            format.readEntries(*doc, *s, m_plainPasswords);
        // Each child is sought from the first element inside: the file's
        // order of children and entries does not matter either.
        for (const Child<S>& child : format.children) {
            // Needed before each child, since the entry loop runs to the end of the list and a
            // search otherwise goes on from the last match.
            doc->RestartSearch();
            if (doc->FindElement(QLatin1String(child.element)))
                for (const Attribute<S>& a : child.attributes)
                    a.read(*s, *doc);
        }
        doc->LeaveElement();
    }
    // The rules assign members directly, and what was just read equals the file, so the section
    // starts out unmodified. The early returns above leave the flag as the constructor set it.
    s->modified = false;
    return s;
}

template <class S> bool CXMLSettingsFactory::WriteSection(const S* s)
{
    // Uses the write document that already exists and does not create one, so a section written
    // before GetWriteDocument was called answers false.
    XmlDocument* doc = s ? writeDocument.get() : nullptr;
    if (!doc)
        return false;
    const ElementFormat<S>& format = Format<S>();
    // Counts as success, since leaving the element out is the correct way to store this state.
    if (format.omit && format.omit(*s))
        return true;
    if (!doc->AppendElement(QLatin1String(format.element)))
        return false;
    // Sets the attributes on the element appended last, so it serves the section's element and,
    // later, each child in turn. An attribute whose writer answers nothing is skipped.
    const auto writeAttributes = [doc, s](const std::vector<Attribute<S>>& attributes) {
        for (const Attribute<S>& a : attributes)
            if (const std::optional<QString> text = a.write(*s))
                doc->SetAttribute(QLatin1String(a.name), *text);
    };
    writeAttributes(format.attributes);
    if (format.writeMore)
        format.writeMore(*doc, *s);
    if (format.writeEntries || !format.children.empty()) {
        // From here on, appended elements go inside the section, entries first and then the
        // children, even one whose attributes are all left out.
        doc->EnterElement();
        if (format.writeEntries)
            format.writeEntries(*doc, *s);
        for (const Child<S>& child : format.children) {
            doc->AppendElement(QLatin1String(child.element));
            writeAttributes(child.attributes);
        }
        // Returns to the level of "settings". Without it the next section's element would be
        // appended inside this one, where the reader does not look.
        doc->LeaveElement();
    }
    return true;
}

// "overlay.xml" stands on its own (XMLSettingsFactory.cpp).
template <> std::unique_ptr<CustomOverlay> CXMLSettingsFactory::ReadSection<CustomOverlay>();
// Has to be declared before the macro below uses WriteSection for this type. Otherwise the general
// template would be instantiated for it, and that needs a Format the overlay does not have.
template <> bool CXMLSettingsFactory::WriteSection(const CustomOverlay* section);

// Defines the virtual functions that the header declares with a macro of the same name. Each
// forwards to the template for its type, so the named functions and the templates cannot drift
// apart.
#define QV_SECTION_IO(Section)                                                                                         \
    std::unique_ptr<Section> CXMLSettingsFactory::Read##Section()                                                      \
    {                                                                                                                  \
        return ReadSection<Section>();                                                                                 \
    }                                                                                                                  \
    bool CXMLSettingsFactory::Write##Section(const Section* section)                                                   \
    {                                                                                                                  \
        return WriteSection(section);                                                                                  \
    }
// Stands at the end because it instantiates the templates, which must find every Format
// specialization already declared. A section added to the list needs a Format above, or a
// ReadSection and WriteSection of its own as the overlay has.
QV_SETTINGS_SECTIONS(QV_SECTION_IO)
#undef QV_SECTION_IO

} // namespace settings
