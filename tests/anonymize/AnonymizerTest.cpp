// Anonymized copies of single files: what the templates, their flags and the
// quick settings leave in a file, the names of the copies, the transfer
// syntaxes kept and the character set of the text put in.
#include "AnonymizeTestSupport.h"

#include "tests/import/ImportTestSupport.h"
#include "tests/support/Corpus.h"
#include "tests/support/FileSizeLimit.h"

#include "anonymize/Anonymizer.h"
#include "settings/AnonymizeTemplateStore.h"
#include "settings/SettingsManager.h"

#include <QFile>
#include <QFileInfo>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvrat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <set>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using settings::AnonymizeRule;
using settings::CAnonymizeTemplate;

// Runs AnonymizeFile on corpus and generated DICOM files and holds the copies against their
// sources, mostly by reading both back with pydicom. The settings manager and its template store
// are shared by the whole process, so they are reset before each test. A template must be in that
// store before a copy is made, because the section handed to AnonymizeFile refers to it by name.
// Tests of good input go through the fixture's Anonymize, while tests of failures call
// AnonymizeFile directly to see its result, output path and error text. Tables of cases drive most
// of the tests.
class Anonymizer : public ::testing::Test
{
protected:
    void SetUp() override { settings::GetSettingsManager().ResetToDefaults(); }

    settings::CAnonymizeTemplateStore& Store() { return *settings::GetSettingsManager().GetTemplateStore(); }

    // A new user template in the settings' store.
    CAnonymizeTemplate& NewTemplate(const QString& name)
    {
        // A non-fatal check is used because ASSERT_TRUE returns without a value and so cannot
        // stand in a function that returns a reference. The reference answered is to the store's
        // own template, so rules and flags set through it count for later calls.
        EXPECT_TRUE(Store().Add(name));
        return *Store().Find(name);
    }

    // Anonymizes one file into `out` and answers the copy's path.
    static QString Anonymize(const QString& source, const QString& out, const settings::Anonymize& section,
                             const AnonymizeQuickSettings& quick = {})
    {
        // A failure is recorded with its error text but does not stop the caller. The answer is
        // then an empty string, since a failed call leaves `written` as it was; a test that cannot
        // go on without the copy has to check for that.
        QString written, error;
        EXPECT_TRUE(AnonymizeFile(source, section, quick, out, written, &error)) << error.toStdString();
        return written;
    }
};

// Takes the tag as two numbers and puts the value last so that it can be left out for operations
// such as Delete. The aggregate is filled in the order operation, value, tag, which differs from
// the order of the parameters.
AnonymizeRule Rule(settings::AnonymizeOperation operation, std::uint16_t group, std::uint16_t element,
                   const char* value = "")
{
    return AnonymizeRule{operation, QString::fromUtf8(value), settings::TagKey{group, element}};
}

// Expects a tag as eight hex digits and looks at the group, its first four. "00091001" gives group
// 0x0009, which is odd and above 8, so it is private; "00080020" gives 0x0008, which is even.
// Groups 1, 3, 5 and 7 are odd too but do not count as private here.
bool IsPrivateTag(const QString& tag)
{
    const unsigned group = tag.left(4).toUInt(nullptr, 16);
    return (group & 1u) != 0 && group > 8;
}

// --- "Default" with nothing else: the before/after table -------------------------

