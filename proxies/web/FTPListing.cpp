/*
 * Turns the text of an FTP directory listing into HTML markup, a piece at a time. ParseListingLine
 * splits one line into a name and the info before it. It takes the name at a fixed field for Unix
 * ls-style and DOS-style lines, and after the last blank for any other line. CFTPListing writes
 * the head with Top, then one entry per complete line from AddData as bytes arrive through
 * m_lines, then the last unterminated line and the footer from Finish. Top ends m_path with '/',
 * which the relative links Entry builds rely on, so it comes first.
 */
#include "proxies/web/FTPListing.h"

#include "foundation/Format.h"
#include "platform/kernel/File.h"
#include "proxies/web/ErrorPage.h"
#include "proxies/web/UrlText.h"
#include "proxies/web/WWWTexts.h"

#include <algorithm>
#include <vector>

namespace {

constexpr std::string_view kTotalPrefix = "total ";
constexpr std::string_view kDirMark = "<dir>";
constexpr std::string_view kLinkArrow = "->";
// Mode, links, owner, group, size, month, day and time-or-year come before the name, so in an
// ls-style line the name is field 8.
constexpr std::size_t kUnixFixedFields = 8;
constexpr std::size_t kDosFixedFields = 3;
constexpr std::size_t kMaxIconExtension = 16;
constexpr std::string_view kUnixTypes = "-bcdlps";
constexpr std::string_view kUnixModes = "-rwxsStTlL";

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlphanumeric(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), Lower);
    return lower;
}

// Where each blank-separated field of `line` begins.
std::vector<std::size_t> FieldStarts(std::string_view line) {
    // Only ' ' separates fields, and a tab stays part of one: "ab  c" gives {0, 4}.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < line.size(); ++i)
        if (line[i] != ' ' && (i == 0 || line[i - 1] == ' '))
            starts.push_back(i);
    return starts;
}

std::string_view Field(std::string_view line, const std::vector<std::size_t>& starts,
                       std::size_t index) {
    const std::size_t start = starts[index];
    // With no later blank, find returns npos and substr clamps the length to the rest of the line;
    // index must be below starts.size().
    return line.substr(start, line.find(' ', start) - start);
}

// "drwxr-xr-x", "-rw-r--r--+", "lrwxrwxrwx@": a type, nine mode letters, and at most one mark.
bool IsUnixMode(std::string_view field) {
    // Only the type and the nine mode letters are checked; an eleventh character, when present, is
    // accepted whatever it is.
    if (field.size() < 10 || field.size() > 11 || kUnixTypes.find(field[0]) == std::string_view::npos)
        return false;
    for (std::size_t i = 1; i < 10; ++i)
        if (kUnixModes.find(field[i]) == std::string_view::npos)
            return false;
    return true;
}

// "01-15-20" or "01-15-2020".
bool IsDosDate(std::string_view field) {
    if (field.size() != 8 && field.size() != 10)
        return false;
    for (std::size_t i = 0; i < field.size(); ++i)
        if ((i == 2 || i == 5) ? field[i] != '-' : !IsDigit(field[i]))
            return false;
    return true;
}

// "10:30AM", "22:30".
bool IsDosTime(std::string_view field) {
    if (field.size() < 5 || !IsDigit(field[0]) || !IsDigit(field[1]) || field[2] != ':' ||
        !IsDigit(field[3]) || !IsDigit(field[4]))
        return false;
    const std::string rest = LowerCopy(field.substr(5));
    // After hh:mm only nothing or am/pm in any case may follow, so "10:30AM" passes and "10:30X"
    // fails.
    return rest.empty() || rest == "am" || rest == "pm";
}

