#pragma once
// DICOM text and the Specific Character Set (0008,0005): decoding values by
// the defined terms of the set (single-byte sets, ISO 2022 code extensions
// with their escape sequences, UTF-8, GB18030) and writing values into a
// dataset in its set, switching the dataset to UTF-8 ("ISO_IR 192") where
// the declared set cannot hold a value. Each defined term stands for the
// byte encoding of foundation/CodePages.h that converts it; a list holds one
// entry per value of the attribute: entry 0 for bytes below 0x80 (G0),
// entry 1 for bytes from 0x80 (G1); a term not defined here stands for 0 and
// is read as UTF-8. Reentrant: safe from any thread.
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <cstddef>
#include <string>
#include <vector>

class DcmDataset;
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
// The same, as stored: a person name keeps its "^" between components and
// "=" between groups. What an editor shows, so that what it writes back is
// the value with its components.
QString DecodeStoredElementString(DcmElement* element, const std::vector<int>& codePages);

// HTML rendered from a structured report: decoded, and given a UTF-8 meta line
// before its head end (or its body) so that the viewer reads it as Unicode.
QString DecodeHtmlText(const std::string& html, const std::vector<int>& codePages);

// --- writing text into a dataset ---

// Whether every character of the text is in the default repertoire (below
// 0x80): such text is written the same in every set.
bool IsAsciiText(QStringView text);

// Makes the dataset able to hold each of `values` and answers the code page
// to encode them in (EncodeDatasetText): the declared set when it holds them
// all, else UTF-8 after the dataset was switched. ASCII values never switch.
// Values already in the dataset are re-encoded, so nothing there changes
// meaning; nested items lose their own declaration.
int PrepareDatasetText(DcmDataset& dataset, const std::vector<QStringView>& values);

// The bytes of `value` for an element of `vr`: text in the character set
// (IsCharsetTextVr) in `codePage`, the answer of PrepareDatasetText; every
// other VR as it is (ASCII by nature).
QByteArray EncodeDatasetText(QStringView value, DcmEVR vr, int codePage);

// The bytes of an edited value for an element of `vr` held by `owner`, an
// item of the dataset (null: the dataset itself), the tag editor's rule:
// text goes in the set that applies to `owner` (declared by it or by the
// nearest item around it) when it is a single set without code extensions
// that holds it; otherwise (code extensions, a set that cannot hold it) the
// whole dataset, sequences included, is first switched to UTF-8, and every
// item that declared a set declares "ISO_IR 192".
std::string EncodeEditedText(DcmDataset& dataset, DcmItem* owner, DcmEVR vr, const QString& value);
