#pragma once
// The colour value settings, annotation files and the database store, and its
// conversions to and from the "#RRGGBB" text.
#include <QString>
#include <QStringView>

#include <cstdint>

// 0x00BBGGRR: red in the lowest byte. Stored in files in this form.
using COLORREF = std::uint32_t;

// "#RRGGBB" (the first character is skipped whatever it is).
void ColorFromHtml(QStringView text, COLORREF& color);
QString ColorToHtml(COLORREF color);
