#pragma once

// The members of the toolkit's containers in one pass. Its index access (an
// item's getElement(i), a sequence's getItem(i)) walks the list from its
// start every time, so a loop over indexes is quadratic: minutes for a data
// set of a hundred thousand elements, items or fragments. These lists are
// taken once, in order; the container must not change while one is used.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <vector>

// The elements of an item or data set (sequences among them).
std::vector<DcmElement*> ElementsOf(DcmItem& item);
// The items of a sequence.
std::vector<DcmItem*> ItemsOf(DcmSequenceOfItems& sequence);
// The items of encapsulated pixel data, the basic offset table first.
std::vector<DcmPixelItem*> FragmentsOf(DcmPixelSequence& sequence);
// Keeps the first `count` items of a sequence (or fragments of pixel data)
// and deletes the others, each in constant time.
void KeepFirstItems(DcmSequenceOfItems& sequence, unsigned long count);
