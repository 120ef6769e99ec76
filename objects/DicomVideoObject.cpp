/*
 * Recognises DICOM objects that hold a video and gets the stream out of their encapsulated pixel
 * data. Extraction gathers the fragments in file order and hands them to WriteDocument in one
 * call; a step that fails before that returns false, so WriteDocument is not reached with half a
 * list.
 */
#include "objects/DicomVideoObject.h"

#include "model/DicomLists.h"
#include "model/PixelDataExtent.h"
#include "objects/DicomClassification.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

CDicomVideoObject::CDicomVideoObject(QStringView filePath) : CDicomEncapsulatedObject(CollectionTypeVideo, filePath) {}

CDicomVideoObject::CDicomVideoObject(CDicomObject&& other) : CDicomEncapsulatedObject(std::move(other))
{
    // Set after the base has taken over the source object, so the type is video whatever that
    // object was classified as.
    type = CollectionTypeVideo;
}

bool CDicomVideoObject::IsValidDocument() const
{
    return IsVideoObject(this);
}

bool CDicomVideoObject::ExtractDocument()
{
    DcmFileFormat* file = GetFileFormat();
    DcmPixelSequence* sequence = file ? PixelFragments(*file->getDataset()) : nullptr;
    if (!sequence)
        return false;
    // The stream is every fragment after the basic offset table, in order:
    // long videos are split over many fragments.
    std::vector<DocumentPiece> pieces;
    const std::vector<DcmPixelItem*> fragments = FragmentsOf(*sequence);
    for (std::size_t i = 1; i < fragments.size(); ++i) {
        DcmPixelItem* fragment = fragments[i];
        Uint8* bytes = nullptr;
        if (fragment->getUint8Array(bytes).bad())
            return false;
        const Uint32 length = fragment->getLength();
        // A zero-length fragment is merely skipped, but one with a length and no bytes fails the
        // whole extraction rather than leave a gap in the stream.
        if (length > 0 && !bytes)
            return false;
        if (length > 0)
            pieces.emplace_back(bytes, length);
    }
    if (pieces.empty())
        return false;
    return WriteDocument(QStringLiteral("1.mpg"), pieces);
}
