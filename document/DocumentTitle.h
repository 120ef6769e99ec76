#pragma once
// The window title of an object as the title options ask for it, and the
// file lists the send commands hand to the network layer.
#include <QString>
#include <QStringList>

class CCollectionObject;

// Empty when patient information is hidden, for no object and for nodes.
// A DICOM leaf shows the enabled parts of its patient, acquisition and
// series (each at most 50 characters, joined by " - ") or its file name;
// a plain picture always its file name (at most 100 characters).
QString ComposeObjectTitle(const CCollectionObject* object);

// What a send or copy command covers, from the current object upward.
enum class FileScope { Image = 0, Series = 1, Study = 2, Patient = 3, All = 4 };