TEST_F(Anonymizer, DefaultTemplateBeforeAndAfter)
{
    const QString source = NewTestFolder(QStringLiteral("src"));
    ASSERT_TRUE(WriteRichFile(source + QStringLiteral("rich.dcm")));
    // The order matters: index 0 is the corpus file and index 1 the generated one in `before`,
    // `after` and the checks at the end of the test.
    const QStringList sources{CorpusFile(QStringLiteral("CT_small.dcm")), source + QStringLiteral("rich.dcm")};
    const QString out = NewTestFolder(QStringLiteral("out"));
    QStringList outputs;
    for (const QString& path : sources)
        outputs << Anonymize(path, out, AnonymizeSection());
    ASSERT_EQ(outputs, (QStringList{out + QStringLiteral("CT_small_anon.dcm"), out + QStringLiteral("rich_anon.dcm")}));
    const std::vector<DicomView> before = ReadWithPydicom(sources);
    const std::vector<DicomView> after = ReadWithPydicom(outputs);
    // The table and the loop below index the views with 0 and 1, so a short result has to end the
    // test here.
    ASSERT_EQ(after.size(), 2u);

    struct Row {
        const char* label;
        const char* tag;
    };
    const Row rows[] = {{"Patient's Name", "00100010"},        {"Patient ID", "00100020"},
                        {"Institution Name", "00080080"},      {"Accession Number", "00080050"},
                        {"Other Patient IDs Seq", "00101002"}, {"Study Date", "00080020"},
                        {"Burned In Annotation", "00280301"},  {"Sched. Perf. Physician", "00400006"}};
    // "(none)" keeps a missing attribute apart from one that is present but empty, which prints as
    // blank. Several occurrences are joined with a bar.
    auto show = [](const DicomView& view, const char* tag) {
        const QStringList values = view.Values(QLatin1String(tag));
        return values.isEmpty() ? QStringLiteral("(none)") : values.join(QLatin1Char('|'));
    };
    std::printf("\n%-24s | %-26s | %-26s | %-20s | %-20s\n", "attribute", "CT_small before", "CT_small after",
                "generated before", "generated after");
    // The table is for a person reading the test log and checks nothing. The precision in each
    // format, as in %-26.26s, cuts long values so that the columns stay aligned.
    for (const Row& row : rows)
        std::printf("%-24s | %-26.26s | %-26.26s | %-20.20s | %-20.20s\n", row.label,
                    qPrintable(show(before[0], row.tag)), qPrintable(show(after[0], row.tag)),
                    qPrintable(show(before[1], row.tag)), qPrintable(show(after[1], row.tag)));

    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(sources[int(i)].toStdString());
        const DicomView& in = before[i];
        const DicomView& anon = after[i];
        // Gone at every depth.
        for (const char* tag : {"00100010", "00100020", "00080080", "00080050", "00101002", "00400006"})
            EXPECT_FALSE(anon.Has(QLatin1String(tag))) << tag;
        // No rule and no flag: as the source had them.
        for (const char* tag : {"00080020", "00280301", "00080018", "0020000D", "0020000E", "00200052"})
            EXPECT_EQ(anon.Values(QLatin1String(tag)), in.Values(QLatin1String(tag))) << tag;
        // Private elements are collected in file order from both views, so that they can be
        // compared pair by pair. No private flag is set here, so the number and the values have to
        // stay the same.
        std::vector<DicomView::Element> privateBefore, privateAfter;
        for (const auto& e : in.elements)
            if (IsPrivateTag(e.tag))
                privateBefore.push_back(e);
        for (const auto& e : anon.elements)
            if (IsPrivateTag(e.tag))
                privateAfter.push_back(e);
        // Without a private element in the source the comparison below would pass without testing
        // anything.
        EXPECT_FALSE(privateBefore.empty());
        // This has to be fatal, because the loop uses one index for both vectors.
        ASSERT_EQ(privateAfter.size(), privateBefore.size());
        for (std::size_t p = 0; p < privateBefore.size(); ++p)
            EXPECT_EQ(privateAfter[p].value, privateBefore[p].value) << privateBefore[p].tag.toStdString();
        // Two files without pixel data would have equal digests as well, so the copy must first be
        // shown to have one.
        EXPECT_FALSE(anon.pixelSha256.isEmpty());
        EXPECT_EQ(anon.pixelSha256, in.pixelSha256);
        EXPECT_EQ(anon.transferSyntax, in.transferSyntax);
        // The meta header repeats the SOP Instance UID of the dataset, and the two must agree in
        // the copy. A UID missing from the dataset counts as an empty string here, so it fails
        // against a filled header.
        EXPECT_EQ(anon.mediaStorageSopInstanceUid, anon.Top(QStringLiteral("00080018")).value_or(QString()));
        EXPECT_EQ(anon.mediaStorageSopClassUid, anon.Top(QStringLiteral("00080016")).value_or(QString()));
    }
    // Shows that the generated source holds this tag inside an item. The absence checked in the
    // loop therefore proves a removal below the top level too.
    EXPECT_TRUE(before[1].Has(QStringLiteral("00400006"), 1));
    // The loop only compares copy and source, which would also pass if both lacked the attribute.
    // This pins the actual value.
    EXPECT_EQ(after[1].Top(QStringLiteral("00280301")), QStringLiteral("YES"));
}

// --- every rule of "Default", at the top level and inside an item ---------------

// Puts a value fitting the element's VR.
void PutSample(DcmElement& element)
{
    // Sequences and attribute tags are handled first, by class, because they are not filled from
    // plain text. ident() names the class of the object, which is what makes the two casts valid.
    // The sequence takes ownership of the new item.
    switch (element.ident()) {
    case EVR_SQ:
        static_cast<DcmSequenceOfItems&>(element).append(new DcmItem());
        return;
    case EVR_AT:
        static_cast<DcmAttributeTag&>(element).putTagVal(DCM_PatientName);
        return;
    default:
        break;
    }
    // Stays in place for text VRs without a format of their own, such as LO, SH or PN. The cases
    // below replace it where the VR prescribes a form, as with a date or a UID.
    const char* text = "TEXT";
    switch (element.getVR()) {
    case EVR_AS:
        text = "030Y";
        break;
    case EVR_DA:
        text = "20200101";
        break;
    case EVR_DT:
        text = "20200101120000";
        break;
    case EVR_TM:
        text = "120000";
        break;
    case EVR_UI:
        text = "1.2.3.4";
        break;
    case EVR_CS:
        text = "CODE";
        break;
    case EVR_US:
    case EVR_SS:
    case EVR_UL:
    case EVR_SL:
    case EVR_FL:
    case EVR_FD:
    case EVR_DS:
    case EVR_IS:
    case EVR_OB:
    case EVR_OW:
    case EVR_OF:
    case EVR_OD:
    case EVR_OL:
    case EVR_UN:
        // The C++ literal holds a single backslash, which separates values in DICOM, so a US
        // element receives the two numbers 1 and 2.
        text = "1\\2";
        break;
    default:
        break;
    }
    // An element class that refuses the text is given four raw bytes instead.
    if (element.putString(text).bad()) {
        const Uint8 bytes[4] = {1, 2, 3, 4};
        element.putUint8Array(bytes, 4);
    }
}

