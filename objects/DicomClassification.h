#pragma once
// Probing files for DICOM and choosing the object class that shows a loaded file.
#include "model/CollectionObjectType.h"

#include <QString>

#include <memory>
#include <string_view>

class CDicomObject;
class CDCMImageObject;

// Whether a file looks like DICOM: "DICM" at offset 128 or 0, else a walk over
// up to 100 element headers that parse plausibly (explicit or implicit VR, big
// or little endian, in the encoding the toolkit reads a data set without meta
// header in), so that every data set the toolkit reads so is one. Reads only
// the start of the file; false for a missing, unreadable or empty file, and
// for text, pictures, zeros and random bytes. Never reports.
bool IsDicomFile(const QString& path);

// Classifiers of a loaded object. They read only the object's loaded file and
// answer false for a null object, an unloaded object or a file without dataset,
// except IsNonImageSopClass, which answers true then (so such an object is
// never shown as an image).
bool IsStructuredReport(const CDicomObject* object);
bool IsVideoObject(const CDicomObject* object);
bool IsEncapsulatedPdf(const CDicomObject* object);
bool IsNonImageSopClass(const CDicomObject* object);
// Whether the loaded file holds at least one frame of pixel data. An object
// without (a plan, a structure set, a renamed DICOMDIR) is no image on any
// road: the image load refuses it, so the folder scan does too.
bool HoldsImagePixels(const CDicomObject* object);

// The kind of leaf that shows a loaded file, chosen in this order: report,
// video, PDF, none for a non-image class when `dropNonImage` is set, image.
CollectionObjectType LeafKind(const CDicomObject* object, bool dropNonImage);

// Whether a folder scan files the classified leaf: a leaf, and when an image,
// one with a frame of pixel data (the image load refuses any other).
bool IsFiledByScan(const CDicomObject* leaf);

// The leaf that shows a file loaded as an image object: the image itself,
// or the report, video or PDF object taking over its datasets; empty for a
// non-image class when `dropNonImage` is set.
std::shared_ptr<CDicomObject> ClassifyLoaded(const std::shared_ptr<CDCMImageObject>& image, bool dropNonImage);

// UID predicates over fixed lists; the whole text must match.
bool IsVideoTransferSyntax(std::string_view uid);
bool IsStructuredReportSopClass(std::string_view uid);
bool IsPresentationStateSopClass(std::string_view uid);
