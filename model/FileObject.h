#pragma once
#include <QString>
#include <QStringView>

// File path of a file object and the file-name part derived from it.
class IFileObject
{
public:
    // Sets the path (kept as given) and its file-name part (no folders) together.
    void SetPath(QStringView newPath);

    const QString& GetPath() const { return path; }
    const QString& GetFileName() const { return fileName; }

    QString path;
    QString fileName;

protected:
    ~IFileObject() = default;
};
