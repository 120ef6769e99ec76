#include "objects/DicomTagTree.h"

#include "foundation/CodePages.h"
#include "model/DicomLists.h"
#include "model/DicomObject.h"
#include "model/SpecificCharacterSet.h"
#include "objects/TransferSyntaxes.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <cctype>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Lengths as an implicit little-endian encoding with undefined-length
// sequences and items gives them, the same for every file.
Uint32 ValueLength(DcmObject* object)
{
    return object->getLength(EXS_LittleEndianImplicit, EET_UndefinedLength);
}

// "(GGGG,EEEE)" in upper-case hexadecimal after three blanks per level.
QString TagText(const DcmTagKey& key, int depth)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    const qsizetype indent = depth > 0 ? qsizetype(depth) * 3 : 0;
    QString text(indent + 11, u' ');
    QChar* out = text.data() + indent;
    auto put = [&out](Uint16 value) {
        for (int shift = 12; shift >= 0; shift -= 4)
            *out++ = QChar(kDigits[(value >> shift) & 0xF]);
    };
    *out++ = u'(';
    put(key.getGroup());
    *out++ = u',';
    put(key.getElement());
    *out = u')';
    return text;
}

QString VrText(const DcmTag& tag)
{
    if (tag.getEVR() == EVR_na)
        return {};
    return QString::fromLatin1(tag.getVRName());
}

// What one walk looks up again and again, each found once: the display
// names of tags (a dictionary look-up under the dictionary's lock each) and
// the code pages of each item. A walk of a hundred thousand items otherwise
// spends most of its time there.
class WalkLookups
{
public:
    const QString& Description(const DcmTag& tag)
    {
        const Uint32 key = Uint32(tag.getGroup()) << 16 | tag.getElement();
        // A private tag's name depends on its creator.
        const char* creator = tag.getGroup() % 2 ? tag.getPrivateCreator() : nullptr;
        auto& names = creator ? m_private[creator] : m_public;
        auto it = names.find(key);
        if (it == names.end())
            it = names.emplace(key, GetTagDescription(tag)).first;
        return it->second;
    }
    // Delimiters and fragments: the tag is made (a dictionary look-up too) only the first time.
    const QString& Description(const DcmTagKey& key)
    {
        const Uint32 combined = Uint32(key.getGroup()) << 16 | key.getElement();
        auto it = m_keys.find(combined);
        if (it == m_keys.end())
            it = m_keys.emplace(combined, GetTagDescription(DcmTag(key))).first;
        return it->second;
    }

    // Value representations and small numbers as texts, each made once (a
    // row takes copies that share them).
    const QString& Vr(const DcmTag& tag)
    {
        const int vr = int(tag.getEVR());
        auto it = m_vrs.find(vr);
        if (it == m_vrs.end())
            it = m_vrs.emplace(vr, VrText(tag)).first;
        return it->second;
    }
    QString Number(unsigned long long value)
    {
        if (value >= std::size(m_numbers))
            return QString::number(value);
        QString& text = m_numbers[value];
        if (text.isNull())
            text = QString::number(value);
        return text;
    }

    // The code pages the texts of `owner`'s elements are decoded with, as
    // GetCharsetCodePages gives them: the nearest declaration, from the item
    // outwards, else the first guess that is not plain ASCII from the item
    // outwards. Each item's answer is built from its parent's, which is found
    // once. Rows of items, whose owner is a sequence, decode nothing.
    const std::vector<int>& CodePages(DcmObject* owner)
    {
        static const std::vector<int> kNone;
        if (!owner)
            return kNone;
        switch (owner->ident()) {
        case EVR_item:
        case EVR_dataset:
        case EVR_metainfo:
        case EVR_dirRecord:
            return Pages(static_cast<DcmItem*>(owner)).pages;
        default:
            return kNone;
        }
    }

private:
    struct ItemPages {
        std::vector<int> pages;
        bool declared = false; // from a Specific Character Set, not guessed
    };

