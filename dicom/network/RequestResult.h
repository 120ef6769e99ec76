#pragma once
// The outcome of one network request: the toolkit's condition, the DIMSE
// status of the last retrieve response and the peer's status text.

#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/ofstd/ofcond.h>

#include <cstdint>

struct RequestResult {
    OFCondition condition = EC_Normal;
    // Status of the last C-MOVE/C-GET response, or of a C-FIND that ended with a failure status; 0 otherwise.
    std::uint16_t dimseStatus = 0;
    // The peer's text for that status; empty otherwise.
    QString message;
    // A search the node answered with no match (the condition is bad for callers that need rows, but the node
    // did its work).
    bool noMatch = false;

    bool Succeeded() const { return condition.good(); }
};

// "Illegal parameter" (module 0, code 1) with a text saying what went wrong, so callers that test for the
// condition keep working while the user reads the cause.
OFCondition MakeIllegalParameter(const QString& text);

// A request that ended with a failure status from the peer (module 1024, code 1, error), with the status text.
inline constexpr unsigned short kPeerStatusModule = 1024;
OFCondition MakePeerStatusCondition(const QString& text);

// The condition's text as wide text.
QString ConditionText(const OFCondition& condition);
