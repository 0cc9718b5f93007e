// The hand-over message and the local socket between a second start and the running window.
#include "app/start/instance_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>

#include "app/ui/ui_test_util.h"

namespace {

// Paths with spaces, non-ASCII characters and a newline must come back unchanged, and so must an
// empty list.
TEST(PathMessage, RoundTripsPathsOfEveryKind) {
  const QStringList paths = {QStringLiteral("/home/ann/photo 1.jpg"),
                             QStringLiteral("/tmp/照片/图.png"), QStringLiteral("/a\nb.bmp"),
                             QStringLiteral("/x")};
  QStringList decoded;
  ASSERT_EQ(qv::DecodePathMessage(qv::EncodePathMessage(paths), &decoded),
            qv::TPathMessage::Complete);
  EXPECT_EQ(decoded, paths);
  ASSERT_EQ(qv::DecodePathMessage(qv::EncodePathMessage({}), &decoded), qv::TPathMessage::Complete);
  EXPECT_TRUE(decoded.isEmpty());
}

// Every proper prefix of a valid message, the empty one included, is Incomplete, so a reader can
// wait for more bytes; broken content is Bad at once.
TEST(PathMessage, EveryCutIsIncompleteAndBrokenOnesAreBad) {
  const QByteArray whole = qv::EncodePathMessage({QStringLiteral("/a.png"), QStringLiteral("/b")});
  QStringList paths;
  for (qsizetype n = 0; n < whole.size(); ++n) {
    EXPECT_EQ(qv::DecodePathMessage(whole.left(n), &paths), qv::TPathMessage::Incomplete) << n;
  }
  QByteArray header = whole;
  // Changing byte 3 of the header alone is enough for rejection.
  header[3] = 'X';
  EXPECT_EQ(qv::DecodePathMessage(header, &paths), qv::TPathMessage::Bad);
  EXPECT_EQ(qv::DecodePathMessage("GET / HTTP/1.1\r\n", &paths), qv::TPathMessage::Bad);
  // The first 8 bytes are kept, then the 4 bytes after them are replaced; the result is Bad, not
  // Incomplete, even though the rest of the data is missing.
  QByteArray huge = whole.left(8);
  huge.append("\x7f\xff\xff\xff", 4);  // a length far above the limit
  EXPECT_EQ(qv::DecodePathMessage(huge, &paths), qv::TPathMessage::Bad);
  QByteArray unterminated = whole;
  // Any value other than the expected one in the final byte makes the message Bad.
  unterminated[unterminated.size() - 1] = 'x';
  EXPECT_EQ(qv::DecodePathMessage(unterminated, &paths), qv::TPathMessage::Bad);
}

// The socket path is the lock path with ".lock" replaced by ".socket".
TEST(InstanceSocketPath, LiesBesideTheLockFile) {
  EXPECT_EQ(qv::InstanceSocketPath("/run/user/1000/Kelvoro_Quorvane.lock"),
            "/run/user/1000/Kelvoro_Quorvane.socket");
}

// Sends from another thread (the sender blocks) while this one runs the server's events.
bool SendWhileServing(const std::string& socket, const QStringList& paths, int timeoutMs) {
  // -1 while the send is still running, then 1 on success or 0 on failure.
  std::atomic<int> result{-1};
  std::thread sender(
      [&] { result = qv::SendPathsToRunningCopy(socket, paths, timeoutMs) ? 1 : 0; });
  QElapsedTimer clock;
  clock.start();
  // Event processing stops 5 seconds after the sender's own timeout at the latest.
  while (result < 0 && clock.elapsed() < timeoutMs + 5000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  sender.join();
  // One more pass delivers what the server queued after the sender finished.
  QCoreApplication::processEvents();  // the queued delivery
  return result == 1;
}

// Messages that arrive before a receiver is set are kept, passed to SetReceiver at once in arrival
// order, and later ones go straight to the receiver.
TEST(InstanceServer, HandsEachStartsPathsToTheReceiverInOrder) {
  qvtest::EnsureApplication();
  qvtest::TempDir dir;
  const std::string socket = (dir / "Kelvoro_Quorvane.socket").string();
  // A stale file at the socket path must not stop Listen.
  qvtest::WriteFileText(socket, "");  // left behind by a copy that died
  qv::TInstanceServer server;
  ASSERT_TRUE(server.Listen(socket));
  ASSERT_TRUE(SendWhileServing(socket, {QStringLiteral("/one.png")}, 5000));
  ASSERT_TRUE(SendWhileServing(socket, {QStringLiteral("/two.png"), QStringLiteral("/3")}, 5000));
  std::vector<QStringList> received;
  server.SetReceiver([&](const QStringList& paths) { received.push_back(paths); });
  ASSERT_EQ(received.size(), 2u);  // those that came before the receiver, at once
  EXPECT_EQ(received[0], QStringList{QStringLiteral("/one.png")});
  EXPECT_EQ(received[1], (QStringList{QStringLiteral("/two.png"), QStringLiteral("/3")}));
  ASSERT_TRUE(SendWhileServing(socket, {QStringLiteral("/four.png")}, 5000));
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2], QStringList{QStringLiteral("/four.png")});
}

TEST(InstanceServer, SendingWithoutAListenerFailsInTime) {
  qvtest::EnsureApplication();
  qvtest::TempDir dir;
  QElapsedTimer clock;
  clock.start();
  // Nothing listens on this path, so the send must fail within its 300 ms timeout, well under 3
  // seconds.
  EXPECT_FALSE(
      qv::SendPathsToRunningCopy((dir / "none.socket").string(), {QStringLiteral("/a.png")}, 300));
  EXPECT_LT(clock.elapsed(), 3000);
}

}  // namespace