    // Without recursion: items may nest thousands deep. The chain from the
    // item outwards is climbed to the first item already known, one that
    // declares a set or the outermost, and answered from there inwards.
    const ItemPages& Pages(DcmItem* item)
    {
        std::vector<DcmItem*> chain;
        const ItemPages* outer = nullptr;
        for (DcmItem* level = item; level; level = level->getParentItem()) {
            if (auto it = m_pages.find(level); it != m_pages.end()) {
                outer = &it->second;
                break;
            }
            chain.push_back(level);
            DcmElement* declaration = nullptr;
            if (level->findAndGetElement(DCM_SpecificCharacterSet, declaration, OFFalse).good() && declaration &&
                declaration->getVM() > 0)
                break;
        }
        while (!chain.empty()) {
            DcmItem* level = chain.back();
            chain.pop_back();
            ItemPages found;
            if (!outer) {
                // Declares a set, or is the outermost item: nothing around it decides.
                DcmElement* declaration = nullptr;
                found.declared = level->findAndGetElement(DCM_SpecificCharacterSet, declaration, OFFalse).good() &&
                                 declaration && declaration->getVM() > 0;
                found.pages = GetCharsetCodePages(level);
            } else {
                const int guess = outer->declared ? CodePage::Ascii : GuessCharsetCodePage(level);
                found.declared = outer->declared;
                found.pages = guess == CodePage::Ascii ? outer->pages : std::vector<int>{guess};
            }
            outer = &m_pages.emplace(level, std::move(found)).first->second;
        }
        return *outer;
    }

    std::unordered_map<int, QString> m_vrs;
    QString m_numbers[256];
    std::unordered_map<Uint32, QString> m_keys;
    std::unordered_map<Uint32, QString> m_public;
    std::map<std::string, std::unordered_map<Uint32, QString>> m_private;
    std::unordered_map<DcmItem*, ItemPages> m_pages;
};

// Where the walk's rows go: into a list of rows, or one by one to a visitor
// that keeps none of them.
class RowSink
{
public:
    explicit RowSink(std::vector<DicomTagNode>& rows) : m_rows(&rows) {}
    explicit RowSink(const std::function<void(TagRowText&)>& visit) : m_visit(&visit) {}

    void Add(TagRowText&& row)
    {
        if (m_rows)
            m_rows->emplace_back(row.element, std::move(row.tag), std::move(row.description), std::move(row.vr),
                                 std::move(row.vm), std::move(row.length), std::move(row.value), TagEditNone);
        else
            (*m_visit)(row);
    }

private:
    std::vector<DicomTagNode>* m_rows = nullptr;
    const std::function<void(TagRowText&)>* m_visit = nullptr;
};

// A row without element: delimiters and pixel fragments.
void AppendTagRow(RowSink& rows, const DcmTagKey& key, int depth, long long length, QString value, long long vm,
                  WalkLookups& lookups)
{
    rows.Add({nullptr, TagText(key, depth), lookups.Description(key), QString(),
              vm < 0 ? QString() : lookups.Number(vm), length < 0 ? QString() : lookups.Number(length),
              std::move(value)});
}

bool IsBinaryVr(DcmEVR vr)
{
    return vr == EVR_OB || vr == EVR_OW;
}

// One row per fragment of encapsulated pixel data, the basic offset table
// first, then the delimiter of the pixel sequence.
void AppendFragmentRows(DcmPixelData* pixelData, int depth, RowSink& rows, WalkLookups& lookups)
{
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixelData->getOriginalRepresentationKey(xfer, parameter);
    if (xfer == EXS_Unknown || !DcmXfer(xfer).isEncapsulated())
        return;
    DcmPixelSequence* sequence = nullptr;
    if (pixelData->getEncapsulatedRepresentation(xfer, parameter, sequence).bad() || !sequence)
        return;
    for (DcmPixelItem* item : FragmentsOf(*sequence)) {
        QString value;
        int length = 0;
        FormatBinaryValue(item, value, length);
        AppendTagRow(rows, DCM_Item, depth + 2, length, std::move(value), item->getVM(), lookups);
    }
    AppendTagRow(rows, DCM_SequenceDelimitationItem, depth, -1, QString(), -1, lookups);
}

void AppendElementRow(DcmObject* object, int depth, const std::vector<int>& codePages, RowSink& rows,
                      WalkLookups& lookups)
{
    const DcmTag& tag = object->getTag();
    long long length = ValueLength(object);
    QString value;
    // Sequences count as elements in DCMTK but have no value of their own.
    const bool element = object->isLeaf() || object->ident() == EVR_SQ;
    if (element) {
        auto* dcmElement = static_cast<DcmElement*>(object);
        if (IsBinaryVr(tag.getEVR())) {
            int binaryLength = int(length);
            FormatBinaryValue(dcmElement, value, binaryLength);
            length = binaryLength;
        } else if (object->ident() != EVR_SQ) {
            value = DecodeElementString(dcmElement, codePages);
            if (tag == DCM_TransferSyntaxUID) {
                const QString name = GetUIDName(value.toStdString());
                if (!name.isEmpty())
                    value += QStringLiteral(" (") + name + QLatin1Char(')');
            }
        }
    }
    rows.Add({object, TagText(tag, depth), lookups.Description(tag), lookups.Vr(tag), lookups.Number(object->getVM()),
              length < 0 ? QString::number(length) : lookups.Number(length), std::move(value)});
    if (tag == DCM_PixelData && object->ident() == EVR_PixelData)
        AppendFragmentRows(static_cast<DcmPixelData*>(object), depth, rows, lookups);
}

