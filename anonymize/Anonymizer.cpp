#include "anonymize/Anonymizer.h"

#include "anonymize/AnonymizeTexts.h"

#include "foundation/FileUtils.h"
#include "foundation/PathUtils.h"
#include "foundation/ResourceText.h"
#include "foundation/StringUtils.h"
#include "model/DicomFileReading.h"
#include "model/SpecificCharacterSet.h"
#include "objects/DicomFileSave.h"
#include "settings/Anonymize.h"
#include "settings/AnonymizeTemplate.h"
#include "settings/AnonymizeTemplateStore.h"
#include "settings/SettingsManager.h"

#include <QFile>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using settings::AnonymizeRule;
using settings::CAnonymizeTemplate;

std::uint32_t Combined(const DcmTagKey& tag)
{
    return (std::uint32_t(tag.getGroup()) << 16) | tag.getElement();
}

// --- tag classes -------------------------------------------------------------------

// Odd groups above 0008; the odd groups below it are not private.
bool IsPrivate(std::uint16_t group)
{
    return (group & 1u) != 0 && group > 0x0008;
}

bool IsCurve(std::uint16_t group)
{
    return group >= 0x5000 && group <= 0x50FF;
}

bool IsOverlay(std::uint16_t group)
{
    return group >= 0x6000 && group <= 0x60FF;
}

// The dates and times of the study, series, acquisition and content, and of
// the overlays and curves. Content Date (0008,0023) is not one of them.
bool IsTimeOrDate(const DcmTagKey& tag)
{
    if (tag.getGroup() != 0x0008)
        return false;
    switch (tag.getElement()) {
    case 0x0020:
    case 0x0021:
    case 0x0022:
    case 0x0024:
    case 0x0025:
    case 0x002A:
    case 0x0030:
    case 0x0031:
    case 0x0032:
    case 0x0033:
    case 0x0034:
    case 0x0035:
        return true;
    default:
        return false;
    }
}

// --- the rules of one run ----------------------------------------------------------

// The template's rules, then those of "Default" for tags the template does
// not mention (each tag once), with the first rule of every tag at hand.
class RuleList
{
public:
    RuleList(const CAnonymizeTemplate& tmpl, const CAnonymizeTemplate* defaults)
    {
        m_rules.reserve(tmpl.rules.size() + (defaults ? defaults->rules.size() : 0));
        for (const AnonymizeRule& rule : tmpl.rules) {
            m_rules.push_back(&rule);
            m_first.try_emplace(rule.tag.Combined(), &rule);
        }
        if (defaults && tmpl.name != QLatin1String("Default") && tmpl.applyDefaultTemplate)
            for (const AnonymizeRule& rule : defaults->rules)
                if (m_first.try_emplace(rule.tag.Combined(), &rule).second)
                    m_rules.push_back(&rule);
    }

    const std::vector<const AnonymizeRule*>& All() const { return m_rules; }
    const AnonymizeRule* Find(std::uint32_t tag) const
    {
        const auto it = m_first.find(tag);
        return it == m_first.end() ? nullptr : it->second;
    }

private:
    std::vector<const AnonymizeRule*> m_rules;
    std::unordered_map<std::uint32_t, const AnonymizeRule*> m_first;
};

// The built-in "Default", the same as the store's, for when the settings
// hold no loaded store.
const CAnonymizeTemplate& BuiltInDefault()
{
    static const auto store = [] {
        auto built = std::make_unique<settings::CAnonymizeTemplateStore>();
        built->CreateDefault();
        return built;
    }();
    return *store->GetDefault();
}

bool PutValue(DcmElement& element, const QString& value, int codePage)
{
    const QByteArray bytes = EncodeDatasetText(value, element.getVR(), codePage);
    return element.putString(bytes.constData(), Uint32(bytes.size())).good();
}

// --- UIDs --------------------------------------------------------------------------

enum UidKind { StudyUid, SeriesUid, InstanceUid, FrameUid, UidKinds };

// The kind of UID an attribute holds (its own or the one it refers to), or
// UidKinds for any other attribute.
UidKind KindOfUid(const DcmTagKey& tag)
{
    switch (Combined(tag)) {
    case 0x0020000D: // Study Instance UID
        return StudyUid;
    case 0x0020000E: // Series Instance UID
        return SeriesUid;
    case 0x00080018: // SOP Instance UID
    case 0x00081155: // Referenced SOP Instance UID
        return InstanceUid;
    case 0x00200052: // Frame of Reference UID
    case 0x30060024: // Referenced Frame of Reference UID
    case 0x300600C2: // Related Frame of Reference UID
        return FrameUid;
    default:
        return UidKinds;
    }
}

