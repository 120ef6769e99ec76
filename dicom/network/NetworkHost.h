#pragma once
// What the activity monitor needs of the open documents and the local
// database, which live in higher layers. The application implements it and
// hands it to the monitor it creates at start-up; without one (tests, batch
// tools) received files are only recorded and registered for deletion.

#include <QString>
#include <QStringList>

class INetworkHost
{
public:
    // UI thread only: merges the files into the container of received files of every open document, the
    // active one with `text`, the others with none.
    virtual void RefreshReceivedInAllDocuments(const QStringList& paths, const QString& text) = 0;
    // Starts importing the files into the current local database (copied into its storage when `copy` is
    // set) on a background task and returns at once; any thread.
    virtual void ImportToCurrentDatabase(const QStringList& paths, bool copy) = 0;

protected:
    ~INetworkHost() = default;
};
