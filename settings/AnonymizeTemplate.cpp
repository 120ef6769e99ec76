/*
 * Turns one anonymization template into an XML file and back. Reading collects everything in a
 * local template and moves it to the caller's only after the last rule has been accepted, so a
 * refusal at any point changes nothing there. Both directions share the table of flag names and
 * the operation texts, which keeps what is written readable again. Tag numbers are written in one
 * fixed form but read more leniently.
 */
#include "settings/AnonymizeTemplate.h"

#include "settings/SettingsValues.h"
#include "settings/XmlDocument.h"

#include <optional>

namespace settings {

namespace {

// Runs parallel to kFlags: index i names the attribute of the flag at index i there. The loops
// take their length from this table, so a flag must be added to both, at the same place.
const char* const kFlagNames[] = {"applyDefaultTemplate", "generateNewInstanceUIDs", "clearPrivateTags",
                                  "clearCurveData",       "clearOverlays",           "clearTimesDates"};

bool CAnonymizeTemplate::*const kFlags[] = {
    &CAnonymizeTemplate::applyDefaultTemplate, &CAnonymizeTemplate::generateNewInstanceUIDs,
    &CAnonymizeTemplate::clearPrivateTags,     &CAnonymizeTemplate::clearCurveData,
    &CAnonymizeTemplate::clearOverlays,        &CAnonymizeTemplate::clearTimesDates};

// Gives four digits at least, in capitals: 0x9C becomes "0x009C". Only the digits go through
// toUpper, so the prefix keeps its small x.
QString HexTag(std::uint16_t v)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

// The operation of a rule as the file names it: no attribute (or an empty
// one) is "No operation", as the program writes it; a text it does not know
// would make the rule do nothing, so it is none.
std::optional<std::int32_t> ReadOperation(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String("No operation"))
        return NoOperation;
    // The texts come from the function the writer uses, so the two cannot drift apart. The
    // comparison is case-sensitive: "delete" is refused.
    for (std::int32_t operation : {InsertChange, Change, Delete})
        if (text == AnonymizeOperationText(operation))
            return operation;
    return std::nullopt;
}

// A group or element: up to four hexadecimal digits, "0x" before them or
// not. Anything else (a sign, letters, more digits) is no tag number.
std::optional<std::uint16_t> ReadTagNumber(const QString& text)
{
    QStringView digits(text);
    if (digits.startsWith(u"0x", Qt::CaseInsensitive))
        digits = digits.mid(2);
    // Checked after the prefix is gone, so "0x" alone is refused as empty. The limit of four
    // digits also keeps the value within 16 bits.
    if (digits.isEmpty() || digits.size() > 4)
        return std::nullopt;
    std::uint16_t value = 0;
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // Each digit moves the earlier ones up by four bits: "9C" gives 9, then 9 * 16 + 12 = 156,
        // which is 0x009C.
        value = static_cast<std::uint16_t>((value << 4) | digit);
    }
    return value;
}

} // namespace

QString AnonymizeOperationText(std::int32_t operation)
{
    // Any number outside the first three, not just NoOperation, ends in the default text.
    switch (operation) {
    case InsertChange:
        return QStringLiteral("Insert/Change");
    case Change:
        return QStringLiteral("Change");
    case Delete:
        return QStringLiteral("Delete");
    default:
        return QStringLiteral("No operation");
    }
}