const char* RootOf(UidKind kind)
{
    switch (kind) {
    case StudyUid:
        return SITE_STUDY_UID_ROOT;
    case SeriesUid:
        return SITE_SERIES_UID_ROOT;
    default:
        return SITE_INSTANCE_UID_ROOT;
    }
}

std::string NewUid(UidKind kind)
{
    char uid[100];
    return dcmGenerateUniqueIdentifier(uid, RootOf(kind));
}

// Old UID to new, per kind, for the life of the process.
class UidMaps
{
public:
    std::string Map(UidKind kind, const std::string& old)
    {
        std::lock_guard lock(m_mutex);
        auto [it, inserted] = m_maps[kind].try_emplace(old);
        if (inserted)
            it->second = NewUid(kind);
        return it->second;
    }

private:
    std::mutex m_mutex;
    std::array<std::unordered_map<std::string, std::string>, UidKinds> m_maps;
};

UidMaps& GetUidMaps()
{
    static UidMaps maps;
    return maps;
}

// --- output ------------------------------------------------------------------------

bool Fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

QString ConditionText(const OFCondition& condition)
{
    return QString::fromLocal8Bit(condition.text());
}

// --- what a reader needs -------------------------------------------------------------

bool HasValue(DcmDataset& dataset, const DcmTagKey& tag)
{
    DcmElement* element = nullptr;
    return dataset.findAndGetElement(tag, element, OFFalse).good() && element && element->getLength() > 0;
}

// What a reader needs: the object's class and identity, and the pixels of an
// image with what describes them.
const DcmTagKey kNeededParts[] = {DCM_SOPClassUID,
                                  DCM_SOPInstanceUID,
                                  DCM_PixelData,
                                  DCM_FloatPixelData,
                                  DCM_DoubleFloatPixelData,
                                  DCM_SamplesPerPixel,
                                  DCM_PhotometricInterpretation,
                                  DCM_Rows,
                                  DCM_Columns,
                                  DCM_BitsAllocated,
                                  DCM_BitsStored,
                                  DCM_HighBit,
                                  DCM_PixelRepresentation};

// Those of them the source has.
std::vector<DcmTagKey> PresentNeededParts(DcmDataset& dataset)
{
    std::vector<DcmTagKey> present;
    for (const DcmTagKey& tag : kNeededParts)
        if (HasValue(dataset, tag))
            present.push_back(tag);
    return present;
}

// The first of `needed` (what the source had) the copy lacks, as
// "<name> (gggg,eeee)"; empty when nothing is missing.
QString MissingForReading(DcmDataset& dataset, const std::vector<DcmTagKey>& needed)
{
    for (const DcmTagKey& tag : needed)
        if (!HasValue(dataset, tag)) {
            DcmTag named(tag);
            const QString number = QStringLiteral("(%1,%2)")
                                       .arg(tag.getGroup(), 4, 16, QLatin1Char('0'))
                                       .arg(tag.getElement(), 4, 16, QLatin1Char('0'))
                                       .toUpper();
            return QString::fromLatin1(named.getTagName()) + QLatin1Char(' ') + number;
        }
    return QString();
}

} // namespace

bool UsesNewInstanceUIDs(const CAnonymizeTemplate& tmpl, const AnonymizeQuickSettings& quick)
{
    if (quick.Has(AnonymizeQuickSettings::InstanceUIDsFlag))
        return quick.instanceUIDChoice != AnonymizeQuickSettings::ChoiceHold;
    return tmpl.generateNewInstanceUIDs;
}

namespace {
// Deletes every element whose tag is one of `tags`, at every depth, as the
// toolkit's findAndDeleteElement does for one tag: after a deletion the walk
// goes on from the start of the item that held the element.
void DeleteEverywhere(DcmDataset& dataset, const std::unordered_set<std::uint32_t>& tags)
{
    DcmStack stack;
    while (dataset.nextObject(stack, OFTrue).good()) {
        DcmObject* object = stack.top();
        if (tags.count(Combined(object->getTag())) == 0)
            continue;
        stack.pop();
        delete static_cast<DcmItem*>(stack.top())->remove(object);
    }
}
} // namespace

