/*
 * Implements the registry functions over CHive hives. Each call checks its arguments, resolves the
 * handle to a hive connection, a key id and the handle's rights, then runs its work in one Read or
 * Write transaction of that hive. The two predefined handles carry only a root: AcquireHive finds
 * their connection at each use and keeps one read-write connection per hive in the global State.
 * Opened keys are heap RegKeyObjects listed in State's handle set until RegCloseKey, and each
 * keeps its connection alive through a shared_ptr. OnKey rechecks inside the transaction that the
 * key still exists, so a key deleted meanwhile gives ERROR_KEY_DELETED.
 */
#include "platform/registry/Registry.h"

#include "platform/kernel/Paths.h"
#include "platform/registry/Hive.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <pwd.h>
#include <string_view>
#include <type_traits>
#include <unistd.h>
#include <unordered_set>

namespace registry_detail {
// Which predefined hive a handle stands for; None marks handles made by NewHandle, which carry
// their own hive instead.
enum class Root {
    None,
    Machine,
    User
};
}  // namespace registry_detail
using registry_detail::Root;

namespace {

// Any one of these rights needs a read-write hive: BeginOpen refuses them on a read-only
// connection, and RegOpenKeyEx resolves a predefined root in Write mode when any is asked.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE;
// RegDeleteKey and RegDeleteTree accept a handle holding at least one of these, since OnKey needs
// only one right of `need`.
constexpr REGSAM kDeleteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE;

}  // namespace

// A key handle: the hive connection it keeps open, the key's id in that hive and the rights
// it was opened with. The predefined handles carry only their root; their hive is looked up
// at each use.
struct RegKeyObject {
    constexpr explicit RegKeyObject(Root root) : root(root) {}
    Root root;
    // Shared ownership keeps the connection open while this handle exists, even after AcquireHive
    // has dropped it from the cache.
    std::shared_ptr<CHive> hive;
    // Stays 0 in the predefined objects; Resolve gives them kRootKeyId instead.
    CHive::KeyId id = 0;
    REGSAM access = 0;
};

namespace registry_detail {
// The two predefined key objects: they carry only a root and are never added to State::handles.
RegKeyObject localMachine(Root::Machine);
RegKeyObject currentUser(Root::User);
}  // namespace registry_detail

