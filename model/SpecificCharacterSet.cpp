#include "model/SpecificCharacterSet.h"

#include "foundation/CodePages.h"
#include "model/DicomLists.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>

namespace {

constexpr char kEsc = 0x1B;

const std::map<std::string, int, std::less<>>& DefinedTerms()
{
    static const std::map<std::string, int, std::less<>> terms = [] {
        std::map<std::string, int, std::less<>> t;
        const std::pair<const char*, int> isoSets[] = {{"6", 20127},   {"100", 28591}, {"101", 28592}, {"109", 28593},
                                                       {"110", 28594}, {"144", 28595}, {"127", 28596}, {"126", 28597},
                                                       {"138", 28598}, {"148", 28599}, {"166", 874},   {"13", 50220}};
        for (const auto& [number, codePage] : isoSets) {
            t[std::string("ISO_IR ") + number] = codePage;
            t[std::string("ISO-IR ") + number] = codePage;
            t[std::string("ISO 2022 IR ") + number] = codePage;
        }
        t["ISO 2022 IR 87"] = 50220;
        t["ISO 2022 IR 159"] = 50220;
        t["ISO 2022 IR 149"] = 51949;
        t["ISO 2022 IR 58"] = 51936;
        t["ISO_IR 192"] = 65001;
        t["ISO-IR 192"] = 65001;
        t["GB18030"] = 54936;
        return t;
    }();
    return terms;
}

bool IsMultiByteCodePage(int codePage)
{
    return codePage == 50225 || codePage == 50227 || codePage == CodePage::EucCn || codePage == CodePage::EucKr;
}

// One code page over a byte range, appended. Every byte the code page cannot
// decode (also each byte of a sequence cut off at the end) becomes one U+FFFD.
void AppendDecoded(QString& out, const char* bytes, std::size_t length, int codePage)
{
    if (length > 0)
        out.append(DecodeCodePage(bytes, length, codePage));
}

bool HasHighByte(const std::string& bytes)
{
    for (unsigned char c : bytes)
        if (c >= 0x80)
            return true;
    return false;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF, nothing cut off.
bool IsValidUtf8(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        std::size_t extra = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        } else
            return false;
        if (extra > 0 && i + extra >= n)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char t = p[i + k];
            if (t < (k == 1 ? low : 0x80) || t > (k == 1 ? high : 0xBF))
                return false;
        }
        i += extra + 1;
    }
    return true;
}

// The values of a decimal or integer string, each without its leading and
// trailing blanks, joined by backslashes: what the toolkit's normalized
// getOFStringArray gives, in one pass. The toolkit finds each value by
// counting from the start of the text, so a list of thousands of numbers
// (the points of contours) costs it seconds.
std::optional<std::string> NumberStringText(DcmElement* element)
{
    const DcmEVR vr = element->ident();
    if (vr != EVR_DS && vr != EVR_IS)
        return std::nullopt;
    auto* numbers = dynamic_cast<DcmByteString*>(element);
    if (!numbers)
        return std::nullopt;
    char* text = nullptr;
    Uint32 length = 0;
    if (numbers->getString(text, length).bad())
        return std::string();
    std::string out;
    if (!text || length == 0)
        return out;
    out.reserve(length);
    OFString value;
    for (Uint32 start = 0;;) {
        Uint32 end = start;
        while (end < length && text[end] != '\\')
            ++end;
        value.assign(text + start, end - start);
        normalizeString(value, !MULTIPART, DELETE_LEADING, DELETE_TRAILING);
        out.append(value.c_str(), value.length());
        if (end == length)
            return out;
        out += '\\';
        start = end + 1;
    }
}

std::string ElementText(DcmElement* element)
{
    if (!element)
        return {};
    if (std::optional<std::string> numbers = NumberStringText(element))
        return std::move(*numbers);
    OFString value;
    if (element->getOFStringArray(value, OFTrue).bad())
        return {};
    return std::string(value.c_str(), value.length());
}