void ApplyAnonymizeTemplate(const CAnonymizeTemplate& tmpl, DcmDataset& dataset, const AnonymizeQuickSettings& quick)
{
    const RuleList rules(tmpl, &BuiltInDefault());

    // Rule values go in the dataset's character set; a value that does not
    // fit moves the dataset to UTF-8 before anything is written.
    std::vector<QStringView> values;
    for (const AnonymizeRule* rule : rules.All())
        if (rule->operation == settings::Change || rule->operation == settings::InsertChange)
            values.push_back(rule->value);
    const int codePage = PrepareDatasetText(dataset, values);

    const bool quickPrivate = quick.Has(AnonymizeQuickSettings::PrivateTagsFlag);
    const bool quickDates = quick.Has(AnonymizeQuickSettings::TimesDatesFlag);
    const bool clearPrivateNow = quickPrivate && quick.privateTagsChoice == AnonymizeQuickSettings::ChoiceAct;
    const bool clearDatesNow = quickDates && quick.timesDatesChoice == AnonymizeQuickSettings::ChoiceAct;
    const bool clearPrivate = !quickPrivate && tmpl.clearPrivateTags;
    const bool clearDates = !quickDates && tmpl.clearTimesDates;

    // Tags met anywhere, so that a rule for a tag the file lacks costs no search.
    std::unordered_set<std::uint32_t> present;
    DcmStack stack;
    while (dataset.nextObject(stack, OFTrue).good()) {
        DcmObject* object = stack.top();
        const DcmTagKey tag = object->getTag();
        const std::uint16_t group = tag.getGroup();
        // Items and delimiters are structure, not attributes.
        if (group == 0xFFFE)
            continue;
        present.insert(Combined(tag));
        if ((clearPrivateNow && IsPrivate(group)) || (clearDatesNow && IsTimeOrDate(tag))) {
            object->clear();
            continue;
        }
        // Any rule keeps its tag from the clear flags; Change also writes.
        if (const AnonymizeRule* rule = rules.Find(Combined(tag))) {
            if (rule->operation == settings::Change && object->isLeaf())
                PutValue(*static_cast<DcmElement*>(object), rule->value, codePage);
            continue;
        }
        if ((tmpl.clearCurveData && IsCurve(group)) || (tmpl.clearOverlays && IsOverlay(group)) ||
            (clearPrivate && IsPrivate(group)) || (clearDates && IsTimeOrDate(tag)))
            object->clear();
    }

    // Deletions of one run of Delete rules share one walk of the data set (a
    // walk per tag costs seconds on a data set of a million items); a run
    // ends before the next rule that reads or writes the data set.
    std::unordered_set<std::uint32_t> deleting;
    auto deletePending = [&] {
        if (!deleting.empty())
            DeleteEverywhere(dataset, deleting);
        deleting.clear();
    };
    for (const AnonymizeRule* rule : rules.All()) {
        const DcmTagKey tag(rule->tag.group, rule->tag.element);
        if (rule->operation == settings::InsertChange) {
            deletePending();
            DcmStack found;
            if (present.count(Combined(tag)) != 0 && dataset.findAndGetElements(tag, found).good() &&
                found.card() > 0) {
                for (unsigned long i = 0; i < found.card(); ++i)
                    if (DcmObject* object = found.elem(i); object && object->isLeaf())
                        PutValue(*static_cast<DcmElement*>(object), rule->value, codePage);
            } else if (DcmElement* element = DcmItem::newDicomElement(tag)) {
                PutValue(*element, rule->value, codePage);
                if (dataset.insert(element, OFTrue).bad())
                    delete element;
                present.insert(Combined(tag));
            }
        } else if (rule->operation == settings::Delete) {
            // Every occurrence at every depth: a name inside a sequence item
            // identifies the patient as well as one at the top.
            if (present.erase(Combined(tag)) != 0)
                deleting.insert(Combined(tag));
        }
    }
    deletePending();
}

void ReplaceInstanceUIDs(DcmDataset& dataset)
{
    UidMaps& maps = GetUidMaps();
    DcmStack stack;
    while (dataset.nextObject(stack, OFTrue).good()) {
        DcmObject* object = stack.top();
        const UidKind kind = KindOfUid(object->getTag());
        if (kind == UidKinds || !object->isLeaf())
            continue;
        auto* element = static_cast<DcmElement*>(object);
        OFString old;
        if (element->getOFStringArray(old, OFTrue).bad()) {
            element->putString("");
            continue;
        }
        std::string replacement;
        if (!old.empty())
            replacement = maps.Map(kind, std::string(old.c_str(), old.length()));
        else if (object->getTag() == DCM_SOPInstanceUID && element->getParent() == &dataset)
            replacement = NewUid(InstanceUid);
        else
            continue;
        element->putString(replacement.c_str());
    }
}

QString MakeAnonymizedFileName(const settings::Anonymize& anonymize, const QString& fileName)
{
    if (!anonymize.addTextToFileName)
        return fileName;
    const QString& text = anonymize.fileNameText;
    switch (anonymize.fileNameTextPosition) {
    case settings::Anonymize::TextAtBeginning:
        return text + fileName;
    case settings::Anonymize::TextAtEnd: {
        QString folder, name;
        if (!SplitPath(fileName, folder, name))
            return fileName;
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot > 0 && name != QLatin1String(".") && name != QLatin1String(".."))
            return name.left(dot) + text + name.mid(dot);
        return name + text;
    }
    default:
        return fileName;
    }
}

