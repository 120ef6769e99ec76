#include "objects/DatasetText.h"

#include "foundation/CodePages.h"
#include "model/CharsetDecoding.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <optional>

namespace {

bool IsAscii(QStringView text)
{
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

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
            auto* sequence = static_cast<DcmSequenceOfItems*>(object);
            for (unsigned long i = 0; i < sequence->card(); ++i)
                if (DcmItem* nested = sequence->getItem(i)) {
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
        if (IsAscii(value))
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
