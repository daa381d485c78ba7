/*
 * Drives CFTPControl one server reply at a time through OnReply, and checks the SFTPStep it
 * returns: the next command, the passive data port, bytes for the client, and flags that close the
 * data link, relay an upload or end the session. The fixture parses a request head and builds a
 * fresh controller over a temporary engine directory whose Resources folder holds Directory.gif.
 * It also passes a fixed clock so the Date header can be predicted. The tests cover logins, SYST,
 * the CWD that chooses between a listing and a download, PASV, the transfer itself, refusals,
 * timeouts and uploads.
 */
#include "proxies/web/FTPControl.h"

#include "foundation/RegistryStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

// This is the same instant as the Date line in kDate; OnReply writes the head's Date from the time
// it is given.
constexpr std::int64_t kNow = 784111777;
constexpr const char* kDate = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

class FTPControlTest : public ::testing::Test {
protected:
    TempStateDir state;
    TempDir engine;
    CWWWRequest request;
    // Replaced on each Start call, so one test can run several sessions one after another.
    std::unique_ptr<CFTPControl> control;

    void SetUp() override {
        SetRegistryRoot("Urvo Software", "Norvane 2");
        // mkdir returns nonzero if Resources already exists, so the ASSERT also checks that each
        // test gets a fresh engine directory.
        ASSERT_EQ(mkdir((engine.Path() + "/Resources").c_str(), 0700), 0);
        std::ofstream(engine.Path() + "/Resources/Directory.gif") << "GIF89a";
    }
    // bodyWithHead counts the upload body bytes that arrived together with the head; UploadEdges
    // shows that a nonzero value suppresses the 100 Continue.
    void Start(const std::string& head, std::size_t bodyWithHead = 0) {
        // ParseRequest must accept the head and classify it as FTP before a controller is built;
        // if not, the ASSERTs stop the test before control is replaced.
        ASSERT_EQ(ParseRequest(head, {}, {}, request), EParseResult::proceed) << head;
        ASSERT_EQ(request.protocolCode, PROTOCOL_FTP);
        control = std::make_unique<CFTPControl>(request, engine.Path(), bodyWithHead);
    }
    // The code comes from FTPReplyCode applied to the line. collected carries extra reply text,
    // which the listing test shows placed at the top of the page.
    SFTPStep Reply(const std::string& line, const std::string& collected = {}) {
        SFTPReply reply;
        reply.code = FTPReplyCode(line);
        reply.line = line;
        reply.collected = collected;
        return control->OnReply(reply, kNow);
    }
    // A reply that is answered with exactly one command and nothing else.
    void ExpectCommand(const std::string& line, DWORD code, const std::string& command) {
        const SFTPStep step = Reply(line);
        EXPECT_EQ(step.commandCode, code) << line;
        EXPECT_EQ(step.command, command) << line;
        EXPECT_EQ(step.toClient, "") << line;
        // dataPort tests false when it is zero, meaning no data connection is asked for.
        EXPECT_FALSE(step.dataPort) << line;
        EXPECT_FALSE(step.endSession) << line;
        EXPECT_FALSE(step.relayUpload) << line;
    }
    // Error pages are HTTP/1.0 with no-cache, the title repeated as H1, and the description after
    // two P tags. Callers pass the description already HTML-escaped.
    static std::string Page(const std::string& status, const std::string& title,
                            const std::string& description) {
        return "HTTP/1.0 " + status + "\r\nPragma: no-cache\r\n\r\n<HTML><HEAD><TITLE>" + title +
               "</TITLE></HEAD>\r\n<BODY><H1>" + title + "</H1><P><P>" + description +
               "\r\n</BODY></HTML>\r\n";
    }
    // Every error page ends the session and closes any data connection, and sends no further FTP
    // command, not even QUIT.
    void ExpectPage(const SFTPStep& step, const std::string& page) {
        EXPECT_EQ(step.toClient, page);
        EXPECT_TRUE(step.endSession);
        EXPECT_TRUE(step.closeData);
        EXPECT_EQ(step.command, "");
    }
};

