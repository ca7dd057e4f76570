#pragma once
// One running program per user and desktop. The first start holds a lock file and listens on a
// local socket; a later start finds the lock taken, connects and sends WM_SHOW_INSTANCE, and
// ends. Both lie in the user's private runtime folder, and the socket admits only the user.

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace ardentia {

// The message a second start sends to the running program: show the main window.
inline constexpr int WM_SHOW_INSTANCE = 0x1400;

class TSingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this process is the running program now
        Secondary, // another one runs and has been told to show itself
        Failed,    // neither: see ErrorText()
    };

    // key names the lock and the socket; tests pass their own so that they never meet a real
    // running program.
    explicit TSingleInstance(QString key, QObject* parent = nullptr);
    ~TSingleInstance() override;

    // "Korvane" and the desktop's display, so that each desktop of the user has its own program.
    static QString DefaultKey();

    // Becomes the running program or tells the running one. Starts racing with this one settle
    // within waitMs: exactly one becomes Primary.
    Role Start(int waitMs = 10000);
    QString ErrorText() const { return m_error; }
    QString ServerName() const;

signals:
    // A message from a later start (WM_SHOW_INSTANCE).
    void messageReceived(int message);

private:
    bool TellRunning() const;
    void Serve(QLocalSocket* socket);

    QString m_key;
    QString m_error;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace ardentia
