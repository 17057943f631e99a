// The socket writer and the progress records on Winsock sockets: everything
// sent in order whatever the socket's speed, the idle timeout for a receiver
// that stops reading (the table stream's and the progress records' bounds),
// the caller's socket left in its mode, and a peer that went away.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/Progress.h"
#include "foundation/SocketWriter.h"
#include "tests/support/StalledReceiverChecks.h"

namespace {

// A connected TCP pair on the loopback interface with small buffers, so that
// a receiver that stops reading stops the sender early.
class LoopbackPair : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    openPair();
  }

  void TearDown() override {
    closePair();
    WSACleanup();
  }

  void openPair() {
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(INVALID_SOCKET, listener);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    ASSERT_EQ(0, listen(listener, 1));
    ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length));
    myWriterEnd = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(INVALID_SOCKET, myWriterEnd);
    ASSERT_EQ(0, connect(myWriterEnd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    myReaderEnd = accept(listener, nullptr, nullptr);
    closesocket(listener);
    ASSERT_NE(INVALID_SOCKET, myReaderEnd);
    int small = 8192;
    setsockopt(myWriterEnd, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&small), sizeof(small));
    setsockopt(myReaderEnd, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&small), sizeof(small));
  }

  void closePair() {
    if (myWriterEnd != INVALID_SOCKET) closesocket(myWriterEnd);
    if (myReaderEnd != INVALID_SOCKET) closesocket(myReaderEnd);
    myWriterEnd = myReaderEnd = INVALID_SOCKET;
  }

  void reopenPair() {
    closePair();
    openPair();
  }

  int writerFd() const { return static_cast<int>(myWriterEnd); }

  // Reads until the writer's end is shut down, pausing before each read.
  std::thread startReader(std::vector<unsigned char>* op_received, int pauseMs) {
    return std::thread([this, op_received, pauseMs] {
      char buffer[8192];
      for (;;) {
        if (pauseMs > 0) Sleep(static_cast<DWORD>(pauseMs));
        int n = recv(myReaderEnd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        op_received->insert(op_received->end(), buffer, buffer + n);
      }
    });
  }

  // Sends junk without blocking until the pair takes no more; the socket is
  // blocking again afterwards, as the Java side's is.
  void fillWriterEnd() {
    u_long on = 1, off = 0;
    ASSERT_EQ(0, ioctlsocket(myWriterEnd, FIONBIO, &on));
    std::vector<char> junk(65536, 0x5a);
    while (send(myWriterEnd, junk.data(), static_cast<int>(junk.size()), 0) > 0) {
    }
    ASSERT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    ASSERT_EQ(0, ioctlsocket(myWriterEnd, FIONBIO, &off));
  }

  // Whether the writer's end is still a blocking socket: a receive with
  // nothing to read then waits for its time limit (WSAETIMEDOUT) instead of
  // failing at once with WSAEWOULDBLOCK.
  bool writerEndBlocks() {
    DWORD limitMs = 50;
    setsockopt(myWriterEnd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limitMs), sizeof(limitMs));
    char byte;
    int n = recv(myWriterEnd, &byte, 1, 0);
    return n == SOCKET_ERROR && WSAGetLastError() == WSAETIMEDOUT;
  }

  SOCKET myWriterEnd = INVALID_SOCKET;
  SOCKET myReaderEnd = INVALID_SOCKET;
};

// A wait here may end up to one timer tick before its time.
int timerTickMs() {
  DWORD adjustment = 0, increment = 0;
  BOOL disabled = FALSE;
  if (!GetSystemTimeAdjustment(&adjustment, &increment, &disabled)) return 16;
  return static_cast<int>((increment + 9999) / 10000);  // 100-ns units
}

}  // namespace

// Without a timeout the sends block as they always did; with one they go
// overlapped, in pieces, and a reader that is slow but keeps reading (each
// pause a hundredth of the timeout) still gets every byte, in order.
TEST_F(LoopbackPair, SocketWriterSendsEverythingInOrder) {
  struct Case {
    const char* name;
    int idleTimeoutMs;
    int readerPauseMs;
  } cases[] = {{"no timeout", -1, 0}, {"timeout, slow reader", 2000, 20}};
  const int count = 64 * 1024;  // 256 KiB: several overlapped pieces
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> received;
    std::thread reader = startReader(&received, c.readerPauseMs);
    {
      SocketWriter w(writerFd(), 8192, true, c.idleTimeoutMs);
      for (int i = 0; i < count; i++) w.writeInt(sent + i);
      w.flush();
      EXPECT_EQ(nullptr, w.getError());
      // Bytes encoded elsewhere go out after what is buffered.
      std::vector<unsigned char> encoded(100000, 0x77);
      w.writeInt(-1);
      w.sendEncoded(encoded.data(), static_cast<int>(encoded.size()));
      EXPECT_EQ(nullptr, w.getError());
    }
    // The reader stops at the end of this case's bytes; the next case gets
    // a new pair.
    shutdown(myWriterEnd, SD_SEND);
    reader.join();
    ASSERT_EQ(static_cast<size_t>(count) * 4 + 4 + 100000, received.size());
    bool inOrder = true;
    for (int i = 0; i < count && inOrder; i++) {
      const unsigned char* p = received.data() + 4 * i;
      inOrder = (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24)) == (uint32_t)(sent + i);
    }
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(0x77, received.back());
    reopenPair();
    sent += count;
  }
}

// A receiver that takes nothing fails the stream after the idle timeout
// instead of holding the writer, and the caller's socket keeps its mode.
TEST_F(LoopbackPair, SocketWriterGivesUpOnAReceiverThatStopsReading) {
  expectTheStreamGivesUpAfterOneTimeout(writerFd(), timerTickMs());
  EXPECT_TRUE(writerEndBlocks());
}

TEST_F(LoopbackPair, ProgressRecordsAreBigEndianAndAStalledReceiverCostsOneTimeout) {
  {
    Progress progress(writerFd());
    progress.report(10);
    progress.report(10);
    progress.report(7);
    progress.report(11);
    EXPECT_EQ(11, progress.getLastPercent());
  }
  unsigned char got[32];
  int have = 0;
  while (have < 32) {
    int n = recv(myReaderEnd, reinterpret_cast<char*>(got) + have, 32 - have, 0);
    ASSERT_GT(n, 0);
    have += n;
  }
  unsigned char record[Progress::kRecordSize];
  Progress::encodeRecord(10, record);
  EXPECT_EQ(0, memcmp(record, got, 16));
  Progress::encodeRecord(11, record);
  EXPECT_EQ(0, memcmp(record, got + 16, 16));

  fillWriterEnd();
  expectAStalledReceiverCostsOneTimeout(writerFd(), timerTickMs());
  EXPECT_TRUE(writerEndBlocks());
}

// A receiver that went away loses the stream, not the process, and the
// stream's owner learns of it.
TEST_F(LoopbackPair, SocketWriterReportsAClosedPeer) {
  for (int idleTimeoutMs : {-1, 2000}) {
    SCOPED_TRACE(idleTimeoutMs);
    SocketWriter w(writerFd(), 64, true, idleTimeoutMs);
    closesocket(myReaderEnd);
    myReaderEnd = INVALID_SOCKET;
    // The first sends may still be taken; the peer's reset fails a later one.
    for (int i = 0; i < 200 && w.getError() == nullptr; i++) {
      w.writeInt(i);
      w.flush();
      Sleep(5);
    }
    ASSERT_NE(nullptr, w.getError());
    EXPECT_STREQ("Broken pipe", w.getError());
    reopenPair();
  }
}
