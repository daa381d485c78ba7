/*
 * Turns one logged event into one text line and posts it to a CLogManager. Each writer first
 * checks that the line is wanted: the table has a form for the bit, the bit is set in the options,
 * and there is a file. Only then does it format the message into a fixed buffer and trim trailing
 * line breaks. Service and dialer lines are built whole on the calling thread, using that thread's
 * cached time stamp. Session and audit lines are copied as fields into a single allocated entry,
 * and the log thread composes their text later through AppendTextTo. Both paths assemble text
 * through LineBuilder.
 */
#include "engine/LogWriters.h"

#include "engine/LogEntry.h"
#include "engine/LogFormat.h"
#include "engine/LogManager.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <span>

using namespace LogFormat;

namespace {

// Assembles one line within the limit at the end of `out`: whole units only (a character, or
// one "\xHH"), so a cut never splits an escape; the CR LF always fits.
class LineBuilder {
public:
    // m_start records where this line begins, so Length counts only its bytes; `out` may already
    // hold earlier lines, as it does when the log thread gathers a run of lines for one file.
    explicit LineBuilder(std::string& out) : m_line(out), m_start(out.size()) {}

    // Fixed texts go in without escaping, but they are still cut at the limit like anything else.
    void Literal(std::string_view text) { Plain(text); }

    // Walks the text as a run of plain characters followed by one control byte, repeatedly. For
    // "ab\tc" it adds "ab", then the escape for the tab as a single unit, then "c". It stops as
    // soon as the line is full.
    void Field(std::string_view text) {
        while (!text.empty() && !m_full) {
            std::size_t plain = 0;
            while (plain < text.size() && !IsControl(text[plain]))
                ++plain;
            // Plain returns false when it had to cut. When plain equals the size, no control byte
            // is left.
            if (!Plain(text.substr(0, plain)) || plain == text.size())
                return;
            // snprintf never writes past these 8 bytes, terminator included.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, kControlEscape,
                          static_cast<unsigned char>(text[plain]));
            // An escape goes in whole or not at all, so a cut never leaves half of one.
            if (!Unit(escaped))
                return;
            text.remove_prefix(plain + 1);
        }
    }

    // Finish is not checked against the limit: kContentLimit has already kept two bytes free for
    // the line end.
    void Finish() { m_line += kLineEnd; }

private:
    static constexpr std::size_t kContentLimit = kLineLimit - 2;

    // The cast keeps bytes 0x80 and above from reading as negative, so they pass through
    // unescaped. Only bytes below 0x20 and 0x7F count as control.
    static bool IsControl(char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    }

    // Characters that are each a unit of their own: as many as fit.
    bool Plain(std::string_view text) {
        // Once full, every later call adds nothing. With 3 bytes of room, "abcdef" adds "abc" and
        // marks the line full.
        if (m_full)
            return false;
        // Plain and Unit both keep Length at or below kContentLimit, so this subtraction cannot
        // wrap.
        const std::size_t room = kContentLimit - Length();
        if (text.size() > room) {
            m_line.append(text.substr(0, room));
            m_full = true;
            return false;
        }
        m_line.append(text);
        return true;
    }

    bool Unit(std::string_view unit) {
        if (m_full || Length() + unit.size() > kContentLimit) {
            m_full = true;
            return false;
        }
        m_line.append(unit);
        return true;
    }

    std::size_t Length() const { return m_line.size() - m_start; }

    std::string& m_line;
    const std::size_t m_start;
    bool m_full = false;
};

// A linear scan that returns the first form with exactly this bit, or null when there is none.
const LogLineForm* FindForm(std::span<const LogLineForm> forms, DWORD bit) {
    for (const LogLineForm& form : forms)
        if (form.bit == bit)
            return &form;
    return nullptr;
}

