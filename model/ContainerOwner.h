#pragma once
// What a container needs of the document that owns it. The document (a higher
// layer) implements it.
#include <functional>
#include <memory>

class CDicomObject;
class CDicomSeries;

// Tells a window that slices of a series arrived. Called from any thread; it
// only queues the notice, which the window receives on the UI thread and
// drops when the window is gone or `alive` has expired (the series is gone).
using SeriesNoticePoster = std::function<void(CDicomSeries* series, std::weak_ptr<const void> alive)>;

class IContainerOwner
{
public:
    // A file object left the tree; the owner tells its views and panes to drop
    // it. Called on the thread that removed it, with no tree lock held; the
    // object stays alive for the duration of the call.
    virtual void OnObjectRemoved(CDicomObject* object) = 0;

    // Asked on the UI thread when a reformatted series starts building: a
    // poster to the window that shows this document when that window is the
    // active one at this moment; empty otherwise (nobody is told).
    virtual SeriesNoticePoster ActiveFrameNoticePoster() { return {}; }

protected:
    ~IContainerOwner() = default;
};