// Where the name begins in a line of one of the two known forms; npos for any other line.
std::size_t FixedFormNameStart(std::string_view line) {
    const std::vector<std::size_t> starts = FieldStarts(line);
    // The Unix form is tried first. Requiring more fields than the fixed ones leaves at least one
    // for the name. Returning the offset rather than the field keeps blanks inside a name: in
    // "-rw-r--r-- 1 u g 5 Jan 1 2020 my file" the name is "my file".
    if (starts.size() > kUnixFixedFields && IsUnixMode(Field(line, starts, 0)))
        return starts[kUnixFixedFields];
    if (starts.size() > kDosFixedFields && IsDosDate(Field(line, starts, 0)) &&
        IsDosTime(Field(line, starts, 1)))
        return starts[kDosFixedFields];
    return std::string_view::npos;
}

bool IsReadable(const std::string& folder, const std::string& relative) {
    const int handle = OpenConfinedFile(folder, relative);
    if (handle == INVALID_FILE_HANDLE)
        return false;
    CloseFile(handle);
    return true;
}

// The extension an icon may be chosen by: lower case, or "" when there is none that may.
std::string IconExtension(std::string_view name) {
    // The last dot decides: "a.tar.gz" gives "gz", while "README", "a." and "x.c++" give "".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    const std::string_view extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxIconExtension ||
        !std::all_of(extension.begin(), extension.end(), IsAlphanumeric))
        return {};
    return LowerCopy(extension);
}

std::string FileIcon(const std::string& extension, const std::string& folder) {
    // A readable per-extension icon file wins; otherwise the default icon's URL is used if its
    // file is readable, else the fallback.
    if (!extension.empty() &&
        IsReadable(folder, FormatText(kExtensionIconFileFormat, extension.c_str())))
        return FormatText(kExtensionIconURLFormat, extension.c_str());
    return IsReadable(folder, kDefaultIconFile) ? kDefaultIconURL : kDefaultIconFallback;
}

std::string DirectoryIcon(const std::string& folder) {
    return IsReadable(folder, kDirectoryIconFile) ? kDirectoryIconURL : kDirectoryIconFallback;
}

}  // namespace

std::optional<SListingEntry> ParseListingLine(std::string_view line) {
    // Trailing CR, LF and other whitespace are cut first so they never end up in the name.
    while (!line.empty() && IsSpace(line.back()))
        line.remove_suffix(1);
    const std::string lower = LowerCopy(line);
    // ls writes a "total N" line before the entries; it carries no entry, whatever the case of
    // "total".
    if (lower.starts_with(kTotalPrefix))
        return std::nullopt;
    SListingEntry entry;
    // A "<dir>" anywhere in the line, or a first letter d or D, marks a directory.
    entry.isDirectory = lower.find(kDirMark) != std::string::npos || lower.starts_with('d');
    // Any line starting with l or L is listed as a directory. For a link, the arrow and target are
    // cut along with the character before the arrow, so "... lib -> usr/lib" ends at "lib".
    if (lower.starts_with('l')) {
        entry.isDirectory = true;
        const std::size_t arrow = line.find(kLinkArrow);
        if (arrow != std::string_view::npos) {
            line = line.substr(0, arrow == 0 ? 0 : arrow - 1);
            while (!line.empty() && IsSpace(line.back()))
                line.remove_suffix(1);
        }
    }
    std::size_t nameStart = FixedFormNameStart(line);
    if (nameStart == std::string_view::npos) {
        // Other forms take the last blank-separated word as the name; a line with no blank yields
        // no entry.
        const std::size_t space = line.rfind(' ');
        if (space == std::string_view::npos)
            return std::nullopt;
        nameStart = space + 1;
    }
    std::string_view info = line.substr(0, nameStart);
    while (!info.empty() && info.back() == ' ')
        info.remove_suffix(1);
    entry.name.assign(line.substr(nameStart));
    if (entry.name.empty())
        return std::nullopt;
    entry.info.assign(info);
    // Angle brackets become double quotes, so a DOS <DIR> shows as "DIR" in quotes.
    std::replace_if(
        entry.info.begin(), entry.info.end(), [](char c) { return c == '<' || c == '>'; }, '"');
    return entry;
}

