/*
 * Loads and saves the console user's connection settings in the current user's registry hive, one
 * value per helper call. A read keeps the field as it was when the value is missing, cannot be
 * read, or has the wrong type or size, so defaults survive. Integers are stored as four bytes,
 * least significant first. Strings are written with one terminating NUL, which is dropped again on
 * reading. Save tries every value even after one has failed.
 */
#include "console/session/ConsoleSettings.h"

#include "foundation/RegistryStore.h"
#include "platform/registry/Registry.h"

namespace {

// Only REG_SZ and REG_EXPAND_SZ values are taken. One trailing NUL is removed, so a stored
// "localhost\0" reads back as "localhost".
void ReadString(HKEY key, const char* name, std::string& field) {
    std::string data;
    DWORD type = 0;
    if (RegQueryValueEx(key, name, &type, &data) != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return;
    if (!data.empty() && data.back() == '\0')
        data.pop_back();
    field = std::move(data);
}

// The value's type is not checked; any value of exactly four bytes is assembled with its last byte
// most significant. For example, bytes 28 03 00 00 give 0x328, which is 808.
void ReadInt(HKEY key, const char* name, int& field) {
    std::string data;
    if (RegQueryValueEx(key, name, nullptr, &data) != ERROR_SUCCESS || data.size() != 4)
        return;
    DWORD value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<BYTE>(data[static_cast<std::size_t>(i)]);
    field = static_cast<int>(value);
}

bool WriteString(HKEY key, const char* name, const std::string& text) {
    return RegSetValueEx(key, name, REG_SZ, text + '\0') == ERROR_SUCCESS;
}

// Writes the least significant byte first, the layout ReadInt assembles. A negative int goes out
// as its two's-complement bits and reads back unchanged.
bool WriteInt(HKEY key, const char* name, int value) {
    DWORD word = static_cast<DWORD>(value);
    BYTE bytes[4] = {static_cast<BYTE>(word), static_cast<BYTE>(word >> 8), static_cast<BYTE>(word >> 16),
                     static_cast<BYTE>(word >> 24)};
    return RegSetValueEx(key, name, REG_DWORD, bytes, sizeof bytes) == ERROR_SUCCESS;
}

}  // namespace

void CConsoleSettings::Load() {
    using namespace SettingsFormat;
    CRegKey key;
    // The key is opened for reading only. When it is absent every field keeps its default, and
    // nothing is created.
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kKey, KEY_READ, key.Receive()) != ERROR_SUCCESS)
        return;
    ReadString(key.Get(), kUsername, userName);
    ReadString(key.Get(), kServer, server);
    ReadInt(key.Get(), kPort, port);
    ReadInt(key.Get(), kWantsMonitor, wantsMonitor);
    ReadInt(key.Get(), kWantsModifyEngine, wantsModifyEngine);
    ReadInt(key.Get(), kWantsModifyUsers, wantsModifyUsers);
    ReadInt(key.Get(), kWantsAlerts, wantsAlerts);
    ReadInt(key.Get(), kWantsMessages, wantsMessages);
}

bool CConsoleSettings::Save() const {
    using namespace SettingsFormat;
    CRegKey key;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kKey, KEY_WRITE | KEY_READ, key.Receive()) != ERROR_SUCCESS)
        return false;
    // Each write is placed before the && so that an earlier failure never skips the later values.
    // saved ends false if any write failed.
    bool saved = WriteString(key.Get(), kUsername, userName);
    saved = WriteString(key.Get(), kServer, server) && saved;
    saved = WriteInt(key.Get(), kPort, port) && saved;
    saved = WriteInt(key.Get(), kWantsMonitor, wantsMonitor) && saved;
    saved = WriteInt(key.Get(), kWantsModifyEngine, wantsModifyEngine) && saved;
    saved = WriteInt(key.Get(), kWantsModifyUsers, wantsModifyUsers) && saved;
    saved = WriteInt(key.Get(), kWantsAlerts, wantsAlerts) && saved;
    saved = WriteInt(key.Get(), kWantsMessages, wantsMessages) && saved;
    return saved;
}

bool IsLocalServer(const std::string& server) {
    // The numeric form must match exactly. The name is compared through RegNamesEqual, which the
    // header describes as ignoring letter case.
    return server == "127.0.0.1" || RegNamesEqual(server, "localhost");
}
