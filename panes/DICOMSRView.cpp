#include "panes/DICOMSRView.h"

#include "document/QuorvantisDoc.h"
#include "model/SpecificCharacterSet.h"
#include "objects/DsrObject.h"
#include "objects/SrModule.h"
#include "platform/HookRegistry.h"
#include "platform/PostedCall.h"
#include "resources/ResourceIds.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QWheelEvent>

#include <cmath>
#include <cstdint>

namespace {

std::function<void(CDICOMSRView*, const QString&)>& ImageLinkHandler()
{
    static std::function<void(CDICOMSRView*, const QString&)> handler; // UI thread only
    return handler;
}
const HookDeclaration kDeclared{"CDICOMSRView::SetImageLinkHandler", [] { return bool(ImageLinkHandler()); }};

bool IsUidText(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!c.isDigit() && c != QLatin1Char('.'))
            return false;
    return true;
}

} // namespace

CDICOMSRView::CDICOMSRView(CQuorvantisDoc* doc, QWidget* parent) : QTextBrowser(parent), m_document(doc)
{
    setObjectName(QStringLiteral("srView"));
    // Links are the program's business: nothing is fetched or followed.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    document()->setDefaultStyleSheet(ReportStyleSheet());
    if (m_document)
        m_document->Attach(this);
    // Exports make pictures of image views: a report page has none.
    for (int id :
         {int(ID_EXPORT_TO_IMAGE), int(ID_EXPORT_TO_VIDEO), int(ID_EXPORT_TO_DICOM), int(ID_EXPORT_TO_CLIPBOARD)})
        MapUpdate(id, [](CCommandUI& ui) { ui.Enable(false); });
    // The window's Copy and Select all act on the page's text.
    MapCommand(ID_ANNOTATION_COPY, [this] { copy(); });
    MapUpdate(ID_ANNOTATION_COPY, [this](CCommandUI& ui) { ui.Enable(textCursor().hasSelection()); });
    MapCommand(ID_ANNOTATION_SELECT_ALL, [this] { selectAll(); });
    MapUpdate(ID_ANNOTATION_SELECT_ALL, [](CCommandUI& ui) { ui.Enable(true); });
}

CDICOMSRView::~CDICOMSRView()
{
    DetachFromSubject();
}

void CDICOMSRView::SetImageLinkHandler(std::function<void(CDICOMSRView* view, const QString& uid)> handler)
{
    ImageLinkHandler() = std::move(handler);
}

const QString& CDICOMSRView::ReportStyleSheet()
{
    static const QString sheet = QStringLiteral(
        "body, h1, h2, h3, h4, h5, h6 { font-family: 'Open Sans', sans-serif, arial; }\n"
        "html, body { margin: 1em; padding: 0; }\n"
        "h1, h2, h3, h4, h5, h6, p { margin: 0.5em 0; }\n"
        "body { font-size: 16px; line-height: 20px; color: #000000 !important; }\n"
        "font * { color: #000000 !important; }\n"
        "td, p { font-size: 16px; }\n"
        "h1 { font-size: 26px; font-weight: bold; line-height: 30px; color: #000000; background-color: #0091cf; "
        "padding: 0.5em; text-align: center; }\n"
        "h2 { font-size: 22px; font-weight: bold; line-height: 26px; background-color: #0091cf; padding: 0.3em; }\n"
        "h3 { font-size: 18px; font-weight: bold; line-height: 22px; background-color: #0091cf; padding: 0.3em; }\n"
        "h4 { font-size: 16px; font-weight: bold; line-height: 20px; background-color: #0091cf; padding: 0.3em; }\n"
        ".para { padding: 0.5em 0 0.5em 0; }\n");
    return sheet;
}

