#include "proxies/web/WWWResponse.h"

namespace {

constexpr std::size_t kMaxCodeDigits = 9;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

DWORD CodeValue(std::string_view text) {
    if (text.empty() || text.size() > kMaxCodeDigits ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    DWORD value = 0;
    for (char c : text)
        value = value * 10 + static_cast<DWORD>(c - '0');
    return value;
}

std::string_view TrimLeading(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    return text;
}

std::string_view TrimTrailing(std::string_view text) {
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// "VERSION CODE REASON": each part ends at the next space, the reason at the line's end.
void ParseStatusLine(std::string_view line, CWWWResponse& r) {
    std::size_t space = line.find(' ');
    r.version.assign(line.substr(0, space));
    if (space == std::string_view::npos)
        return;
    line.remove_prefix(space + 1);
    space = line.find(' ');
    r.codeText.assign(line.substr(0, space));
    if (space != std::string_view::npos)
        r.reason.assign(line.substr(space + 1));
}

}  // namespace

void ParseResponse(std::string_view head, CWWWResponse& response) {
    response = CWWWResponse();
    CWWWResponse& r = response;
    std::string text;
    text.reserve(head.size());
    for (char c : head)
        if (c != '\r')
            text += c;

    std::string_view rest(text);
    std::size_t end = rest.find('\n');
    ParseStatusLine(rest.substr(0, end), r);
    // A header is added once the line after it shows that it does not go on there.
    std::string name, value;
    bool pending = false;
    while (end != std::string_view::npos) {
        rest.remove_prefix(end + 1);
        end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty() && IsBlank(line.front())) {
            // A folded line continues the header before it with one space (a line that
            // follows none is dropped).
            if (pending) {
                value += ' ';
                value += TrimLeading(line);
            }
            continue;
        }
        if (pending)
            r.headers.Add(std::move(name), std::move(value));
        pending = false;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;  // dropped: it may not join the next line's name
        // Blanks between the name and its colon are no part of the name (RFC 9112 section
        // 5.1): "Content-Length : 5" is the length.
        const std::string_view fieldName = TrimTrailing(line.substr(0, colon));
        if (fieldName.empty())
            continue;
        name.assign(fieldName);
        value.assign(TrimLeading(line.substr(colon + 1)));
        pending = true;
    }
    if (pending)
        r.headers.Add(std::move(name), std::move(value));
    r.code = CodeValue(r.codeText);
    for (const auto& [headerName, headerValue] : r.headers.Entries()) {
        if (!EqualsNoCase(headerName, "connection"))
            continue;
        if (!r.connection.empty())
            r.connection += ", ";
        r.connection += headerValue;
    }
    r.headers.RemoveAll("connection");
}

std::optional<std::uint64_t> ResponseBodyLength(const CWWWResponse& response, bool headRequest) {
    const DWORD code = response.code;
    if (headRequest || (code >= 100 && code < 200 && code != 101) || code == 204 || code == 304)
        return 0;
    std::uint64_t length = 0;
    if (code == 101 || response.headers.Contains("Transfer-Encoding") ||
        GetContentLength(response.headers, length) != EContentLength::valid)
        return std::nullopt;
    return length;
}
