/*
 * Tests the RCP wire format and the channel and session code around it. The encoder writes a
 * four-byte little-endian length word followed by the message image, and an image with a class tag
 * can be decoded only as the class that was asked for. A failed receive on a loopback channel
 * leaves the stream out of step from then on. The session turns request messages into descriptions
 * that follow a table of operations.
 */
#include "remote/RCPFraming.h"

#include "engine/framework/Service.h"
#include "foundation/ArchiveException.h"
#include "foundation/X1Socket.h"
#include "remote/NVRCPMessage.h"
#include "remote/RemoteControlSession.h"
#include "support/SocketTestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace RCPFormat;
using Bytes = std::vector<BYTE>;

Bytes Of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Lowest byte first; for example, 261 becomes 0x05 0x01 0x00 0x00.
std::string LengthWord(std::size_t n) {
    return std::string{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                       static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
}

// The wire form of a message, written here byte by byte.
TEST(RCPFraming, MessageFramesByteForByte) {
    CNVRCPMessage message(0x0178, "ab", "", std::string(255, 'x'));
    // The op word goes low byte first, so 0x0178 becomes 0x78 0x01. The literal "\x02" is kept
    // apart from "ab" because a hex escape would otherwise swallow the letters. The 255-character
    // string gets a 0xFF marker and then a two-byte length of 0xFF 0x00.
    const std::string fields = std::string("\x78\x01", 2) +
                               "\x02"
                               "ab" +
                               std::string(1, '\0') +
                               "\xFF\xFF" + std::string(1, '\0') + std::string(255, 'x');
    EXPECT_EQ(RCPFraming::Encode(message, false), Of(LengthWord(fields.size()) + fields));

    // The tag is a 0xFFFF marker, the word 1 and the name length 13, followed by the class name.
    // The length word covers the tag as well as the fields.
    const std::string tagged = std::string("\xFF\xFF\x01\x00\x0D\x00", 6) + "CNVRCPMessage" + fields;
    EXPECT_EQ(RCPFraming::Encode(message, true), Of(LengthWord(tagged.size()) + tagged));

    // A new message is op 0 and three empty strings.
    CNVRCPMessage empty;
    // Two zero op bytes plus three one-byte zero lengths make 5.
    EXPECT_EQ(RCPFraming::Encode(empty, false), Of(LengthWord(5) + std::string(5, '\0')));

    // An image of the limit goes out; one byte more is refused before anything is sent.
    CNVRCPMessage fits(1, std::string(kMaxImageLength - 7, 'a'));
    // The image carries 7 bytes beyond the text, so this image is exactly kMaxImageLength long.
    EXPECT_EQ(RCPFraming::Encode(fits, false).size(), kLengthBytes + kMaxImageLength);
    CNVRCPMessage over(1, std::string(kMaxImageLength - 6, 'a'));
    // The refusal is reported as a socket error with code 0, not as a truncated frame.
    CaughtSocketError error = CatchSocketError([&] { RCPFraming::Encode(over, false); });
    EXPECT_EQ(error.code, 0);
    EXPECT_EQ(error.text, kObjectTooLong);
}

TEST(RCPFraming, ATaggedImageMustHoldTheClassAsked) {
    CNVRCPMessage sent(32, "svc");
    const Bytes frame = RCPFraming::Encode(sent, true);
    // The length word is skipped because DecodeTagged takes the image alone.
    std::unique_ptr<CObject> back = RCPFraming::DecodeTagged(
        frame.data() + kLengthBytes, frame.size() - kLengthBytes, RUNTIME_CLASS(CNVRCPMessage));
    ASSERT_TRUE(back);
    EXPECT_EQ(static_cast<CNVRCPMessage*>(back.get())->Arg1, "svc");

    try {
        RCPFraming::DecodeTagged(frame.data() + kLengthBytes, frame.size() - kLengthBytes,
                                 RUNTIME_CLASS(CService));
        FAIL() << "a message was taken for a service";
    } catch (CArchiveException* e) {
        EXPECT_EQ(e->GetCause(), CArchiveException::badClass);
        e->Delete();
    }
}

// A channel over a plain loopback connection; the peer writes raw bytes.
struct Connection {
    Connection() {
        listener.Create();
        // Port 0 lets the system pick a free port, which is read back through GetLocalPort.
        listener.Bind(0, "127.0.0.1");
        listener.Listen(1);
        peer = RawPeer::Connect(static_cast<std::uint16_t>(listener.GetLocalPort()));
        // The connect comes before Accept, so the single queued connection is already waiting.
        socket.Attach(listener.Accept());
        channel.SetTimeouts(300, 300, 0);
    }

    X1Socket listener;
    X1Socket socket;
    RawPeer peer;
    // Declared after socket, so the socket already exists when the channel is built from it.
    CRCPChannel channel{socket};
};

// The time-outs and failure texts of a receive (the limits are run end to end).
TEST(RCPChannel, EveryFailedFrameLosesStepForGood) {
    struct Case {
        const char* what;
        std::string bytes;
        bool closeAfter;
        const char* shortText;
        const char* expected;
    };
    // A length word that stays short fails with kCommunicationsFailure whatever text is passed. An
    // image that stays short reports the passed text instead.
    const Case cases[] = {
        {"length word late", std::string("\x01\x00", 2), false, kShortPayload,
         kCommunicationsFailure},
        {"image late, untagged", LengthWord(10) + "12345", false, kShortPayload, kShortPayload},
        {"image late, tagged", LengthWord(10) + "12345", false, kCommunicationsFailure,
         kCommunicationsFailure},
        {"closed inside the image", LengthWord(10) + "123", true, kShortPayload, kShortPayload},
    };
    for (const Case& k : cases) {
        // Each case gets a fresh connection, so no state carries over from the previous stream.
        Connection c;
        c.peer.Send(k.bytes);
        if (k.closeAfter)
            c.peer.ShutdownSend();
        CaughtSocketError error = CatchSocketError([&] { c.channel.Receive(k.shortText); });
        EXPECT_EQ(error.code, 0) << k.what;
        EXPECT_EQ(error.text, k.expected) << k.what;
        EXPECT_TRUE(c.channel.IsOutOfStep()) << k.what;
        // Once the peer has shut down its sending side, nothing more can arrive to test.
        if (k.closeAfter)
            continue;
        // Whatever arrives whole afterwards, the stream stays out of step.
        c.peer.Send(LengthWord(0));
        CatchSocketError([&] { c.channel.Receive(kShortPayload); });
        EXPECT_TRUE(c.channel.IsOutOfStep()) << k.what;
    }
}

TEST(RCPRequests, DescriptionsFollowTheRequestTable) {
    struct Case {
        WORD op;
        const char* arg1;
        const char* arg2;
        const char* text;
    };
    const Case cases[] = {
        {22, "alice", "", "Add user alice"},
        {35, "Web", "1", "Start service Web"},
        {35, "Web", "0", "Stop service Web"},
        {35, "Web", "2", "<unchanged>"},
        {54, "10.*", "11.*", "Modify location 10.*"},
        {63, "ISP", "1", "Dial ISP"},
        {63, "ISP", "0", "Hang up ISP"},
        {76, "10.0.0.7", "42", "Terminate session 42 on 10.0.0.7"},
        {90, "x", "", "<unchanged>"},
        {100, "10.0.0.7", "", "<unchanged>"},
        {120, "alice", "old", "Change password"},
        {133, "http://h/%s%n", "", "Remove cache entry http://h/%s%n"},
        {71, "10.0.0.7", "", "<unchanged>"},
        {999, "x", "", "<unchanged>"},
    };
    for (const Case& c : cases) {
        // DescribeRequest leaves the text alone for ops or arguments it does not handle, which is
        // why the text is seeded with this marker.
        std::string text = "<unchanged>";
        // Op 35 and op 63 choose their wording by Arg2 being "1" or "0", and any other value
        // leaves the text unchanged. Op 133 copies format-like characters through as they are.
        CRemoteControlSession::DescribeRequest(CNVRCPMessage(c.op, c.arg1, c.arg2), text);
        EXPECT_EQ(text, c.text) << c.op;
    }
}

}  // namespace