namespace {

// Process-wide state: the handles given out (so a stale or foreign pointer is refused
// instead of followed) and one cached read-write connection per hive. Never destroyed, so
// threads still running at exit cannot reach a destroyed mutex.
struct State {
    // Guards `handles` and both cache slots.
    std::mutex mutex;
    std::unordered_set<RegKeyObject*> handles;
    // Slot 0 is the machine hive and slot 1 the user hive; cachedPath keeps the path each cached
    // connection was opened at, because the user hive's path follows environment variables that
    // can change.
    std::string cachedPath[2];
    std::shared_ptr<CHive> cachedHive[2];
};

// Declared ahead because CloseCachedHives, which Global registers at exit, itself calls Global.
State& Global();

// At exit the cached connections are closed (each hive stays open while a handle still
// uses it), so that the last connection to a hive folds its WAL journal into the file.
void CloseCachedHives() {
    // Declared before the lock, so these are destroyed after the lock is released: the connections
    // close outside State::mutex.
    std::shared_ptr<CHive> closing[2];
    State& state = Global();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (int i = 0; i < 2; ++i)
        closing[i].swap(state.cachedHive[i]);
}

State& Global() {
    // A function-local static is initialized once even when threads race to the first call, so the
    // exit handler is registered once.
    static State* state = [] {
        State* created = new State;
        std::atexit(CloseCachedHives);
        return created;
    }();
    return *state;
}

// Tries $XDG_CONFIG_HOME, then $HOME/.config, then the passwd entry's home plus /.config; relative
// values are skipped, and "" means none was found.
std::string UserConfigDirectory() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config";
    struct passwd pw;
    struct passwd* found = nullptr;
    // When the passwd entry does not fit this buffer, getpwuid_r fails and the function falls
    // through to "".
    char buffer[4096];
    if (getpwuid_r(geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found && pw.pw_dir &&
        pw.pw_dir[0] == '/')
        return std::string(pw.pw_dir) + "/.config";
    return {};
}

// Computed again at each call, so a changed HOME or XDG_CONFIG_HOME takes effect at the next
// AcquireHive; "" for the user hive when no configuration folder is known.
std::string HivePathOf(Root root) {
    if (root == Root::Machine)
        return StateDirectory() + "/machine.db";
    if (root == Root::User) {
        std::string config = UserConfigDirectory();
        return config.empty() ? std::string() : config + "/norvane/user.db";
    }
    return {};
}

// The connection for a predefined root. A cached read-write connection serves every mode
// while its file is still the one at the hive's current path; read-only connections are
// not cached (one lives as long as the handles opened through it).
LONG AcquireHive(Root root, CHive::OpenMode mode, std::shared_ptr<CHive>& hive) {
    std::string path = HivePathOf(root);
    // No known place for the user hive is reported as a missing file.
    if (path.empty())
        return ERROR_FILE_NOT_FOUND;
    State& state = Global();
    std::lock_guard<std::mutex> lock(state.mutex);
    int slot = root == Root::Machine ? 0 : 1;
    std::shared_ptr<CHive>& cached = state.cachedHive[slot];
    // Drops a cached connection whose path no longer matches or whose file was removed or
    // replaced; handles already holding it keep it through their shared_ptr.
    if (cached && (state.cachedPath[slot] != path || !cached->IsCurrentFile()))
        cached.reset();
    // A cached read-write connection also serves ReadOnly and Create requests.
    if (cached) {
        hive = cached;
        return ERROR_SUCCESS;
    }
    // In ReadOnly mode a missing file gives ERROR_FILE_NOT_FOUND instead of being created.
    LONG result = CHive::Open(path, mode, hive);
    // Only read-write connections are cached, so a later write request never gets a read-only
    // connection from the cache.
    if (result == ERROR_SUCCESS && mode != CHive::OpenMode::ReadOnly) {
        cached = hive;
        state.cachedPath[slot] = path;
    }
    return result;
}

// What a handle resolves to, copied out so that State::mutex is not held during the transaction.
struct Target {
    std::shared_ptr<CHive> hive;
    CHive::KeyId id = 0;
    REGSAM access = 0;
};

// What a handle names. A predefined handle has every right; its hive is opened in `mode`.
LONG Resolve(HKEY key, CHive::OpenMode mode, Target& target) {
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
        target.id = CHive::kRootKeyId;
        target.access = KEY_ALL_ACCESS;
        return AcquireHive(key->root, mode, target.hive);
    }
    State& state = Global();
    std::lock_guard<std::mutex> lock(state.mutex);
    // A pointer counts only while it is in `handles`: null, closed or never-issued pointers get
    // ERROR_INVALID_HANDLE without being dereferenced.
    if (!key || state.handles.count(key) == 0)
        return ERROR_INVALID_HANDLE;
    // Copying the shared_ptr under the lock keeps the connection alive for this call even when
    // another thread closes the handle meanwhile.
    target.hive = key->hive;
    target.id = key->id;
    target.access = key->access;
    return ERROR_SUCCESS;
}

// ASCII control bytes only; bytes 0x80 and above, such as UTF-8, pass.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The length is in bytes, and "" passes here; for example "a\tb" is refused for its tab.
bool ValidName(std::string_view name, std::size_t maxLength) {
    if (name.size() > maxLength)
        return false;
    for (unsigned char c : name)
        if (IsControl(c))
            return false;
    return true;
}

