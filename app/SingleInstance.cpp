#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

namespace ardentia {
namespace {

constexpr int kConnectMs = 1000;
constexpr int kReadMs = 2000;
constexpr qint64 kMaxMessageBytes = 32;

QString RuntimeFolder() {
    // The user's own runtime folder (mode 0700); Qt makes a private one when the desktop
    // gives none.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

} // namespace

TSingleInstance::TSingleInstance(QString key, QObject* parent)
    : QObject(parent), m_key(std::move(key)) {}

TSingleInstance::~TSingleInstance() {
    if (m_server != nullptr)
        m_server->close();
}

QString TSingleInstance::DefaultKey() {
    QString display;
    if (QGuiApplication::platformName() == QLatin1String("wayland"))
        display = qEnvironmentVariable("WAYLAND_DISPLAY");
    else if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        display = qEnvironmentVariable("DISPLAY");
        // ":0" and ":0.0" are the same desktop.
        display.remove(QRegularExpression(QStringLiteral("\\.\\d+$")));
    }
    if (display.isEmpty())
        display = QGuiApplication::platformName();
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    return QStringLiteral("Korvane-") + display;
}

QString TSingleInstance::ServerName() const {
    return QDir(RuntimeFolder()).filePath(m_key + QStringLiteral(".socket"));
}

TSingleInstance::Role TSingleInstance::Start(int waitMs) {
    const QString folder = RuntimeFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        m_error = QStringLiteral("无法使用运行目录：") + folder;
        return Role::Failed;
    }
    m_lock = std::make_unique<QLockFile>(QDir(folder).filePath(m_key + QStringLiteral(".lock")));
    // The lock is stale only when its owner is gone, however long the owner has been running.
    m_lock->setStaleLockTime(0);

    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        if (m_lock->tryLock(0)) {
            // A socket left by a program that was killed is in the way of listening.
            QLocalServer::removeServer(ServerName());
            m_server = new QLocalServer(this);
            m_server->setSocketOptions(QLocalServer::UserAccessOption);
            if (!m_server->listen(ServerName())) {
                m_error = QStringLiteral("无法建立本地连接：") + m_server->errorString();
                return Role::Failed;
            }
            connect(m_server, &QLocalServer::newConnection, this, [this] {
                while (QLocalSocket* socket = m_server->nextPendingConnection())
                    Serve(socket);
            });
            return Role::Primary;
        }
        if (m_lock->error() != QLockFile::LockFailedError) {
            m_error = QStringLiteral("无法创建锁文件：") + m_lock->fileName();
            return Role::Failed;
        }
        // The lock is held: the running program may still be on its way to listening.
        if (TellRunning())
            return Role::Secondary;
        if (deadline.hasExpired()) {
            m_error = QStringLiteral("程序已在运行，但没有应答。");
            return Role::Failed;
        }
        QThread::msleep(50);
    }
}

bool TSingleInstance::TellRunning() const {
    QLocalSocket socket;
    socket.connectToServer(ServerName());
    if (!socket.waitForConnected(kConnectMs))
        return false;
    // Whether the message arrives is not checked: the later start ends either way.
    socket.write(QByteArray::number(WM_SHOW_INSTANCE) + '\n');
    socket.waitForBytesWritten(kConnectMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kConnectMs);
    return true;
}

void TSingleInstance::Serve(QLocalSocket* socket) {
    socket->setParent(this);
    // A peer that never finishes its line is dropped.
    QTimer::singleShot(kReadMs, socket, &QLocalSocket::abort);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > kMaxMessageBytes)
                socket->abort();
            return;
        }
        const QByteArray line = socket->readLine(kMaxMessageBytes).trimmed();
        socket->disconnectFromServer();
        bool number = false;
        const int message = line.toInt(&number);
        if (number)
            emit messageReceived(message);
    });
}

} // namespace ardentia