// A 250 to CWD marks the path as a directory, so after PASV the controller sends LIST and turns
// each listing line into an HTML link.
TEST_F(FTPControlTest, ADirectoryIsListedAsAPage) {
    Start("GET ftp://h/pub HTTP/1.0\r\n\r\n");
    ExpectCommand("220 Ready", FTP_USER, "USER anonymous\r\n");
    // With no user in the URL, the anonymous login is used with a fixed default password.
    ExpectCommand("331 Password please", FTP_PASS, "PASS Pelwick@\r\n");
    ExpectCommand("230 Logged in", FTP_SYST, "SYST\r\n");
    ExpectCommand("215 UNIX Type: L8", FTP_CWD, "CWD /pub\r\n");
    ExpectCommand("250 Okay", FTP_PASV, "PASV\r\n");
    EXPECT_EQ(control->GetTransferState(), kFTPListing);
    // The last two numbers give the port as high*256+low: 4*256+1 = 1025.
    SFTPStep step = Reply("227 Entering Passive Mode (10,0,0,99,4,1)");
    EXPECT_EQ(step.dataPort, 1025);
    EXPECT_EQ(step.command, "LIST\r\n");
    // LIST is sent, but the HTTP head waits for the server's 1xx reply.
    EXPECT_FALSE(control->IsHeadSent());
    // Data held back until now would give no markup.
    EXPECT_EQ(control->OnListingData("drwxr-xr-x 2 u g 1 Jan 01 12:00 early\r\n"), "");

    // The 150 produces the 200 head with its Date from kNow. The page title comes from the path,
    // the collected welcome text sits inside a FONT block, and a Parent directory link points to
    // path/../.
    step = Reply("150 Here it comes", "Welcome\r\n");
    EXPECT_TRUE(control->IsHeadSent());
    EXPECT_EQ(step.toClient,
              std::string("HTTP/1.0 200 Document Follows\r\n") + kDate +
                  "Server: Norvane Engine\r\nContent-Type: text/html\r\n\r\n"
                  "<HTML><HEAD><TITLE>Directory of /pub</TITLE></HEAD><BODY>\r\n"
                  "<H2>Directory of /pub</H2><PRE><HR><FONT SIZE=3>Welcome</FONT><HR>\r\n"
                  "<A HREF=\"/pub/../\"><IMG BORDER=0 ALIGN=absbottom "
                  "SRC=\"http://norvane-internal/Resources/Directory.gif\"><B>Parent "
                  "directory</B></A>\r\n");
    // A directory line becomes a link to path/name/ with the folder icon and the name in bold,
    // then padding, a tab and the rest of the line without the name.
    EXPECT_EQ(control->OnListingData("drwxr-xr-x 2 u g 1 Jan 01 12:00 sub\r\n"),
              "<A HREF=\"/pub/sub/\"><IMG BORDER=0 ALIGN=absbottom "
              "SRC=\"http://norvane-internal/Resources/Directory.gif\"><B>sub</B></A>"
              "                 \tdrwxr-xr-x 2 u g 1 Jan 01 12:00\r\n");
    // 226 ends the transfer on the control side but sends nothing; the closing markup waits for
    // the data link to close.
    EXPECT_EQ(Reply("226 Done").command, "");
    EXPECT_TRUE(control->IsDone());
    // Only when the data link closes is the page finished, and QUIT is sent after it.
    step = control->OnDataClosed();
    EXPECT_NE(step.toClient.find("</BODY></HTML>\r\n"), std::string::npos);
    EXPECT_EQ(step.command, "QUIT\r\n");
    EXPECT_TRUE(step.closeData);
    // After the 226 nothing the server says changes anything, an error included.
    EXPECT_EQ(Reply("500 What?").toClient, "");
    step = control->OnControlClosed();
    EXPECT_TRUE(step.endSession);
    EXPECT_EQ(step.toClient, "");
}

