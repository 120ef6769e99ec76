// A shown PDF or video is opened with the desktop's own application: the
// view only draws its icon.
#include "document/ui/QuorvantisView.h"

#include "foundation/ResourceText.h"
#include "foundation/ui/MessageBoxes.h"
#include "objects/DicomEncapsulatedObject.h"
#include "platform/DesktopShell.h"
#include "resources/ResourceIds.h"

bool CQuorvantisView::OpenEncapsulatedDocument()
{
    if (!m_object || (m_object->GetType() != CollectionTypeVideo && m_object->GetType() != CollectionTypePdf))
        return false;
    // The document was written to the private temporary folder when the
    // object was opened; a file removed since (a cleaned temporary folder)
    // is reported, not written again behind the user's back.
    const auto* document = dynamic_cast<const CDicomEncapsulatedObject*>(m_object);
    const QString path = document ? document->GetDocumentPath() : QString();
    if (path.isEmpty() || !DesktopShell::OpenLocalPath(path)) {
        // The kind of file tells the user which program the desktop lacks.
        const QString type = m_object->GetType() == CollectionTypePdf ? QStringLiteral("PDF document (.pdf)")
                                                                      : QStringLiteral("MPEG video (.mpg)");
        ShowErrorMessage(LoadResString(IDS_CANT_FIND_EXTERNAL_VIEWER) + QStringLiteral("\nFile type: ") + type);
    }
    return true;
}