void CDICOMSRView::Update(IObserver*, unsigned hint, void* data)
{
    // The shown report lives in the document's tree. A view that is not the
    // active one (the database tab in front) is not told to show nothing when
    // the tree is reset or the report removed, so it lets the report go here;
    // the document would otherwise take the freed object for the current one.
    if (hint == HintContainerReset || (hint == HintObjectRemoved && data && data == m_shownObject)) {
        m_shownObject = nullptr;
        m_html.clear();
        clear();
    }
}

void CDICOMSRView::SetObject(CCollectionObject* object)
{
    m_shownObject = object;
    if (!object || object->GetType() != CollectionTypeStructuredReport)
        return;
    auto* report = dynamic_cast<CDsrObject*>(object);
    if (!report) {
        m_html.clear();
        clear();
        return;
    }
    if (!report->IsLoaded())
        report->Open(true, true);
    DSRDocument* sr = report->GetDocument();
    if (!sr)
        return;
    const SrModuleApi* reports = LoadSrModule();
    if (!reports)
        return;
    std::string rendered;
    std::vector<int> codePages;
    {
        auto lock = report->LockLoadedDataset();
        if (!reports->renderHtml(*sr, rendered))
            return;
        codePages = GetCharsetCodePages(report->GetLoadedDataset());
    }
    m_html = DecodeHtmlText(rendered, codePages);
    setHtml(m_html);
}

QString CDICOMSRView::ImageLinkUid(const QString& href)
{
    if (!href.contains(QLatin1Char('+')) || !href.contains(QLatin1String("image=")))
        return {};
    QString payload = href.mid(href.indexOf(QLatin1Char('+')) + 1);
    // A presentation state's UIDs follow the instance after "&".
    if (const qsizetype amp = payload.indexOf(QLatin1Char('&')); amp >= 0)
        payload.truncate(amp);
    return IsUidText(payload) ? payload : QString();
}

void CDICOMSRView::OnLinkClicked(const QString& href)
{
    const QString uid = ImageLinkUid(href);
    if (uid.isEmpty())
        return;
    // Queued: the window acts after the click has been handled.
    QPointer<CDICOMSRView> self(this);
    PostCall(self, [uid](CDICOMSRView* view) {
        if (ImageLinkHandler())
            ImageLinkHandler()(view, uid);
    });
}

void CDICOMSRView::mouseReleaseEvent(QMouseEvent* event)
{
    // The anchor's own text, as the page holds it (a URL would re-encode it).
    const QString href = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    QTextBrowser::mouseReleaseEvent(event);
    if (!href.isEmpty())
        OnLinkClicked(href);
}

void CDICOMSRView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().x();
    if (delta == 0 || event->angleDelta().y() != 0) {
        QTextBrowser::wheelEvent(event);
        return;
    }
    event->accept();
    // Tilting steps a series every few notifications, as many as the
    // desktop's wheel lines (0 counts as 1).
    const int lines = std::max(1, QApplication::wheelScrollLines());
    if (m_tiltCount % lines != 0) {
        ++m_tiltCount;
        return;
    }
    m_tiltCount = 2;
    const long steps = std::lround(-double(delta) * lines / 120.0);
    CCommandRouter::SendCommand(this, steps > 0 ? ID_VIEW_PREVIOUS_SERIES : ID_VIEW_NEXT_SERIES);
}

void CDICOMSRView::contextMenuEvent(QContextMenuEvent* event)
{
    // The page's menu only for a selection (Copy); none elsewhere.
    if (!textCursor().hasSelection()) {
        event->accept();
        return;
    }
    QTextBrowser::contextMenuEvent(event);
}

void CDICOMSRView::focusInEvent(QFocusEvent* event)
{
    QTextBrowser::focusInEvent(event);
    // Becoming the active cell makes the report the current object of the panes.
    if (m_shownObject && m_document && event->reason() != Qt::PopupFocusReason &&
        event->reason() != Qt::ActiveWindowFocusReason)
        m_document->Notify(nullptr, HintCurrentObjectChanged, m_shownObject);
    if (parentWidget())
        parentWidget()->update();
}
