/*
 * Turns a region's unit code into display text through two independent switches, one for the unit
 * and one for the label; code 4, for example, gives "sec" and "Duration:".
 */
#include "graphics/UltrasoundUnits.h"

#include "foundation/ResourceText.h"
#include "resources/ResourceIds.h"

QString PhysicalUnitName(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("percent");
    case 2:
        return QStringLiteral("dB");
    case 3:
        return QStringLiteral("cm");
    case 4:
        return QStringLiteral("sec");
    case 5:
        return QStringLiteral("hertz");
    case 6:
        return QStringLiteral("dB/sec");
    case 7:
        return QStringLiteral("cm/sec");
    case 8:
        return QStringLiteral("cm\u00B2");
    case 9:
        return QStringLiteral("cm\u00B2/sec");
    case 10:
        return QStringLiteral("cm3");
    case 11:
        return QStringLiteral("cm3/sec");
    case 12:
        return QStringLiteral("degrees");
    default:
        // Code 0 ends here too; the null string answers true to isEmpty().
        return QString();
    }
}

// Covers fewer codes than PhysicalUnitName: code 8 has a unit but an empty label, so a unit does
// not imply a label.
QString UltrasoundMeasureLabel(int code)
{
    switch (code) {
    case 3:
        return ResourceText(IDS_US_DISTANCE, QStringLiteral("Distance:"));
    case 4:
        return ResourceText(IDS_US_DURATION, QStringLiteral("Duration:"));
    case 7:
        return ResourceText(IDS_US_SPEED, QStringLiteral("Speed:"));
    default:
        return QString();
    }
}
