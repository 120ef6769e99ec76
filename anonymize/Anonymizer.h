#pragma once
// De-identified copies of DICOM files. The template named in the anonymize
// settings says which attributes are deleted, changed, inserted or only kept
// from its clear flags; its flags and the run's quick settings empty private,
// curve, overlay and date and time attributes and ask for new UIDs; the copy
// is written in the transfer syntax it was read in, under a name made from
// the source's that never replaces a file. The source is never changed.
//
// Every function here may run on many threads at once, one file each; the
// templates and settings are only read. New UIDs come from process-wide maps
// (one lock): within one run of the program an old study, series, instance or
// frame-of-reference UID always gets the same new one, wherever it stands in
// a dataset (references included), in every run and from every caller.
#include "anonymize/AnonymizeQuickSettings.h"

#include <QString>

class DcmDataset;
class DcmFileFormat;

namespace settings {
class Anonymize;
class CAnonymizeTemplate;
} // namespace settings

// Loads `sourcePath` (values above 4 KiB are read from it while saving) and
// anonymizes it into `outputFolder` (created when missing, one level). On
// success `writtenPath` is the new file. On failure nothing is written and,
// when `error` is given, it holds the reason.
bool AnonymizeFile(const QString& sourcePath, const settings::Anonymize& anonymize, const AnonymizeQuickSettings& quick,
                   const QString& outputFolder, QString& writtenPath, QString* error = nullptr);

// The same for a file already loaded, which is changed; `fileName` is the
// source's name without its folder. The template comes from the settings'
// template store ("Default" or an empty name: the built-in one); a name the
// store does not hold fails.
bool AnonymizeDataset(DcmFileFormat& fileFormat, const settings::Anonymize& anonymize,
                      const AnonymizeQuickSettings& quick, const QString& fileName, const QString& outputFolder,
                      QString& writtenPath, QString* error = nullptr);

// Applies the template's rules (with those of "Default" behind them when the
// template asks for it) and its clear flags, overridden by the quick private
// and date/time choices, to every attribute at every depth. Rule values are
// written in the dataset's character set.
void ApplyAnonymizeTemplate(const settings::CAnonymizeTemplate& tmpl, DcmDataset& dataset,
                            const AnonymizeQuickSettings& quick);

// Whether the run replaces UIDs: the quick choice when its flag is set, else
// the template's generateNewInstanceUIDs.
bool UsesNewInstanceUIDs(const settings::CAnonymizeTemplate& tmpl, const AnonymizeQuickSettings& quick);

// Replaces every study, series, SOP instance and frame-of-reference UID of
// the dataset, references inside sequences included, through the maps.
// Empty values stay empty, except a missing identity of the dataset itself
// (an empty top-level SOP Instance UID), which gets a new UID of its own.
void ReplaceInstanceUIDs(DcmDataset& dataset);

// The output name for a source file name: `fileNameText` before the name, or
// before its extension, when `addTextToFileName` is on.
QString MakeAnonymizedFileName(const settings::Anonymize& anonymize, const QString& fileName);
