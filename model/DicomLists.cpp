#include "model/DicomLists.h"

#include <dcmtk/dcmdata/dclist.h>

namespace {
// A sequence's list of items, which the toolkit lets only its own classes
// reach: removing the last item through the sequence walks the whole list.
class ItemListAccess : public DcmSequenceOfItems
{
public:
    static DcmList* ItemList(DcmSequenceOfItems& sequence) { return sequence.*(&ItemListAccess::itemList); }
};
} // namespace

std::vector<DcmElement*> ElementsOf(DcmItem& item)
{
    std::vector<DcmElement*> elements;
    elements.reserve(item.card());
    for (DcmObject* object = item.nextInContainer(nullptr); object; object = item.nextInContainer(object))
        elements.push_back(static_cast<DcmElement*>(object));
    return elements;
}

std::vector<DcmItem*> ItemsOf(DcmSequenceOfItems& sequence)
{
    std::vector<DcmItem*> items;
    items.reserve(sequence.card());
    for (DcmObject* object = sequence.nextInContainer(nullptr); object; object = sequence.nextInContainer(object))
        items.push_back(static_cast<DcmItem*>(object));
    return items;
}

std::vector<DcmPixelItem*> FragmentsOf(DcmPixelSequence& sequence)
{
    std::vector<DcmPixelItem*> fragments;
    fragments.reserve(sequence.card());
    for (DcmObject* object = sequence.nextInContainer(nullptr); object; object = sequence.nextInContainer(object))
        fragments.push_back(static_cast<DcmPixelItem*>(object));
    return fragments;
}

void KeepFirstItems(DcmSequenceOfItems& sequence, unsigned long count)
{
    DcmList* list = ItemListAccess::ItemList(sequence);
    while (list->card() > count) {
        list->seek(ELP_last);
        DcmObject* removed = list->remove();
        if (removed == nullptr)
            break;
        delete removed;
    }
}
