// RecvLine and RecvFixedAmount: reads on the owner thread, served by the read worker.

#include "foundation/X1SocketReadWorker.h"

#include "foundation/RegistryStore.h"
#include "foundation/SocketErrorTexts.h"
#include "foundation/X1Socket.h"
#include "foundation/X1SocketNotifyWindow.h"
#include "platform/kernel/Clock.h"
#include "platform/kernel/Sync.h"
#include "support/SocketTestKit.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

// kRead and kClose are the notify-window message ids that the tests count with c.Count and wait on
// with c.WaitForCount.
constexpr UINT kRead = X1SocketNotifyWindow::kSocketRead;
constexpr UINT kClose = X1SocketNotifyWindow::kSocketClose;

// Every test reads through the one worker held by the notify window's singleton, so RequestsFiled
// is shared across tests. Each test therefore compares against a value it took before its own
// read, never against zero.
X1SocketReadWorker& Worker() { return X1SocketNotifyWindow::Instance().GetReadWorker(); }

// Sends `parts` one after another with a pause, from its own thread.
class SlowSender {
public:
    // The peer is captured by reference, so it must outlive the sender. The 30 ms pause before
    // each part makes the reader wait, so its read is served by the worker rather than by data
    // already waiting.
    SlowSender(RawPeer& peer, std::vector<std::string> parts, bool closeAfter = false)
        : m_thread([&peer, parts = std::move(parts), closeAfter] {
              for (const std::string& part : parts) {
                  Sleep(30);
                  peer.Send(part);
              }
              if (closeAfter) {
                  Sleep(30);
                  peer.Close();
              }
          }) {}
    // The join means that leaving a test's inner block waits until every part is sent and the peer
    // is closed. That is why results are checked only after the block.
    ~SlowSender() { m_thread.join(); }

private:
    std::thread m_thread;
};

TEST(RecvLineTest, ALineAlreadyWaitingIsReturnedWithoutTheWorker) {
    OwnedConnection c;
    c.Peer().Send("USER anonymous\r\nPASS x\r\n");
    // Once the first read notice arrives, both lines are already in the socket, so RecvLine can
    // take a line without filing a request.
    ASSERT_TRUE(c.WaitForCount(kRead, 1));
    const std::size_t filed = Worker().RequestsFiled();
    std::string line;
    int n = 0;
    c.Run([&](X1Socket& s) { n = s.RecvLine(line, 30000); });
    // 16 is "USER anonymous" (14 characters) plus CR and LF.
    EXPECT_EQ(n, 16);
    EXPECT_EQ(line, "USER anonymous\r\n");  // the carriage return is kept
    EXPECT_EQ(Worker().RequestsFiled(), filed);
    // The second line comes from the same bytes that were already waiting.
    c.Run([&](X1Socket& s) { n = s.RecvLine(line, 30000); });
    EXPECT_EQ(line, "PASS x\r\n");
}

TEST(RecvLineTest, ALongLineInPiecesIsAssembledOverSeveralReadEvents) {
    OwnedConnection c;
    // The line is 600 'p' plus "\n", 601 bytes in all. It is sent as parts of 200, 300 and 101
    // bytes, with "next" appended to the last part.
    std::string expected(600, 'p');
    expected += "\n";
    std::string line;
    const std::size_t filed = Worker().RequestsFiled();
    {
        SlowSender sender(c.Peer(), {expected.substr(0, 200), expected.substr(200, 300),
                                     expected.substr(500) + "next"});
        c.Run([&](X1Socket& s) { EXPECT_EQ(s.RecvLine(line, 30000), 601); });
    }
    EXPECT_EQ(line, expected);
    // One request covers the whole line, even though it took three sends.
    EXPECT_EQ(Worker().RequestsFiled(), filed + 1);
    c.Run([&](X1Socket& s) {
        EXPECT_EQ(s.GetEventMask(), 33u);  // write events are no longer asked for
        EXPECT_TRUE(s.IsAsync());
    });
    // The bytes after the line are announced to the reader once the socket is back.
    ASSERT_TRUE(WaitUntil([&] {
        int waiting = 0;
        c.Run([&](X1Socket& s) { waiting = s.GetBytesAvailable(); });
        // After the 601-byte line, only "next" (4 bytes) is left.
        return waiting == 4;
    }));
    // One more byte must bring a fresh read notice, which shows the reader owns its socket again.
    const int reads = c.Count(kRead);
    c.Peer().Send("!");
    ASSERT_TRUE(c.WaitForCount(kRead, reads + 1));
}

