// The hand-over between two starts of the window. The copy that holds the single-instance lock
// listens on a local socket beside the lock file; a later start with files connects, sends their
// paths and ends once the running copy has confirmed that it has them.
//
// One message: the 8 bytes "QVPATHS1", the payload's length (4 bytes, big-endian, at most
// kMaxPathMessage) and the payload, every path in UTF-8 followed by a NUL. The running copy
// answers one byte, kPathsReceived. The socket only lets its owner connect.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;

namespace qv {

inline constexpr qsizetype kMaxPathMessage = 16 * 1024 * 1024;
inline constexpr char kPathsReceived = 'K';

// The socket beside the lock file: "…/Kelvoro_Quorvane.lock" gives "…/Kelvoro_Quorvane.socket".
std::string InstanceSocketPath(const std::string& lockPath);

QByteArray EncodePathMessage(const QStringList& paths);

enum class TPathMessage { Incomplete, Complete, Bad };
// Reads one message from the start of `buffer`: Complete with `paths` filled when it is whole,
// Incomplete while bytes are missing, Bad when the bytes can never make one (a wrong header, a
// length above the limit, a payload that does not end with a NUL).
TPathMessage DecodePathMessage(const QByteArray& buffer, QStringList* paths);

class TInstanceServer {
 public:
  TInstanceServer();
  ~TInstanceServer();
  TInstanceServer(const TInstanceServer&) = delete;
  TInstanceServer& operator=(const TInstanceServer&) = delete;

  // Listens at `socketPath`, replacing a socket that a copy which died left there (only the
  // lock's holder calls this). False when no socket can be made there.
  bool Listen(const std::string& socketPath);
  // Gets the paths of every later start. Lists that arrived before a receiver was set are handed
  // to it at once, in their order.
  void SetReceiver(std::function<void(const QStringList&)> receiver);

 private:
  void Accept();
  void Deliver(const QStringList& paths);

  std::unique_ptr<QLocalServer> server_;
  std::function<void(const QStringList&)> receiver_;
  std::vector<QStringList> pending_;
};

// Sends `paths` to the copy listening at `socketPath`. True once that copy confirmed receipt;
// false when none answers within `timeoutMs` (a copy still starting up gets that long to listen).
bool SendPathsToRunningCopy(const std::string& socketPath, const QStringList& paths, int timeoutMs);

}  // namespace qv
