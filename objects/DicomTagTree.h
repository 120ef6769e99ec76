#pragma once
// The rows of a DICOM object's tag tree, and the texts other parts show of
// single attributes: the display text of a binary value and the display name
// of a tag.
#include "model/DicomTagNode.h"

#include <QString>

#include <functional>
#include <vector>

class CDicomObject;
class DcmElement;
class DcmObject;
class DcmItem;
class DcmTag;

// Makes the object's rows available and calls `done` when they are: at once
// on the calling thread when they exist, else on the thread that builds them
// (meta header first, then the dataset, depth first). A caller that arrives
// while a build runs is called when that build ends. `done` only hands the
// news on (it posts to the UI thread); it must not call the object's tag
// functions itself.
void BuildTagTreeAsync(CDicomObject* object, std::function<void()> done);

// The rows of one item (a file's meta header or its dataset) appended at
// once on the calling thread, as the tree builds them. For datasets no
// object holds (nothing else walks them meanwhile).
void AppendItemTagRows(DcmItem* item, std::vector<DicomTagNode>& rows);

// One row as the walk makes it: a DicomTagNode's texts and element, without
// the id and edit state a kept row has.
struct TagRowText {
    DcmObject* element = nullptr;
    QString tag;
    QString description;
    QString vr;
    QString vm;
    QString length;
    QString value;
};

// The same rows handed to `visit` one at a time as the walk makes them, none
// kept: for a reader that uses each row once (a text dump of a file of a
// million items would otherwise hold every row).
void VisitItemTagRows(DcmItem* item, const std::function<void(TagRowText&)>& visit);

// The row of one element (a sequence or item too) at `depth` levels of
// nesting, its text decoded with the code pages of the item that holds it;
// encapsulated pixel data brings its fragment rows along.
void AppendElementTagRow(DcmObject* element, int depth, const std::vector<int>& codePages,
                         std::vector<DicomTagNode>& rows);

// Value of an OB- or OW-like element as lower-case hexadecimal bytes (or
// 16-bit words for OW), "\"-separated: all of them when the text stays
// within 70 characters, else the first 22 bytes (13 words) and "...".
// `length` is the element's value length. `out` is left as it was when the
// element has no values. True only when the element has no value array.
bool FormatBinaryValue(DcmElement* element, QString& out, int& length);

// The value length `value` takes in the file when written into the row's element (its tag and VR), counted as
// the tree counts stored lengths: text in `codePage`, or in UTF-8 where that page cannot hold it, as the tag
// editor writes it; numbers as their binary values. Empty when the row is no element that takes a typed value
// (items, sequences, binary data) or the value does not fit its VR.
QString EditedValueLength(const DicomTagNode& row, const QString& value, int codePage);

// Display name of a tag: the dictionary keyword with blanks between its
// words ("PatientName" gives "Patient Name"), or a fixed text for the dose
// and exposure attributes whose units the keyword spells badly.
QString GetTagDescription(const DcmTag& tag);