// The numbers of a session line, written at `at` as kSessionNumber ("%010u") and
// kTrafficFields ("%u\t%u\t%u\t%u\t%us") write them, without the C library's formatting (a busy
// service has several lines written for each query; LogWritersTest holds the two forms
// together). `value` in decimal, padded with zeros to `width` digits; returns the end.
char* WriteDecimal(char* at, DWORD value, int width) {
    // Digits are collected lowest first and then written in reverse. The value 42 with width 10
    // gives "0000000042"; with width 0 it gives "42". Zero still yields "0", because the do loop
    // runs once. A DWORD has at most 10 digits, so the buffer and the padding cap always agree.
    char digits[10];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < width && count < static_cast<int>(sizeof digits))
        digits[count++] = '0';
    while (count > 0)
        *at++ = digits[--count];
    return at;
}

// Room for the longest traffic field: five ten-digit counters, four tabs and the "s".
using TrafficRoom = std::array<char, 5 * 10 + 4 + 1>;

// Counters 1, 2, 3, 4 and 5 seconds give "1\t2\t3\t4\t5s". The returned view points into `room`,
// so the caller must keep `room` alive while using it.
std::string_view TrafficText(const LogTraffic& t, TrafficRoom& room) {
    char* at = room.data();
    for (const DWORD counter : {t.clientSent, t.clientReceived, t.remoteSent, t.remoteReceived}) {
        at = WriteDecimal(at, counter, 0);
        *at++ = '\t';
    }
    at = WriteDecimal(at, t.seconds, 0);
    *at++ = 's';
    return {room.data(), static_cast<std::size_t>(at - room.data())};
}

// Always exactly 10 characters: width 10 is also the most digits a DWORD can have.
std::string_view SessionNumber(DWORD id, std::array<char, 10>& room) {
    return {room.data(), static_cast<std::size_t>(WriteDecimal(room.data(), id, 10) - room.data())};
}

// Writes the line's label and field after the subject's fields.
void FinishLine(LineBuilder& line, const LogLineForm& form, const SessionLogFields* session,
                std::string_view message) {
    // A description or traffic form with no session writes only its label. Traffic goes through
    // Literal, so its tabs stay as separators instead of being escaped as Field would escape them.
    line.Literal(form.label);
    switch (form.field) {
    case LogField::kNone: break;
    case LogField::kText: line.Field(message); break;
    case LogField::kDescription:
        if (session)
            line.Field(session->description);
        break;
    case LogField::kTraffic:
        if (session) {
            TrafficRoom room;
            line.Literal(TrafficText(session->traffic, room));
        }
        break;
    }
    line.Finish();
}

// Appends to `out`: "time \t" then, for a session, "client \t [user \t] session \t", then the
// event's label and field.
void AppendLine(std::string& out, const LogLineForm& form, std::string_view timeStamp,
                const SessionLogFields* session, bool withUser, std::string_view message) {
    // Every text that comes from outside, including the time stamp, goes through Field and so is
    // escaped. The separators and the session number are added as they are.
    LineBuilder line(out);
    line.Field(timeStamp);
    line.Literal(kFieldSeparator);
    if (session) {
        line.Field(session->clientAddress);
        line.Literal(kFieldSeparator);
        // Audit lines pass false here, so they leave out the user field and its separator.
        if (withUser) {
            line.Field(session->userName);
            line.Literal(kFieldSeparator);
        }
        std::array<char, 10> room;
        line.Literal(SessionNumber(session->sessionId, room));
        line.Literal(kFieldSeparator);
    }
    FinishLine(line, form, session, message);
}

// The line alone; empty when `forms` has none for the bit.
std::string BuildLine(std::span<const LogLineForm> forms, DWORD bit, std::string_view timeStamp,
                      const SessionLogFields* session, bool withUser, std::string_view message) {
    // The reserve applies only when a form exists; with no form, the empty string costs no
    // allocation.
    std::string line;
    if (const LogLineForm* form = FindForm(forms, bit)) {
        line.reserve(256);
        AppendLine(line, *form, timeStamp, session, withUser, message);
    }
    return line;
}

// The bit has a line in `forms`, it is chosen in `options`, and there is a file to write to.
bool Wanted(std::span<const LogLineForm> forms, const CLogFileRef& file, DWORD options, DWORD bit) {
    // Bit 0 always passes the options test, because (options & 0) == 0. A value with several bits
    // needs all of them set in the options.
    return file && (options & bit) == bit && FindForm(forms, bit) != nullptr;
}

}  // namespace