std::string ChooseListingIcon(std::string_view name, bool isDirectory, const std::string& folder) {
    return isDirectory ? DirectoryIcon(folder) : FileIcon(IconExtension(name), folder);
}

CFTPListing::CFTPListing(std::string path, std::string folder)
    : m_path(std::move(path)), m_folder(std::move(folder)) {}

std::string CFTPListing::Top(std::string_view banner) {
    // An empty path is shown as "/", and the escaped directory fills two slots of the top format.
    const std::string directory = HtmlEscape(m_path.empty() || m_path == "/" ? "/" : m_path);
    std::string bannerText;
    std::string_view trimmed = banner;
    while (!trimmed.empty() && IsSpace(trimmed.back()))
        trimmed.remove_suffix(1);
    // Only trailing whitespace is trimmed; a blank banner leaves the banner slot empty.
    if (!trimmed.empty())
        bannerText = FormatText(kListingBannerFormat, HtmlEscape(trimmed).c_str());
    std::string top = FormatText(kListingTopFormat, directory.c_str(), directory.c_str(),
                                 bannerText.c_str());
    // From here on m_path ends in '/', so Entry can append names to it directly.
    if (m_path.empty() || m_path.back() != '/')
        m_path += '/';
    top += FormatText(kListingParentFormat, PercentEncodePath(m_path).c_str(),
                      Icon(SListingEntry{{}, {}, true}).c_str());
    return top;
}

std::string CFTPListing::AddData(std::string_view bytes) {
    std::string markup;
    // m_lines returns only complete lines, and a partial tail waits for more bytes or Finish.
    // Over-long lines and lines that parse to nothing are dropped, so the result may be empty.
    for (const CLineReader::SLine& line : m_lines.Append(bytes))
        if (!line.overLong)
            if (const auto entry = ParseListingLine(line.text))
                markup += Entry(*entry);
    return markup;
}

std::string CFTPListing::Finish() {
    std::string markup;
    // Flush returns a last line that had no terminator, if there is one; the footer is added in
    // every case.
    if (const auto line = m_lines.Flush(); line && !line->overLong)
        if (const auto entry = ParseListingLine(line->text))
            markup += Entry(*entry);
    markup += kListingFooter;
    return markup;
}

std::string CFTPListing::Entry(const SListingEntry& entry) {
    // Names of kListingNameWidth characters or more get no padding; shorter ones are padded so the
    // info column lines up.
    const int width = static_cast<int>(std::min<std::size_t>(entry.name.size(), kListingNameWidth));
    const std::string padding(static_cast<std::size_t>(kListingNameWidth - width), ' ');
    const std::string name = PercentEncodePath(entry.name);
    const char* slash = entry.isDirectory ? "/" : "";
    const std::string& icon = Icon(entry);
    const std::string shown = HtmlEscape(entry.name);
    const std::string info = HtmlEscape(entry.info);
    // A name starting with '/' is linked as it stands, and any other name is appended to the
    // percent-encoded m_path. Directories get a trailing slash in the link.
    if (!entry.name.empty() && entry.name.front() == '/')
        return FormatText(kListingAbsoluteEntryFormat, name.c_str(), slash, icon.c_str(),
                          shown.c_str(), padding.c_str(), info.c_str());
    return FormatText(kListingEntryFormat, PercentEncodePath(m_path).c_str(), name.c_str(), slash,
                      icon.c_str(), shown.c_str(), padding.c_str(), info.c_str());
}

const std::string& CFTPListing::Icon(const SListingEntry& entry) {
    // Extensions are alphanumeric, so the key "/" cannot clash with one, and all files without a
    // usable extension share the key "". Each key reaches the file system once per listing.
    const std::string key = entry.isDirectory ? "/" : IconExtension(entry.name);
    auto found = m_icons.find(key);
    if (found == m_icons.end())
        found = m_icons.emplace(key, ChooseListingIcon(entry.name, entry.isDirectory, m_folder)).first;
    return found->second;
}