bool ReadAnonymizeTemplate(CAnonymizeTemplate& tmpl, const QString& path, QString* problem)
{
    // Lets each failed check leave in one statement; the caller may pass no string for the reason.
    auto refuse = [problem](const QString& reason) {
        if (problem)
            *problem = reason;
        return false;
    };
    XmlDocument doc;
    doc.LoadFromFile(path);
    if (!doc.IsUsable())
        return refuse(QStringLiteral("not a well-formed XML file"));
    if (!doc.FindElement(QStringLiteral("anonymizeTemplate")))
        return refuse(QStringLiteral("not an anonymization template (its root element is not anonymizeTemplate)"));
    CAnonymizeTemplate read(tmpl.name);
    read.name = doc.GetAttribute(QStringLiteral("name"));
    for (std::size_t i = 0; i < std::size(kFlagNames); ++i)
        read.*kFlags[i] = ParseBool(doc.GetAttribute(QLatin1String(kFlagNames[i])));
    doc.EnterElement();
    if (doc.FindElement(QStringLiteral("tags"))) {
        doc.EnterElement();
        int number = 0;
        // The loop relies on each FindElement moving on to the next tag element.
        while (doc.FindElement(QStringLiteral("tag"))) {
            ++number;
            const QString groupText = doc.GetAttribute(QStringLiteral("group"));
            const QString elementText = doc.GetAttribute(QStringLiteral("element"));
            const QString operationText = doc.GetAttribute(QStringLiteral("operation"));
            const std::optional<std::uint16_t> group = ReadTagNumber(groupText);
            const std::optional<std::uint16_t> element = ReadTagNumber(elementText);
            // The number counts from 1 for the user. It is text so that the messages can fill all
            // places in one arg call; a "%1" inside the file's own text is then not taken for a
            // placeholder.
            const QString rule = QStringLiteral("rule %1").arg(number);
            // A rule that cannot be read would be dropped, or act on another
            // tag: the whole template is refused instead, and its file kept.
            if (!group)
                return refuse(QStringLiteral("%1: group \"%2\" is not a hexadecimal number of at most four digits")
                                  .arg(rule, groupText));
            if (!element)
                return refuse(QStringLiteral("%1: element \"%2\" is not a hexadecimal number of at most four digits")
                                  .arg(rule, elementText));
            const QString tagText = QStringLiteral("(%1,%2)")
                                        .arg(*group, 4, 16, QLatin1Char('0'))
                                        .arg(*element, 4, 16, QLatin1Char('0'))
                                        .toUpper();
            const std::optional<std::int32_t> operation = ReadOperation(operationText);
            if (!operation)
                return refuse(QStringLiteral("%1 %2: unknown operation \"%3\" (known: Insert/Change, Change, Delete)")
                                  .arg(rule, tagText, operationText));
            read.rules.push_back({*operation, doc.GetAttribute(QStringLiteral("value")), TagKey{*group, *element}});
        }
    }
    // A template just read matches its file, which lets the store leave that file alone.
    read.modified = false;
    tmpl = std::move(read);
    return true;
}

// Leaves tmpl.modified as it is; the caller clears it once the save has succeeded.
bool WriteAnonymizeTemplate(const CAnonymizeTemplate& tmpl, const QString& path)
{
    XmlDocument doc;
    doc.AppendElement(QStringLiteral("anonymizeTemplate"));
    doc.SetAttribute(QStringLiteral("name"), tmpl.name);
    for (std::size_t i = 0; i < std::size(kFlagNames); ++i)
        doc.SetAttribute(QLatin1String(kFlagNames[i]), BoolToString(tmpl.*kFlags[i]));
    doc.EnterElement();
    doc.AppendElement(QStringLiteral("tags"));
    doc.EnterElement();
    for (const AnonymizeRule& rule : tmpl.rules) {
        doc.AppendElement(QStringLiteral("tag"));
        doc.SetAttribute(QStringLiteral("group"), HexTag(rule.tag.group));
        doc.SetAttribute(QStringLiteral("element"), HexTag(rule.tag.element));
        doc.SetAttribute(QStringLiteral("value"), rule.value);
        // Any other operation is written without the attribute, which ReadOperation turns back
        // into NoOperation. The range test relies on InsertChange to Delete being 0 to 2.
        if (rule.operation >= InsertChange && rule.operation <= Delete)
            doc.SetAttribute(QStringLiteral("operation"), AnonymizeOperationText(rule.operation));
    }
    return doc.SaveToFile(path);
}

} // namespace settings