// A 550 to CWD marks the path as a file. The URL's %20 is decoded to a space in every FTP command.
TEST_F(FTPControlTest, AFileIsDownloadedWithItsSizeWhenTheServerGivesDigits) {
    Start("GET ftp://h/dir/a%20b.txt HTTP/1.0\r\n\r\n");
    ExpectCommand("220 Ready", FTP_USER, "USER anonymous\r\n");
    // Logged in straight after USER: on as after PASS.
    ExpectCommand("230 Welcome", FTP_SYST, "SYST\r\n");
    // A 502 to SYST is not fatal; the session goes on to CWD.
    ExpectCommand("502 SYST not implemented", FTP_CWD, "CWD /dir/a b.txt\r\n");
    ExpectCommand("550 Not a directory", FTP_PASV, "PASV\r\n");
    EXPECT_EQ(control->GetTransferState(), kFTPDownload);
    const SFTPStep step = Reply("227 Entering Passive Mode (1,2,3,4,0,21).");
    EXPECT_EQ(step.dataPort, 21);
    EXPECT_EQ(step.command, "TYPE I\r\n");
    ExpectCommand("200 Type set to I", FTP_SIZE, "SIZE /dir/a b.txt\r\n");
    // An all-digit 213 reply becomes the Content-Length, and .txt gives text/plain.
    ExpectCommand("213 12345", FTP_RETR, "RETR /dir/a b.txt\r\n");
    EXPECT_EQ(Reply("150 Opening BINARY mode data connection").toClient,
              std::string("HTTP/1.0 200 Document Follows\r\n") + kDate +
                  "Server: Norvane Engine\r\nContent-Type: text/plain\r\n"
                  "Content-Length: 12345\r\n\r\n");
    EXPECT_TRUE(control->IsHeadSent());
    // Once the transfer is a download, OnListingData produces no markup.
    EXPECT_EQ(control->OnListingData("not a listing"), "");
    const SFTPStep closed = control->OnDataClosed();
    // A download needs no closing markup, so only QUIT follows the data close.
    EXPECT_EQ(closed.toClient, "");
    EXPECT_EQ(closed.command, "QUIT\r\n");
    // After QUIT the server's answers change nothing.
    EXPECT_EQ(Reply("221 Goodbye").command, "");
}

// Runs a download up to its 150. It then checks that a second 1xx adds nothing, and that a 4xx
// after the head ends the session with no page, because a status line has already gone out.
TEST_F(FTPControlTest, ASecondPreliminaryReplyNeverSendsASecondHead) {
    Start("GET ftp://h/f HTTP/1.0\r\n\r\n");
    for (const char* line : {"220 R", "230 In", "215 U", "550 No", "227 (1,2,3,4,0,21)", "200 I",
                             "213 7"})
        Reply(line);
    EXPECT_NE(Reply("150 Go").toClient, "");
    EXPECT_EQ(Reply("125 Go again").toClient, "");
    // A failure after the head can only end the session, and nothing after it sends more.
    const SFTPStep late = Reply("426 Transfer aborted");
    EXPECT_EQ(late.toClient, "");
    EXPECT_TRUE(late.endSession);
    EXPECT_TRUE(control->IsEnded());
    EXPECT_EQ(Reply("150 Again").toClient, "");
    EXPECT_EQ(control->OnControlClosed().toClient, "");
}

// Runs three fresh sessions. A 213 with non-digits, a refusal of SIZE, or digits followed by words
// each still lead to RETR, but to a head without Content-Length. The .gif extension gives
// image/gif.
TEST_F(FTPControlTest, NoLengthUnlessTheSizeReplyIsAllDigits) {
    for (const char* sizeReply : {"213 Unknown", "550 Could not get file size", "213 12 bytes"}) {
        Start("GET ftp://h/f.gif HTTP/1.0\r\n\r\n");
        Reply("220 Ready");
        Reply("230 In");
        Reply("215 UNIX");
        Reply("550 No such directory");
        Reply("227 Entering Passive Mode (1,2,3,4,0,21)");
        Reply("200 Type set");
        ExpectCommand(sizeReply, FTP_RETR, "RETR /f.gif\r\n");
        // A 125 reply starts the transfer just as 150 does.
        EXPECT_EQ(Reply("125 Data connection already open").toClient,
                  std::string("HTTP/1.0 200 Document Follows\r\n") + kDate +
                      "Server: Norvane Engine\r\nContent-Type: image/gif\r\n\r\n")
            << sizeReply;
    }
}

// A 530 after the password gives a 403 page, and a 550 to RETR gives a 404; both use the Access
// Denied title.
TEST_F(FTPControlTest, RefusalsGiveTheirPages) {
    Start("GET ftp://h/x HTTP/1.0\r\n\r\n");
    Reply("220 Ready");
    Reply("331 Password");
    ExpectPage(Reply("530 Login incorrect"), Page("403 Forbidden", "Access Denied", "Anonymous Access Denied"));
    // One page only: what follows changes nothing.
    EXPECT_EQ(Reply("421 Bye").toClient, "");
    EXPECT_EQ(control->OnControlClosed().toClient, "");

    Start("GET ftp://h/x HTTP/1.0\r\n\r\n");
    Reply("220 Ready");
    Reply("230 In");
    Reply("215 UNIX");
    Reply("550 No");
    Reply("227 (1,2,3,4,0,21)");
    Reply("200 Type");
    Reply("213 3");
    ExpectPage(Reply("550 No such file"), Page("404 Not Found", "Access Denied", "File not found or access denied"));
}