TEST(RecvLineTest, GivingTheSocketBackAnnouncesBytesThatArrivedDuringTheRead) {
    // Only read and close events are selected for this connection.
    OwnedConnection c({}, FD_READ | FD_CLOSE);
    const int before = c.Count(kRead);
    std::string line;
    {
        SlowSender sender(c.Peer(), {"one\ntwo\n"});
        c.Run([&](X1Socket& s) { s.RecvLine(line, 30000); });
    }
    EXPECT_EQ(line, "one\n");
    ASSERT_TRUE(c.WaitForCount(kRead, before + 1));  // "two\n" is waiting for the reader
    c.Run([&](X1Socket& s) { s.RecvLine(line, 30000); });
    EXPECT_EQ(line, "two\n");
}

TEST(RecvLineTest, AnUnterminatedLastLineIsReturnedWhenThePeerCloses) {
    OwnedConnection c;
    std::string line;
    {
        SlowSender sender(c.Peer(), {"partial"}, true);
        // The peer closes 30 ms after "partial", which has no newline, and 7 is its length.
        c.Run([&](X1Socket& s) { EXPECT_EQ(s.RecvLine(line, 30000), 7); });
    }
    EXPECT_EQ(line, "partial");
    ASSERT_TRUE(c.WaitForCount(kClose, 1));  // as if the socket had never been lent
    // The pause leaves time for a duplicate close notice, which must not come.
    Sleep(200);
    EXPECT_EQ(c.Count(kClose), 1);
}

TEST(RecvLineTest, ALineIsCutAtItsCap) {
    OwnedConnection c;
    // The flood is 5000 bytes over the cap. It is sent from its own thread so the owner thread can
    // drain it while it is still being sent.
    const std::string flood(X1SocketReadWorker::kMaxLineLength + 5000, 'f');
    std::thread sender([&] { c.Peer().Send(flood + "\n"); });
    std::string line;
    c.Run([&](X1Socket& s) {
        // The first call stops at exactly kMaxLineLength bytes, with no newline.
        EXPECT_EQ(s.RecvLine(line, 30000), static_cast<int>(X1SocketReadWorker::kMaxLineLength));
    });
    sender.join();
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // The rest is 5000 'f' plus "\n", 5001 bytes.
    c.Run([&](X1Socket& s) { EXPECT_EQ(s.RecvLine(line, 30000), 5001); });
    EXPECT_EQ(line, std::string(5000, 'f') + "\n");
}

TEST(RecvLineTest, ATimeOutThrowsCode0AndLaterDataGoesToTheReader) {
    OwnedConnection c;
    std::string line;
    CaughtSocketError e;
    // Nothing is sent, so the 150 ms time-out expires.
    c.Run([&](X1Socket& s) { e = CatchSocketError([&] { s.RecvLine(line, 150); }); });
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.text, "Timeout in recvline function");
    const int reads = c.Count(kRead);
    c.Peer().Send("late\n");
    ASSERT_TRUE(c.WaitForCount(kRead, reads + 1));  // the reader has its socket back
    Sleep(100);
    // All 5 bytes of "late\n" are still waiting, so the withdrawn request took none of them.
    c.Run([&](X1Socket& s) { EXPECT_EQ(s.GetBytesAvailable(), 5); });
    EXPECT_TRUE(line.empty());  // the withdrawn request was not written to
}