TEST_F(Anonymizer, EveryDefaultRuleAtEveryDepth)
{
    // The default template has to be created before GetDefault() is dereferenced on the next line.
    Store().CreateDefault();
    const CAnonymizeTemplate& defaults = *Store().GetDefault();
    ASSERT_EQ(defaults.rules.size(), 399u);
    std::vector<DcmTagKey> tags;
    // 399 rules name 396 different tags, so three rules repeat a tag that is already there.
    // insert().second is true for the first occurrence alone, which keeps one entry per tag in
    // `tags`.
    std::set<std::uint32_t> seen;
    for (const AnonymizeRule& rule : defaults.rules)
        if (seen.insert(rule.tag.Combined()).second)
            tags.emplace_back(rule.tag.group, rule.tag.element);
    ASSERT_EQ(tags.size(), 396u);

    // Every tag at the top level and inside an item of a sequence no rule names.
    DcmFileFormat file;
    DcmDataset& ds = *file.getDataset();
    ds.putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1143.400.1");
    // The sequence that carries the nested copies must not be named by a rule itself. If it were
    // deleted, every nested tag would vanish with it and nothing would be learned about rules
    // inside items. The script checks for that with its `carrier` value.
    DcmItem* carrier = nullptr;
    ASSERT_TRUE(ds.findOrCreateSequenceItem(DCM_ReferencedImageSequence, carrier, 0).good());
    // The dataset is cast to its base class so that both entries of the list have the same type.
    // Each pass creates elements of its own, because an inserted element belongs to the item it
    // went into.
    for (DcmItem* item : {static_cast<DcmItem*>(&ds), carrier})
        for (const DcmTagKey& tag : tags) {
            DcmElement* element = DcmItem::newDicomElement(tag);
            ASSERT_NE(element, nullptr) << tag.toString().c_str();
            PutSample(*element);
            ASSERT_TRUE(item->insert(element, OFTrue).good()) << tag.toString().c_str();
        }
    const QString folder = NewTestFolder(QStringLiteral("src"));
    const QString source = folder + QStringLiteral("all.dcm");
    // With explicit VR the file states the VR of each element, so the reader recognises the
    // sequences without looking their tags up.
    ASSERT_TRUE(file.saveFile(QFile::encodeName(source).constData(), EXS_LittleEndianExplicit).good());

    const QString out = NewTestFolder(QStringLiteral("out"));
    const QString written = Anonymize(source, out, AnonymizeSection(QStringLiteral("Default")));
    ASSERT_FALSE(written.isEmpty());

    // pydicom holds the file against the list the store gives.
    QFile list(folder + QStringLiteral("tags.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // One tag per line as eight hex digits with leading zeros, for example 00100010. Rules that
    // repeat a tag are written again, so the script can confirm both counts, 399 and 396.
    for (const AnonymizeRule& rule : defaults.rules)
        list.write(QStringLiteral("%1\n").arg(rule.tag.Combined(), 8, 16, QLatin1Char('0')).toLatin1());
    // The file must be closed before the script starts, or buffered lines might not have reached
    // the disk.
    list.close();
    // The script maps each tag to the set of depths where it occurs. `missing` lists rule tags
    // that the source does not hold at exactly depths 0 and 1, which guards the test's own input.
    // `kept` lists rule tags found at any depth of the copy.
    const QByteArray report = RunReferencePython(QStringLiteral(R"(
import sys, pydicom
rules = [int(line, 16) for line in open(sys.argv[1]) if line.strip()]
def depths(path):
    ds = pydicom.dcmread(path)
    found = {}
    def walk(d, depth):
        for e in d:
            found.setdefault(int(e.tag), set()).add(depth)
            if e.VR == 'SQ':
                for item in e.value:
                    walk(item, depth + 1)
    walk(ds, 0)
    return found
before, after = depths(sys.argv[2]), depths(sys.argv[3])
missing = sorted({t for t in rules if before.get(t, set()) != {0, 1}})
kept = sorted({t for t in rules if t in after})
print('rules=%d unique=%d missing=%s kept=%s carrier=%s' % (len(rules), len(set(rules)),
      ','.join('%08X' % t for t in missing), ','.join('%08X' % t for t in kept), 0x00081140 in after))
)"),
                                                 {folder + QStringLiteral("tags.txt"), source, written});
    // Both lists must be empty: each rule's tag was in the source at both depths, and none is left
    // in the copy. The carrier sequence is still there, so the nested tags were removed one by
    // one.
    EXPECT_EQ(report.trimmed(), QByteArray("rules=399 unique=396 missing= kept= carrier=True"));
}

// --- quick settings and template flags -------------------------------------------

struct Expect {
    // Absent asks for no occurrence at the depth given. Equals and NewUid ask for at least one and
    // then test every value found, for equality or for the root as a prefix.
    enum Kind { Absent, Equals, NewUid };
    const char* tag;
    std::optional<int> depth; // every depth when empty
    Kind kind;
    const char* value = ""; // Equals: the value; NewUid: the root
    int count = -1;         // how many occurrences, when not -1
};

// One row of the table. Rules and template flags are read only when templateFlags contains
// OwnTemplate; otherwise no template is created and the section gets an empty name.
struct FlagCase {
    const char* name;
    std::vector<AnonymizeRule> rules; // no rules and no flags: the built-in "Default"
    std::uint32_t templateFlags = 0;  // bits of TemplateFlag below
    AnonymizeQuickSettings quick;
    std::vector<Expect> expects;
};

// The bits are joined with |, so OwnTemplate | NewUids is 64 + 2 = 66. The first six each go to
// one setter of the template, while OwnTemplate decides whether a template is made at all.
enum TemplateFlag : std::uint32_t {
    ApplyDefault = 1,
    NewUids = 2,
    ClearPrivate = 4,
    ClearCurves = 8,
    ClearOverlays = 16,
    ClearDates = 32,
    OwnTemplate = 64
};

// Each choice belongs to one flag and is left at 0 where a row does not set that flag. The three
// patient values are filled in whatever the flags are; in this table just the first row sets the
// flags that go with them.
AnonymizeQuickSettings Quick(std::uint32_t flags, std::uint8_t uids = 0, std::uint8_t privates = 0,
                             std::uint8_t dates = 0)
{
    AnonymizeQuickSettings quick;
    quick.flags = flags;
    quick.instanceUIDChoice = uids;
    quick.privateTagsChoice = privates;
    quick.timesDatesChoice = dates;
    quick.patientName = QStringLiteral("ANON^ONE");
    quick.patientID = QStringLiteral("ID-9");
    quick.patientAge = QStringLiteral("030Y");
    return quick;
}

TEST_F(Anonymizer, QuickSettingsAndTemplateFlags)
{
    using Q = AnonymizeQuickSettings;
    // The expected UIDs are kept as raw pointers into these strings, so this object has to outlive
    // the table and stay unchanged. The same object is written to the source file, which makes
    // them the UIDs the copies started from.
    const RichFile rich;
    const char* studyUid = rich.studyUid.c_str();
    const char* sopUid = rich.sopUid.c_str();
    // An Equals with an empty value means the attribute is present but emptied, unlike Absent; an
    // emptied sequence reads as "items:0". The two rows with 19990101 differ in the operation
    // alone: after the dates are cleared, Change leaves Study Date empty, while InsertChange puts
    // 19990101 back. Clearing also leaves 0008,0023 at 20240105, so not every date is covered.
    const std::vector<FlagCase> cases = {
        {"quick patient values restore what Default deleted",
         {},
         0,
         Quick(Q::PatientNameFlag | Q::PatientIDFlag | Q::PatientAgeFlag),
         {{"00100010", 0, Expect::Equals, "ANON^ONE"},
          {"00100010", 1, Expect::Absent},
          {"00100020", 0, Expect::Equals, "ID-9"},
          {"00101010", 0, Expect::Equals, "030Y"}}},
        {"quick UIDs hold unmodified beats the template's new UIDs",
         {},
         OwnTemplate | NewUids,
         Quick(Q::InstanceUIDsFlag, Q::ChoiceHold),
         {{"00080018", 0, Expect::Equals, sopUid}, {"0020000D", 0, Expect::Equals, studyUid}}},
        {"quick UIDs generate new beats a template without them",
         {},
         OwnTemplate,
         Quick(Q::InstanceUIDsFlag, Q::ChoiceAct),
         {{"00080018", 0, Expect::NewUid, "1.2.276.0.7230010.3.1.4."},
          {"0020000D", 0, Expect::NewUid, "1.2.276.0.7230010.3.1.2."},
          {"0020000E", 0, Expect::NewUid, "1.2.276.0.7230010.3.1.3."},
          {"00200052", 0, Expect::NewUid, "1.2.276.0.7230010.3.1.4."}}},
        {"quick private delete empties values and keeps the attributes",
         {},
         0,
         Quick(Q::PrivateTagsFlag, 0, Q::ChoiceAct),
         {{"00090010", 0, Expect::Equals, ""},
          {"00091001", 0, Expect::Equals, ""},
          {"00091002", 0, Expect::Equals, "items:0"}}},
        {"quick private hold unmodified beats clearPrivateTags",
         {},
         OwnTemplate | ClearPrivate,
         Quick(Q::PrivateTagsFlag, 0, Q::ChoiceHold),
         {{"00091001", 0, Expect::Equals, "PRIVATE ONE"}, {"00091003", 0, Expect::Equals, "PRIV3"}}},
        {"quick dates clear beats a Change rule",
         {Rule(settings::Change, 0x0008, 0x0020, "19990101")},
         OwnTemplate,
         Quick(Q::TimesDatesFlag, 0, 0, Q::ChoiceAct),
         {{"00080020", 0, Expect::Equals, ""},
          {"00080030", 0, Expect::Equals, ""},
          {"00080023", 0, Expect::Equals, "20240105"}}},
        {"an InsertChange rule sets the cleared date again",
         {Rule(settings::InsertChange, 0x0008, 0x0020, "19990101")},
         OwnTemplate,
         Quick(Q::TimesDatesFlag, 0, 0, Q::ChoiceAct),
         {{"00080020", 0, Expect::Equals, "19990101"}, {"00080021", 0, Expect::Equals, ""}}},
        {"a NoOperation rule keeps its tag from clearTimesDates",
         {Rule(settings::NoOperation, 0x0008, 0x0020)},
         OwnTemplate | ClearDates,
         {},
         {{"00080020", 0, Expect::Equals, "20240105"}, {"00080021", 0, Expect::Equals, ""}}},
        {"quick dates hold unmodified beats clearTimesDates",
         {},
         OwnTemplate | ClearDates,
         Quick(Q::TimesDatesFlag, 0, 0, Q::ChoiceHold),
         {{"00080020", 0, Expect::Equals, "20240105"}}},
        {"curves and overlays emptied by their flags",
         {},
         OwnTemplate | ClearCurves | ClearOverlays,
         {},
         {{"50000020", 0, Expect::Equals, ""},
          {"50003000", 0, Expect::Equals, ""},
          {"60000040", 0, Expect::Equals, ""},
          {"60003000", 0, Expect::Equals, ""},
          {"00091001", 0, Expect::Equals, "PRIVATE ONE"}}},
        {"curves and overlays stay without their flags",
         {},
         OwnTemplate,
         {},
         {{"50000020", 0, Expect::Equals, "ECG"}, {"60000040", 0, Expect::Equals, "G"}}},
        {"a Change rule with applyDefaultTemplate changes every occurrence and deletes none",
         {Rule(settings::Change, 0x0010, 0x0010, "CHANGED^NAME")},
         OwnTemplate | ApplyDefault,
         {},
         {{"00100010", std::nullopt, Expect::Equals, "CHANGED^NAME", 3},
          {"00100020", std::nullopt, Expect::Absent},
          {"00400006", std::nullopt, Expect::Absent}}},
        {"a Change rule on a private tag wins over clearPrivateTags",
         {Rule(settings::Change, 0x0009, 0x1001, "KEPT")},
         OwnTemplate | ClearPrivate,
         {},
         {{"00091001", 0, Expect::Equals, "KEPT"},
          {"00091003", 0, Expect::Equals, ""},
          {"00400006", 1, Expect::Equals, "SCHED^DOCTOR"}}},
    };

    const QString folder = NewTestFolder(QStringLiteral("src"));
    const QString source = folder + QStringLiteral("rich.dcm");
    ASSERT_TRUE(WriteRichFile(source, rich));
    QStringList outputs;
    int index = 0;
    for (const FlagCase& c : cases) {
        QString name;
        if (c.templateFlags & OwnTemplate) {
            // The number keeps template names apart within the store. It counts only rows with a
            // template of their own, so it is not the index of the row.
            name = QStringLiteral("case%1").arg(++index);
            CAnonymizeTemplate& tmpl = NewTemplate(name);
            tmpl.rules = c.rules;
            tmpl.SetApplyDefaultTemplate(c.templateFlags & ApplyDefault);
            tmpl.SetGenerateNewInstanceUIDs(c.templateFlags & NewUids);
            tmpl.SetClearPrivateTags(c.templateFlags & ClearPrivate);
            tmpl.SetClearCurveData(c.templateFlags & ClearCurves);
            tmpl.SetClearOverlays(c.templateFlags & ClearOverlays);
            tmpl.SetClearTimesDates(c.templateFlags & ClearDates);
        }
        outputs << Anonymize(source, NewTestFolder(QStringLiteral("out")), AnonymizeSection(name), c.quick);
    }
    // All copies are read in one go after the loop, in the order of the cases, so view i belongs
    // to case i.
    const std::vector<DicomView> views = ReadWithPydicom(outputs);
    ASSERT_EQ(views.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const Expect& e : cases[i].expects) {
            // An empty depth gathers the values from every level. The patient name row relies on
            // this to count three occurrences, nested ones included.
            const QStringList values = views[i].Values(QLatin1String(e.tag), e.depth);
            if (e.kind == Expect::Absent) {
                EXPECT_TRUE(values.isEmpty()) << e.tag << " " << values.join(u',').toStdString();
                continue;
            }
            // The value loop below does nothing for an empty list, so a missing attribute has to
            // be caught here.
            EXPECT_FALSE(values.isEmpty()) << e.tag;
            if (e.count >= 0) {
                EXPECT_EQ(values.size(), e.count) << e.tag;
            }
            for (const QString& value : values) {
                if (e.kind == Expect::Equals)
                    EXPECT_EQ(value, QString::fromUtf8(e.value)) << e.tag;
                else
                    EXPECT_TRUE(value.startsWith(QLatin1String(e.value))) << e.tag << " " << value.toStdString();
            }
        }
    }
}

// --- names ---------------------------------------------------------------------------

TEST_F(Anonymizer, OutputNames)
{
    struct NameCase {
        const char* source;
        bool addText;
        std::int32_t position;
        const char* expected;
    };
    // The text goes before the last dot, so "a.b.dcm" becomes "a.b_anon.dcm". ".dcm" and ".." have
    // nothing useful before that dot, and the text is put at their end. A position that is neither
    // of the two constants, here 7, leaves the name as it was.
    const NameCase cases[] = {
        {"IM1.dcm", true, settings::Anonymize::TextAtEnd, "IM1_anon.dcm"},
        {"a.b.dcm", true, settings::Anonymize::TextAtEnd, "a.b_anon.dcm"},
        {"IM1", true, settings::Anonymize::TextAtEnd, "IM1_anon"},
        {".dcm", true, settings::Anonymize::TextAtEnd, ".dcm_anon"},
        {"..", true, settings::Anonymize::TextAtEnd, ".._anon"},
        {"IM1.dcm", true, settings::Anonymize::TextAtBeginning, "_anonIM1.dcm"},
        {"IM1.dcm", true, 7, "IM1.dcm"},
        {"IM1.dcm", false, settings::Anonymize::TextAtEnd, "IM1.dcm"},
    };
    for (const NameCase& c : cases) {
        settings::Anonymize section = AnonymizeSection();
        section.addTextToFileName = c.addText;
        section.fileNameTextPosition = c.position;
        EXPECT_EQ(MakeAnonymizedFileName(section, QString::fromUtf8(c.source)), QString::fromUtf8(c.expected))
            << c.source;
    }
}

TEST_F(Anonymizer, ExistingFilesAreNeverReplaced)
{
    const QString folder = NewTestFolder(QStringLiteral("src"));
    const QString source = folder + QStringLiteral("IM1.dcm");
    ASSERT_TRUE(WriteRichFile(source));
    // Taken before any copy is made, to compare with once the source's own folder has served as
    // output.
    const QByteArray original = FileBytes(source);

    const QString out = NewTestFolder(QStringLiteral("out"));
    QStringList written;
    for (int i = 0; i < 3; ++i)
        written << Anonymize(source, out, AnonymizeSection());
    // The first copy gets the plain name; later ones get an underscore and a five-digit number
    // counted from 00001, placed after the added text and before the extension.
    EXPECT_EQ(written, (QStringList{out + QStringLiteral("IM1_anon.dcm"), out + QStringLiteral("IM1_anon_00001.dcm"),
                                    out + QStringLiteral("IM1_anon_00002.dcm")}));

    // No text added and the source's own folder as output.
    settings::Anonymize section = AnonymizeSection();
    // Without added text the copy would have the source's own name. The number is then the only
    // thing that keeps the source from being overwritten.
    section.addTextToFileName = false;
    EXPECT_EQ(Anonymize(source, folder, section), folder + QStringLiteral("IM1_00001.dcm"));
    EXPECT_EQ(FileBytes(source), original);

    // A text holding a separator still names a file in the output folder.
    section.addTextToFileName = true;
    // Each slash turns into an underscore and the dots stay, so "/../x" becomes "_.._x" and the
    // copy is IM1_.._x.dcm, directly in the output folder.
    section.fileNameText = QStringLiteral("/../x");
    EXPECT_EQ(Anonymize(source, out, section), out + QStringLiteral("IM1_.._x.dcm"));
}

// --- what is kept ------------------------------------------------------------------

TEST_F(Anonymizer, TransferSyntaxAndPixelsKept)
{
    // The files differ in how they are encoded: little and big endian, implicit VR, RLE and JPEG
    // 2000. rtstruct.dcm stands for an object without pixels.
    QStringList sources;
    for (const char* name : {"CT_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm", "MR_small_RLE.dcm",
                             "JPEG2000.dcm", "rtstruct.dcm"})
        sources << CorpusFile(QString::fromLatin1(name));
    const QString out = NewTestFolder(QStringLiteral("out"));
    QStringList outputs;
    for (const QString& source : sources)
        outputs << Anonymize(source, out, AnonymizeSection());
    const std::vector<DicomView> before = ReadWithPydicom(sources);
    const std::vector<DicomView> after = ReadWithPydicom(outputs);
    ASSERT_EQ(after.size(), std::size_t(sources.size()));
    for (std::size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(sources[int(i)].toStdString());
        // A source without a meta header was read as implicit little endian.
        const QString expected =
            before[i].transferSyntax.isEmpty() ? QStringLiteral("1.2.840.10008.1.2") : before[i].transferSyntax;
        EXPECT_EQ(after[i].transferSyntax, expected);
        // Unlike in the test of the default template, the digest may be empty here, because one of
        // the sources has no pixel data.
        EXPECT_EQ(after[i].pixelSha256, before[i].pixelSha256);
        EXPECT_EQ(after[i].mediaStorageSopInstanceUid, after[i].Top(QStringLiteral("00080018")).value_or(QString()));
        EXPECT_FALSE(after[i].Has(QStringLiteral("00100010")));
    }
}

TEST_F(Anonymizer, FailuresWriteNothing)
{
    const QString folder = NewTestFolder(QStringLiteral("src"));
    ASSERT_TRUE(WriteRichFile(folder + QStringLiteral("IM1.dcm")));
    ASSERT_TRUE(WriteBytes(folder + QStringLiteral("junk.dcm"), QByteArray("not a DICOM file at all")));
    const QString out = NewTestFolder(QStringLiteral("out"));

    struct FailureCase {
        QString source;
        QString templateName;
        QString outputFolder;
    };
    // The rows cover an unknown template, a file that is not DICOM, a missing file, a folder in
    // place of a file, an empty path and an output folder that does not exist.
    const FailureCase cases[] = {
        {folder + QStringLiteral("IM1.dcm"), QStringLiteral("No such template"), out},
        {CorpusFile(QStringLiteral("CT_small.dcm")), QStringLiteral("No such template"), out},
        {folder + QStringLiteral("junk.dcm"), QString(), out},
        {folder + QStringLiteral("missing.dcm"), QString(), out},
        {folder, QString(), out},
        {QString(), QString(), out},
        {folder + QStringLiteral("IM1.dcm"), QString(), out + QStringLiteral("a/b")},
    };
    for (const FailureCase& c : cases) {
        // The marker text shows that the output path is left alone on failure, which an empty
        // string could not tell apart from a path that was cleared.
        QString written = QStringLiteral("unchanged"), error;
        EXPECT_FALSE(AnonymizeFile(c.source, AnonymizeSection(c.templateName), {}, c.outputFolder, written, &error))
            << c.source.toStdString();
        EXPECT_EQ(written, QStringLiteral("unchanged"));
        EXPECT_FALSE(error.isEmpty()) << c.source.toStdString();
    }
    // Checked once after all rows, so a leftover from any of them would show.
    EXPECT_EQ(FilesBelow(out), QStringList());
    QString written, error;
    // The result is ignored because the loop has already tested this combination; what counts here
    // is that the reason names the template.
    AnonymizeFile(folder + QStringLiteral("IM1.dcm"), AnonymizeSection(QStringLiteral("No such template")), {}, out,
                  written, &error);
    EXPECT_TRUE(error.contains(QStringLiteral("No such template"))) << error.toStdString();
}

TEST_F(Anonymizer, AFileTheDiskCannotHoldIsAFailure)
{
    const QString folder = NewTestFolder(QStringLiteral("src"));
    const QString source = folder + QStringLiteral("IM1.dcm");
    ASSERT_TRUE(WriteRichFile(source));
    // A complete copy is made first to learn its size. The same source and section are used again
    // below, so the second copy needs the same room.
    const qint64 size = QFileInfo(Anonymize(source, NewTestFolder(QStringLiteral("full")), AnonymizeSection())).size();
    ASSERT_GT(size, 1);

    // Room for all but the last byte, as on a disk that fills up: the end of
    // a file is written when it is closed.
    const QString out = NewTestFolder(QStringLiteral("out"));
    QString written, error;
    // Starts as true, so the check below passes only if the call itself reports the failure.
    bool result = true;
    {
        // The limit applies to the whole process, so it lives in a block of its own and is gone
        // before the checks run. A copy of 1000 bytes would meet a limit of 999.
        ScopedFileSizeLimit limit(size - 1);
        ASSERT_TRUE(limit.Active());
        result = AnonymizeFile(source, AnonymizeSection(), {}, out, written, &error);
    }

    EXPECT_FALSE(result) << written.toStdString();
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(FilesBelow(out), QStringList());
}

TEST_F(Anonymizer, AProcessKilledWhileWritingLeavesNoCopyUnderItsName)
{
    const QString folder = NewTestFolder(QStringLiteral("src"));
    const QString source = folder + QStringLiteral("IM1.dcm");
    ASSERT_TRUE(WriteRichFile(source));
    const qint64 size = QFileInfo(Anonymize(source, NewTestFolder(QStringLiteral("full")), AnonymizeSection())).size();
    ASSERT_GT(size, 2);

    // The child dies in the middle of the copy, as under kill -9: a file may
    // not grow past half the copy's size, and the signal that says so ends it.
    const QString out = NewTestFolder(QStringLiteral("out"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The current limits are read first so that the hard limit is passed back unchanged and
        // just the soft one is lowered.
        rlimit small{};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = rlim_t(size / 2);
        ::setrlimit(RLIMIT_FSIZE, &small);
        // An ignored signal stays ignored across fork, and a write past the limit would then
        // merely return an error. The default action ends the process in the middle of the write,
        // which is what this test needs.
        std::signal(SIGXFSZ, SIG_DFL);
        QString written, error;
        // This call is not expected to return. If it does, _exit ends the child normally and the
        // signal check in the parent fails. _exit also skips the exit handlers and the stdio
        // buffers the child inherited, which would otherwise run or be printed twice.
        AnonymizeFile(source, AnonymizeSection(), {}, out, written, &error);
        ::_exit(0);
    }
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the child is still running. Each round sleeps 10 ms,
    // so 3000 rounds give it about 30 seconds before it is killed and collected, and a hanging
    // child cannot block the test run.
    for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 3000) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            FAIL() << "the child did not end";
        }
        ::usleep(10000);
    }
    // WTERMSIG has a meaning only if a signal ended the child, so WIFSIGNALED is tested first. Any
    // other ending means the copy was not cut off by the size limit, and the check of the names
    // would prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ);
    // What is left is hidden and named as a file being written; no name a
    // reader would open holds a part of a copy.
    for (const QString& file : FilesBelow(out)) {
        const QString name = QFileInfo(file).fileName();
        EXPECT_TRUE(name.startsWith(QStringLiteral(".IM1_anon.dcm.qvedit-"))) << name.toStdString();
    }
}