// Values that hold a Japanese character set: ISO 2022 JIS segments go to the
// ISO-2022-JP decoder whole; 8-bit bytes outside them are JIS X 0201 katakana.
QString DecodeJapaneseBytes(const char* bytes, std::size_t length)
{
    QString out;
    std::size_t runStart = 0;
    std::size_t runLength = 0;
    auto endRun = [&] {
        AppendDecoded(out, bytes + runStart, runLength, CodePage::ShiftJis);
        runLength = 0;
    };
    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == kEsc) {
            endRun();
            if (i + 1 < length && bytes[i + 1] == '$') {
                // Two-byte set: up to and including the escape back to a
                // one-byte set (or to the end of the value).
                std::size_t end = length;
                if (length - i >= 5) {
                    for (std::size_t k = i + 2; k + 2 < length; ++k) {
                        if (bytes[k] == kEsc && bytes[k + 1] == '(') {
                            end = k + 3;
                            break;
                        }
                    }
                }
                std::string segment(bytes + i, end - i);
                for (std::size_t k = 0; k + 2 < segment.size(); ++k)
                    if (segment[k] == kEsc && segment[k + 1] == '(' && segment[k + 2] == 'J')
                        segment[k + 2] = 'B';
                AppendDecoded(out, segment.data(), segment.size(), CodePage::Iso2022Jp);
                i = end;
            } else {
                // Any other designation: ESC, its intermediate bytes (0x20..0x2F)
                // and its final byte.
                ++i;
                while (i < length && static_cast<unsigned char>(bytes[i]) >= 0x20 &&
                       static_cast<unsigned char>(bytes[i]) <= 0x2F)
                    ++i;
                if (i < length)
                    ++i;
            }
            runStart = i;
            continue;
        }
        if (c >= 0x80) {
            if (runLength == 0)
                runStart = i;
            ++runLength;
        } else {
            endRun();
            out.append(QChar(c));
        }
        ++i;
    }
    endRun();
    return out;
}

struct EscapeDesignation {
    std::size_t length = 0; // bytes of the sequence; 0 when not known
    int codePage = 0;
    bool g1 = false;
    bool twoByte = false;
};

EscapeDesignation ReadEscape(const char* p, std::size_t left)
{
    EscapeDesignation d;
    if (left < 3)
        return d;
    const char a = p[1];
    const char b = p[2];
    if (a == '-') {
        static const std::map<char, int> g1 = {{'A', 28591}, {'B', 28592}, {'C', 28593}, {'D', 28594}, {'F', 28597},
                                               {'G', 28596}, {'H', 28598}, {'L', 28595}, {'M', 28599}, {'T', 874}};
        if (auto it = g1.find(b); it != g1.end())
            d = {3, it->second, true, false};
    } else if (a == '(') {
        static const std::map<char, int> g0 = {{'B', 20127}, {'J', 50222}, {'I', 50222}};
        if (auto it = g0.find(b); it != g0.end())
            d = {3, it->second, false, false};
    } else if (a == '$') {
        if (b == '@' || b == 'B')
            d = {3, CodePage::Iso2022Jp, false, true};
        else if (left >= 4 && b == '(' && (p[3] == 'B' || p[3] == 'D'))
            d = {4, CodePage::Iso2022Jp, false, true};
        else if (left >= 4 && b == ')' && (p[3] == 'C' || p[3] == 'A'))
            d = {4, p[3] == 'C' ? CodePage::EucKr : CodePage::EucCn, true, true};
    }
    return d;
}

} // namespace

bool IsCharsetTextVr(DcmEVR vr)
{
    switch (vr) {
    case EVR_LO:
    case EVR_LT:
    case EVR_PN:
    case EVR_SH:
    case EVR_ST:
    case EVR_UT:
    case EVR_UC:
        return true;
    default:
        return false;
    }
}

std::vector<int> GetCharsetCodePages(DcmItem* item)
{
    std::vector<int> codePages;
    DcmElement* element = nullptr;
    for (DcmItem* level = item; level && !element; level = level->getParentItem()) {
        if (level->findAndGetElement(DCM_SpecificCharacterSet, element, OFFalse).bad())
            element = nullptr;
        if (element && element->getVM() == 0)
            element = nullptr;
    }
    if (element) {
        for (unsigned long i = 0; i < element->getVM(); ++i) {
            OFString value;
            element->getOFString(value, i, OFTrue);
            std::string term(value.c_str(), value.length());
            const auto first = term.find_first_not_of(" \t\r\n");
            if (first == std::string::npos) {
                codePages.push_back(CodePage::Ascii);
                continue;
            }
            term = term.substr(first, term.find_last_not_of(" \t\r\n") - first + 1);
            const auto& terms = DefinedTerms();
            const auto it = terms.find(term);
            codePages.push_back(it == terms.end() ? CodePage::Ansi : it->second);
        }
    }
    if (codePages.empty()) {
        // Nothing declared: the item's own names decide, else those of the
        // items around it (a nested item rarely holds the seven attributes).
        int guess = GuessCharsetCodePage(item);
        for (DcmItem* level = item ? item->getParentItem() : nullptr; level && guess == CodePage::Ascii;
             level = level->getParentItem())
            guess = GuessCharsetCodePage(level);
        codePages.push_back(guess);
    }
    return codePages;
}

