#pragma once
// A DICOM file that carries a document (a PDF or a video) instead of an image.
// The document is extracted into a temporary file and shown as an icon; the
// concrete kinds supply the kind test, caption, icon and extraction.
#include "model/DicomObject.h"

#include <QString>
#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class CDicomEncapsulatedObject : public CDicomObject
{
public:
    CDicomEncapsulatedObject(CollectionObjectType type, QStringView filePath);
    // Takes over a classified object's files and keys and copies its path; the
    // derived constructor sets the type code.
    explicit CDicomEncapsulatedObject(CDicomObject&& other);

    // True at once when the document was extracted before, else Load of the path.
    bool Open(bool progressive, bool showJob) override;
    // Sets the path, loads the file, checks the kind and extracts the document.
    bool Load(QStringView filePath, bool progressive, bool showJob) override;
    // A file is at hand and the document was extracted.
    bool IsLoaded() const override;
    // Nothing until loaded; then the icon with its caption and the overlay
    // text, through the drawing layer's document drawers. No annotations.
    void Draw(CGraphics* graphics, const GraphicsOptions& options) override;
    void DrawMainLayer(CGraphics* graphics, const GraphicsOptions& options) override;
    void DrawOverlayLayer(CGraphics* graphics, const GraphicsOptions& options) override;

    // The loaded dataset is of the subclass's kind.
    virtual bool IsValidDocument() const = 0;
    // String-table id of the caption drawn under the icon.
    virtual int GetCaptionStringId() const = 0;
    // Resource id of the icon's picture.
    virtual int GetIconResourceId() const = 0;
    // Writes the document to a temporary file and sets documentPath.
    virtual bool ExtractDocument() = 0;

    // Path of the extracted document when that file exists, else empty.
    QString GetDocumentPath() const;

protected:
    using DocumentPiece = std::pair<const std::uint8_t*, std::size_t>;
    // Writes the pieces in order into a new file of the temporary folder,
    // named `fileName` or, when that is taken, with "_00001" and so on before
    // the extension; the file is deleted when the program ends. Sets
    // documentPath. False, leaving no file and documentPath as it was, when
    // anything fails.
    bool WriteDocument(const QString& fileName, const std::vector<DocumentPiece>& pieces);

    QString documentPath;
};

// "QuorvantisTemp/" in the per-user private temporary folder, made (mode
// 0700) when missing; empty when it is not a folder of this user's own (a
// link planted there is never followed).
QString GetTemporaryFolder();
