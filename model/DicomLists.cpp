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

namespace {
// The members of a container, in one pass: each step starts from the member before.
template <class Member, class Container> std::vector<Member*> MembersOf(Container& container)
{
    std::vector<Member*> members;
    members.reserve(container.card());
    for (DcmObject* object = container.nextInContainer(nullptr); object; object = container.nextInContainer(object))
        members.push_back(static_cast<Member*>(object));
    return members;
}
} // namespace

std::vector<DcmElement*> ElementsOf(DcmItem& item)
{
    return MembersOf<DcmElement>(item);
}

std::vector<DcmItem*> ItemsOf(DcmSequenceOfItems& sequence)
{
    return MembersOf<DcmItem>(sequence);
}

std::vector<DcmPixelItem*> FragmentsOf(DcmPixelSequence& sequence)
{
    return MembersOf<DcmPixelItem>(sequence);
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
