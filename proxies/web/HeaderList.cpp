/*
 * Keeps a message's header fields as name/value pairs in arrival order, duplicates included, and
 * reads the list-valued ones. Names match without regard to ASCII case. Single-entry edits touch
 * the first match, while the "All" and "Unique" edits touch every match. HeaderElements splits
 * matching fields at commas outside closed quoted strings, and the Cache-Control readers build on
 * it. GetContentLength requires every Content-Length copy to agree.
 */
#include "proxies/web/HeaderList.h"

#include <algorithm>

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

void CHeaderList::Add(std::string name, std::string value) {
    m_entries.emplace_back(std::move(name), std::move(value));
}

// Returns the first match. An absent name and an empty value both give "", so Contains is what
// tells them apart.
std::string CHeaderList::Get(std::string_view name) const {
    for (const Entry& entry : m_entries)
        if (EqualsNoCase(entry.first, name))
            return entry.second;
    return {};
}

bool CHeaderList::Contains(std::string_view name) const { return Count(name) > 0; }

std::size_t CHeaderList::Count(std::string_view name) const {
    return static_cast<std::size_t>(std::count_if(
        m_entries.begin(), m_entries.end(),
        [name](const Entry& entry) { return EqualsNoCase(entry.first, name); }));
}

// Only the first match is removed; later duplicates stay.
bool CHeaderList::Remove(std::string_view name) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (EqualsNoCase(it->first, name)) {
            m_entries.erase(it);
            return true;
        }
    }
    return false;
}

std::size_t CHeaderList::RemoveAll(std::string_view name) {
    return std::erase_if(m_entries,
                         [name](const Entry& entry) { return EqualsNoCase(entry.first, name); });
}

// Overwrites the first match in place, keeping its spelling and position, and leaves later
// duplicates. It appends under `name` only when no match exists.
void CHeaderList::Set(std::string_view name, std::string value) {
    for (Entry& entry : m_entries) {
        if (EqualsNoCase(entry.first, name)) {
            entry.second = std::move(value);
            return;
        }
    }
    m_entries.emplace_back(std::string(name), std::move(value));
}

// The first match keeps its place and takes the new value, and every later match is dropped, so
// exactly one remains.
void CHeaderList::SetUnique(std::string_view name, std::string value) {
    auto first = std::find_if(m_entries.begin(), m_entries.end(),
                              [name](const Entry& entry) { return EqualsNoCase(entry.first, name); });
    if (first == m_entries.end()) {
        m_entries.emplace_back(std::string(name), std::move(value));
        return;
    }
    first->second = std::move(value);
    m_entries.erase(std::remove_if(std::next(first), m_entries.end(),
                                   [name](const Entry& entry) { return EqualsNoCase(entry.first, name); }),
                    m_entries.end());
}

// Writes one "Name: value" line ending in CR LF per entry; the empty line that ends a head is not
// added.
std::string CHeaderList::Format() const {
    std::string text;
    for (const Entry& entry : m_entries) {
        text += entry.first;
        text += ": ";
        text += entry.second;
        text += "\r\n";
    }
    return text;
}

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

namespace {

// Whether every quoted string of a list value ends before the value does (a backslash inside
// one escapes the next byte).
bool ListQuotesClose(std::string_view value) {
    // A backslash counts only inside quotes, where it skips the next byte. An unclosed quote, or a
    // backslash as the last byte inside one, gives false.
    bool quoted = false;
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (quoted && value[at] == '\\')
            ++at;
        else if (value[at] == '"')
            quoted = !quoted;
    }
    return !quoted;
}

// The field names of a qualified directive's value: a quoted, comma-separated list
// ("Set-Cookie, X-A"), or one bare name.
std::vector<std::string> DirectiveFieldNames(std::string_view value) {
    value = TrimBlanks(value);
    std::string text;
    // Inside quotes a backslash takes the next byte literally, except right before the closing
    // quote, where the backslash itself is kept. "Set-Cookie, X-A" in quotes gives Set-Cookie and
    // X-A, and empty pieces between commas are skipped.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        for (std::size_t at = 1; at + 1 < value.size(); ++at) {
            if (value[at] == '\\' && at + 2 < value.size())
                ++at;
            text += value[at];
        }
    } else {
        text = value;
    }
    std::vector<std::string> names;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view name = TrimBlanks(rest.substr(0, comma));
        if (!name.empty())
            names.emplace_back(name);
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
    return names;
}

// More digits than this are beyond any body either side can send; it keeps the value exact.
constexpr std::size_t kMaxLengthDigits = 18;

}  // namespace

EContentLength GetContentLength(const CHeaderList& headers, std::uint64_t& length) {
    bool found = false;
    std::uint64_t value = 0;
    for (const CHeaderList::Entry& entry : headers.Entries()) {
        if (!EqualsNoCase(entry.first, "Content-Length"))
            continue;
        std::string_view text = entry.second;
        while (!text.empty() && IsBlank(text.back()))
            text.remove_suffix(1);
        // Trailing blanks are allowed, but a leading blank or any non-digit is not, so "5, 5" is
        // invalid.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
            return EContentLength::invalid;
        // Leading zeros go but one digit stays: "007" becomes "7" and "000" becomes "0". Only then
        // is the length checked against the cap.
        while (text.size() > 1 && text.front() == '0')
            text.remove_prefix(1);
        if (text.size() > kMaxLengthDigits)
            return EContentLength::invalid;
        std::uint64_t number = 0;
        for (char c : text)
            number = number * 10 + static_cast<std::uint64_t>(c - '0');
        // Repeated fields must give the same number, so "5" and "005" agree. `length` is written
        // only when the result is valid.
        if (found && number != value)
            return EContentLength::invalid;
        found = true;
        value = number;
    }
    if (!found)
        return EContentLength::absent;
    length = value;
    return EContentLength::valid;
}

