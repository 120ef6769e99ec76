/*
 * Writes status types as JSON text and reads such a file back into a database. The writer lays the
 * text out by hand, which fixes key order and indents, and leaves only the escaping of names to
 * Qt. The import checks the file before it touches the database, then makes its changes in one
 * transaction. Both directions pack a colour with red in the lowest byte, so they must change
 * together.
 */
#include "database/StatusTypesFile.h"

#include "foundation/FileUtils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

QString Indent(int level)
{
    return QString(level * 4, QLatin1Char(' '));
}

QString JsonString(const QString& text)
{
    // QJsonDocument escapes as JSON asks; the array wrapper is cut off again.
    const QByteArray wrapped = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // The compact array ["abc"] loses its first and last byte, which leaves "abc" with its quotes,
    // so the caller adds none.
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// A fraction such as 12.5 gives 200, while 300 gives 255 and -5 gives 0.
int ColourMember(const QJsonObject& colour, const char* key)
{
    const QJsonValue value = colour.value(QLatin1String(key));
    if (!value.isDouble())
        return 200;
    const double number = value.toDouble();
    if (number != std::floor(number))
        return 200;
    // Clamped before the conversion, because a double outside the range of int, such as 1e300, has
    // no defined int value.
    return int(std::clamp(number, 0.0, 255.0));
}

} // namespace

QByteArray StatusTypesJson(const std::vector<CQVDatabase::StatusType>& types)
{
    QString text = QStringLiteral("{\n") + Indent(1) + QStringLiteral("\"statusTypes\": [");
    for (size_t i = 0; i < types.size(); ++i) {
        const CQVDatabase::StatusType& type = types[i];
        text += (i == 0 ? QStringLiteral("\n") : QStringLiteral(",\n")) + Indent(2) + QStringLiteral("{\n");
        text += Indent(3) + QStringLiteral("\"color\": {\n");
        // A colour of 0x0080FF is written as b 0, g 128, r 255.
        text += Indent(4) + QStringLiteral("\"b\": %1,\n").arg((type.color >> 16) & 0xff);
        text += Indent(4) + QStringLiteral("\"g\": %1,\n").arg((type.color >> 8) & 0xff);
        text += Indent(4) + QStringLiteral("\"r\": %1\n").arg(type.color & 0xff);
        text += Indent(3) + QStringLiteral("},\n");
        text += Indent(3) + QStringLiteral("\"name\": ") + JsonString(type.name) + QStringLiteral(",\n");
        text += Indent(3) + QStringLiteral("\"sortOrder\": %1\n").arg(type.sortOrder);
        text += Indent(2) + QLatin1Char('}');
    }
    // The conditional takes in the whole sum after the colon: without types the bracket closes at
    // once as [], otherwise on its own indented line.
    text += types.empty() ? QStringLiteral("],\n") : QStringLiteral("\n") + Indent(1) + QStringLiteral("],\n");
    text += Indent(1) + QStringLiteral("\"version\": 1\n}");
    return text.toUtf8();
}

int NextStatusSortOrder(const std::vector<CQVDatabase::StatusType>& types)
{
    // Starting from 0 keeps the result from going negative: orders 0, 4 and 2 give 5, a lone -3
    // gives 0.
    int next = 0;
    for (const CQVDatabase::StatusType& type : types)
        next = std::max(next, type.sortOrder + 1);
    return next;
}

bool ImportStatusTypesFile(CQVDatabase& database, const QString& path, bool replace)
{
    // Only a plain file is read: a pipe or a device could keep the caller
    // (the user interface) waiting for ever.
    if (!IsFile(path))
        return false;
    QFile file(path);
    const qint64 size = file.size();
    if (size < 1 || size > kMaxStatusFileBytes)
        return false;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonParseError error;
    // The read has its own limit, so a file that grows after the size check still cannot fill the
    // memory.
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxStatusFileBytes), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonValue list = document.object().value(QLatin1String("statusTypes"));
    if (!list.isArray())
        return false;

    // The whole import, with the statuses a replace clears, is one
    // transaction: another reader never sees the statuses half replaced, and
    // a failure leaves the database as it was.
    const CQVDatabase::ErrorCode result = database.RunInTransaction([&] {
        const std::vector<CQVDatabase::StatusType> existing = database.GetStatusTypes();
        std::set<QString> excluded;
        int sortOrder = 0;
        // Replace mode leaves `excluded` empty and numbers from 0; add mode continues after the
        // highest order in use.
        if (replace) {
            for (const CQVDatabase::StatusType& type : existing)
                database.DeleteStatusType(type.id);
        } else {
            for (const CQVDatabase::StatusType& type : existing)
                excluded.insert(type.name);
            sortOrder = NextStatusSortOrder(existing);
        }
        for (const QJsonValue& element : list.toArray()) {
            if (!element.isObject())
                continue;
            const QJsonObject entry = element.toObject();
            const QJsonValue name = entry.value(QLatin1String("name"));
            if (!name.isString() || name.toString().isEmpty() || excluded.count(name.toString()))
                continue;
            int r = 200, g = 200, b = 200;
            const QJsonValue colour = entry.value(QLatin1String("color"));
            if (colour.isObject()) {
                r = ColourMember(colour.toObject(), "r");
                g = ColourMember(colour.toObject(), "g");
                b = ColourMember(colour.toObject(), "b");
            }
            // Places follow the order of the file's entries, whose own "sortOrder" is not read,
            // and a skipped entry uses up no number.
            database.AddStatusType(name.toString(), uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16, sortOrder);
            ++sortOrder;
        }
    });
    return result == ISQLiteDB::kOk;
}