// Depth-first walk of one item. Items and sequences are closed by delimiter
// rows at the depth of what they close when the walk climbs out of them.
// `object` owns the item and is locked per step; null for a private dataset.
void AppendItemRows(const CDicomObject* object, DcmItem* item, const std::stop_token& stop, RowSink& rows)
{
    auto lockDataset = [object] {
        return object ? object->LockLoadedDataset() : std::unique_lock<std::recursive_mutex>();
    };
    // Text is decoded by the character set of the item that holds it: a
    // sequence item may declare a set of its own.
    WalkLookups lookups;
    DcmStack stack;
    OFCondition status;
    {
        auto datasetLock = lockDataset();
        status = item->nextObject(stack, OFTrue);
    }
    while (status.good()) {
        DcmStack previous(stack);
        {
            // One element at a time: other readers of the dataset may go
            // between two steps (the walk finds its place again).
            auto datasetLock = lockDataset();
            AppendElementRow(stack.top(), int(stack.card()) - 2, lookups.CodePages(stack.elem(1)), rows, lookups);
            status = item->nextObject(stack, OFTrue);
        }
        const unsigned long depth = status.good() ? stack.card() : 0;
        while (previous.card() > depth && !stop.stop_requested()) {
            previous.pop();
            // The walked item itself is the bottom of the stack, not an item
            // of a sequence: nothing closes it.
            if (previous.card() < 2)
                break;
            const DcmEVR kind = previous.top()->ident();
            if (kind == EVR_item)
                AppendTagRow(rows, DCM_ItemDelimitationItem, int(previous.card()) - 2, -1, QString(), -1, lookups);
            else if (kind == EVR_SQ)
                AppendTagRow(rows, DCM_SequenceDelimitationItem, int(previous.card()) - 2, -1, QString(), -1, lookups);
        }
        if (stop.stop_requested())
            break;
    }
}

void BuildTagRows(CDicomObject& object, std::stop_token stop, std::vector<DicomTagNode>& rows)
{
    DcmFileFormat* file = object.GetLoadedFile();
    if (!file)
        return;
    RowSink sink(rows);
    if (DcmMetaInfo* meta = file->getMetaInfo())
        AppendItemRows(&object, meta, stop, sink);
    if (DcmDataset* dataset = file->getDataset(); dataset && !stop.stop_requested())
        AppendItemRows(&object, dataset, stop, sink);
}

} // namespace

void AppendItemTagRows(DcmItem* item, std::vector<DicomTagNode>& rows)
{
    RowSink sink(rows);
    if (item)
        AppendItemRows(nullptr, item, std::stop_token(), sink);
}

void VisitItemTagRows(DcmItem* item, const std::function<void(TagRowText&)>& visit)
{
    RowSink sink(visit);
    if (item)
        AppendItemRows(nullptr, item, std::stop_token(), sink);
}

void AppendElementTagRow(DcmObject* element, int depth, const std::vector<int>& codePages,
                         std::vector<DicomTagNode>& rows)
{
    WalkLookups lookups;
    RowSink sink(rows);
    if (element)
        AppendElementRow(element, depth, codePages, sink, lookups);
}

void BuildTagTreeAsync(CDicomObject* object, std::function<void()> done)
{
    if (object)
        object->RequestTagRows(std::move(done), &BuildTagRows);
}