TEST_F(FTPControlTest, AnyOtherFailureEndsWithThePageNotAStall) {
    // Failures not mapped to a specific page, at any stage, give 502 FTP Error quoting the
    // server's line. A line without a usable code, or a PASV reply giving port 0*256+0, is
    // reported as unusable, and the quoted text is HTML-escaped, so <b> becomes &lt;b&gt;.
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"421 Too many users"}, "The FTP server refused the request: 421 Too many users"},
        {{"220 Ready", "500 USER not understood"},
         "The FTP server refused the request: 500 USER not understood"},
        {{"220 Ready", "230 In", "215 UNIX", "530 Not logged in"},
         "The FTP server refused the request: 530 Not logged in"},
        {{"220 Ready", "230 In", "215 UNIX", "250 CWD ok", "425 No passive mode"},
         "The FTP server refused the request: 425 No passive mode"},
        {{"220 Ready", "230 In", "215 UNIX", "250 CWD ok", "227 Passive (1,2,3,4,0,0)"},
         "The FTP server sent a reply that cannot be used: 227 Passive (1,2,3,4,0,0)"},
        {{"220 Ready", "230 In", "215 UNIX", "250 CWD ok", "227 (1,2,3,4,0,1)", "450 No list"},
         "The FTP server refused the request: 450 No list"},
        {{"hello <b>"}, "The FTP server sent a reply that cannot be used: hello &lt;b&gt;"},
    };
    for (const auto& [replies, description] : cases) {
        Start("GET ftp://h/x HTTP/1.0\r\n\r\n");
        SFTPStep step;
        for (const char* line : replies)
            step = Reply(line);
        ExpectPage(step, Page("502 Bad Gateway", "FTP Error", description));
    }
    // Preliminary and unexpected positive replies wait for the next one.
    Start("GET ftp://h/x HTTP/1.0\r\n\r\n");
    // 120 is preliminary: it sends no command, and repeating it does not end the session.
    EXPECT_EQ(Reply("120 Ready in 1 minute").command, "");
    EXPECT_FALSE(Reply("120 Ready in 1 minute").endSession);
    ExpectCommand("220 Ready", FTP_USER, "USER anonymous\r\n");
}

TEST_F(FTPControlTest, AServerThatClosesOrStallsBeforeAnsweringGetsAPage) {
    // Closing the control link before a final answer gives a 502 page, while a reply timeout gives
    // a 504. After the timeout page, a close adds nothing.
    Start("GET ftp://h/x HTTP/1.0\r\n\r\n");
    Reply("220 Ready");
    ExpectPage(control->OnControlClosed(),
               Page("502 Bad Gateway", "FTP Error", "The FTP server closed the connection before it answered"));
    Start("GET ftp://h/x HTTP/1.0\r\n\r\n");
    ExpectPage(control->OnReplyTimeout(), Page("504 Gateway Timeout", "FTP Error", "FTP Session has timed out"));
    EXPECT_EQ(control->OnControlClosed().toClient, "");
}

