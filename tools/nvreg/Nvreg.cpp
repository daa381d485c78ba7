/*
 * Implements the nvreg command line. RunNvreg takes the leading options, of which only --user
 * changes anything: it picks the hive that a KEY without a root falls into. It then looks the
 * command up in a table of argument counts and calls the matching Command method. Each method
 * splits its KEY into a hive and a path, refuses a damaged hive file before touching it, and calls
 * the registry API. It writes results to the out stream, or one message line to the error stream.
 * After the command, the output is flushed, and a failed flush turns success into failure.
 */
#include "tools/nvreg/Nvreg.h"

#include "foundation/HexText.h"
#include "platform/registry/RegFile.h"
#include "platform/registry/Registry.h"
#include "platform/service/EventLog.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>

namespace {

// Printed to the out stream for --help, and after the message for any command-line mistake on the
// error stream.
const char kUsage[] =
    "usage: nvreg [--user] COMMAND ...\n"
    "  list KEY                     sub-keys, then values with their kind and data\n"
    "  get KEY NAME                 the data of one value\n"
    "  set KEY NAME dword N         N in decimal or 0x hex\n"
    "  set KEY NAME string TEXT     stored with one terminating NUL\n"
    "  set KEY NAME binary HEX      pairs of hex digits (commas allowed)\n"
    "  delete KEY [NAME]            a value, or a key with its whole tree\n"
    "  export [KEY]                 REGEDIT4 text of KEY and everything below it\n"
    "                               (without KEY, the whole hive)\n"
    "  import FILE                  apply REGEDIT4 text (- reads standard input);\n"
    "                               all of it or, on any fault, nothing\n"
    "KEY is HKEY_LOCAL_MACHINE\\path or HKLM\\path (HKEY_CURRENT_USER or HKCU for the user\n"
    "hive); a path without a root names a key of the machine hive, or of the user hive with\n"
    "--user. NAME \"\" is a key's default value. The machine hive is\n"
    "$NORVANE_STATE_DIR/machine.db, the user hive $XDG_CONFIG_HOME/norvane/user.db.\n";

// An import file larger than this is refused before it is read whole.
constexpr std::size_t kMaxImportBytes = 64u * 1024 * 1024;

// Runs one command against the registry; every public method returns one of the kNvreg exit codes,
// and the streams and default hive come from RunNvreg.
class Command {
public:
    Command(std::FILE* out, std::FILE* err, HKEY defaultRoot) : m_out(out), m_err(err), m_defaultRoot(defaultRoot) {}

    int List(const std::string& keyText);
    int Get(const std::string& keyText, const std::string& name);
    int Set(const std::string& keyText, const std::string& name, const std::string& kind, const std::string& data);
    // A null name deletes the key with its whole tree instead of one value.
    int Delete(const std::string& keyText, const std::string* name);
    // A null keyText exports the whole default hive.
    int Export(const std::string* keyText);
    int Import(const std::string& file);

private:
    // A KEY argument: its hive and the path below the hive's root.
    struct Key {
        HKEY root;
        std::string path;
        std::string Text() const { return RootedPath(root, path); }
    };
    // Starts from the default hive with the whole text as the path, so a text without a root keeps
    // both; SplitRootedPath gets the chance to replace them.
    Key Parse(const std::string& text) const {
        Key key{m_defaultRoot, text};
        SplitRootedPath(text, key.root, key.path);
        return key;
    }

    int Fail(const std::string& what, const std::string& why) {
        std::fprintf(m_err, "nvreg: %s: %s\n", what.c_str(), why.c_str());
        return kNvregFailed;
    }
    // A missing key surfaces as ERROR_FILE_NOT_FOUND; callers that look up a value handle that
    // code themselves first, so here it means the key.
    int Fail(const std::string& what, LONG error) {
        if (error == static_cast<LONG>(ERROR_FILE_NOT_FOUND))
            return Fail(what, "no such key");
        return Fail(what, RegErrorText(error));
    }
    // Refuses a hive file that is there but empty or damaged, before anything reads or writes
    // it: the message names the file and what to do, here and in the event log.
    int CheckHive(HKEY root) {
        // Only ERROR_BADDB refuses; any other result lets the command go on and meet its own error
        // from the later call.
        if (RegCheckHive(root) != static_cast<LONG>(ERROR_BADDB))
            return kNvregOk;
        const std::string text = RegDamagedHiveText(RegHivePath(root));
        std::fprintf(m_err, "nvreg: %s.\n", text.c_str());
        ReportNvregEvent(EVENTLOG_ERROR_TYPE, text);
        return kNvregFailed;
    }
    void Write(const std::string& bytes) { std::fwrite(bytes.data(), 1, bytes.size(), m_out); }

