/*
 * Stores the path and cuts the file name from that copy.
 */
#include "model/FileObject.h"

#include "foundation/PathUtils.h"

void IFileObject::SetPath(QStringView newPath)
{
    path = newPath.toString();
    fileName = GetFileNamePart(path);
}
