#pragma once
// One anonymization template: ordered tag rules and six option flags, kept
// as one XML file per template.

#include "settings/Base.h"
#include "settings/TagKey.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace settings {

enum AnonymizeOperation : std::int32_t { InsertChange = 0, Change = 1, Delete = 2, NoOperation = 3 };

// "Insert/Change", "Change", "Delete"; "No operation" for the fourth.
QString AnonymizeOperationText(std::int32_t operation);

struct AnonymizeRule {
    std::int32_t operation = NoOperation;
    QString value; // used by InsertChange and Change
    TagKey tag;

    bool operator==(const AnonymizeRule&) const = default;
};

class CAnonymizeTemplate : public Base
{
public:
    explicit CAnonymizeTemplate(const QString& name = QString()) : name(name) {}

    QString name;
    std::vector<AnonymizeRule> rules;
    QV_SETTING(bool, applyDefaultTemplate, SetApplyDefaultTemplate, false)
    QV_SETTING(bool, generateNewInstanceUIDs, SetGenerateNewInstanceUIDs, false)
    QV_SETTING(bool, clearPrivateTags, SetClearPrivateTags, false)
    QV_SETTING(bool, clearCurveData, SetClearCurveData, false)
    QV_SETTING(bool, clearOverlays, SetClearOverlays, false)
    QV_SETTING(bool, clearTimesDates, SetClearTimesDates, false)
};

// Fills a template (new, empty but for its name) from a file. False, with
// the reason in `problem`, when the file is not well-formed XML, its root is
// not an anonymizeTemplate element, or a rule cannot be read as it stands (a
// group or element that is no 16-bit hexadecimal number, an operation text
// other than the three the program writes); the template is then unchanged.
bool ReadAnonymizeTemplate(CAnonymizeTemplate& tmpl, const QString& path, QString* problem = nullptr);
// Writes the file atomically (temporary file, then rename).
bool WriteAnonymizeTemplate(const CAnonymizeTemplate& tmpl, const QString& path);

} // namespace settings