namespace {

// The current time stamp, valid on the calling thread until its next call. Busy services write
// many lines a second: each thread makes the text once a second.
std::string_view CurrentTimeStamp() {
    // The stamp is thread_local, so no lock is needed. The view returned below refers to this
    // thread's string and stays valid until a new second rewrites it.
    thread_local std::time_t stampedSecond = -1;
    thread_local std::string stamp;
    const std::time_t second = std::time(nullptr);
    if (second != stampedSecond) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        stamp = LogTimeStamp(now);
        stampedSecond = second;
    }
    return stamp;
}

}  // namespace

// The copy outlives the thread-local text that the view refers to.
std::string LogTimeStamp() { return std::string(CurrentTimeStamp()); }

// Fields go to kTimeStamp as month, day, the year's last two digits, hour, minute and second.
// snprintf cuts anything past 48 bytes.
std::string LogTimeStamp(const SYSTEMTIME& time) {
    char text[48];
    std::snprintf(text, sizeof text, kTimeStamp, static_cast<unsigned>(time.wMonth),
                  static_cast<unsigned>(time.wDay), static_cast<unsigned>(time.wYear % 100),
                  static_cast<unsigned>(time.wHour), static_cast<unsigned>(time.wMinute),
                  static_cast<unsigned>(time.wSecond));
    return text;
}

// Service and dialer lines carry no session fields. Session lines carry the user; audit lines do
// not.
std::string BuildServiceLogLine(DWORD eventBit, std::string_view timeStamp, std::string_view message) {
    return BuildLine(kServiceLines, eventBit, timeStamp, nullptr, false, message);
}

std::string BuildDialerLogLine(DWORD type, std::string_view timeStamp, std::string_view message) {
    return BuildLine(kDialerLines, type, timeStamp, nullptr, false, message);
}

std::string BuildSessionLogLine(DWORD eventBit, std::string_view timeStamp,
                                const SessionLogFields& session, std::string_view message) {
    return BuildLine(kSessionLines, eventBit, timeStamp, &session, true, message);
}

std::string BuildAuditLogLine(DWORD eventBit, std::string_view timeStamp,
                              const SessionLogFields& session, std::string_view message) {
    return BuildLine(kAuditLines, eventBit, timeStamp, &session, false, message);
}

static_assert(kMessageBuffer == 2048, "engine/LogWriters.h names the buffer's size");

// For a bare "%s", the result is a view of the caller's own string, not of `buffer`, so both must
// outlive the result. A null text becomes "(null)". Both paths cap the message at kMessageBuffer -
// 1 = 2047 bytes.
std::string_view FormatLogMessageInto(std::span<char, kMessageBuffer> buffer, const char* format,
                                      va_list args) {
    std::string_view message;
    if (std::strcmp(format, "%s") == 0) {
        // Most lines pass their text as it is: no formatting and no copy needed.
        const char* text = va_arg(args, const char*);
        message = text != nullptr ? text : "(null)";
        message = message.substr(0, kMessageBuffer - 1);
    } else {
        // vsnprintf returns the full length it would have written. For example, 3000 is clamped to
        // the 2047 bytes it actually wrote. A negative result means an error and yields an empty
        // message.
        int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        if (length < 0)
            return {};
        message = std::string_view(buffer.data(),
                                   std::min<std::size_t>(static_cast<std::size_t>(length), buffer.size() - 1));
    }
    // "done\r\n" becomes "done". A message made only of line breaks becomes empty.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r'))
        message.remove_suffix(1);
    return message;
}

// The string copy is needed because the buffer ends when this call returns.
std::string FormatLogMessageV(const char* format, va_list args) {
    std::array<char, kMessageBuffer> buffer;
    return std::string(FormatLogMessageInto(buffer, format, args));
}

