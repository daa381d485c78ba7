/*
 * Checks how errno values become classic socket error numbers, how those numbers are told in
 * words, which numbers change in overlapped mode, and that the last socket error is kept per
 * thread. Several errnos share a number: EBADF and ENOTSOCK give 10038, ECONNRESET and EPIPE
 * 10054, ENOBUFS and ENOMEM 10055.
 */
#include "platform/net/SocketErrors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

TEST(SocketErrorsTest, ErrnoValuesMapToTheClassicSocketNumbers) {
    // The numbers name the error texts in the store, so each must be exact.
    const struct {
        int err;
        int code;
    } cases[] = {
        {EINTR, 10004},
        {EBADF, 10038},
        {EACCES, 10013},
        {EFAULT, 10014},
        {EINVAL, 10022},
        {EMFILE, 10024},
        {EAGAIN, 10035},
        {EINPROGRESS, 10036},
        {EALREADY, 10037},
        {ENOTSOCK, 10038},
        {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},
        {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043},
        {EOPNOTSUPP, 10045},
        {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {ENETDOWN, 10050},
        {ENETUNREACH, 10051},
        {ENETRESET, 10052},
        {ECONNABORTED, 10053},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENOBUFS, 10055},
        {ENOMEM, 10055},
        {EISCONN, 10056},
        {ENOTCONN, 10057},
        {ESHUTDOWN, 10058},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {ELOOP, 10062},
        {ENAMETOOLONG, 10063},
        {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
    };
    // The errno is streamed into the failure message so a wrong entry names itself.
    for (const auto& c : cases)
        EXPECT_EQ(SocketErrorFromErrno(c.err), c.code) << "errno " << c.err;
    EXPECT_EQ(SocketErrorFromErrno(EIO), 10107);  // nothing closer: a failed system call
}

TEST(SocketErrorsTest, ANumberIsToldInWordsByTheFirstErrnoBehindIt) {
    EXPECT_EQ(SocketErrorReason(10048), "address already in use");
    EXPECT_EQ(SocketErrorReason(10013), "permission denied");
    EXPECT_EQ(SocketErrorReason(10049), "cannot assign requested address");
    // The shared number 10038 reads as the non-socket text, not a bad-descriptor one.
    EXPECT_EQ(SocketErrorReason(10038), "socket operation on non-socket");
    EXPECT_EQ(SocketErrorReason(10054), "connection reset by peer");
    // No text for 0, for the fallback number 10107, which has no errno behind it, or for 11001;
    // the empty string means none.
    for (int none : {0, 10107, 11001})
        EXPECT_EQ(SocketErrorReason(none), "") << none;
}

TEST(SocketErrorsTest, OverlappedModeReportsFileNumbersForHandleMemoryAndBuffer) {
    // Only 10038, 10055 and 10014 change here; 10054 and 10060 pass through unchanged.
    EXPECT_EQ(OverlappedErrorFromSocketError(10038), 6);
    EXPECT_EQ(OverlappedErrorFromSocketError(10055), 8);
    EXPECT_EQ(OverlappedErrorFromSocketError(10014), 1784);
    EXPECT_EQ(OverlappedErrorFromSocketError(10054), 10054);
    EXPECT_EQ(OverlappedErrorFromSocketError(10060), 10060);
}

TEST(SocketErrorsTest, TheLastErrorBelongsToEachThread) {
    WSASetLastError(10061);
    std::thread([] {
        // A fresh thread starts at 0, and what it sets does not reach the main thread.
        EXPECT_EQ(WSAGetLastError(), 0);
        WSASetLastError(10054);
    }).join();
    EXPECT_EQ(WSAGetLastError(), 10061);
}
