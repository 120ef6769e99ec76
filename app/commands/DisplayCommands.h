#pragma once
// The document's display commands in the window: stepping through the
// opened material, how measurements, annotations and their information boxes
// show, units, the kinds of cross-reference lines, image and patient sorting,
// and filling the grid with every series of a patient or the three planes of
// a series. Commands whose effect concerns every window reach every open
// document. The overlay switches, and sending the current material to one
// configured DICOM node.
#include "platform/ui/CommandRouter.h"
#include "settings/DicomServer.h"

#include <QStringList>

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

    // Hands files to the network layer; the program's sends with their
    // progress dialog by default.
    using NodeSender = std::function<void(const std::vector<DicomServer>& nodes, const QStringList& files)>;
    void SetNodeSender(NodeSender sender) { m_sender = std::move(sender); }

private:
    void MapNavigation();
    void MapAnnotationDisplay();
    void MapSorting();
    void MapGridFilling();
    void MapOverlaySwitches();
    void MapSending();
    void OnSendToNode(int scope, int index);
    void OnAnnotationDisplay(int id);
    void OnSortSeries(int id);
    void OnSortPatients(int id);

    std::function<CQuorvantisDoc*()> m_document;
    ForEachDocument m_forEachDocument;
    NodeSender m_sender;
};