// --- copies a reader could not open ---------------------------------------------------

TEST_F(Anonymizer, RulesThatRemoveWhatAReaderNeedsFailTheFile)
{
    const QString folder = NewTestFolder(QStringLiteral("src"));
    const QString source = folder + QStringLiteral("IM1.dcm");
    ASSERT_TRUE(WriteRichFile(source));

    struct NeededCase {
        AnonymizeRule rule;
        const char* named; // in the reason
    };
    // Each row breaks one attribute of an image that has pixels. The last one does not delete but
    // changes the value to empty, which has to fail just as a missing attribute does.
    const NeededCase cases[] = {
        {Rule(settings::Delete, 0x0008, 0x0016), "SOPClassUID (0008,0016)"},
        {Rule(settings::Delete, 0x0008, 0x0018), "SOPInstanceUID (0008,0018)"},
        {Rule(settings::Delete, 0x7FE0, 0x0010), "PixelData (7FE0,0010)"},
        {Rule(settings::Delete, 0x0028, 0x0010), "Rows (0028,0010)"},
        {Rule(settings::Delete, 0x0028, 0x0004), "PhotometricInterpretation (0028,0004)"},
        {Rule(settings::Change, 0x0028, 0x0100, ""), "BitsAllocated (0028,0100)"},
    };
    int number = 0;
    for (const NeededCase& c : cases) {
        SCOPED_TRACE(c.named);
        const QString name = QStringLiteral("T%1").arg(++number);
        // Each template holds a single rule, so the failure can be traced to the attribute it
        // removes or empties.
        NewTemplate(name).rules.push_back(c.rule);
        const QString out = NewTestFolder(QStringLiteral("out%1").arg(number));
        QString written, error;
        EXPECT_FALSE(AnonymizeFile(source, AnonymizeSection(name), {}, out, written, &error));
        // The reason must name the attribute by keyword and tag, so that a user can tell which
        // rule to change.
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.named))) << error.toStdString();
        EXPECT_EQ(FilesBelow(out), QStringList());
    }

    // An object that never had pixels is written without them.
    NewTemplate(QStringLiteral("NoPixels")).rules.push_back(Rule(settings::Delete, 0x7FE0, 0x0010));
    const QString out = NewTestFolder(QStringLiteral("rtstruct"));
    const QString written =
        Anonymize(CorpusFile(QStringLiteral("rtstruct.dcm")), out, AnonymizeSection(QStringLiteral("NoPixels")));
    EXPECT_TRUE(QFileInfo(written).isFile());
}

