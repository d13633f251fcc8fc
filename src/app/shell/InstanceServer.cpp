#include "app/shell/InstanceServer.h"

#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <sys/socket.h>
#include <unistd.h>

namespace ambervale::app {

namespace {

constexpr int requestTimeoutMs = 5000;

bool fromThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == ::geteuid();
}

} // namespace

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() {
    server_.close();
}

Result<void> InstanceServer::listen(const std::filesystem::path& socketPath) {
    socketPath_ = socketPath;
    const QString path = QString::fromStdString(socketPath.string());
    QLocalServer::removeServer(path);
    if (!server_.listen(path))
        return Error("Could not listen on " + socketPath.string() + ": " + server_.errorString().toStdString());
    return success();
}

void InstanceServer::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!fromThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A client that sends nothing useful in time is dropped.
        QTimer::singleShot(requestTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->property("answered").toBool())
                return;
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > qint64(InstanceRequest::maxLine))
                    socket->abort();
                return;
            }
            QByteArray line = socket->readLine(qint64(InstanceRequest::maxLine) + 2);
            if (!line.endsWith('\n')) {
                socket->abort();
                return;
            }
            line.chop(1);
            auto request = InstanceRequest::parse(std::string_view(line.constData(), std::size_t(line.size())));
            socket->setProperty("answered", true);
            if (!request.ok()) {
                socket->write("{\"error\":\"not understood\"}\n");
                socket->disconnectFromServer();
                return;
            }
            socket->write("{\"ok\":true}\n");
            socket->flush();
            socket->disconnectFromServer();
            if (request->kind == InstanceRequest::Kind::quit) {
                emit quitRequested();
                return;
            }
            if (request->kind == InstanceRequest::Kind::show) {
                emit showRequested(QString::fromStdString(request->show));
                return;
            }
            QStringList urls;
            for (const auto& url : request->urls)
                urls << QString::fromStdString(url);
            emit openRequested(urls);
        });
    }
}

} // namespace ambervale::app
