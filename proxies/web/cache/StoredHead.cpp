/*
 * Turns an origin response into the head a cached copy keeps (status line, end-to-end headers and
 * the request and response times), writes that head as head-file text and reads it back, and
 * builds the head a hit is served with. A store goes MakeStoredHead then FormatStoredHead; a later
 * use goes ParseStoredHead then StoredCurrentAge and BuildStoredResourceHead, while a 304 merges
 * into the parsed head through UpdateStoredHead before it is written again. IsHopByHop and
 * OmitListedFields filter headers on the store, update and serve paths alike. The parser accepts
 * exactly the layout the formatter writes and refuses anything else whole.
 */
#include "proxies/web/cache/StoredHead.h"

#include "proxies/web/HTTPDate.h"
#include "proxies/web/ResponseHead.h"
#include "proxies/web/cache/CacheFormat.h"
#include "proxies/web/cache/Freshness.h"

#include <charconv>
#include <initializer_list>
#include <limits>
#include <set>

using namespace CacheFormat;

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// A field of the file: no line end and no NUL inside.
bool IsWritable(std::string_view text) {
    // The explicit length 3 is needed: without it the literal would end at its NUL, and NUL would
    // not be in the searched set.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// An HTTP token (a header name): visible ASCII but the separators.
bool IsToken(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast keeps bytes above 0x7F from turning negative, so control bytes, space, DEL and
        // every non-ASCII byte fail, as do the separator characters.
        if (byte <= 0x20 || byte >= 0x7F || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
            return false;
    }
    return true;
}

template <class Number>
bool ParseDecimal(std::string_view text, Number& value) {
    // Only digits are let through, so a sign never reaches from_chars; a 19-digit value above the
    // type's range, such as 9999999999999999999 for int64, still fails with from_chars'
    // out-of-range error.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != text.npos)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A number of the head file: written as std::to_string writes it, without leading zeros.
template <class Number>
bool ParseField(std::string_view text, Number& value) {
    // Each number has one text form: "0" passes, while "07" and "" fail, so a parsed head formats
    // back to the same text.
    return (text.size() == 1 || (!text.empty() && text.front() != '0')) && ParseDecimal(text, value);
}

// The next line of `text` from `at` (without its LF); none when no LF ends it.
std::optional<std::string_view> NextLine(std::string_view text, std::size_t& at) {
    // A last line with no LF after it yields none, which the parser treats as a file cut short.
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    return line;
}

// "Name: value" of the file's meta lines, the name exactly `name`.
std::optional<std::string_view> MetaValue(std::string_view line, std::string_view name) {
    // The name is compared exactly, case included, and must be followed by a colon and one blank;
    // a line of just the name and ": " gives an empty value.
    if (line.size() < name.size() + 2 || line.substr(0, name.size()) != name ||
        line.substr(name.size(), 2) != ": ")
        return std::nullopt;
    return line.substr(name.size() + 2);
}

void AddDateIfMissing(CHeaderList& headers, std::int64_t responseTime) {
    // An existing Date is kept as it is, even one that disagrees with `responseTime`.
    if (!headers.Contains("Date"))
        headers.Add("Date", FormatHTTPDate(responseTime));
}

}  // namespace

void OmitListedFields(CHeaderList& headers) {
    // Each field named by a qualified no-cache or private directive is removed under every
    // occurrence of its name.
    for (const std::string& name : QualifiedFieldNames(headers, {"no-cache", "private"}))
        headers.RemoveAll(name);
}

bool IsHopByHop(std::string_view name, std::string_view connection) {
    // Beyond the connection's own headers: Transfer-Encoding said how the body travelled on
    // that connection (a copy is served with its Content-Length), and no Proxy-* header is
    // the origin's to keep.
    return IsConnectionHeader(name, connection) || EqualsNoCase(name, "Transfer-Encoding") ||
           StartsWithNoCase(name, "Proxy-");
}

std::optional<std::string> RequestCodings(const CHeaderList& request) {
    if (!request.Contains("Accept-Encoding"))
        return std::nullopt;
    std::string list;
    // A header present but holding no elements yields an empty string rather than none, which
    // keeps it apart from a request with no Accept-Encoding at all.
    for (std::string_view element : HeaderElements(request, "Accept-Encoding"))
        list += (list.empty() ? "" : ", ") + std::string(element);
    return list;
}

SStoredHead MakeStoredHead(const CWWWResponse& response, std::string key, std::int64_t requestTime,
                           std::int64_t responseTime, const CHeaderList& request) {
    SStoredHead head;
    head.key = std::move(key);
    head.requestTime = requestTime;
    head.responseTime = responseTime;
    head.version = response.version;
    head.code = response.code;
    head.reason = response.reason;
    // Headers keep their received order; the filtering happens before OmitListedFields, and the
    // Date is added last, so a Date the Cache-Control lists comes back as the arrival time.
    for (const auto& [name, value] : response.headers.Entries())
        if (!IsHopByHop(name, response.connection))
            head.headers.Add(name, value);
    OmitListedFields(head.headers);
    AddDateIfMissing(head.headers, responseTime);
    // Without Content-Encoding among the kept headers, requestCodings stays none.
    if (head.headers.Contains("Content-Encoding"))
        head.requestCodings = RequestCodings(request);
    return head;
}

void UpdateStoredHead(SStoredHead& head, const CWWWResponse& notModified, std::int64_t requestTime,
                      std::int64_t responseTime) {
    // The set holds lower-cased names so that "ETag" and "etag" in one 304 count as one name: the
    // first clears the stored values, and the second is only appended.
    std::set<std::string> replaced;  // names already cleared of their stored values (lower case)
    const auto lower = [](std::string name) {
        for (char& c : name)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return name;
    };
    // The stored Age and Date belong to the exchange that brought the copy; the times below
    // become the 304's, so they go unless the 304 gives its own.
    head.headers.RemoveAll("Age");
    head.headers.RemoveAll("Date");
    for (const auto& [name, value] : notModified.headers.Entries()) {
        // A skipped name never enters `replaced`, so it never clears the stored values of that
        // name.
        if (IsHopByHop(name, notModified.connection) || EqualsNoCase(name, "Content-Length"))
            continue;
        if (replaced.insert(lower(name)).second)
            head.headers.RemoveAll(name);
        // The new value goes after the surviving headers, so a replaced name moves to the end of
        // the list.
        head.headers.Add(name, value);
    }
    // Omitting after the merge lets a Cache-Control brought by the 304 decide which fields go; the
    // Date comes after that, for the same reason as in MakeStoredHead.
    OmitListedFields(head.headers);
    AddDateIfMissing(head.headers, responseTime);
    head.requestTime = requestTime;
    head.responseTime = responseTime;
}

bool HeadAnswerMatches(const SStoredHead& head, const CHeaderList& headers) {
    // A validator the HEAD answer lacks is not checked, and one the copy lacks fails the match;
    // only surrounding blanks are ignored, so ` "v1"` matches `"v1"`, but W/"v1" does not.
    for (std::string_view validator : {"ETag", "Last-Modified"})
        if (headers.Contains(validator) &&
            (!head.headers.Contains(validator) ||
             TrimBlanks(headers.Get(validator)) != TrimBlanks(head.headers.Get(validator))))
            return false;
    std::uint64_t length = 0;
    // For example, Content-Length: 0 matches only an empty copy, while an unreadable length
    // matches none.
    switch (GetContentLength(headers, length)) {
    case EContentLength::absent: return true;
    case EContentLength::valid: return length == head.size;
    case EContentLength::invalid: return false;
    }
    return false;
}

std::optional<std::string> FormatStoredHead(const SStoredHead& head) {
    // These checks mirror the parser: the version is split off at the first blank, times are read
    // as plain digits, so negatives could not come back, and the code limit is checked on reading
    // too.
    if (!IsWritable(head.key) || !IsWritable(head.version) || !IsWritable(head.reason) ||
        !IsWritable(head.requestCodings.value_or("")) ||
        head.version.empty() || head.version.find(' ') != std::string::npos || head.code > kMaxStoredStatusCode ||
        head.requestTime < 0 || head.responseTime < 0)
        return std::nullopt;
    // The order is fixed: version line, key, size, request time, response time, optional
    // Accept-Encoding, blank line, status line, headers, blank line. ParseStoredHead reads it in
    // exactly this order.
    std::string text = kHeadFileVersionLine;
    text += "\n";
    const auto meta = [&](const char* name, std::string_view value) {
        text += name;
        text += ": ";
        text += value;
        text += "\n";
    };
    meta(kHeadKeyField, head.key);
    meta(kHeadSizeField, std::to_string(head.size));
    meta(kHeadRequestTimeField, std::to_string(head.requestTime));
    meta(kHeadResponseTimeField, std::to_string(head.responseTime));
    if (head.requestCodings)
        meta(kHeadAcceptEncodingField, *head.requestCodings);
    text += "\n";
    text += head.version;
    text += " ";
    text += std::to_string(head.code);
    text += " ";
    text += head.reason;
    text += "\n";
    for (const auto& [name, value] : head.headers.Entries()) {
        // A single unwritable header refuses the whole head rather than being skipped.
        if (!IsToken(name) || !IsWritable(value))
            return std::nullopt;
        text += name;
        text += ": ";
        text += value;
        text += "\n";
    }
    text += "\n";
    // The size is known only once all the text is built, so the limit is checked last.
    if (text.size() > kMaxHeadFileSize)
        return std::nullopt;
    return text;
}

std::optional<SStoredHead> ParseStoredHead(std::string_view text) {
    // A CR anywhere is refused, so every line ends in a lone LF, as the formatter writes it.
    if (text.size() > kMaxHeadFileSize || text.find('\0') != std::string_view::npos ||
        text.find('\r') != std::string_view::npos)
        return std::nullopt;
    SStoredHead head;
    std::size_t at = 0;
    const std::optional<std::string_view> version = NextLine(text, at);
    if (!version || *version != kHeadFileVersionLine)
        return std::nullopt;

    std::optional<std::string_view> line;
    std::optional<std::string_view> value;
    if (!(line = NextLine(text, at)) || !(value = MetaValue(*line, kHeadKeyField)))
        return std::nullopt;
    head.key = *value;
    // The size must fit the DWORD the index record holds.
    if (!(line = NextLine(text, at)) || !(value = MetaValue(*line, kHeadSizeField)) ||
        !ParseField(*value, head.size) || head.size > std::numeric_limits<DWORD>::max())
        return std::nullopt;
    if (!(line = NextLine(text, at)) || !(value = MetaValue(*line, kHeadRequestTimeField)) ||
        !ParseField(*value, head.requestTime))
        return std::nullopt;
    if (!(line = NextLine(text, at)) || !(value = MetaValue(*line, kHeadResponseTimeField)) ||
        !ParseField(*value, head.responseTime))
        return std::nullopt;
    if (!(line = NextLine(text, at)))
        return std::nullopt;
    // The Accept-Encoding line is optional; when it is absent, the line just read must already be
    // the blank separator.
    if ((value = MetaValue(*line, kHeadAcceptEncodingField))) {
        head.requestCodings = std::string(*value);
        if (!(line = NextLine(text, at)))
            return std::nullopt;
    }
    if (!line->empty())
        return std::nullopt;

    // The status line: version, code, reason (which may be empty or hold blanks).
    if (!(line = NextLine(text, at)))
        return std::nullopt;
    // For "HTTP/1.1 200 OK", firstBlank is 8 and secondBlank is 12, so the code is "200" and the
    // reason is "OK"; "HTTP/1.1 200 " gives an empty reason, but "HTTP/1.1 200" is refused.
    const std::size_t firstBlank = line->find(' ');
    if (firstBlank == 0 || firstBlank == std::string_view::npos)
        return std::nullopt;
    const std::size_t secondBlank = line->find(' ', firstBlank + 1);
    if (secondBlank == std::string_view::npos)
        return std::nullopt;
    head.version = line->substr(0, firstBlank);
    if (!ParseField(line->substr(firstBlank + 1, secondBlank - firstBlank - 1), head.code) ||
        head.code > kMaxStoredStatusCode)
        return std::nullopt;
    head.reason = line->substr(secondBlank + 1);

    for (;;) {
        if (!(line = NextLine(text, at)))
            return std::nullopt;  // no blank line: cut short
        if (line->empty())
            break;
        // The first colon ends the name, so values may hold colons; the value is taken verbatim
        // after ": ".
        const std::size_t colon = line->find(':');
        if (colon == std::string_view::npos || line->substr(colon, 2) != ": " ||
            !IsToken(line->substr(0, colon)))
            return std::nullopt;
        head.headers.Add(std::string(line->substr(0, colon)), std::string(line->substr(colon + 2)));
    }
    // Any bytes after the closing blank line refuse the file.
    if (at != text.size())
        return std::nullopt;  // nothing may follow the end
    return head;
}

std::int64_t StoredCurrentAge(const SStoredHead& head, std::int64_t now) {
    return CurrentAge(head.headers, head.requestTime, head.responseTime, now);
}

std::string BuildStoredResourceHead(const SStoredHead& head, std::int64_t currentAge,
                                    std::uint64_t size) {
    // The stored head is left untouched; only this copy loses and gains fields.
    CHeaderList headers = head.headers;
    OmitListedFields(headers);  // a head stored before they were left out
    headers.RemoveAll("Content-Length");
    headers.RemoveAll("Age");
    // Both are removed first so that exactly one of each goes out; a negative age such as -3 is
    // sent as "Age: 0".
    headers.Add("Age", std::to_string(currentAge < 0 ? 0 : currentAge));
    headers.Add("Content-Length", std::to_string(size));
    return BuildRelayedResponseHead(head.version, head.code, head.reason, headers);
}