// Elements are views into the header values and stay valid only while `headers` is unchanged.
// Empty elements are dropped, and no-cache="a, b", max-age=5 gives two elements.
std::vector<std::string_view> HeaderElements(const CHeaderList& headers, std::string_view name) {
    std::vector<std::string_view> elements;
    for (const CHeaderList::Entry& entry : headers.Entries()) {
        if (!EqualsNoCase(entry.first, name))
            continue;
        const std::string_view value = entry.second;
        // A comma inside a quoted string (no-cache="a, b") separates nothing, as long as
        // the quotes close: an open one would hide every later element (a no-store too).
        const bool quotesClose = ListQuotesClose(value);
        std::size_t start = 0;
        bool quoted = false;
        // Running the loop up to at == size emits the last element, which has no comma after it.
        for (std::size_t at = 0; at <= value.size(); ++at) {
            if (at < value.size()) {
                const char c = value[at];
                if (quotesClose && quoted && c == '\\') {
                    ++at;
                    continue;
                }
                // When the quotes do not close they are ignored and every comma splits:
                // no-cache="a, no-store yields no-cache="a and no-store.
                if (quotesClose && c == '"')
                    quoted = !quoted;
                if (quoted || c != ',')
                    continue;
            }
            const std::string_view element = TrimBlanks(value.substr(start, at - start));
            if (!element.empty())
                elements.push_back(element);
            start = at + 1;
        }
    }
    return elements;
}

bool HasDirective(const CHeaderList& headers, std::string_view name,
                  std::initializer_list<std::string_view> directives) {
    for (std::string_view element : HeaderElements(headers, name)) {
        // Matches the name before any '=', whether or not a value follows.
        const std::string_view directive = TrimBlanks(element.substr(0, element.find('=')));
        for (std::string_view wanted : directives)
            if (EqualsNoCase(directive, wanted))
                return true;
    }
    return false;
}

bool HasBareDirective(const CHeaderList& headers, std::string_view name,
                      std::initializer_list<std::string_view> directives) {
    for (std::string_view element : HeaderElements(headers, name)) {
        const std::size_t equals = element.find('=');
        for (std::string_view wanted : directives)
            if (EqualsNoCase(TrimBlanks(element.substr(0, equals)), wanted) &&
                (equals == std::string_view::npos ||
                 DirectiveFieldNames(element.substr(equals + 1)).empty()))
                return true;
    }
    return false;
}

std::vector<std::string> QualifiedFieldNames(const CHeaderList& headers,
                                             std::initializer_list<std::string_view> directives) {
    std::vector<std::string> names;
    // Names are gathered from every matching directive in order, duplicates kept; a directive
    // without a value adds nothing.
    for (std::string_view element : HeaderElements(headers, "Cache-Control")) {
        const std::size_t equals = element.find('=');
        if (equals == std::string_view::npos)
            continue;
        for (std::string_view wanted : directives)
            if (EqualsNoCase(TrimBlanks(element.substr(0, equals)), wanted))
                for (std::string& field : DirectiveFieldNames(element.substr(equals + 1)))
                    names.push_back(std::move(field));
    }
    return names;
}

std::optional<std::int64_t> DeltaSeconds(std::string_view text) {
    // Only digits are allowed; an empty text passes this check and gets nullopt from
    // LeadingDeltaSeconds.
    if (text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return LeadingDeltaSeconds(text);
}

std::optional<std::int64_t> LeadingDeltaSeconds(std::string_view text) {
    // Values are capped at 2^31, and the loop stops at the cap, so any number of digits is read
    // without overflow: "99999999999" gives 2147483648. Reading stops at the first non-digit, so
    // "12abc" gives 12.
    constexpr std::int64_t kMaxDeltaSeconds = std::int64_t{1} << 31;
    const std::size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    if (digits == 0)
        return std::nullopt;
    std::int64_t seconds = 0;
    for (char c : text.substr(0, digits)) {
        seconds = seconds * 10 + (c - '0');
        if (seconds >= kMaxDeltaSeconds)
            return kMaxDeltaSeconds;
    }
    return seconds;
}

std::optional<std::int64_t> CacheControlSeconds(const CHeaderList& headers,
                                                std::string_view directive) {
    for (std::string_view element : HeaderElements(headers, "Cache-Control")) {
        const std::size_t equals = element.find('=');
        const std::string_view name = element.substr(0, equals);
        if (!EqualsNoCase(TrimBlanks(name), directive))
            continue;
        // The first matching element decides. A directive without a value, or with blanks before
        // '=' as in "max-age =5", counts as 0.
        if (equals == std::string_view::npos || TrimBlanks(name).size() != name.size())
            return 0;
        std::string_view value = element.substr(equals + 1);
        // A quoted value loses its quotes, and a value not starting with a digit gives 0, so
        // nullopt means only that the directive is absent.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return LeadingDeltaSeconds(value).value_or(0);
    }
    return std::nullopt;
}