// --- text put into the dataset ------------------------------------------------------

TEST_F(Anonymizer, QuickValuesInTheDatasetsCharacterSet)
{
    struct CharsetCase {
        const char* name;
        const char* expectedCharset;
    };
    // Latin-1 fits the declared set; Greek does not, and moves the file to
    // UTF-8 with its Latin-1 text re-encoded.
    const CharsetCase cases[] = {{"M\u00DCLLER^ANNA", "ISO_IR 100"},
                                 {"\u03A9\u03BC\u03AD\u03B3\u03B1^ANNA", "ISO_IR 192"}};
    const QString folder = NewTestFolder(QStringLiteral("src"));
    ASSERT_TRUE(WriteRichFile(folder + QStringLiteral("IM1.dcm")));
    for (const CharsetCase& c : cases) {
        AnonymizeQuickSettings quick;
        // The name is the one value put in, so any change of character set comes from its letters.
        quick.flags = AnonymizeQuickSettings::PatientNameFlag;
        quick.patientName = QString::fromUtf8(c.name);
        const QString written = Anonymize(folder + QStringLiteral("IM1.dcm"), NewTestFolder(QStringLiteral("out")),
                                          AnonymizeSection(), quick);
        const DicomView view = ReadWithPydicom(written);
        EXPECT_EQ(view.Top(QStringLiteral("00080005")), QString::fromLatin1(c.expectedCharset));
        EXPECT_EQ(view.Top(QStringLiteral("00100010")), QString::fromUtf8(c.name));
        EXPECT_EQ(view.Top(QStringLiteral("00080070")), QStringLiteral("M\u00DCLLER GmbH"));
    }
}

} // namespace
