#pragma once
// Stands in for the desktop while it lives: the local files and folders the
// program hands to the desktop are recorded instead of opened, and the
// desktop has another program than this one for every type.
#include <QList>
#include <QObject>
#include <QUrl>

class CUrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Becomes the handler of "file" URLs until destroyed.
    CUrlCatcher();
    ~CUrlCatcher() override;

    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};
