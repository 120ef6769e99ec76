#pragma once
// pydicom's reading of a file as rows of a tag list: one JSON array per row,
// [tag text, VR, VM, value, length], with the items, delimiters and pixel
// fragments placed where the program's walk puts them. VM, value or length
// is null where pydicom's reading cannot be compared (binary numbers, values
// pydicom converted while reading the file).
#include <QJsonArray>
#include <QString>

QJsonArray ReferenceTagRows(const QString& path);
