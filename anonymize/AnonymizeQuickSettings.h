#pragma once
// The overrides a user picks for one anonymization run, beside the template:
// new patient values, and whether UIDs, private attributes and dates and
// times follow the template or the choice made here.
#include <QString>

#include <cstdint>

struct AnonymizeQuickSettings {
    // Which overrides are on.
    enum Flag : std::uint32_t {
        PatientNameFlag = 1,
        PatientIDFlag = 2,
        PatientAgeFlag = 4,
        InstanceUIDsFlag = 8, // instanceUIDChoice instead of the template's generateNewInstanceUIDs
        PrivateTagsFlag = 16, // privateTagsChoice instead of its clearPrivateTags
        TimesDatesFlag = 32,  // timesDatesChoice instead of its clearTimesDates
    };
    // The choices, as the radio groups of the dialogs number them: 0 acts
    // ("generate new", "delete" (values emptied, attributes kept), "clear"),
    // 1 is "hold unmodified".
    enum Choice : std::uint8_t { ChoiceAct = 0, ChoiceHold = 1 };

    std::uint32_t flags = 0;
    QString patientName; // Patient's Name (0010,0010) with PatientNameFlag
    QString patientID;   // Patient ID (0010,0020) with PatientIDFlag
    QString patientAge;  // Patient's Age (0010,1010) with PatientAgeFlag
    std::uint8_t instanceUIDChoice = ChoiceAct;
    std::uint8_t privateTagsChoice = ChoiceAct;
    std::uint8_t timesDatesChoice = ChoiceAct;

    bool Has(Flag flag) const { return (flags & flag) != 0; }
};
