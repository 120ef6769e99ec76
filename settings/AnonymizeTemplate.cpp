#include "settings/AnonymizeTemplate.h"

#include "settings/SettingsValues.h"
#include "settings/XmlDocument.h"

namespace settings {

namespace {

const char* const kFlagNames[] = {"applyDefaultTemplate", "generateNewInstanceUIDs", "clearPrivateTags",
                                  "clearCurveData",       "clearOverlays",           "clearTimesDates"};

bool CAnonymizeTemplate::*const kFlags[] = {
    &CAnonymizeTemplate::applyDefaultTemplate, &CAnonymizeTemplate::generateNewInstanceUIDs,
    &CAnonymizeTemplate::clearPrivateTags,     &CAnonymizeTemplate::clearCurveData,
    &CAnonymizeTemplate::clearOverlays,        &CAnonymizeTemplate::clearTimesDates};

QString HexTag(std::uint16_t v)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(v, 4, 16, QLatin1Char('0')).toUpper();
}

std::int32_t ReadOperation(const QString& text)
{
    if (text == QLatin1String("Insert/Change"))
        return InsertChange;
    if (text == QLatin1String("Change"))
        return Change;
    if (text == QLatin1String("Delete"))
        return Delete;
    return NoOperation;
}

} // namespace

QString AnonymizeOperationText(std::int32_t operation)
{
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

bool ReadAnonymizeTemplate(CAnonymizeTemplate& tmpl, const QString& path)
{
    XmlDocument doc;
    doc.LoadFromFile(path);
    if (!doc.IsUsable())
        return false;
    if (!doc.FindElement(QStringLiteral("anonymizeTemplate")))
        return true;
    tmpl.name = doc.GetAttribute(QStringLiteral("name"));
    for (std::size_t i = 0; i < std::size(kFlagNames); ++i)
        tmpl.*kFlags[i] = ParseBool(doc.GetAttribute(QLatin1String(kFlagNames[i])));
    doc.EnterElement();
    if (!doc.FindElement(QStringLiteral("tags")))
        return true;
    doc.EnterElement();
    while (doc.FindElement(QStringLiteral("tag"))) {
        AnonymizeRule rule;
        rule.tag.element = static_cast<std::uint16_t>(ParseHex(doc.GetAttribute(QStringLiteral("element"))) & 0xFFFF);
        rule.tag.group = static_cast<std::uint16_t>(ParseHex(doc.GetAttribute(QStringLiteral("group"))) & 0xFFFF);
        rule.value = doc.GetAttribute(QStringLiteral("value"));
        rule.operation = ReadOperation(doc.GetAttribute(QStringLiteral("operation")));
        tmpl.rules.push_back(rule);
    }
    return true;
}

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
        if (rule.operation >= InsertChange && rule.operation <= Delete)
            doc.SetAttribute(QStringLiteral("operation"), AnonymizeOperationText(rule.operation));
    }
    return doc.SaveToFile(path);
}

} // namespace settings
