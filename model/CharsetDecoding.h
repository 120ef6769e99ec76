#pragma once
// Decoding of DICOM text by the dataset's Specific Character Set (0008,0005).
// Every defined term maps to a Windows code-page number; a code-page list holds
// one entry per value of the attribute: entry 0 for bytes below 0x80 (G0),
// entry 1 for bytes from 0x80 (G1). 0 stands for this program's ANSI code page
// (UTF-8). Reentrant: safe from any thread.
#include <QString>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <cstddef>
#include <string>
#include <vector>

class DcmElement;
class DcmItem;
class DcmTagKey;

// Whether values of this VR are text in the Specific Character Set (LO, LT,
// PN, SH, ST, UC, UT); other VRs hold only the default repertoire.
bool IsCharsetTextVr(DcmEVR vr);

// Code pages of the item's Specific Character Set. An item without one (a
// sequence item) uses the nearest enclosing item that declares one; when none
// declares a set, the guess of GuessCharsetCodePage. Never empty.
std::vector<int> GetCharsetCodePages(DcmItem* item);

// Character set of a dataset that declares none: 20127 when its names and
// descriptions hold only 7-bit bytes, 65001 when their 8-bit bytes form valid
// UTF-8, else 28591 (Latin-1). Never a guess of a script from byte ranges.
int GuessCharsetCodePage(DcmItem* item);

// Decodes a value's bytes, following ISO 2022 escape sequences. A byte that
// cannot be decoded becomes one U+FFFD.
QString DecodeCharsetBytes(const char* bytes, std::size_t length, const std::vector<int>& codePages);

// Value of an element of the item (all values joined by "\"), decoded with the
// item's code-page list; empty when absent. Person-name "^" show as blanks.
QString GetDecodedString(DcmItem* item, const DcmTagKey& tag);
// The same with a given list; empty when the element is absent or the list empty.
QString GetDecodedStringWithCodePages(DcmItem* item, const DcmTagKey& tag, const std::vector<int>& codePages);
// The same for a given element; empty for a null element or an empty list.
// Only text value representations are decoded by the character set; the others
// (numbers, dates, codes, UIDs) are read as UTF-8.
QString DecodeElementString(DcmElement* element, const std::vector<int>& codePages);

// HTML rendered from a structured report: decoded, and given a UTF-8 meta line
// before its head end (or its body) so that the viewer reads it as Unicode.
QString DecodeHtmlText(const std::string& html, const std::vector<int>& codePages);