QString EditedValueLength(const DicomTagNode& row, const QString& value, int codePage)
{
    const QString tagText = row.tag.trimmed();
    if (tagText.size() != 11 || !tagText.startsWith(QLatin1Char('(')) || tagText[5] != QLatin1Char(',') ||
        !tagText.endsWith(QLatin1Char(')')))
        return {};
    bool groupOk = false, elementOk = false;
    const auto group = Uint16(tagText.mid(1, 4).toUInt(&groupOk, 16));
    const auto number = Uint16(tagText.mid(6, 4).toUInt(&elementOk, 16));
    const DcmVR vr(row.vr.trimmed().toLatin1().constData());
    if (!groupOk || !elementOk || !vr.isStandard())
        return {};
    const DcmEVR evr = vr.getEVR();
    // Text, and the numbers an editor types in decimal; other binary data is not typed as its value.
    const bool typed = vr.isaString() || evr == EVR_US || evr == EVR_SS || evr == EVR_UL || evr == EVR_SL ||
                       evr == EVR_FL || evr == EVR_FD || evr == EVR_AT || evr == EVR_UV || evr == EVR_SV;
    if (!typed || evr == EVR_UN)
        return {};
    DcmTag tag(group, number);
    tag.setVR(vr);
    DcmElement* made = nullptr;
    if (DcmItem::newDicomElementWithVR(made, tag).bad() || !made)
        return {};
    const std::unique_ptr<DcmElement> element(made);
    QByteArray bytes = EncodeDatasetText(value, evr, codePage);
    if (IsCharsetTextVr(evr) && DecodeCharsetBytes(bytes.constData(), std::size_t(bytes.size()), {codePage}) != value)
        bytes = EncodeDatasetText(value, evr, 65001);
    if (element->putString(bytes.constData(), Uint32(bytes.size())).bad())
        return {};
    return QString::number(ValueLength(element.get()));
}

bool FormatBinaryValue(DcmElement* element, QString& out, int& length)
{
    if (!element)
        return false;
    length = int(ValueLength(element));
    // Encapsulated pixel data holds its value in fragments, each a row of its own.
    if (element->ident() == EVR_PixelData && element->getLengthField() == DCM_UndefinedLength)
        return true;
    const DcmEVR vr = element->getTag().getEVR();
    const bool words = vr == EVR_OW || vr == EVR_lt;
    const unsigned long count = element->getNumberOfValues();
    if (count == 0)
        return false;
    const unsigned long width = words ? 5 : 3;
    const bool whole = count * width - 1 <= 70;
    const unsigned long shown = whole ? count : 68 / width;
    // Only the values shown are read: a value left on disk (pixel data of
    // hundreds of megabytes) stays there.
    std::vector<Uint16> wordValues(words ? shown : 0);
    std::vector<Uint8> byteValues(words ? 0 : shown);
    void* target = words ? static_cast<void*>(wordValues.data()) : static_cast<void*>(byteValues.data());
    if (element->getPartialValue(target, 0, Uint32(shown * (words ? 2 : 1))).bad())
        return true;
    QString text;
    text.reserve(qsizetype(shown * width + 3));
    for (unsigned long i = 0; i < shown; ++i) {
        if (i > 0)
            text += QLatin1Char('\\');
        if (words)
            text += QStringLiteral("%1").arg(wordValues[i], 4, 16, QLatin1Char('0'));
        else
            text += QStringLiteral("%1").arg(byteValues[i], 2, 16, QLatin1Char('0'));
    }
    if (!whole)
        text += QStringLiteral("...");
    out = text;
    return false;
}

QString GetTagDescription(const DcmTag& tag)
{
    struct Fixed {
        Uint16 group;
        Uint16 element;
        const char16_t* text;
    };
    static const Fixed fixed[] = {
        {0x0018, 0x1153, u"Exposure in \u00B5As"},     {0x0018, 0x8151, u"X Ray Tube Current in \u00B5A"},
        {0x0018, 0x8150, u"Exposure Time In \u00B5S"}, {0x0018, 0x9328, u"Exposure Time In ms"},
        {0x0018, 0x9330, u"X Ray Tube Current In mA"}, {0x0018, 0x9332, u"Exposure In mAs"},
        {0x0040, 0x8302, u"Entrance Dose in mGy"},
    };
    for (const Fixed& f : fixed) {
        if (tag.getGroup() == f.group && tag.getElement() == f.element)
            return QString::fromUtf16(f.text);
    }
    DcmTag named(tag);
    const char* keyword = named.getTagName();
    const std::string name = keyword ? keyword : "";
    const std::size_t size = name.size();
    QString text;
    text.reserve(qsizetype(size + 8));
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // A word that starts after a blank ("Unknown Tag & Data") gets none.
        if (std::isupper(c) && i > 0 && i + 1 < size && name[i - 1] != ' ' &&
            (std::islower(static_cast<unsigned char>(name[i - 1])) ||
             std::islower(static_cast<unsigned char>(name[i + 1]))))
            text += QLatin1Char(' ');
        text += QLatin1Char(char(c));
    }
    return text;
}
