/*
 * Carries file paths from a later start to the running copy. EncodePathMessage and
 * DecodePathMessage frame a path list. SendPathsToRunningCopy, run in the later start, connects,
 * writes one frame and blocks until the one-byte answer arrives. TInstanceServer, run in the lock
 * holder, keeps a byte buffer per connection and decodes it on every arrival; a whole message is
 * answered, the connection closed, and the list queued to the event loop. Deliver hands lists to
 * the receiver, or keeps them in pending_ until SetReceiver, so listening can begin before the
 * window exists.
 */
#include "app/start/instance_channel.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <utility>

namespace qv {

namespace {

constexpr char kHeader[] = "QVPATHS1";
// sizeof counts the string literal's terminating NUL, so the header sent is 8 bytes, not 9.
constexpr qsizetype kHeaderSize = sizeof(kHeader) - 1;
// The header plus the 4-byte big-endian length: 12 bytes come before the payload.
constexpr qsizetype kPrefixSize = kHeaderSize + 4;

}  // namespace

std::string InstanceSocketPath(const std::string& lockPath) {
  std::string path = lockPath;
  const std::string suffix = ".lock";
  // Only a trailing ".lock" is replaced: "a.lock" gives "a.socket", while "a.lockx" gives
  // "a.lockx.socket".
  if (path.size() >= suffix.size() &&
      path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
    path.resize(path.size() - suffix.size());
  }
  return path + ".socket";
}

QByteArray EncodePathMessage(const QStringList& paths) {
  QByteArray payload;
  for (const QString& path : paths) {
    payload += path.toUtf8();
    // Every path is NUL-terminated: ("a", "bc") gives the 5-byte payload "a\0bc\0", and an empty
    // list gives a zero length and no payload.
    payload += '\0';
  }
  QByteArray message(kHeader, kHeaderSize);
  char length[4];
  qToBigEndian<quint32>(static_cast<quint32>(payload.size()), length);
  message.append(length, 4);
  message += payload;
  return message;
}

TPathMessage DecodePathMessage(const QByteArray& buffer, QStringList* paths) {
  // Only the header bytes that have arrived are compared, so "QVP" is Incomplete while "QVX" is
  // Bad at once.
  const qsizetype known = std::min(buffer.size(), kHeaderSize);
  if (buffer.left(known) != QByteArray(kHeader, known)) return TPathMessage::Bad;
  if (buffer.size() < kPrefixSize) return TPathMessage::Incomplete;
  const quint32 length = qFromBigEndian<quint32>(buffer.constData() + kHeaderSize);
  // Checked before waiting for the payload, so a sender announcing more than the limit is refused
  // instead of being buffered.
  if (length > static_cast<quint32>(kMaxPathMessage)) return TPathMessage::Bad;
  if (buffer.size() < kPrefixSize + static_cast<qsizetype>(length)) {
    return TPathMessage::Incomplete;
  }
  const QByteArray payload = buffer.mid(kPrefixSize, length);
  // The payload ends with a NUL, so every search below finds a terminator and end is never -1 in
  // the loop.
  if (!payload.isEmpty() && !payload.endsWith('\0')) return TPathMessage::Bad;
  paths->clear();
  qsizetype start = 0;
  while (start < payload.size()) {
    const qsizetype end = payload.indexOf('\0', start);
    // Adjacent NULs make empty segments, which are skipped, so no empty path reaches the receiver.
    if (end > start) paths->append(QString::fromUtf8(payload.mid(start, end - start)));
    start = end + 1;
  }
  return TPathMessage::Complete;
}

TInstanceServer::TInstanceServer() = default;
TInstanceServer::~TInstanceServer() = default;

bool TInstanceServer::Listen(const std::string& socketPath) {
  const QString name = QString::fromStdString(socketPath);
  server_ = std::make_unique<QLocalServer>();
  // UserAccessOption restricts connections to the user who runs this copy.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // Removes any socket file still at this name, which would otherwise make listen fail.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) {
    // On failure no server is kept, so Accept is never connected.
    server_.reset();
    return false;
  }
  QObject::connect(server_.get(), &QLocalServer::newConnection, [this] { Accept(); });
  return true;
}

void TInstanceServer::SetReceiver(std::function<void(const QStringList&)> receiver) {
  receiver_ = std::move(receiver);
  std::vector<QStringList> waiting;
  // The queue is moved out first, so the lists go out in arrival order and pending_ ends empty.
  waiting.swap(pending_);
  for (const QStringList& paths : waiting) Deliver(paths);
}

void TInstanceServer::Deliver(const QStringList& paths) {
  if (receiver_) {
    receiver_(paths);
  } else {
    pending_.push_back(paths);
  }
}

void TInstanceServer::Accept() {
  // Drains every waiting connection, since one newConnection signal can stand for several.
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // Each connection gets its own buffer, held by its handler, so bytes of different senders
    // never mix.
    auto buffer = std::make_shared<QByteArray>();
    // The socket deletes itself once closed; since it is also the handler's context, the handler
    // goes with it.
    QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
      *buffer += socket->readAll();
      QStringList paths;
      switch (DecodePathMessage(*buffer, &paths)) {
        case TPathMessage::Incomplete:
          return;
        case TPathMessage::Bad:
          socket->abort();
          return;
        case TPathMessage::Complete:
          buffer->clear();
          // This byte is the confirmation that SendPathsToRunningCopy waits for; the flush sends
          // it before the disconnect.
          socket->write(&kPathsReceived, 1);
          socket->flush();
          socket->disconnectFromServer();
          // The receiver may process window events (adding files does): it runs from the event
          // loop, not from within this socket's handler.
          QMetaObject::invokeMethod(
              server_.get(), [this, paths] { Deliver(paths); }, Qt::QueuedConnection);
          return;
      }
    });
  }
}

bool SendPathsToRunningCopy(const std::string& socketPath, const QStringList& paths,
                            int timeoutMs) {
  // One deadline covers connecting, writing and waiting for the answer, so the whole call takes
  // about timeoutMs at most.
  const QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  // The running copy takes the lock a moment before it listens: try again until it does.
  for (;;) {
    socket.connectToServer(QString::fromStdString(socketPath));
    if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) break;
    if (deadline.hasExpired()) return false;
    QThread::msleep(50);
  }
  socket.write(EncodePathMessage(paths));
  // Repeated because one wait may write only part of a long message.
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
  }
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
  }
  char answer = 0;
  // Only the agreed byte counts; another byte, or none, gives false.
  return socket.read(&answer, 1) == 1 && answer == kPathsReceived;
}

}  // namespace qv