// Splits a key path into its names; null or "" gives none.
LONG SplitPath(const char* path, std::vector<std::string_view>& parts) {
    parts.clear();
    if (!path || !*path)
        return ERROR_SUCCESS;
    std::string_view rest(path);
    for (;;) {
        std::string_view::size_type slash = rest.find('\\');
        std::string_view part = rest.substr(0, slash);
        // Empty components are refused: "A\\B" gives {"A", "B"}, while "\\A", "A\\" and "A\\\\B"
        // give ERROR_INVALID_PARAMETER; more than REG_MAX_KEY_DEPTH names are refused as well.
        if (part.empty() || !ValidName(part, REG_MAX_KEY_NAME) || parts.size() >= REG_MAX_KEY_DEPTH)
            return ERROR_INVALID_PARAMETER;
        // The views point into the caller's string, which must outlive `parts`.
        parts.push_back(part);
        if (slash == std::string_view::npos)
            return ERROR_SUCCESS;
        rest.remove_prefix(slash + 1);
    }
}

LONG ValueName(const char* name, std::string_view& out) {
    // A null name means the default value, the same as "".
    out = name ? std::string_view(name) : std::string_view();
    return ValidName(out, REG_MAX_VALUE_NAME) ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
}

// Follows `parts` from `key`; every component must exist.
LONG Walk(CHive& hive, CHive::KeyId key, const std::vector<std::string_view>& parts, CHive::KeyId& found) {
    // Checking the start key first makes a deleted key report ERROR_KEY_DELETED rather than
    // ERROR_FILE_NOT_FOUND.
    LONG result = hive.KeyExists(key);
    for (std::size_t i = 0; result == ERROR_SUCCESS && i < parts.size(); ++i)
        result = hive.FindChild(key, parts[i], key);
    if (result == ERROR_SUCCESS)
        found = key;
    return result;
}

// Follows `parts` from `key`, creating what is missing (which needs KEY_CREATE_SUB_KEY in
// `access`); `created` is set when anything was.
LONG CreatePath(CHive& hive, CHive::KeyId key, REGSAM access, const std::vector<std::string_view>& parts,
                CHive::KeyId& found, bool& created) {
    // The start key is not checked here: OnKey and RegCreateKeyEx check it inside the same
    // transaction.
    LONG step = ERROR_SUCCESS;
    for (std::size_t i = 0; step == ERROR_SUCCESS && i < parts.size(); ++i) {
        step = hive.FindChild(key, parts[i], key);
        if (step == ERROR_FILE_NOT_FOUND) {
            // The right is checked only when a key must be made, so a handle without
            // KEY_CREATE_SUB_KEY still walks existing keys; keys already made by this call are
            // rolled back because the error fails the transaction.
            if ((access & KEY_CREATE_SUB_KEY) == 0)
                return ERROR_ACCESS_DENIED;
            step = hive.CreateChild(key, parts[i], key);
            created = true;
        }
    }
    if (step == ERROR_SUCCESS)
        found = key;
    return step;
}

bool ValidValue(DWORD type, std::size_t size) {
    // A DWORD must be exactly 4 bytes; strings and binaries may be 0 to REG_MAX_VALUE_SIZE bytes,
    // and any other kind is refused.
    bool kindOk = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_BINARY || (type == REG_DWORD && size == 4);
    return kindOk && size <= REG_MAX_VALUE_SIZE;
}

