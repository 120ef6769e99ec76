#pragma once
// The document's display commands in the window: stepping through the
// opened material, how measurements, annotations and their information boxes
// show, units, the kinds of cross-reference lines, image and patient sorting,
// and filling the grid with every series of a patient or the three planes of
// a series. Commands whose effect concerns every window reach every open
// document.
#include "platform/ui/CommandRouter.h"

#include <QWidget>

#include <functional>

class CQuorvantisDoc;

class CDisplayDocumentCommands : public CCommandTarget
{
public:
    // `forEachDocument` calls its action on every open document, the given
    // one (null: none) first.
    using ForEachDocument = std::function<void(const std::function<void(CQuorvantisDoc*)>&, CQuorvantisDoc*)>;
    CDisplayDocumentCommands(std::function<CQuorvantisDoc*()> document, ForEachDocument forEachDocument);

private:
    void MapNavigation();
    void MapAnnotationDisplay();
    void MapSorting();
    void MapGridFilling();
    void OnAnnotationDisplay(int id);
    void OnSortSeries(int id);
    void OnSortPatients(int id);

    std::function<CQuorvantisDoc*()> m_document;
    ForEachDocument m_forEachDocument;
};
