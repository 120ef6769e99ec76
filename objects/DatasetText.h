#pragma once
// Text written into datasets goes in the dataset's declared character set.
// When a value does not fit that set, the whole dataset moves to UTF-8
// ("ISO_IR 192") first: every text value already in it is re-encoded, so
// nothing there changes meaning.
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <vector>

class DcmDataset;

// Makes the dataset able to hold each of `values` and answers the code page
// to encode them in (EncodeDatasetText): the declared set when it holds them
// all, else UTF-8 after the dataset was switched. ASCII values never switch.
int PrepareDatasetText(DcmDataset& dataset, const std::vector<QStringView>& values);

// The bytes of `value` for an element of `vr`: text in the character set
// (IsCharsetTextVr) in `codePage`, the answer of PrepareDatasetText; every
// other VR as it is (ASCII by nature).
QByteArray EncodeDatasetText(QStringView value, DcmEVR vr, int codePage);