LONG NewHandle(std::shared_ptr<CHive> hive, CHive::KeyId id, REGSAM access, HKEY* result) {
    // nothrow new turns allocation failure into an error code, as the registry functions report
    // errors rather than throw.
    RegKeyObject* handle = new (std::nothrow) RegKeyObject(Root::None);
    if (!handle)
        return ERROR_NOT_ENOUGH_MEMORY;
    handle->hive = std::move(hive);
    handle->id = id;
    handle->access = access;
    State& state = Global();
    try {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.handles.insert(handle);
    } catch (const std::bad_alloc&) {
        // When registration fails the handle is freed, dropping its reference to the hive.
        delete handle;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *result = handle;
    return ERROR_SUCCESS;
}

// Runs `body` in one transaction (a write transaction when `write`) on the key `key` names,
// after checking `need` (any one of its rights suffices) and that the key still exists.
// `mode` says how a predefined handle's hive is opened.
template <class Body>
LONG OnKey(HKEY key, REGSAM need, CHive::OpenMode mode, bool write, Body body) {
    Target target;
    LONG result = Resolve(key, mode, target);
    if (result != ERROR_SUCCESS)
        return result;
    // Any one right of `need` is enough: RegQueryInfoKey passes two and accepts a handle holding
    // either.
    if ((target.access & need) == 0)
        return ERROR_ACCESS_DENIED;
    CHive& hive = *target.hive;
    // The existence check shares the body's transaction, so the key cannot vanish between check
    // and use.
    auto checked = [&] {
        LONG exists = hive.KeyExists(target.id);
        if (exists != ERROR_SUCCESS)
            return exists;
        // A body taking a third REGSAM argument also gets the handle's rights, which RegApplyEdits
        // passes on to CreatePath.
        if constexpr (std::is_invocable_v<Body, CHive&, CHive::KeyId, REGSAM>)
            return body(hive, target.id, target.access);
        else
            return body(hive, target.id);
    };
    return write ? hive.Write(checked) : hive.Read(checked);
}

template <class Body>
LONG ReadKey(HKEY key, REGSAM need, Body body) {
    // A predefined root with no cached connection opens read-only here, so reads never create a
    // hive file.
    return OnKey(key, need, CHive::OpenMode::ReadOnly, false, body);
}

template <class Body>
LONG WriteKey(HKEY key, REGSAM need, CHive::OpenMode mode, Body body) {
    // BeginOpen never gives a handle on a read-only connection any right of kWriteRights, and
    // every `need` passed here is one of those rights, so OnKey's access check refuses such
    // handles.
    return OnKey(key, need, mode, true, body);
}

}  // namespace

const char* RegErrorText(LONG error) {
    // Cast to DWORD so the switch compares with the DWORD error constants; unknown codes get the
    // generic text.
    switch (static_cast<DWORD>(error)) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough storage is available to process this command.";
    case ERROR_DISK_FULL: return "There is not enough space on the disk.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BUSY: return "The requested resource is in use.";
    case ERROR_MORE_DATA: return "More data is available.";
    case ERROR_NO_MORE_ITEMS: return "No more data is available.";
    case ERROR_BADDB: return "The configuration registry database is corrupt.";
    case ERROR_CANTOPEN: return "The configuration registry key could not be opened.";
    case ERROR_CANTREAD: return "The configuration registry key could not be read.";
    case ERROR_CANTWRITE: return "The configuration registry key could not be written.";
    case ERROR_REGISTRY_IO_FAILED: return "An I/O operation initiated by the registry failed.";
    case ERROR_KEY_DELETED: return "The registry key has been deleted.";
    case ERROR_KEY_HAS_CHILDREN: return "The registry key has sub-keys and cannot be deleted.";
    default: return "Unknown error.";
    }
}

LONG RegCheckHive(HKEY root) {
    if (root != HKEY_LOCAL_MACHINE && root != HKEY_CURRENT_USER)
        return ERROR_INVALID_HANDLE;
    const std::string path = HivePathOf(root->root);
    if (path.empty())
        return ERROR_FILE_NOT_FOUND;
    std::shared_ptr<CHive> hive;
    // A private read-only connection, not taken from the cache, closed when `hive` goes out of
    // scope.
    LONG result = CHive::Open(path, CHive::OpenMode::ReadOnly, hive);
    if (result == ERROR_SUCCESS)
        result = hive->Read([&] { return hive->CheckPages(); });
    return result;
}

std::string RegDamagedHiveText(const std::string& path) {
    return "The configuration store " + path +
           " is damaged (empty, cut short, or not a configuration store) and is left as it is. "
           "Restore it from a copy, or move it away (with its -wal and -shm files) to start "
           "afresh with an empty configuration";
}

bool RegIsValidKeyPath(std::string_view path) {
    // An embedded NUL is refused first because SplitPath reads a C string: "A\0B" would otherwise
    // be checked as just "A".
    if (path.find('\0') != std::string_view::npos)
        return false;
    std::vector<std::string_view> parts;
    return SplitPath(std::string(path).c_str(), parts) == ERROR_SUCCESS;
}

bool RegIsValidValueName(std::string_view name) { return ValidName(name, REG_MAX_VALUE_NAME); }

