#pragma once
// A structured report shown as a page in the image area, in place of an
// image view. Image references of the report are links: a click asks the
// window to show the referenced image; any other link does nothing. The
// horizontal wheel steps through the series. The view lets its report go
// when the document's tree is reset or the report is removed.
#include "document/DocumentFrame.h"
#include "document/Observer.h"
#include "platform/ui/CommandRouter.h"

#include <QTextBrowser>

#include <cstdint>
#include <functional>

class CQuorvantisDoc;

class CDICOMSRView : public QTextBrowser, public CObserver, public IDocumentView, public CCommandTarget
{
    Q_OBJECT
public:
    // Attaches itself to the document (null: none) as an observer.
    explicit CDICOMSRView(CQuorvantisDoc* doc, QWidget* parent = nullptr);
    ~CDICOMSRView() override;

    CQuorvantisDoc* GetDocument() const { return m_document; }

    // Shows a structured report; any other object is only remembered.
    void SetObject(CCollectionObject* object) override;
    CCollectionObject* GetShownObject() const override { return m_shownObject; }
    Kind GetViewKind() const override { return Kind::StructuredReport; }
    void Update(IObserver* sender, unsigned hint, void* data) override;

    // The report's page as rendered and decoded; empty when none is shown.
    const QString& Html() const { return m_html; }
    // The look every report page gets.
    static const QString& ReportStyleSheet();
    // The SOP Instance UID an image link names: the text after the link's
    // first "+" up to any "&" (a presentation state follows there); empty
    // for another link or a malformed UID.
    static QString ImageLinkUid(const QString& href);
    // Handles a click on a link: an image link asks the window (queued) to
    // show the referenced image; every other link does nothing.
    void OnLinkClicked(const QString& href);

    // What the window does with a clicked image reference; the window layer
    // installs it. The view may be gone when it runs.
    static void SetImageLinkHandler(std::function<void(CDICOMSRView* view, const QString& uid)> handler);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    CQuorvantisDoc* m_document;
    CCollectionObject* m_shownObject = nullptr; // not owned
    QString m_html;
    // Tilt notifications counted towards the next series step; each view
    // counts its own, from its first tilt.
    std::uint16_t m_tiltCount = 1;
};
