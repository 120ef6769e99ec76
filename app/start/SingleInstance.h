#pragma once
// One running instance per user and display: a later start hands its
// arguments and working folder to the running one and ends.
//
// The running instance listens on a local socket in the user's runtime
// folder (owner-only), named after the display. A start connects; the
// listener checks that the peer is the same user and greets it; the start
// then sends its arguments and waits until the running instance has carried
// them out. A listener that does not greet within the time limit (hung or
// busy) counts as absent: the start runs on its own, without listening.
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

class CSingleInstance : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QStringList& arguments, const QString& workingFolder)>;

    enum class Start {
        HandedOver, // a running instance took the arguments: end this process
        Listening,  // this process is the running instance now
        Alone,      // no hand-over and no listener (a hung instance holds the name)
    };

    explicit CSingleInstance(QObject* parent = nullptr);
    ~CSingleInstance() override;

    // Hands the arguments to a running instance, or becomes the one that
    // listens. `handler` runs on the UI thread for every later hand-over.
    Start HandOverOrListen(const QStringList& arguments, const QString& workingFolder, Handler handler,
                           int greetingTimeoutMs = 200);
    // Stops listening and removes the socket.
    void Close();
    bool IsListening() const;

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    std::unique_ptr<QLocalServer> m_server;
    Handler m_handler;
};