// "" for other handles, and for the user hive when no configuration folder is known.
std::string RegHivePath(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE || root == HKEY_CURRENT_USER)
        return HivePathOf(root->root);
    return {};
}

// What RegOpenKeyEx and RegCreateKeyEx share: checks the arguments, splits the path and
// resolves the parent in `mode`.
static LONG BeginOpen(HKEY key, const char* subKey, REGSAM access, CHive::OpenMode mode, HKEY* result,
                      std::vector<std::string_view>& parts, Target& target) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    LONG error = SplitPath(subKey, parts);
    if (error == ERROR_SUCCESS)
        error = Resolve(key, mode, target);
    // Write rights on a read-only connection are refused here, at open time; a ReadOnly request
    // served by the cached read-write connection still allows them.
    if (error == ERROR_SUCCESS && (access & kWriteRights) && target.hive->IsReadOnly())
        error = ERROR_ACCESS_DENIED;
    return error;
}

LONG RegOpenKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result) {
    std::vector<std::string_view> parts;
    Target target;
    // Asking any write right opens a predefined root's hive in Write mode, which needs the file to
    // exist.
    bool write = (access & kWriteRights) != 0;
    LONG error = BeginOpen(key, subKey, access, write ? CHive::OpenMode::Write : CHive::OpenMode::ReadOnly,
                           result, parts, target);
    if (error != ERROR_SUCCESS)
        return error;
    CHive::KeyId found = 0;
    // The handle is made after the transaction ends; if its key is deleted before use, later calls
    // report ERROR_KEY_DELETED through OnKey.
    error = target.hive->Read([&] { return Walk(*target.hive, target.id, parts, found); });
    if (error != ERROR_SUCCESS)
        return error;
    return NewHandle(target.hive, found, access, result);
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, REGSAM access, HKEY* result, DWORD* disposition) {
    std::vector<std::string_view> parts;
    Target target;
    // Create mode makes the hive file and its folders when missing.
    LONG error = BeginOpen(key, subKey, access, CHive::OpenMode::Create, result, parts, target);
    if (error != ERROR_SUCCESS)
        return error;
    CHive& hive = *target.hive;
    CHive::KeyId found = 0;
    // Most calls open keys that exist: try that without taking the write lock.
    error = hive.Read([&] { return Walk(hive, target.id, parts, found); });
    bool created = false;
    // Only a missing name leads to the write transaction; other errors, such as ERROR_KEY_DELETED,
    // are returned as they are.
    if (error == ERROR_FILE_NOT_FOUND) {
        error = hive.Write([&] {
            // The parent is checked again because another thread or process may delete it between
            // the two transactions; CreatePath finds keys made meanwhile by others, so `created`
            // reports only keys this call made.
            LONG step = hive.KeyExists(target.id);
            return step == ERROR_SUCCESS ? CreatePath(hive, target.id, target.access, parts, found, created) : step;
        });
    }
    if (error != ERROR_SUCCESS)
        return error;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return NewHandle(target.hive, found, access, result);
}

LONG RegCloseKey(HKEY key) {
    // The predefined objects are never freed, so closing them does nothing.
    if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER)
        return ERROR_SUCCESS;
    State& state = Global();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // Erasing before deleting makes a second close of the same pointer return
        // ERROR_INVALID_HANDLE instead of freeing it twice.
        if (!key || state.handles.erase(key) == 0)
            return ERROR_INVALID_HANDLE;
    }
    delete key;  // may close the hive connection: outside the lock
    return ERROR_SUCCESS;
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, std::string* data) {
    std::string_view valueName;
    LONG error = ValueName(name, valueName);
    if (error != ERROR_SUCCESS)
        return error;
    DWORD kind = 0;
    std::string bytes;
    error = ReadKey(key, KEY_QUERY_VALUE, [&](CHive& hive, CHive::KeyId id) {
        return hive.GetValue(id, valueName, kind, bytes);
    });
    if (error != ERROR_SUCCESS)
        return error;
    if (type)
        *type = kind;
    if (data)
        *data = std::move(bytes);
    return ERROR_SUCCESS;
}