    // Returns kNvregOk (zero) on success, so callers can write if (int rc = ...) return rc.
    int OpenForReading(const Key& key, CRegKey& handle) {
        LONG error = RegOpenKeyEx(key.root, key.path.c_str(), KEY_READ, handle.Receive());
        return error == ERROR_SUCCESS ? kNvregOk : Fail(key.Text(), error);
    }

    std::FILE* m_out;
    std::FILE* m_err;
    HKEY m_defaultRoot;
};

// Two lowercase digits per byte, high nibble first: byte 0x7B gives "7b", and no bytes give an
// empty string.
std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// "123" or "0x7b", at most 0xFFFFFFFF.
bool ParseDword(const std::string& text, DWORD& value) {
    // The prefix counts only with at least one digit after it; "0x" alone is read as decimal and
    // fails on the 'x'.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::string digits = hex ? text.substr(2) : text;
    if (digits.empty())
        return false;
    std::uint64_t number = 0;
    for (char c : digits) {
        int digit = hex ? HexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0)
            return false;
        number = number * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Checking after every digit keeps the number well inside 64 bits; "4294967296" fails on
        // its last digit.
        if (number > 0xFFFFFFFFull)
            return false;
    }
    value = static_cast<DWORD>(number);
    return true;
}

// Pairs of hex digits; commas and spaces between pairs are ignored.
bool ParseBinary(const std::string& text, std::string& bytes) {
    // high holds the first digit of a pair still waiting for its second, or -1 when none is
    // pending.
    int high = -1;
    for (char c : text) {
        if (c == ',' || c == ' ') {
            // A separator inside a pair is refused: "7b,0c" gives two bytes, "7 b" fails.
            if (high >= 0)
                return false;
            continue;
        }
        int digit = HexDigitValue(c);
        if (digit < 0)
            return false;
        if (high < 0) {
            high = digit;
        } else {
            // Bytes are appended to what the caller passed in; Set passes an empty string.
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    // An odd number of digits leaves a half pair and fails.
    return high < 0;
}

int Command::List(const std::string& keyText) {
    Key key = Parse(keyText);
    if (int rc = CheckHive(key.root))
        return rc;
    CRegKey handle;
    if (int rc = OpenForReading(key, handle))
        return rc;
    std::vector<std::string> names;
    // Sub-key names come first in the listing, each marked with a trailing backslash.
    LONG error = RegEnumKeyNames(handle.Get(), &names);
    if (error != ERROR_SUCCESS)
        return Fail(key.Text(), error);
    RegTreeValue value;
    std::string listing;
    for (const std::string& name : names)
        listing += name + "\\\n";
    // Enumerates by index until the call stops succeeding; only ERROR_NO_MORE_ITEMS counts as the
    // normal end.
    for (DWORD i = 0; (error = RegEnumValue(handle.Get(), i, &value.name, &value.type, &value.data)) == ERROR_SUCCESS; ++i)
        listing += FormatRegValue(value) + "\n";
    if (error != ERROR_NO_MORE_ITEMS)
        return Fail(key.Text(), error);
    // The listing is buffered, so a failure part way through writes nothing to the out stream.
    Write(listing);
    return kNvregOk;
}

int Command::Get(const std::string& keyText, const std::string& name) {
    Key key = Parse(keyText);
    if (int rc = CheckHive(key.root))
        return rc;
    CRegKey handle;
    if (int rc = OpenForReading(key, handle))
        return rc;
    DWORD type = 0;
    std::string data;
    LONG error = RegQueryValueEx(handle.Get(), name.c_str(), &type, &data);
    // The key opened already, so not found here means the value.
    if (error == static_cast<LONG>(ERROR_FILE_NOT_FOUND))
        return Fail(key.Text(), "no value named \"" + name + "\"");
    if (error != ERROR_SUCCESS)
        return Fail(key.Text(), error);
    // A DWORD is stored little-endian; reading from byte 3 down turns 7b 00 00 00 into 123. A
    // REG_DWORD of any other size is shown as hex.
    if (type == REG_DWORD && data.size() == 4) {
        DWORD number = 0;
        for (int i = 3; i >= 0; --i)
            number = (number << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
        Write(std::to_string(number) + "\n");
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
        // Drops the one terminating NUL that set string stores.
        if (!data.empty() && data.back() == '\0')
            data.pop_back();
        Write(data + "\n");
    } else {
        Write(Hex(data) + "\n");
    }
    return kNvregOk;
}

int Command::Set(const std::string& keyText, const std::string& name, const std::string& kind, const std::string& text) {
    Key key = Parse(keyText);
    DWORD type = 0;
    std::string data;
    DWORD number = 0;
    // A failed ParseDword or ParseBinary falls through to the error branch below; all data is
    // parsed before the hive is checked or opened.
    if (kind == "dword" && ParseDword(text, number)) {
        type = REG_DWORD;
        // Lowest byte first: 0x7b becomes 7b 00 00 00, matching what Get decodes.
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>((number >> (8 * i)) & 0xFF);
    } else if (kind == "string") {
        type = REG_SZ;
        data = text + '\0';
    } else if (kind == "binary" && ParseBinary(text, data)) {
        type = REG_BINARY;
    } else if (kind == "dword" || kind == "binary") {
        // The message names the rejected text, not the key.
        return Fail(text, kind == "dword" ? "not a number from 0 to 4294967295 (or 0x0 to 0xffffffff)"
                                          : "not pairs of hex digits");
    } else {
        std::fprintf(m_err, "nvreg: the kind must be dword, string or binary\n%s", kUsage);
        return kNvregUsage;
    }
    if (int rc = CheckHive(key.root))
        return rc;
    CRegKey handle;
    // Opens the key, creating it if it is missing, before the value is written.
    LONG error = RegCreateKeyEx(key.root, key.path.c_str(), KEY_ALL_ACCESS, handle.Receive());
    if (error == ERROR_SUCCESS)
        error = RegSetValueEx(handle.Get(), name.c_str(), type, data);
    return error == ERROR_SUCCESS ? kNvregOk : Fail(key.Text(), error);
}

int Command::Delete(const std::string& keyText, const std::string* name) {
    Key key = Parse(keyText);
    if (int rc = CheckHive(key.root))
        return rc;
    if (!name) {
        // An empty path is the hive root itself, as with KEY given as just HKLM.
        if (key.path.empty())
            return Fail(key.Text(), "the root of a hive cannot be deleted");
        LONG error = RegDeleteTree(key.root, key.path.c_str());
        return error == ERROR_SUCCESS ? kNvregOk : Fail(key.Text(), error);
    }
    CRegKey handle;
    // Deleting a value does not create the key; a missing key is reported as "no such key".
    LONG error = RegOpenKeyEx(key.root, key.path.c_str(), KEY_QUERY_VALUE | KEY_SET_VALUE, handle.Receive());
    if (error != ERROR_SUCCESS)
        return Fail(key.Text(), error);
    error = RegDeleteValue(handle.Get(), name->c_str());
    if (error == static_cast<LONG>(ERROR_FILE_NOT_FOUND))
        return Fail(key.Text(), "no value named \"" + *name + "\"");
    return error == ERROR_SUCCESS ? kNvregOk : Fail(key.Text(), error);
}

int Command::Export(const std::string* keyText) {
    // Without KEY, the empty path stands for the root of the default hive.
    Key key = keyText ? Parse(*keyText) : Key{m_defaultRoot, ""};
    if (int rc = CheckHive(key.root))
        return rc;
    std::vector<RegTreeKey> tree;
    LONG error = RegReadTree(key.root, key.path.c_str(), &tree);
    if (error != ERROR_SUCCESS)
        return Fail(key.Text(), error);
    Write(FormatRegFile(key.root, key.path, tree));
    return kNvregOk;
}

int Command::Import(const std::string& file) {
    std::FILE* in = file == "-" ? stdin : std::fopen(file.c_str(), "rb");
    if (!in)
        return Fail(file, std::strerror(errno));
    std::string text;
    char buffer[65536];
    std::size_t got;
    // The limit is checked before each append, so reading stops after at most one buffer past it
    // and the check below refuses the file.
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0 && text.size() <= kMaxImportBytes)
        text.append(buffer, got);
    bool readError = std::ferror(in) != 0;
    // Standard input is left open for the caller.
    if (in != stdin)
        std::fclose(in);
    if (readError)
        return Fail(file, "read error");
    if (text.size() > kMaxImportBytes)
        return Fail(file, "larger than " + std::to_string(kMaxImportBytes >> 20) + " MiB");
    RegFileContent content;
    std::string error;
    if (!ParseRegFile(text, content, error))
        return Fail(file, error);
    // A file without keys parses with no root.
    if (!content.root)
        return kNvregOk;  // no keys: nothing to change
    // Checks the hive named in the file, not the --user default.
    if (int rc = CheckHive(content.root))
        return rc;
    LONG result = RegApplyEdits(content.root, content.edits);
    return result == ERROR_SUCCESS ? kNvregOk : Fail(file, RegErrorText(result));
}

}  // namespace

// Does nothing when the event source cannot be registered; the text is the only insertion string.
void ReportNvregEvent(WORD type, const std::string& text) {
    EVENTSOURCE_HANDLE source = RegisterEventSource(nullptr, kNvregEventSource);
    if (source == nullptr)
        return;
    const char* strings[] = {text.c_str()};
    ReportEvent(source, type, 0, kNvregEvent, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

int RunNvreg(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    std::size_t at = 0;
    HKEY root = HKEY_LOCAL_MACHINE;
    // Options end at the first argument that is not a dash followed by more, so a lone "-" and
    // anything after the command name are left as arguments.
    for (; at < args.size() && args[at].size() > 1 && args[at][0] == '-'; ++at) {
        if (args[at] == "--user") {
            root = HKEY_CURRENT_USER;
        } else if (args[at] == "--help" || args[at] == "-h") {
            std::fputs(kUsage, out);
            return kNvregOk;
        } else if (args[at] == "--") {
            // "--" itself is consumed, so a command name that starts with a dash can follow.
            ++at;
            break;
        } else {
            std::fprintf(err, "nvreg: unknown option %s\n%s", args[at].c_str(), kUsage);
            return kNvregUsage;
        }
    }
    std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(at), args.end());
    Command command(out, err, root);
    // Each command with the argument counts it takes.
    struct Form {
        // Counts of arguments after the command name.
        std::size_t least, most;
        std::function<int(const std::vector<std::string>&)> run;
    };
    const std::map<std::string, Form> forms = {
        {"list", {1, 1, [&](auto& a) { return command.List(a[0]); }}},
        {"get", {2, 2, [&](auto& a) { return command.Get(a[0], a[1]); }}},
        {"set", {4, 4, [&](auto& a) { return command.Set(a[0], a[1], a[2], a[3]); }}},
        {"delete", {1, 2, [&](auto& a) { return command.Delete(a[0], a.size() > 1 ? &a[1] : nullptr); }}},
        {"export", {0, 1, [&](auto& a) { return command.Export(a.empty() ? nullptr : &a[0]); }}},
        {"import", {1, 1, [&](auto& a) { return command.Import(a[0]); }}},
    };
    auto form = rest.empty() ? forms.end() : forms.find(rest[0]);
    // The size subtraction runs only after a form was found, which needs rest to be non-empty.
    if (form == forms.end() || rest.size() - 1 < form->second.least || rest.size() - 1 > form->second.most) {
        std::fputs(kUsage, err);
        return kNvregUsage;
    }
    int rc = form->second.run(std::vector<std::string>(rest.begin() + 1, rest.end()));
    // Flushing reveals buffered write failures, and such a failure replaces only a success, so an
    // earlier failure code is kept.
    if (std::fflush(out) != 0 && rc == kNvregOk) {
        std::fprintf(err, "nvreg: writing the output failed\n");
        return kNvregFailed;
    }
    return rc;
}