bool AnonymizeDataset(DcmFileFormat& fileFormat, const settings::Anonymize& anonymize,
                      const AnonymizeQuickSettings& quick, const QString& fileName, const QString& outputFolder,
                      QString& writtenPath, QString* error)
{
    DcmDataset* dataset = fileFormat.getDataset();
    if (!dataset)
        return Fail(error, LoadResString(kNoDatasetId));
    // Values left in the source file are read now: DCMTK would write an
    // element it can no longer read (the file was moved or replaced) as if
    // it were empty, and report success.
    if (const OFCondition loaded = fileFormat.loadAllDataIntoMemory(); loaded.bad())
        return Fail(error, ConditionText(loaded));
    const auto store = settings::GetSettingsManager().ShareTemplateStore();
    const CAnonymizeTemplate* tmpl = store ? store->Find(anonymize.templateName) : nullptr;
    if (!tmpl &&
        (anonymize.templateName.isEmpty() || settings::CAnonymizeTemplateStore::IsDefaultName(anonymize.templateName)))
        tmpl = &BuiltInDefault();
    if (!tmpl)
        return Fail(error, FormatString(LoadResString(kNoTemplateId), anonymize.templateName));

    const std::vector<DcmTagKey> neededParts = PresentNeededParts(*dataset);
    ApplyAnonymizeTemplate(*tmpl, *dataset, quick);
    if (UsesNewInstanceUIDs(*tmpl, quick))
        ReplaceInstanceUIDs(*dataset);

    // After the template, so they also bring back what a rule deleted.
    struct QuickValue {
        AnonymizeQuickSettings::Flag flag;
        DcmTagKey tag;
        const QString& value;
    };
    const QuickValue quickValues[] = {{AnonymizeQuickSettings::PatientNameFlag, DCM_PatientName, quick.patientName},
                                      {AnonymizeQuickSettings::PatientIDFlag, DCM_PatientID, quick.patientID},
                                      {AnonymizeQuickSettings::PatientAgeFlag, DCM_PatientAge, quick.patientAge}};
    std::vector<QStringView> texts;
    for (const QuickValue& entry : quickValues)
        if (quick.Has(entry.flag))
            texts.push_back(entry.value);
    if (!texts.empty()) {
        const int codePage = PrepareDatasetText(*dataset, texts);
        for (const QuickValue& entry : quickValues)
            if (quick.Has(entry.flag)) {
                const DcmTag tag(entry.tag);
                const QByteArray bytes = EncodeDatasetText(entry.value, tag.getEVR(), codePage);
                dataset->putAndInsertString(tag, bytes.constData(), OFTrue);
            }
    }

    // A copy a reader cannot open is no anonymized file: the rules removed
    // something every reader needs.
    if (const QString lost = MissingForReading(*dataset, neededParts); !lost.isEmpty())
        return Fail(error, QStringLiteral("the anonymized copy would have no %1 and could not be read; "
                                          "nothing was written")
                               .arg(lost));

    if (!PathExists(outputFolder) && !CreateFolder(outputFolder))
        return Fail(error, GetErrorMessage(errno));
    // The name stays inside the output folder whatever text the settings add.
    QString name = MakeAnonymizedFileName(anonymize, fileName);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (name.isEmpty())
        return Fail(error, GetErrorMessage(ENOENT));
    // Written aside and then given the first free name: nothing, the source
    // included, is ever replaced, and no name holds a file half written. The
    // transfer syntax read, and a new meta header that follows the new SOP
    // Instance UID.
    QString saveError;
    const QString path =
        SaveNewDicomFile(fileFormat, WithTrailingBackslash(outputFolder) + name, EXS_Unknown, saveError);
    if (path.isEmpty())
        return Fail(error, saveError);
    writtenPath = path;
    return true;
}

bool AnonymizeFile(const QString& sourcePath, const settings::Anonymize& anonymize, const AnonymizeQuickSettings& quick,
                   const QString& outputFolder, QString& writtenPath, QString* error)
{
    if (sourcePath.isEmpty())
        return Fail(error, GetErrorMessage(ENOENT));
    // Pipes and devices would block or never end.
    if (!IsFile(sourcePath))
        return Fail(error, GetErrorMessage(PathExists(sourcePath) ? EINVAL : ENOENT));
    DcmFileFormat fileFormat;
    const QByteArray native = QFile::encodeName(sourcePath);
    const OFCondition status = ReadDicomFile(fileFormat, native.constData(), DicomFileReadOptions(4096, EGL_withoutGL));
    if (status.bad())
        return Fail(error, ConditionText(status));
    return AnonymizeDataset(fileFormat, anonymize, quick, GetFileNamePart(sourcePath), outputFolder, writtenPath,
                            error);
}