// Buffer form: `*size` gives the room on entry and receives the value's length; with `data` null
// only the length is reported.
LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, BYTE* data, DWORD* size) {
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    DWORD kind = 0;
    std::string bytes;
    LONG error = RegQueryValueEx(key, name, &kind, &bytes);
    if (error != ERROR_SUCCESS)
        return error;
    if (type)
        *type = kind;
    if (!size)
        return ERROR_SUCCESS;
    DWORD length = static_cast<DWORD>(bytes.size());
    DWORD room = *size;
    *size = length;
    if (!data)
        return ERROR_SUCCESS;
    if (room < length)
        return ERROR_MORE_DATA;
    if (length)
        std::memcpy(data, bytes.data(), length);
    return ERROR_SUCCESS;
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const BYTE* data, DWORD size) {
    // Null data with size 0 stores an empty value.
    if (size && !data)
        return ERROR_INVALID_PARAMETER;
    std::string_view bytes(reinterpret_cast<const char*>(data), data ? size : 0);
    std::string_view valueName;
    LONG error = ValueName(name, valueName);
    if (error != ERROR_SUCCESS)
        return error;
    // Arguments are checked before any hive is touched, so a refused call never creates a hive
    // file.
    if (!ValidValue(type, size))
        return ERROR_INVALID_PARAMETER;
    return WriteKey(key, KEY_SET_VALUE, CHive::OpenMode::Create, [&](CHive& hive, CHive::KeyId id) {
        return hive.SetValue(id, valueName, type, bytes);
    });
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const std::string& data) {
    // Checked before narrowing to DWORD: a string of 2^32 + 4 bytes would otherwise pass as a
    // 4-byte value.
    if (data.size() > REG_MAX_VALUE_SIZE)
        return ERROR_INVALID_PARAMETER;
    return RegSetValueEx(key, name, type, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
}

LONG RegDeleteValue(HKEY key, const char* name) {
    std::string_view valueName;
    LONG error = ValueName(name, valueName);
    if (error != ERROR_SUCCESS)
        return error;
    // Write mode: deleting from a predefined root whose file is missing gives ERROR_FILE_NOT_FOUND
    // instead of creating it.
    return WriteKey(key, KEY_SET_VALUE, CHive::OpenMode::Write, [&](CHive& hive, CHive::KeyId id) {
        return hive.DeleteValue(id, valueName);
    });
}

LONG RegDeleteKey(HKEY key, const char* subKey) {
    std::vector<std::string_view> parts;
    LONG error = SplitPath(subKey, parts);
    if (error != ERROR_SUCCESS)
        return error;
    // An empty path is refused: this call deletes only a named sub-key, never the handle's own
    // key.
    if (parts.empty())
        return ERROR_INVALID_PARAMETER;
    return WriteKey(key, kDeleteRights, CHive::OpenMode::Write, [&](CHive& hive, CHive::KeyId id) {
        CHive::KeyId victim = 0;
        LONG step = Walk(hive, id, parts, victim);
        // DeleteKey refuses a key with sub-keys, returning ERROR_KEY_HAS_CHILDREN.
        return step == ERROR_SUCCESS ? hive.DeleteKey(victim) : step;
    });
}

LONG RegDeleteTree(HKEY key, const char* subKey) {
    std::vector<std::string_view> parts;
    LONG error = SplitPath(subKey, parts);
    if (error != ERROR_SUCCESS)
        return error;
    return WriteKey(key, kDeleteRights, CHive::OpenMode::Write, [&](CHive& hive, CHive::KeyId id) {
        CHive::KeyId top = 0;
        LONG step = Walk(hive, id, parts, top);
        // With an empty path everything below the handle's key goes, but the key itself stays.
        return step == ERROR_SUCCESS ? hive.DeleteSubtree(top, !parts.empty()) : step;
    });
}

// Each call is its own transaction, so changes between calls can shift indexes while enumerating.
LONG RegEnumKeyEx(HKEY key, DWORD index, std::string* name) {
    std::string found;
    LONG error = ReadKey(key, KEY_ENUMERATE_SUB_KEYS, [&](CHive& hive, CHive::KeyId id) {
        return hive.ChildAt(id, index, found);
    });
    if (error == ERROR_SUCCESS && name)
        *name = std::move(found);
    return error;
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* size) {
    if (!name || !size)
        return ERROR_INVALID_PARAMETER;
    std::string found;
    LONG error = RegEnumKeyEx(key, index, &found);
    if (error != ERROR_SUCCESS)
        return error;
    // `*size` counts the terminating NUL on entry but not on return: "Run" needs at least 4 and
    // returns 3; on ERROR_MORE_DATA `*size` is left unchanged.
    if (found.size() + 1 > *size)
        return ERROR_MORE_DATA;
    std::memcpy(name, found.c_str(), found.size() + 1);
    *size = static_cast<DWORD>(found.size());
    return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY key, DWORD index, std::string* name, DWORD* type, std::string* data) {
    std::string foundName, foundData;
    DWORD foundType = 0;
    LONG error = ReadKey(key, KEY_QUERY_VALUE, [&](CHive& hive, CHive::KeyId id) {
        return hive.ValueAt(id, index, foundName, foundType, foundData);
    });
    if (error != ERROR_SUCCESS)
        return error;
    if (name)
        *name = std::move(foundName);
    if (type)
        *type = foundType;
    if (data)
        *data = std::move(foundData);
    return ERROR_SUCCESS;
}

LONG RegQueryInfoKey(HKEY key, DWORD* subKeys, DWORD* values) {
    DWORD keys = 0, vals = 0;
    // Both counts come from one transaction, so they describe the same state of the key.
    LONG error = ReadKey(key, KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, [&](CHive& hive, CHive::KeyId id) {
        LONG step = hive.CountChildren(id, keys);
        return step == ERROR_SUCCESS ? hive.CountValues(id, vals) : step;
    });
    if (error != ERROR_SUCCESS)
        return error;
    if (subKeys)
        *subKeys = keys;
    if (values)
        *values = vals;
    return ERROR_SUCCESS;
}

LONG RegEnumKeyNames(HKEY key, std::vector<std::string>* names) {
    if (!names)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> found;
    LONG error = ReadKey(key, KEY_ENUMERATE_SUB_KEYS, [&](CHive& hive, CHive::KeyId id) {
        std::vector<std::pair<CHive::KeyId, std::string>> children;
        LONG step = hive.Children(id, children);
        for (auto& child : children)
            found.push_back(std::move(child.second));
        return step;
    });
    if (error == ERROR_SUCCESS)
        *names = std::move(found);
    return error;
}

LONG RegReadTree(HKEY key, const char* subKey, std::vector<RegTreeKey>* keys) {
    if (!keys)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string_view> parts;
    LONG error = SplitPath(subKey, parts);
    if (error != ERROR_SUCCESS)
        return error;
    std::vector<RegTreeKey> found;
    // KEY_QUERY_VALUE alone suffices, although sub-keys are listed too.
    error = ReadKey(key, KEY_QUERY_VALUE, [&](CHive& hive, CHive::KeyId id) {
        CHive::KeyId top = 0;
        LONG step = Walk(hive, id, parts, top);
        // Depth-first, each key before its sub-keys, sub-keys in name order. The depth bound
        // ends the walk on a damaged file whose parent links form a cycle.
        struct Pending {
            CHive::KeyId id;
            std::string path;
            std::size_t depth;
        };
        std::vector<Pending> stack;
        if (step == ERROR_SUCCESS)
            stack.push_back({top, "", parts.size()});
        std::vector<std::pair<CHive::KeyId, std::string>> children;
        while (step == ERROR_SUCCESS && !stack.empty()) {
            Pending at = std::move(stack.back());
            stack.pop_back();
            // On a parent cycle the depth grows each round until this ends the walk; `found` is
            // then never copied to the caller.
            if (at.depth > REG_MAX_KEY_DEPTH)
                return static_cast<LONG>(ERROR_BADDB);
            RegTreeKey entry;
            entry.path = at.path;
            step = hive.Values(at.id, entry.values);
            if (step == ERROR_SUCCESS)
                step = hive.Children(at.id, children);
            found.push_back(std::move(entry));
            // Pushed in reverse so the first in name order is popped first: with children A and B,
            // B is pushed, then A, and A's whole tree comes before B.
            for (auto child = children.rbegin(); step == ERROR_SUCCESS && child != children.rend(); ++child)
                stack.push_back({child->first, at.path.empty() ? child->second : at.path + "\\" + child->second,
                                 at.depth + 1});
        }
        return step;
    });
    if (error == ERROR_SUCCESS)
        *keys = std::move(found);
    return error;
}

// Every edit runs in one write transaction: a failing edit rolls back all the edits before it, and
// none after it runs.
LONG RegApplyEdits(HKEY key, const std::vector<RegEdit>& edits) {
    // Everything is checked before the transaction starts.
    std::vector<std::vector<std::string_view>> paths(edits.size());
    for (std::size_t i = 0; i < edits.size(); ++i) {
        const RegEdit& edit = edits[i];
        // RegIsValidKeyPath also refuses an embedded NUL, which SplitPath on c_str() would cut
        // off; `paths` holds views into each edit's path.
        if (!RegIsValidKeyPath(edit.path) || SplitPath(edit.path.c_str(), paths[i]) != ERROR_SUCCESS)
            return ERROR_INVALID_PARAMETER;
        bool valueEdit = edit.kind == RegEdit::Kind::SetValue || edit.kind == RegEdit::Kind::DeleteValue;
        if (valueEdit && !ValidName(edit.name, REG_MAX_VALUE_NAME))
            return ERROR_INVALID_PARAMETER;
        if (edit.kind == RegEdit::Kind::SetValue && !ValidValue(edit.type, edit.data.size()))
            return ERROR_INVALID_PARAMETER;
        // A DeleteTree edit must name a sub-key; an empty path is refused.
        if (edit.kind == RegEdit::Kind::DeleteTree && paths[i].empty())
            return ERROR_INVALID_PARAMETER;
    }
    // Only KEY_SET_VALUE is needed up front; CreatePath checks KEY_CREATE_SUB_KEY when an edit
    // must make a key.
    return WriteKey(key, KEY_SET_VALUE, CHive::OpenMode::Create, [&](CHive& hive, CHive::KeyId id, REGSAM access) {
        LONG step = ERROR_SUCCESS;
        for (std::size_t i = 0; step == ERROR_SUCCESS && i < edits.size(); ++i) {
            const RegEdit& edit = edits[i];
            CHive::KeyId at = 0;
            bool created = false;
            switch (edit.kind) {
            case RegEdit::Kind::CreateKey:
                step = CreatePath(hive, id, access, paths[i], at, created);
                break;
            case RegEdit::Kind::SetValue:
                step = CreatePath(hive, id, access, paths[i], at, created);
                if (step == ERROR_SUCCESS)
                    step = hive.SetValue(at, edit.name, edit.type, edit.data);
                break;
            case RegEdit::Kind::DeleteTree:
                step = Walk(hive, id, paths[i], at);
                if (step == ERROR_SUCCESS)
                    step = hive.DeleteSubtree(at, true);
                break;
            case RegEdit::Kind::DeleteValue:
                step = Walk(hive, id, paths[i], at);
                if (step == ERROR_SUCCESS)
                    step = hive.DeleteValue(at, edit.name);
                break;
            }
            // Deleting what is not there leaves the store as the edit wants it.
            bool isDelete = edit.kind == RegEdit::Kind::DeleteTree || edit.kind == RegEdit::Kind::DeleteValue;
            // For example "Old"=- on an absent value, or [-key] on a missing key, counts as done;
            // other errors, such as ERROR_KEY_DELETED, still stop the loop.
            if (isDelete && step == ERROR_FILE_NOT_FOUND)
                step = ERROR_SUCCESS;
        }
        return step;
    });
}