int GuessCharsetCodePage(DcmItem* item)
{
    if (!item)
        return CodePage::Ansi;
    static const DcmTagKey attributes[] = {DCM_PatientName,
                                           DCM_PatientID,
                                           DCM_StudyDescription,
                                           DCM_SeriesDescription,
                                           DCM_InstitutionName,
                                           DCM_ReferringPhysicianName,
                                           DCM_PerformingPhysicianName};
    bool anyHigh = false;
    bool allUtf8 = true;
    // One pass over the item's own elements (a tag occurs once in an item):
    // a search for each attribute would walk the item seven times.
    for (DcmObject* object = item->nextInContainer(nullptr); object; object = item->nextInContainer(object)) {
        const DcmTagKey tag = object->getTag();
        if (std::find(std::begin(attributes), std::end(attributes), tag) == std::end(attributes))
            continue;
        const std::string value = ElementText(static_cast<DcmElement*>(object));
        if (!HasHighByte(value))
            continue;
        anyHigh = true;
        allUtf8 = allUtf8 && IsValidUtf8(value);
    }
    if (!anyHigh)
        return CodePage::Ascii;
    // Writers that declare nothing but use 8-bit bytes write either UTF-8 or
    // Latin-1; Latin-1 decodes every byte, so nothing is lost.
    return allUtf8 ? CodePage::Utf8 : CodePage::Latin1;
}

QString DecodeCharsetBytes(const char* bytes, std::size_t length, const std::vector<int>& codePages)
{
    QString out;
    if (!bytes || length == 0)
        return out;
    for (int codePage : codePages)
        if (codePage == CodePage::Iso2022Jp || codePage == CodePage::Iso2022JpKana)
            return DecodeJapaneseBytes(bytes, length);

    int g0 = codePages.empty() ? CodePage::Ascii : codePages[0];
    int g1 = codePages.size() > 1 ? codePages[1] : g0;
    std::size_t runStart = 0;
    int runCodePage = g0;
    std::string multiByte;
    int multiByteCodePage = -1;
    auto flushRun = [&](std::size_t end) {
        if (end > runStart)
            AppendDecoded(out, bytes + runStart, end - runStart, runCodePage);
    };
    auto flushMultiByte = [&] {
        if (multiByteCodePage >= 0 && !multiByte.empty())
            AppendDecoded(out, multiByte.data(), multiByte.size(), multiByteCodePage);
        multiByte.clear();
    };

    std::size_t i = 0;
    while (i < length) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == static_cast<unsigned char>(kEsc)) {
            if (i + 1 == length)
                break; // stays in the pending run
            const EscapeDesignation d = ReadEscape(bytes + i, length - i);
            if (d.length > 0) {
                flushMultiByte();
                flushRun(i);
                (d.g1 ? g1 : g0) = d.codePage;
                if (d.twoByte)
                    multiByteCodePage = d.codePage;
                else
                    runCodePage = d.codePage;
                i += d.length;
                runStart = i;
                continue;
            }
            // Unknown sequence: the ESC stays in the run.
        }
        const int codePage = c >= 0x80 ? g1 : g0;
        if (IsMultiByteCodePage(codePage)) {
            flushRun(i);
            if (multiByteCodePage != codePage) {
                flushMultiByte();
                multiByteCodePage = codePage;
            }
            multiByte.push_back(static_cast<char>(c));
            runStart = i + 1;
        } else {
            flushMultiByte();
            if (codePage != runCodePage) {
                flushRun(i);
                runStart = i;
                runCodePage = codePage;
            }
        }
        ++i;
    }
    // Collected two-byte characters always precede the pending run.
    flushMultiByte();
    flushRun(length);
    return out;
}

QString GetDecodedString(DcmItem* item, const DcmTagKey& tag)
{
    DcmElement* element = nullptr;
    if (!item || item->findAndGetElement(tag, element, OFFalse).bad() || !element)
        return {};
    return DecodeElementString(element, GetCharsetCodePages(item));
}

