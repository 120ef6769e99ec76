#include "model/FileObject.h"

void IFileObject::SetPath(QStringView newPath)
{
    path = newPath.toString();
    const qsizetype slash = newPath.lastIndexOf(u'/');
    fileName = (slash < 0 ? newPath : newPath.mid(slash + 1)).toString();
}
