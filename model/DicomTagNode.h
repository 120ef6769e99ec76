#pragma once
// One row of a DICOM object's tag tree, and one tag edit. The rows of a file
// form a flat list in file order (meta header first, then the dataset, depth
// first); sequence items, their delimiters and the fragments of encapsulated
// pixel data are rows of their own, indented by three blanks per level.
#include <QString>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <utility>

class DcmObject;

// What an edit does with its row.
enum TagEditState : int {
    TagEditAdd = 0,
    TagEditChange = 1,
    TagEditDelete = 2,
    TagEditNone = 3, // rows read from a file
};

// A text no other row of this process has: a count after a random prefix
// (the prefix keeps two copies of this function, in two loaded libraries,
// apart). A new UUID for each of a million rows costs seconds.
inline QString NewTagRowId()
{
    static const QString prefix = QUuid::createUuid().toString(QUuid::Id128).left(12) + QLatin1Char('-');
    static std::atomic<unsigned long long> count{0};
    char16_t digits[16];
    qsizetype first = 16;
    for (unsigned long long n = ++count; n != 0 || first == 16; n /= 36)
        digits[--first] = u"0123456789abcdefghijklmnopqrstuvwxyz"[n % 36];
    QString id(prefix.size() + 16 - first, Qt::Uninitialized);
    std::copy(prefix.cbegin(), prefix.cend(), id.begin());
    std::copy(digits + first, digits + 16, id.begin() + prefix.size());
    return id;
}

struct DicomTagNode {
    DicomTagNode(DcmObject* element, QString tag, QString description, QString vr, QString vm, QString length,
                 QString value, int state)
        : tag(std::move(tag)), description(std::move(description)), vr(std::move(vr)), vm(std::move(vm)),
          length(std::move(length)), value(std::move(value)), id(NewTagRowId()), state(state), element(element)
    {
    }
    // Copies keep the id: an edit list refers to the rows it came from by it.
    DicomTagNode(const DicomTagNode&) = default;
    DicomTagNode(DicomTagNode&&) noexcept = default;
    DicomTagNode& operator=(const DicomTagNode&) = default;
    DicomTagNode& operator=(DicomTagNode&&) noexcept = default;

    QString tag;         // "(GGGG,EEEE)" after three blanks per level; edits may give a dictionary name
    QString description; // the tag's display name
    QString vr;          // empty for items and delimiters
    QString vm;          // decimal; empty when unknown
    QString length;      // decimal; empty when unknown
    QString value;       // display text; for an edit the new value
    QString id;          // unique text of the row
    int state = TagEditNone;
    // The element or item of the object's loaded dataset the row shows; null
    // for delimiters, fragments and rows an editor made. Valid only while the
    // object keeps its rows: unloading the object drops them.
    DcmObject* element = nullptr;
    // For an edit of an element inside a sequence: its position in the path
    // from the dataset (0); -1 for a top-level element.
    int level = -1;
    // For an edit of an element inside a sequence: where it lies, as a path
    // of sequence tags and item numbers ("(0008,1140)[1].(0008,1155)"), so
    // that the other files of a wider scope are edited at the same place.
    QString path;
};