QString GetDecodedStringWithCodePages(DcmItem* item, const DcmTagKey& tag, const std::vector<int>& codePages)
{
    DcmElement* element = nullptr;
    if (!item || codePages.empty() || item->findAndGetElement(tag, element, OFFalse).bad() || !element)
        return {};
    return DecodeElementString(element, codePages);
}

QString DecodeStoredElementString(DcmElement* element, const std::vector<int>& codePages)
{
    if (!element || codePages.empty())
        return {};
    const std::string raw = ElementText(element);
    if (!IsCharsetTextVr(element->getVR()))
        return QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    const QString text = DecodeCharsetBytes(raw.data(), raw.size(), codePages);
    if (text.isEmpty() && HasHighByte(raw))
        return QString(qsizetype(raw.size()), u'?');
    return text;
}

QString DecodeElementString(DcmElement* element, const std::vector<int>& codePages)
{
    QString text = DecodeStoredElementString(element, codePages);
    if (element && element->getVR() == EVR_PN)
        text.replace(u'^', u' ');
    return text;
}

QString DecodeHtmlText(const std::string& html, const std::vector<int>& codePages)
{
    if (html.empty())
        return {};
    const std::vector<int> pages = codePages.empty() ? std::vector<int>{CodePage::Ansi} : codePages;
    QString text = DecodeCharsetBytes(html.data(), html.size(), pages);
    static const QString meta = QStringLiteral("<meta charset=\"utf-8\">\r\n");
    qsizetype at = -1;
    if (text.size() >= 7)
        at = text.indexOf(u"</HEAD>", 0, Qt::CaseInsensitive);
    if (at < 0 && text.size() >= 5)
        at = text.indexOf(u"<BODY", 0, Qt::CaseInsensitive);
    if (at >= 0)
        text.insert(at, meta);
    return text;
}

// --- writing text into a dataset ------------------------------------------------