namespace {

// The writers' common path: nothing unless the line is wanted; else the message, the line for
// the current time, and the post.
template <class Build>
BOOL PostLine(CLogManager& manager, std::span<const LogLineForm> forms, const CLogFileRef& file,
              DWORD options, DWORD bit, const char* format, va_list args, Build build) {
    // The check comes first, so an unwanted line costs no formatting and no clock reading.
    if (!Wanted(forms, file, options, bit))
        return FALSE;
    std::string message = FormatLogMessageV(format, args);
    return manager.PostLogEntry(file, build(CurrentTimeStamp(), message));
}

// A session or audit line as its fields, copied when it is posted into the entry's own
// storage (the texts follow the object in its one block); its text is made on the log thread,
// where it is written.
class CSessionLineEntry final : public CLogEntry {
public:
    // The object and its texts share one block. With a 17-byte stamp, an 11-byte address, a 5-byte
    // user, no description and no message, 33 bytes follow the object.
    static std::unique_ptr<CLogEntry> Make(CLogFileRef file, const LogLineForm& form,
                                           bool audit, const SessionLogFields& session,
                                           std::string_view message) {
        // Only what the line shows is kept.
        const std::string_view stamp = CurrentTimeStamp();
        const std::string_view user = audit ? std::string_view() : session.userName;
        const std::string_view description =
            form.field == LogField::kDescription ? session.description : std::string_view();
        if (form.field != LogField::kText)
            message = {};
        const std::size_t texts =
            stamp.size() + session.clientAddress.size() + user.size() + description.size() + message.size();
        // The entry is built with placement new into this block, and operator delete below hands
        // the same block back to LogEntryMemory.
        void* block = LogEntryMemory::Allocate(sizeof(CSessionLineEntry) + texts);
        return std::unique_ptr<CLogEntry>(new (block) CSessionLineEntry(
            std::move(file), form, audit, session, {stamp, session.clientAddress, user, description, message}));
    }

    // The block holds the texts' room after the object.
    static void operator delete(void* block) { LogEntryMemory::Free(block); }

    // Rebuilds the views in the order the constructor copied them. Texts that Make dropped come
    // back empty, and this form does not show them anyway.
    void AppendTextTo(std::string& out) const override {
        std::array<std::string_view, kTexts> texts;
        const char* at = Storage();
        for (std::size_t i = 0; i < kTexts; ++i) {
            texts[i] = std::string_view(at, m_lengths[i]);
            at += m_lengths[i];
        }
        SessionLogFields fields;
        fields.clientAddress = texts[kAddress];
        fields.userName = texts[kUser];
        fields.sessionId = m_sessionId;
        fields.description = texts[kDescription];
        fields.traffic = m_traffic;
        AppendLine(out, m_form, texts[kStamp], &fields, !m_audit, texts[kMessage]);
    }

protected:
    void Compose(std::string* text) const override { AppendTextTo(*text); }

private:
    // This order is the order of the texts in storage; kTexts is their count.
    enum {
        kStamp,
        kAddress,
        kUser,
        kDescription,
        kMessage,
        kTexts
    };

    // The constructor is private because only Make knows how much room follows the object.
    CSessionLineEntry(CLogFileRef file, const LogLineForm& form, bool audit,
                      const SessionLogFields& session,
                      const std::array<std::string_view, kTexts>& texts)
        : CLogEntry(std::move(file)), m_form(form), m_audit(audit), m_sessionId(session.sessionId),
          m_traffic(session.traffic) {
        char* at = Storage();
        for (std::size_t i = 0; i < kTexts; ++i) {
            m_lengths[i] = static_cast<std::uint32_t>(texts[i].size());
            at = std::copy(texts[i].begin(), texts[i].end(), at);
        }
    }

    // The storage starts just past the object, at this + 1.
    char* Storage() const { return reinterpret_cast<char*>(const_cast<CSessionLineEntry*>(this) + 1); }

