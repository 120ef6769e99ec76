#pragma once
// Time-outs of every association this program requests as a user.

#include <cstdint>

// Association set-up and release, in seconds.
inline constexpr std::uint32_t kAcseTimeoutSeconds = 30;
// Waiting for each DIMSE message, in seconds.
inline constexpr std::uint32_t kDimseTimeoutSeconds = 180;

std::uint32_t AcseTimeoutSeconds();
std::uint32_t DimseTimeoutSeconds();
// Tests shorten the two to watch them expire; nothing else calls it.
void SetScuTimeoutsForTests(std::uint32_t acseSeconds, std::uint32_t dimseSeconds);
