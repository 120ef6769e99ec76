/*
 * Compares the image size a JPEG 2000 dataset declares in its attributes with the start of its
 * first codestream, reading 24 bytes and decoding no pixels.
 */
#include "objects/J2kFrameCheck.h"

#include "j2kLib/DJDecoderJ2k.h"
#include "model/PixelDataExtent.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <array>

bool FirstJ2kFrameFits(DcmDataset& dataset)
{
    const E_TransferSyntax syntax = dataset.getOriginalXfer();
    if (syntax != EXS_JPEG2000LosslessOnly && syntax != EXS_JPEG2000)
        return true;
    DcmPixelSequence* sequence = PixelFragments(dataset);
    Uint16 rows = 0, columns = 0, samples = 0;
    // A null sequence ends the test here, before getItem below dereferences it; a missing size
    // attribute leaves nothing to compare, so it also passes.
    if (sequence == nullptr || dataset.findAndGetUint16(DCM_Rows, rows).bad() ||
        dataset.findAndGetUint16(DCM_Columns, columns).bad() ||
        dataset.findAndGetUint16(DCM_SamplesPerPixel, samples).bad())
        return true;
    // Frame 0 starts in the fragment after the offset table.
    DcmPixelItem* fragment = nullptr;
    std::array<Uint8, 24> head{};
    // A fragment under 24 bytes passes unchecked, so head is completely filled whenever the
    // comparison runs.
    if (sequence->getItem(fragment, 1).bad() || fragment == nullptr || fragment->getLength() < head.size() ||
        fragment->getPartialValue(head.data(), 0, Uint32(head.size())).bad())
        return true;
    DJ2KFrameLayout layout;
    layout.columns = columns;
    layout.rows = rows;
    layout.samplesPerPixel = samples;
    // Only this comparison can return false; every earlier exit returns true.
    return DJ2KCodestreamFitsFrame(head.data(), head.size(), layout, 0);
}