TEST_F(FTPControlTest, UploadsRelayTheBodyAndAnswerOnlyAfterTheServersDone) {
    Start(
        "PUT ftp://u:p%40ss@h/in/up.txt HTTP/1.1\r\nContent-Length: 5\r\n"
        "Expect: 100-continue\r\n\r\n");
    // CheckRequest returns an empty string when the request can be served, and otherwise the whole
    // error page.
    EXPECT_EQ(CFTPControl::CheckRequest(request), "");
    ExpectCommand("220 Ready", FTP_USER, "USER u\r\n");
    ExpectCommand("331 Password", FTP_PASS, "PASS p@ss\r\n");
    ExpectCommand("230 In", FTP_PASV, "PASV\r\n");
    EXPECT_EQ(control->GetTransferState(), kFTPUpload);
    EXPECT_EQ(Reply("227 (1,2,3,4,0,22)").command, "TYPE I\r\n");
    ExpectCommand("200 Type", FTP_STOR, "STOR /in/up.txt\r\n");
    // The client asked for 100-continue and sent no body with its head, so the 150 answers it with
    // 100 Continue and starts relaying. The real response head waits for the server's final reply.
    SFTPStep step = Reply("150 Ok to send data");
    EXPECT_TRUE(step.relayUpload);
    EXPECT_EQ(step.toClient, "HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_FALSE(step.closeData);
    EXPECT_FALSE(control->IsHeadSent());

    // OnUploadData caps what is forwarded at Content-Length: 3 of 5 bytes here, then only the
    // remaining 2 of the next 4, at which point complete becomes true.
    CFTPControl::SUpload upload = control->OnUploadData(3);
    EXPECT_EQ(upload.send, 3u);
    EXPECT_FALSE(upload.complete);
    upload = control->OnUploadData(4);  // one byte too many is dropped
    EXPECT_EQ(upload.send, 2u);
    EXPECT_TRUE(upload.complete);
    // A 226 after the body gives a plain HTTP/1.0 200 OK, then QUIT and a data close.
    step = Reply("226 Transfer complete");
    EXPECT_EQ(step.toClient, "HTTP/1.0 200 OK\r\n\r\n");
    EXPECT_EQ(step.command, "QUIT\r\n");
    EXPECT_TRUE(step.closeData);
    EXPECT_TRUE(control->IsHeadSent());
}

TEST_F(FTPControlTest, UploadEdges) {
    // A body that came with the head needs no "100 Continue".
    Start("PUT ftp://h/a HTTP/1.1\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n", 2);
    for (const char* line : {"220 R", "230 In", "227 (1,2,3,4,0,22)", "200 T"})
        Reply(line);
    SFTPStep step = Reply("125 Go");
    EXPECT_TRUE(step.relayUpload);
    EXPECT_EQ(step.toClient, "");

    // An empty upload is complete at once.
    Start("PUT ftp://h/a HTTP/1.0\r\nContent-Length: 0\r\n\r\n");
    for (const char* line : {"220 R", "230 In", "227 (1,2,3,4,0,22)", "200 T"})
        Reply(line);
    // With Content-Length 0 the relay is complete at once, so closeData comes in the same step
    // that starts it.
    step = Reply("150 Go");
    EXPECT_TRUE(step.relayUpload);
    EXPECT_TRUE(step.closeData);

    // The server refuses the file or fails: a page, never "200 OK".
    for (const auto& [line, page] :
         {std::pair<const char*, std::string>{"550 Permission denied",
                                              Page("404 Not Found", "Access Denied", "File not found or access denied")},
          {"552 Quota exceeded",
           Page("502 Bad Gateway", "FTP Error", "The FTP server refused the request: 552 Quota exceeded")}}) {
        // Each case runs a fresh one-byte upload up to the 150 and then gives the server's final
        // reply. A 550 maps to 404 as it does for downloads; other failures map to 502.
        Start("PUT ftp://h/a HTTP/1.0\r\nContent-Length: 1\r\n\r\n");
        for (const char* l : {"220 R", "230 In", "227 (1,2,3,4,0,22)", "200 T", "150 Go"})
            Reply(l);
        ExpectPage(Reply(line), page);
    }
}

// CheckRequest refuses methods other than GET and PUT with 501, a PUT without Content-Length with
// 400, and a chunked PUT with some page. Method case is ignored, so a lower-case get passes.
TEST_F(FTPControlTest, RequestsThisCannotServe) {
    CWWWRequest r;
    ParseRequest("POST ftp://h/a HTTP/1.0\r\nContent-Length: 1\r\n\r\n", "x", {}, r);
    EXPECT_EQ(CFTPControl::CheckRequest(r),
              Page("501 Not Implemented", "FTP Error", "Only GET and PUT requests are supported for ftp:// URLs"));
    ParseRequest("PUT ftp://h/a HTTP/1.0\r\n\r\n", {}, {}, r);
    EXPECT_EQ(CFTPControl::CheckRequest(r),
              Page("400 Bad Request", "FTP Error", "An upload to an FTP server needs a Content-Length"));
    ParseRequest("PUT ftp://h/a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", {}, {}, r);
    EXPECT_NE(CFTPControl::CheckRequest(r), "");
    ParseRequest("get ftp://h/a HTTP/1.0\r\n\r\n", {}, {}, r);
    EXPECT_EQ(CFTPControl::CheckRequest(r), "");
}

}  // namespace