TEST(RecvLineTest, AStoredTimeOutTextIsUsed) {
    TempStateDir state;
    SetRegistryRoot("Urvo Software", "Norvane 2");
    // The stored value under RecvLineTimeout replaces the default time-out text that RecvLine
    // throws.
    ASSERT_TRUE(RegWriteString(kSocketErrorsKey, "RecvLineTimeout", "Server too slow"));
    OwnedConnection c;
    std::string text;
    c.Run([&](X1Socket& s) {
        std::string line;
        text = CatchSocketError([&] { s.RecvLine(line, 50); }).text;
    });
    // The root is cleared so later tests do not read this test's registry.
    SetRegistryRoot("", "");
    EXPECT_EQ(text, "Server too slow");
}

TEST(RecvLineTest, SelectionThatWasOffStaysOffAfterTheRead) {
    OwnedConnection c;
    // Selection is switched off before the read starts.
    c.Run([](X1Socket& s) { s.StopAsyncSelect(); });
    std::string line;
    {
        SlowSender sender(c.Peer(), {"quiet\n"});
        c.Run([&](X1Socket& s) { EXPECT_EQ(s.RecvLine(line, 30000), 6); });
    }
    c.Run([](X1Socket& s) { EXPECT_FALSE(s.IsAsync()); });
    const int reads = c.Count(kRead);
    c.Peer().Send("x");
    // No read notice arrives within 200 ms of the byte sent after the read.
    Sleep(200);
    EXPECT_EQ(c.Count(kRead), reads);
}

TEST(RecvFixedAmountTest, ReadsTheCountInPiecesAndACountOfZeroAtOnce) {
    OwnedConnection c;
    char buf[16] = {};
    {
        SlowSender sender(c.Peer(), {"abc", "defgh", "ijklmnop"});
        c.Run([&](X1Socket& s) {
            // A count of zero returns 0 before any part has been sent.
            EXPECT_EQ(s.RecvFixedAmount(buf, 0, 10), 0);
            // The three parts hold 3 + 5 + 8 = 16 bytes, so the read completes only with the third
            // part.
            EXPECT_EQ(s.RecvFixedAmount(buf, 16, 30000), 16);
        });
    }
    EXPECT_EQ(std::string(buf, 16), "abcdefghijklmnop");
    c.Run([](X1Socket& s) {
        EXPECT_EQ(s.GetEventMask(), 33u);
        EXPECT_EQ(s.GetBytesReceived(), 16u);
    });
}

TEST(RecvFixedAmountTest, APeerClosingAfterThreeOfEightBytesGivesThreeAndACloseNotice) {
    OwnedConnection c;
    char buf[8] = {};
    {
        SlowSender sender(c.Peer(), {"xyz"}, true);
        // Only 3 of the 8 bytes come before the close, and the read returns those 3.
        c.Run([&](X1Socket& s) { EXPECT_EQ(s.RecvFixedAmount(buf, 8, 30000), 3); });
    }
    EXPECT_EQ(std::string(buf, 3), "xyz");
    ASSERT_TRUE(c.WaitForCount(kClose, 1));
}

TEST(RecvFixedAmountTest, ATimeOutThrowsCode0AndTheBufferIsNotWrittenLater) {
    OwnedConnection c;
    char buf[8];
    // The buffer is filled with '.' so that any later write would show.
    std::fill(std::begin(buf), std::end(buf), '.');
    CaughtSocketError e;
    c.Run([&](X1Socket& s) { e = CatchSocketError([&] { s.RecvFixedAmount(buf, 8, 150); }); });
    EXPECT_EQ(e.code, 0);
    EXPECT_EQ(e.text, "Timeout in RecvFixedAmount function");
    c.Peer().Send("12345678");
    // This read notice shows the reader has its socket back and the 8 bytes reached it, not the
    // abandoned buffer.
    ASSERT_TRUE(c.WaitForCount(kRead, 1));
    Sleep(100);
    EXPECT_EQ(std::string(buf, 8), "........");
}

