#pragma once
// What a container needs of the document that owns it. The document (a higher
// layer) implements it.
class CDicomObject;

class IContainerOwner
{
public:
    // A file object left the tree; the owner tells its views and panes to drop
    // it. Called on the thread that removed it, with no tree lock held; the
    // object stays alive for the duration of the call.
    virtual void OnObjectRemoved(CDicomObject* object) = 0;

protected:
    ~IContainerOwner() = default;
};