bool IsAsciiText(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

namespace {

// The one code page the dataset's text is declared in; nullopt when it
// declares code extensions (several values), which we do not write.
std::optional<int> DeclaredCodePage(DcmDataset& ds)
{
    DcmElement* element = nullptr;
    if (ds.findAndGetElement(DCM_SpecificCharacterSet, element, OFFalse).bad() || element == nullptr ||
        element->getVM() == 0)
        return CodePage::Ascii;
    if (element->getVM() > 1)
        return std::nullopt;
    OFString value;
    element->getOFString(value, 0, OFTrue);
    const QString term = QString::fromLatin1(value.c_str(), qsizetype(value.length())).trimmed();
    if (term.isEmpty())
        return CodePage::Ascii;
    const std::vector<int> pages = GetCharsetCodePages(&ds);
    // A term the decoder does not know reads as UTF-8 there; only a known
    // one is trusted for writing.
    if (pages.size() != 1 || (pages[0] == CodePage::Ansi && term != QLatin1String("ISO_IR 192")))
        return std::nullopt;
    return pages[0] == CodePage::Ansi ? CodePage::Utf8 : pages[0];
}

// Re-encodes the text values of the item and of the items nested in it from
// their declared (or guessed) character set into UTF-8; nested items lose
// their own declaration, since the top level is switched afterwards.
void ConvertTextToUtf8(DcmItem& item)
{
    const std::vector<int> pages = GetCharsetCodePages(&item);
    for (DcmObject* object = item.nextInContainer(nullptr); object != nullptr; object = item.nextInContainer(object)) {
        if (object->ident() == EVR_SQ) {
            for (DcmItem* nested : ItemsOf(*static_cast<DcmSequenceOfItems*>(object))) {
                ConvertTextToUtf8(*nested);
                nested->findAndDeleteElement(DCM_SpecificCharacterSet);
            }
            continue;
        }
        auto* element = static_cast<DcmElement*>(object);
        if (!IsCharsetTextVr(element->getVR()))
            continue;
        OFString raw;
        if (element->getOFStringArray(raw, OFTrue).bad())
            continue;
        bool plain = true;
        for (std::size_t i = 0; i < raw.length() && plain; ++i)
            plain = static_cast<unsigned char>(raw[i]) < 0x80 && raw[i] != '\x1b';
        if (plain)
            continue;
        const QByteArray utf8 = DecodeCharsetBytes(raw.c_str(), raw.length(), pages).toUtf8();
        element->putString(utf8.constData(), static_cast<Uint32>(utf8.size()));
    }
}

} // namespace

int PrepareDatasetText(DcmDataset& dataset, const std::vector<QStringView>& values)
{
    std::optional<int> codePage;
    bool known = false;
    for (QStringView value : values) {
        if (IsAsciiText(value))
            continue;
        if (!known) {
            codePage = DeclaredCodePage(dataset);
            known = true;
        }
        if (!codePage || !CanEncodeInCodePage(value, *codePage)) {
            ConvertTextToUtf8(dataset);
            dataset.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
            return CodePage::Utf8;
        }
    }
    // All ASCII: any ASCII-compatible page writes the same bytes.
    return codePage.value_or(CodePage::Ascii);
}

QByteArray EncodeDatasetText(QStringView value, DcmEVR vr, int codePage)
{
    return IsCharsetTextVr(vr) ? EncodeCodePage(value, codePage) : value.toUtf8();
}

// --- the tag editor's rule -----------------------------------------------------

namespace {

// The one code page values of `item` can be written in: the set declared
// nearest to it (a sequence item may declare its own, else the items around
// it decide) when it is a single set without code extensions, ASCII for no
// declared set; -1 for sets with code extensions, where only ASCII text is
// written as it is.
int WritableCodePage(DcmItem* item)
{
    OFString declared;
    DcmItem* declaring = nullptr;
    for (DcmItem* level = item; level && !declaring; level = level->getParentItem()) {
        if (level->findAndGetOFStringArray(DCM_SpecificCharacterSet, declared, OFFalse).good() && !declared.empty())
            declaring = level;
    }
    if (!declaring)
        return CodePage::Ascii;
    const QString text = QString::fromLatin1(declared.c_str()).trimmed();
    if (text.contains(u'\\') || text.contains(QStringLiteral("2022")))
        return -1;
    const std::vector<int> pages = GetCharsetCodePages(declaring);
    const int page = pages.empty() ? -1 : pages.front();
    return IsCodePageSupported(page) ? page : -1;
}

// Turns every text value of the dataset (sequences included) into UTF-8 and
// declares "ISO_IR 192" wherever a set was declared, the top level always.
void ConvertToUtf8(DcmDataset* dataset)
{
    std::vector<std::pair<DcmElement*, std::string>> converted;
    std::vector<DcmItem*> declaring;
    // Once per item: asking an item for its set moves the walk's place in it.
    DcmItem* lastOwner = nullptr;
    std::vector<int> ownerPages;
    DcmStack stack;
    while (dataset->nextObject(stack, OFTrue).good()) {
        DcmObject* object = stack.top();
        if (object->ident() == EVR_item && static_cast<DcmItem*>(object)->tagExists(DCM_SpecificCharacterSet))
            declaring.push_back(static_cast<DcmItem*>(object));
        if (!object->isLeaf() || !IsCharsetTextVr(object->ident()) || stack.card() < 2)
            continue;
        auto* element = static_cast<DcmElement*>(object);
        auto* owner = static_cast<DcmItem*>(stack.elem(1));
        char* raw = nullptr;
        Uint32 length = 0;
        if (element->getString(raw, length).bad() || !raw || length == 0)
            continue;
        if (owner != lastOwner) {
            ownerPages = GetCharsetCodePages(owner);
            lastOwner = owner;
        }
        const QString text = DecodeCharsetBytes(raw, length, ownerPages);
        converted.emplace_back(element, text.toStdString());
    }
    // Values are decoded first: the sets they were read with change below.
    for (auto& [element, text] : converted)
        element->putString(text.c_str(), Uint32(text.size()));
    for (DcmItem* item : declaring)
        item->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    dataset->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
}

} // namespace

std::string EncodeEditedText(DcmDataset& dataset, DcmItem* owner, DcmEVR vr, const QString& value)
{
    if (!IsCharsetTextVr(vr) || IsAsciiText(value))
        return value.toStdString();
    const int page = WritableCodePage(owner ? owner : &dataset);
    if (page == CodePage::Utf8 || page == CodePage::Ansi)
        return value.toStdString();
    if (page > 0 && page != CodePage::Ascii && CanEncodeInCodePage(value, page))
        return EncodeCodePage(value, page).toStdString();
    ConvertToUtf8(&dataset);
    return value.toStdString();
}