// The end of a wait as the reader sees it: it takes its request back, and a request that the
// worker completed meanwhile (a time-out racing with completion) is found completed, its bytes
// kept; a request still filed is withdrawn and the worker does not touch it afterwards.
TEST(ReadWorkerTest, TakingARequestBackTellsCompletedFromStillWaiting) {
    // With only close events selected, no read notice arrives during the worker calls the test
    // makes itself below.
    OwnedConnection c({}, FD_CLOSE);
    c.Peer().Send("done\nrest");
    ASSERT_TRUE(WaitUntil([&] {
        int waiting = 0;
        c.Run([&](X1Socket& s) { waiting = s.GetBytesAvailable(); });
        // "done\nrest" is 5 + 4 = 9 bytes.
        return waiting == 9;
    }));
    c.Run([&](X1Socket& s) {
        std::string line;
        CEvent wake(false, false);
        X1SocketLineRequest request{&line, &s, &wake, GetCurrentThreadId()};
        Worker().AddLineRequest(&request);
        Worker().OnSocketRead(s.GetHandle());  // served here, as the worker thread would
        // Withdrawing returns false because OnSocketRead already completed the line request.
        EXPECT_FALSE(Worker().WithdrawLineRequest(&request));
        EXPECT_TRUE(request.completed);
        EXPECT_EQ(line, "done\n");
        // Completing the request set the wake event, so a zero wait finds it signaled.
        EXPECT_EQ(wake.Wait(0), WAIT_OBJECT_0);

        char buf[8] = {};
        X1SocketFixedRequest fixed{reinterpret_cast<unsigned char*>(buf), 8, &s, &wake,
                                   GetCurrentThreadId(), 8};
        Worker().AddFixedRequest(&fixed);
        // The fixed request is still filed, so withdrawing returns true and it stays not
        // completed.
        EXPECT_TRUE(Worker().WithdrawFixedRequest(&fixed));
        EXPECT_FALSE(fixed.completed);
        // The read and close events that follow find no request to serve.
        Worker().OnSocketRead(s.GetHandle());
        Worker().OnSocketClose(s.GetHandle(), 0);
        EXPECT_EQ(buf[0], 0);                   // not written after it was withdrawn
        EXPECT_EQ(s.GetBytesAvailable(), 4);    // "rest" still waits
        EXPECT_EQ(wake.Wait(0), WAIT_TIMEOUT);  // and nobody woke the reader
    });
}

TEST(RecvFixedAmountTest, ManyReadersOnManySocketsAtOnce) {
    // Six sockets with 40 records each make 240 reads. Each record is 8 bytes: 'A' + i, then
    // "bcdefg\n".
    constexpr int kReaders = 6, kRecords = 40;
    std::vector<std::unique_ptr<OwnedConnection>> conns;
    for (int i = 0; i < kReaders; ++i)
        conns.push_back(std::make_unique<OwnedConnection>());
    std::vector<std::thread> senders, readers;
    std::atomic<int> good{0};
    for (int i = 0; i < kReaders; ++i) {
        senders.emplace_back([&, i] {
            for (int r = 0; r < kRecords; ++r)
                conns[i]->Peer().Send(std::string(1, static_cast<char>('A' + i)) + "bcdefg\n");
        });
        readers.emplace_back([&, i] {
            for (int r = 0; r < kRecords; ++r) {
                // Odd records are read as a fixed 8 bytes and even ones as lines, on the same
                // socket. Each read must end exactly at a record boundary, or the next record's
                // first byte would be wrong.
                if (r % 2) {
                    char rec[8];
                    conns[i]->Run([&](X1Socket& s) {
                        if (s.RecvFixedAmount(rec, 8, 30000) == 8 && rec[0] == 'A' + i)
                            ++good;
                    });
                } else {
                    std::string line;
                    conns[i]->Run([&](X1Socket& s) {
                        if (s.RecvLine(line, 30000) == 8 && line[0] == 'A' + i)
                            ++good;
                    });
                }
            }
        });
    }
    for (auto& t : senders)
        t.join();
    for (auto& t : readers)
        t.join();
    // 6 × 40 = 240 good reads means no record was split or crossed between sockets.
    EXPECT_EQ(good, kReaders * kRecords);
}

}  // namespace
