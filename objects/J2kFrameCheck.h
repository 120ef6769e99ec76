#pragma once
// The JPEG 2000 decoder refuses a frame whose codestream declares another
// image size than the dataset's Rows and Columns. The folder scan looks at
// the first frame's header the same way, so it files no image the open
// refuses.

class DcmDataset;

// False when the dataset holds JPEG 2000 pixel data whose first codestream
// the decoder would refuse for its declared size; true otherwise (other
// encodings, a header that cannot be read here: decoding judges those).
bool FirstJ2kFrameFits(DcmDataset& dataset);