    const LogLineForm& m_form;  // a row of the static tables
    const bool m_audit;
    const DWORD m_sessionId;
    const LogTraffic m_traffic;
    std::array<std::uint32_t, kTexts> m_lengths{};
};

BOOL PostSessionLine(CLogManager& manager, std::span<const LogLineForm> forms, bool audit,
                     const CLogFileRef& file, DWORD options, DWORD bit,
                     const SessionLogFields& session, const char* format, va_list args) {
    // The form was found by Wanted, so the FindForm below does not return null here.
    if (!Wanted(forms, file, options, bit))
        return FALSE;
    std::array<char, kMessageBuffer> buffer;
    // The message view may point into `buffer`; Make copies it into the entry before `buffer`
    // ends.
    return manager.PostLogEntry(CSessionLineEntry::Make(file, *FindForm(forms, bit), audit, session,
                                                        FormatLogMessageInto(buffer, format, args)));
}

}  // namespace

const LogLineForm* FindSessionLineForm(DWORD eventBit) { return FindForm(kSessionLines, eventBit); }

const LogLineForm* FindAuditLineForm(DWORD eventBit) { return FindForm(kAuditLines, eventBit); }

std::unique_ptr<CLogEntry> MakeSessionLogEntry(CLogFileRef file, const LogLineForm& form,
                                               const SessionLogFields& session, std::string_view message) {
    // The false flag makes a session line with its user. The MakeAuditLogEntry version below
    // passes true, which drops the user.
    return CSessionLineEntry::Make(std::move(file), form, false, session, message);
}

std::unique_ptr<CLogEntry> MakeAuditLogEntry(CLogFileRef file, const LogLineForm& form,
                                             const SessionLogFields& session, std::string_view message) {
    return CSessionLineEntry::Make(std::move(file), form, true, session, message);
}

BOOL PostServiceLogLineV(CLogManager& manager, const CLogFileRef& file, DWORD options,
                         DWORD eventBit, const char* format, va_list args) {
    return PostLine(manager, kServiceLines, file, options, eventBit, format, args,
                    [&](std::string_view stamp, std::string_view message) {
                        return BuildServiceLogLine(eventBit, stamp, message);
                    });
}

BOOL PostSessionLogLineV(CLogManager& manager, const CLogFileRef& file, DWORD options,
                         DWORD eventBit, const SessionLogFields& session, const char* format,
                         va_list args) {
    return PostSessionLine(manager, kSessionLines, false, file, options, eventBit, session,
                           format, args);
}

BOOL PostAuditLogLineV(CLogManager& manager, const CLogFileRef& file, DWORD options,
                       DWORD eventBit, const SessionLogFields& session, const char* format,
                       va_list args) {
    return PostSessionLine(manager, kAuditLines, true, file, options, eventBit, session, format,
                           args);
}

BOOL PostDialerLogLineV(CLogManager& manager, const CLogFileRef& file, DWORD options, DWORD type,
                        const char* format, va_list args) {
    return PostLine(manager, kDialerLines, file, options, type, format, args,
                    [&](std::string_view stamp, std::string_view message) {
                        return BuildDialerLogLine(type, stamp, message);
                    });
}

// va_end runs before the return, on every path through the forwarding functions below.
#define NV_FORWARD_VARIADIC(call) \
    va_list args;                 \
    va_start(args, format);       \
    BOOL posted = call;           \
    va_end(args);                 \
    return posted;

BOOL PostServiceLogLine(CLogManager& manager, const CLogFileRef& file, DWORD options,
                        DWORD eventBit, const char* format, ...){
    NV_FORWARD_VARIADIC(PostServiceLogLineV(manager, file, options, eventBit, format, args))}

BOOL PostSessionLogLine(CLogManager& manager, const CLogFileRef& file, DWORD options,
                        DWORD eventBit, const SessionLogFields& session, const char* format, ...){
    NV_FORWARD_VARIADIC(PostSessionLogLineV(manager, file, options, eventBit, session, format, args))}

BOOL PostAuditLogLine(CLogManager& manager, const CLogFileRef& file, DWORD options,
                      DWORD eventBit, const SessionLogFields& session, const char* format, ...){
    NV_FORWARD_VARIADIC(PostAuditLogLineV(manager, file, options, eventBit, session, format, args))}

BOOL PostDialerLogLine(CLogManager& manager, const CLogFileRef& file, DWORD options, DWORD type,
                       const char* format, ...) {
    NV_FORWARD_VARIADIC(PostDialerLogLineV(manager, file, options, type, format, args))
}
