/*
 * Serves the instance socket from the event loop, one request per connection. accept() drops peers
 * of other users, makes room under the connection limit and passes each socket to serve(), whose
 * read handler keeps its progress in two properties on the socket, "tooLong" and "answered". A
 * complete line is parsed, answered and then reported as one of three signals. Both a timer and
 * the end of accept() call keepListening(), which brings back a server that has closed itself.
 */
#include "app/shell/InstanceServer.h"

#include "core/common/Json.h"

#include <QLocalSocket>
#include <QTimer>
#include <QVariant>

#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace ambervale::app {

namespace {

// Counted from the moment a connection is accepted, so a client that sends a byte now and then
// gains no time.
constexpr int requestTimeoutMs = 5000;

// Asks the kernel who is at the other end, so nothing the client sends matters here. A failed
// query counts as another user.
bool fromThisUser(const QLocalSocket& socket) {
    ucred peer{};
    socklen_t length = sizeof peer;
    return ::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           peer.uid == ::geteuid();
}

} // namespace

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
    // Applied when listen() creates the socket, so it has to be set before that.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::accept);
    // QLocalServer closes itself (and removes its socket file) when accepting fails, as when the
    // process is out of descriptors; every later start would then find nobody answering.
    watch_.setInterval(relistenMs);
    connect(&watch_, &QTimer::timeout, this, &InstanceServer::keepListening);
}

InstanceServer::~InstanceServer() {
    server_.close();
}

Result<void> InstanceServer::listen(const std::filesystem::path& socketPath) {
    // The path is stored and the timer started before the attempt, so a first listen that fails is
    // tried again every `relistenMs`.
    socketPath_ = socketPath;
    watch_.start();
    const QString path = QString::fromStdString(socketPath.string());
    QLocalServer::removeServer(path);
    if (!server_.listen(path))
        return Error("Could not listen on " + socketPath.string() + ": " + server_.errorString().toStdString());
    return success();
}

void InstanceServer::keepListening() {
    // An empty path means listen() was never called and there is nothing to restore.
    if (server_.isListening() || socketPath_.empty())
        return;
    // Goes through listen(), which also clears a leftover socket file. A failed attempt prints
    // nothing and waits for the next tick.
    if (listen(socketPath_))
        std::fprintf(stderr, "Veltrane: the instance socket listens again\n");
}

void InstanceServer::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!fromThisUser(*socket)) {
            socket->abort();
            // Pending sockets are children of the server, so a refused one would otherwise stay
            // until the server is destroyed.
            socket->deleteLater();
            continue;
        }
        // Idle connections of one user must not use up the process's descriptors: past the limit the
        // oldest goes.
        std::erase_if(open_, [](const QPointer<QLocalSocket>& open) { return open.isNull(); });
        // `>=` leaves room for the socket about to be added: with 32 open the oldest is aborted,
        // and the new one makes it 32 again.
        while (int(open_.size()) >= maxConnections) {
            if (QLocalSocket* oldest = open_.front())
                oldest->abort();
            open_.pop_front();
        }
        open_.push_back(socket);
        serve(socket);
    }
    // A failed accept may just have closed the server; checking here saves waiting for the timer.
    keepListening();
}

void InstanceServer::serve(QLocalSocket* socket) {
    // Covers aborts by the time limit and the connection limit too; the socket's entry in `open_`
    // then turns null and is swept out by a later accept().
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // A client that sends nothing useful in time is dropped.
    QTimer::singleShot(requestTimeoutMs, socket, [socket] { socket->abort(); });
    auto refuse = [socket](const std::string& why) {
        Json answer = {{"error", why}};
        const std::string line = dumpCompact(answer) + "\n";
        socket->write(line.data(), qint64(line.size()));
        // Sends what it can at once; disconnectFromServer() then closes only after the remaining
        // bytes are written.
        socket->flush();
        socket->disconnectFromServer();
    };
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, refuse] {
        // Input after the answer is read and thrown away, so one connection cannot cause a second
        // signal.
        if (socket->property("answered").toBool()) {
            (void)socket->readAll();
            return;
        }
        if (socket->property("tooLong").toBool()) {
            // Read to the end of the line, so the sender can finish writing it and read the refusal.
            if (socket->readAll().contains('\n')) {
                socket->setProperty("answered", true);
                refuse("The request is longer than " + std::to_string(InstanceRequest::maxLine) + " bytes.");
            }
            return;
        }
        // Without a newline, up to maxLine bytes simply wait for more. Beyond that the buffered
        // bytes are dropped instead of piling up, and later reads only look for the end of the
        // line.
        if (!socket->canReadLine()) {
            if (socket->bytesAvailable() > qint64(InstanceRequest::maxLine)) {
                (void)socket->readAll();
                socket->setProperty("tooLong", true);
            }
            return;
        }
        // Leaves room for maxLine bytes and their newline. A longer line comes back without its
        // newline and is refused below, or is refused by parse() for its size.
        QByteArray line = socket->readLine(qint64(InstanceRequest::maxLine) + 2);
        if (!line.endsWith('\n')) {
            socket->setProperty("tooLong", true);
            // The rest of the long line may be in the buffer already, with no further readyRead to
            // come, so its end is looked for here as well.
            if (socket->readAll().contains('\n')) {
                socket->setProperty("answered", true);
                refuse("The request is longer than " + std::to_string(InstanceRequest::maxLine) + " bytes.");
            }
            return;
        }
        // parse() measures and reads the line without its newline.
        line.chop(1);
        auto request = InstanceRequest::parse(std::string_view(line.constData(), std::size_t(line.size())));
        socket->setProperty("answered", true);
        if (!request.ok()) {
            refuse(request.error().message);
            return;
        }
        // The answer goes out before any signal is emitted, because a receiver of quitRequested()
        // may end the program and the waiting client would be left without a reply.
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

} // namespace ambervale::app
