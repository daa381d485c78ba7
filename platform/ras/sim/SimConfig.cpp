/*
 * Turns the text of a phonebook file into a Phonebook of checked entries, and answers questions
 * about those entries. ParseConfig reads the text line by line: a '[name]' line starts an entry,
 * and each following 'key = value' line goes through ParseKey into that entry's EntryDraft.
 * EntryDraft::Finish fixes the entry's delays and adds it to the book when the next section starts
 * or the text ends. Outcome lists are parsed by ParseOutcomes both here and for RasSimSetOutcomes.
 * Any error stops the parse, with a message naming the line, and leaves the output unchanged.
 */
#include "platform/ras/sim/SimConfig.h"

#include "platform/ras/sim/SimErrors.h"

#include <arpa/inet.h>
#include <array>
#include <charconv>
#include <strings.h>

namespace rassim {

namespace {

// The default wait before each state of the dial; the connect-device step gets its own, longer
// default.
constexpr std::uint32_t kDefaultDelayMs = 100;
constexpr std::uint32_t kDefaultConnectDeviceDelayMs = 1000;  // dialling and the modems' handshake

std::string_view Trim(std::string_view text) {
    // Trims only spaces and tabs; a '\r' has been removed by ParseConfig before Trim is called.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // ASCII only: adding 32 maps 'A'..'Z' to 'a'..'z', and every other byte is compared as it
        // stands.
        if ((x >= 'A' && x <= 'Z' ? x + 32 : x) != (y >= 'A' && y <= 'Z' ? y + 32 : y))
            return false;
    }
    return true;
}

bool HasControlCharacter(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// A decimal number no greater than `max`, nothing else.
bool ParseNumber(std::string_view text, std::uint32_t max, std::uint32_t& out) {
    // No value takes more than ten digits, and from_chars into 64 bits holds every ten-digit
    // value, so the comparison with max cannot overflow. From_chars refuses a sign and leading
    // spaces, and the end check refuses trailing bytes, so "12 " fails.
    if (text.empty() || text.size() > 10)
        return false;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > max)
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// A text of 0..max bytes without control characters (`allowEmpty` false: 1..max).
bool CheckText(std::string_view value, std::size_t max, bool allowEmpty, std::string& error) {
    if (value.size() > max || (!allowEmpty && value.empty())) {
        error = "must be " + std::string(allowEmpty ? "0" : "1") + " to " + std::to_string(max) +
                " characters";
        return false;
    }
    if (HasControlCharacter(value)) {
        error = "contains a control character";
        return false;
    }
    return true;
}

bool ParseAddress(std::string_view value, std::string& out, std::string& error) {
    in_addr address;
    std::string text(value);
    // The length is checked first; inet_pton decides what else is accepted.
    if (value.size() > RAS_MAX_IP_ADDRESS || inet_pton(AF_INET, text.c_str(), &address) != 1) {
        error = "is not a dotted IPv4 address";
        return false;
    }
    char canonical[INET_ADDRSTRLEN];
    // The stored address is inet_ntop's rewrite of the parsed value, not the text as written.
    out = inet_ntop(AF_INET, &address, canonical, sizeof canonical);
    return true;
}

bool ParseOutcome(std::string_view item, Outcome& out, std::string& error) {
    std::array<std::string_view, 4> words;
    std::size_t count = 0;
    // Splits on spaces and tabs into at most four words. A fifth word is refused at once, and four
    // words match no form below, so they fail with the general message.
    while (!(item = Trim(item)).empty()) {
        std::size_t end = item.find_first_of(" \t");
        if (count == words.size()) {
            error = "an outcome of too many words";
            return false;
        }
        words[count++] = item.substr(0, end);
        item.remove_prefix(end == std::string_view::npos ? item.size() : end);
    }
    if (count == 1 && words[0] == "connect") {
        out = Outcome{};
        return true;
    }
    if (count == 1 && words[0] == "noanswer") {
        out = Outcome{Outcome::kNoAnswer, 0, 0};
        return true;
    }
    if (count == 3 && words[0] == "fail") {
        std::uint32_t state, code;
        // A failure state must be a number no greater than RASCS_Authenticated that also lies on
        // the dial path.
        if (!ParseNumber(words[1], RASCS_Authenticated, state) || DialStep(state) == kDialSteps) {
            error = "'" + std::string(words[1]) + "', not a state a dial can fail at";
            return false;
        }
        if (!ParseNumber(words[2], 0xFFFFFFFFu, code) || !IsDialError(code)) {
            error = "'" + std::string(words[2]) + "', not a dial error code";
            return false;
        }
        out = Outcome{Outcome::kFail, state, code};
        return true;
    }
    error = "an outcome other than 'connect', 'noanswer' or 'fail STATE CODE'";
    return false;
}

// Values of one section as they are read; the delays are settled when the section ends.
struct EntryDraft {
    // Filled in place by ParseKey; the delays are settled only in Finish.
    SimEntry entry;
    std::optional<std::uint32_t> delayAll;
    std::array<std::optional<std::uint32_t>, kDialSteps> delayAt;
    std::vector<std::string> keys;  // seen so far, to refuse a repeated key

    // Precedence is delay.STATE, then delay, then the default. For example, with delay = 50 and a
    // delay for one state of 200, that state waits 200 ms and every other state waits 50 ms.
    void Finish(Phonebook& book) {
        for (std::size_t i = 0; i < kDialSteps; ++i)
            entry.delayMs[i] = delayAt[i] ? *delayAt[i] : delayAll ? *delayAll
                                                                   : entry.delayMs[i];
        book.entries.push_back(std::move(entry));
    }
};

bool ParseKey(EntryDraft& draft, std::string_view key, std::string_view value, std::string& error) {
    SimEntry& entry = draft.entry;
    auto fail = [&](const std::string& why) {
        error = "'" + std::string(key) + "' " + why;
        return false;
    };
    // A key is compared case-insensitively with those already seen, so "Delay" after "delay"
    // counts as repeated. A key is recorded even if its value then fails to parse.
    for (const std::string& seen : draft.keys)
        if (EqualNoCase(seen, key))
            return fail("is repeated");
    draft.keys.emplace_back(key);
    std::string why;
    if (EqualNoCase(key, "device_type")) {
        if (!CheckText(value, RAS_MAX_DEVICE_TYPE, false, why))
            return fail(why);
        entry.deviceType = value;
    } else if (EqualNoCase(key, "device_name")) {
        if (!CheckText(value, RAS_MAX_DEVICE_NAME, false, why))
            return fail(why);
        entry.deviceName = value;
    } else if (EqualNoCase(key, "ip_address")) {
        if (!ParseAddress(value, entry.ipAddress, why))
            return fail(why);
    } else if (EqualNoCase(key, "server_ip_address")) {
        if (!ParseAddress(value, entry.serverIpAddress, why))
            return fail(why);
    } else if (EqualNoCase(key, "user_name") || EqualNoCase(key, "password") ||
               EqualNoCase(key, "domain")) {
        bool isDomain = EqualNoCase(key, "domain");
        std::size_t max = isDomain ? RAS_MAX_DOMAIN : RAS_MAX_USER_NAME;
        // These may be empty, and the password shares the user name's length limit. A key that is
        // present, even with an empty value, makes Accepts require a match; a key that is absent
        // accepts anything.
        if (!CheckText(value, max, true, why))
            return fail(why);
        (isDomain ? entry.domain : EqualNoCase(key, "password") ? entry.password
                                                                : entry.userName) =
            std::string(value);
    } else if (EqualNoCase(key, "linger")) {
        if (!ParseNumber(value, kMaxDelayMs, entry.lingerMs))
            return fail("must be a number of milliseconds up to " + std::to_string(kMaxDelayMs));
    } else if (EqualNoCase(key, "delay") || EqualNoCase(key.substr(0, 6), "delay.")) {
        std::uint32_t ms = 0, state = 0;
        if (!ParseNumber(value, kMaxDelayMs, ms))
            return fail("must be a number of milliseconds up to " + std::to_string(kMaxDelayMs));
        if (key.size() == 5) {
            draft.delayAll = ms;
        } else {
            // "delay." with nothing after it leaves an empty number and fails here. A state must
            // be no greater than RASCS_Connected and must lie on the dial path.
            if (!ParseNumber(key.substr(6), RASCS_Connected, state) || DialStep(state) == kDialSteps)
                return fail("names no state a dial passes through");
            if (draft.delayAt[DialStep(state)])
                return fail("names a state twice");
            draft.delayAt[DialStep(state)] = ms;
        }
    } else if (EqualNoCase(key, "outcomes")) {
        if (!ParseOutcomes(value, entry.outcomes, why))
            return fail("has " + why);
    } else {
        return fail("is not a phonebook setting");
    }
    return true;
}

}  // namespace

// Gives the index of a state on kDialPath, or kDialSteps when the state is not on it; callers test
// for that value.
std::size_t DialStep(std::uint32_t state) {
    for (std::size_t i = 0; i < kDialSteps; ++i)
        if (kDialPath[i] == state)
            return i;
    return kDialSteps;
}

// Every step gets the default delay, and the connect-device step gets its longer one.
SimEntry::SimEntry() {
    for (std::size_t i = 0; i < kDialSteps; ++i)
        delayMs[i] = kDefaultDelayMs;
    delayMs[DialStep(RASCS_ConnectDevice)] = kDefaultConnectDeviceDelayMs;
}

// The user name and domain match ignoring case, and the password must match exactly. A caller's
// domain of "*" matches any configured domain. A setting the entry lacks accepts any value.
bool SimEntry::Accepts(std::string_view user, std::string_view pass, std::string_view dom) const {
    if (userName && !EqualNoCase(*userName, user))
        return false;
    if (password && *password != pass)
        return false;
    return !domain || dom == "*" || EqualNoCase(*domain, dom);
}

const SimEntry* Phonebook::Find(std::string_view name) const {
    // The name must match exactly, case included, and the first match wins; ParseConfig refuses
    // exact duplicates.
    for (const SimEntry& entry : entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

// One entry with the constructor's defaults, used when no file is configured.
Phonebook DefaultPhonebook() {
    Phonebook book;
    book.entries.emplace_back();
    book.entries.back().name = "Norvane Simulated Line";
    return book;
}

bool ParseOutcomes(std::string_view text, std::vector<Outcome>& out, std::string& error) {
    std::vector<Outcome> outcomes;
    for (;;) {
        std::size_t comma = text.find(',');
        // The limit is checked before each item, so exactly kMaxOutcomes items pass, and one more
        // fails.
        if (outcomes.size() == kMaxOutcomes) {
            error = "more than " + std::to_string(kMaxOutcomes) + " outcomes";
            return false;
        }
        outcomes.emplace_back();
        // Each item between commas must be a whole outcome, so empty text or a trailing comma
        // gives an empty item, which ParseOutcome refuses.
        if (!ParseOutcome(text.substr(0, comma), outcomes.back(), error))
            return false;
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    // The output changes only when every item parsed.
    out = std::move(outcomes);
    return true;
}

bool ParseConfig(std::string_view text, Phonebook& out, std::string& error) {
    Phonebook book;
    std::optional<EntryDraft> draft;
    std::size_t lineNumber = 0;
    auto fail = [&](const std::string& why) {
        error = "line " + std::to_string(lineNumber) + ": " + why;
        return false;
    };
    if (text.size() > kMaxConfigBytes) {
        error = "the file is larger than " + std::to_string(kMaxConfigBytes) + " bytes";
        return false;
    }
    while (!text.empty()) {
        // Line numbers count every line, comments and blank lines included, so messages point to
        // the line as the file shows it. Text ending in '\n' makes no extra empty line.
        ++lineNumber;
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = Trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // A lone "[" fails here, since its last character is not ']', so the substr below
            // always has at least two characters to strip.
            if (line.back() != ']')
                return fail("a section line must end with ']'");
            std::string_view name = Trim(line.substr(1, line.size() - 2));
            std::string why;
            if (!CheckText(name, RAS_MAX_ENTRY_NAME, false, why))
                return fail("the entry name " + why);
            // The previous entry is added before the duplicate check, so the check covers it too.
            // A section with no settings still becomes an entry with every default.
            if (draft)
                draft->Finish(book);
            if (book.Find(name))
                return fail("the entry '" + std::string(name) + "' is named twice");
            // Checked after the previous entry is added, so a section that would be entry
            // kMaxEntries + 1 is refused.
            if (book.entries.size() == kMaxEntries)
                return fail("more than " + std::to_string(kMaxEntries) + " entries");
            draft.emplace();
            draft->entry.name = name;
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return fail("expected '[entry name]' or 'key = value'");
        if (!draft)
            return fail("a setting before the first '[entry name]'");
        std::string why;
        if (!ParseKey(*draft, Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), why))
            return fail(why);
    }
    // The last section is added here; text with no sections gives an empty phonebook and succeeds.
    if (draft)
        draft->Finish(book);
    out = std::move(book);
    return true;
}

}  // namespace rassim
