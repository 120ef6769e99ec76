#include "tests/document/ViewTestHost.h"

#include "document/QuorvantisDoc.h"
#include "document/ui/QuorvantisView.h"

#include <QGridLayout>

CViewTestHost::CViewTestHost(CQuorvantisDoc* doc, int gridRows, int gridColumns)
    : document(doc), rows(gridRows), columns(gridColumns)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            auto* view = new CQuorvantisView(document, this);
            layout->addWidget(view, r, c);
            views.push_back(view);
        }
    document->SetFrame(this);
}

CViewTestHost::~CViewTestHost()
{
    document->SetFrame(nullptr);
}

void CViewTestHost::ActivatePane(CQuorvantisView* view)
{
    for (std::size_t i = 0; i < views.size(); ++i)
        if (views[i] == view && int(i) != active) {
            CQuorvantisView* previous = View(active);
            active = int(i);
            previous->OnActivateView(false);
        }
}

IDocumentView* CViewTestHost::GetActiveView() const
{
    return View(active);
}

IDocumentView* CViewTestHost::GetMainView() const
{
    return views.size() == 1 ? View(0) : nullptr;
}
