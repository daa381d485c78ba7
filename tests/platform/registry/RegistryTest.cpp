/*
 * Exercises the registry store: a machine hive and a current-user hive, each a file under the
 * temporary state folder, opened through CRegKey handles and read and written with typed values
 * through the Reg* calls. The fixture's TempStateDir gives each test the folder the hive paths
 * resolve into, and the static helpers turn index-by-index enumeration into whole name lists that
 * assertions can compare. The DISABLED_ helper tests are not run directly: other tests start them
 * in child processes with an environment of their own. That lets a hive be written, closed and
 * read again across processes, with one process on a read-only folder or several writers at once.
 * The file also covers damage detection, per-handle rights, all-or-nothing batch edits and threads
 * sharing one hive.
 */
#include "platform/registry/Registry.h"

#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

// Fixture for the in-process registry tests; every test body runs with a fresh state folder held
// in state.
class RegistryTest : public ::testing::Test {
protected:
    // The hive paths checked below all resolve under state.Path(), so this member is constructed
    // before any Reg* call a test makes.
    TempStateDir state;

    // Creates or opens the key and hands back its handle. Failure is reported with EXPECT rather
    // than ASSERT because gtest's ASSERT macros cannot be used in a function that returns a value;
    // the test goes on with whatever handle came back.
    static CRegKey Create(HKEY parent, const char* path, REGSAM access = KEY_ALL_ACCESS) {
        CRegKey key;
        EXPECT_EQ(RegCreateKeyEx(parent, path, access, key.Receive()), ERROR_SUCCESS) << path;
        return key;
    }
    // Asks for index 0, 1, 2 and so on until RegEnumKeyEx stops returning ERROR_SUCCESS, so any
    // error ends the list, not only ERROR_NO_MORE_ITEMS. The names keep the store's enumeration
    // order, and the one string is refilled by each call.
    static std::vector<std::string> SubKeys(HKEY key) {
        std::vector<std::string> names;
        std::string name;
        for (DWORD i = 0; RegEnumKeyEx(key, i, &name) == ERROR_SUCCESS; ++i)
            names.push_back(name);
        return names;
    }
    // Same walk over values; null type and data pointers ask for names only.
    static std::vector<std::string> ValueNames(HKEY key) {
        std::vector<std::string> names;
        std::string name;
        for (DWORD i = 0; RegEnumValue(key, i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i)
            names.push_back(name);
        return names;
    }
    // F_OK only checks that the path exists, not any permission on it.
    static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
};

// The machine hive lives in state/, the user hive in a config/ sub-folder, and opening either for
// reading must not create the file or its folders.
TEST_F(RegistryTest, HivesLiveWhereTheEnvironmentSaysWithPrivateModes) {
    EXPECT_EQ(RegHivePath(HKEY_LOCAL_MACHINE), state.Path() + "/state/machine.db");
    EXPECT_EQ(RegHivePath(HKEY_CURRENT_USER), state.Path() + "/config/norvane/user.db");
    // Opening for reading creates nothing.
    CRegKey key;
    // A named sub-key and a null path, which means the hive root itself, both report
    // ERROR_FILE_NOT_FOUND while no hive file exists, even with KEY_ALL_ACCESS.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_READ, key.Receive()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, nullptr, KEY_ALL_ACCESS, key.Receive()), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(Exists(state.Path() + "/state"));
    EXPECT_FALSE(Exists(state.Path() + "/config"));

    // The first create in each hive writes its file and any missing parent folders.
    Create(HKEY_LOCAL_MACHINE, "SOFTWARE");
    Create(HKEY_CURRENT_USER, "Settings");
    // A new hive is laid out before it appears under its name; nothing else stays behind.
    for (const std::string& folder : {state.Path() + "/state", state.Path() + "/config/norvane"}) {
        std::vector<std::string> names;
        // Any entry whose name holds ".new-" would be a leftover of laying out a new hive; the
        // expected list is empty.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().find(".new-") != std::string::npos)
                names.push_back(entry.path().string());
        EXPECT_EQ(names, std::vector<std::string>{}) << folder;
    }
    // Only the low nine permission bits are compared: owner read and write, nothing for group or
    // others.
    for (const std::string& file : {RegHivePath(HKEY_LOCAL_MACHINE), RegHivePath(HKEY_CURRENT_USER)}) {
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    struct stat dir;
    // The user-hive folder is owner-only, 0700.
    ASSERT_EQ(stat((state.Path() + "/config/norvane").c_str(), &dir), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    // The two hives are separate trees.
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{"SOFTWARE"});
    EXPECT_EQ(SubKeys(HKEY_CURRENT_USER), std::vector<std::string>{"Settings"});
}

// Key and value names match without regard to ASCII case, but each keeps the spelling it was first
// created with.
TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
    DWORD disposition = 0;
    CRegKey first;
    // One call creates three levels at once, and disposition says a new key was made.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Urvo Software\\Norvane 2", KEY_ALL_ACCESS,
                             first.Receive(), &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    CRegKey second;
    // The same path in another case opens the existing key, and disposition reports
    // REG_OPENED_EXISTING_KEY.
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\URVO SOFTWARE\\norvane 2", KEY_ALL_ACCESS,
                             second.Receive(), &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    // A third spelling reaches the middle key, whose one sub-key is still listed in the spelling
    // of the first create.
    CRegKey company = Create(HKEY_LOCAL_MACHINE, "Software\\urvo software");
    EXPECT_EQ(SubKeys(company.Get()), std::vector<std::string>{"Norvane 2"});

    // REG_SZ data is written with its terminating NUL, kept by the s-suffixed literal.
    ASSERT_EQ(RegSetValueEx(first.Get(), "LogFile", REG_SZ, "a.log\0"s), ERROR_SUCCESS);
    // Written through the second handle under "LOGFILE", this replaces the value set as "LogFile".
    // The data becomes b.log, while the name keeps its first spelling, as ValueNames shows.
    ASSERT_EQ(RegSetValueEx(second.Get(), "LOGFILE", REG_SZ, "b.log\0"s), ERROR_SUCCESS);
    std::string data;
    ASSERT_EQ(RegQueryValueEx(first.Get(), "logfile", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, "b.log\0"s);
    EXPECT_EQ(ValueNames(first.Get()), std::vector<std::string>{"LogFile"});

    // Only ASCII letters fold: other bytes compare exactly.
    Create(first.Get(), "\xC4rger");
    // 0xC4 and 0xE4 differ by 0x20, as an ASCII case pair would, but lie above 0x7F, so they count
    // as two separate names.
    Create(first.Get(), "\xE4rger");
    EXPECT_EQ(SubKeys(first.Get()).size(), 2u);
}

// Key paths may not have empty components or control characters, each component is limited to 255
// characters, and value names have rules of their own.
TEST_F(RegistryTest, RefusesEmptyComponentsControlCharactersAndOverlongNames) {
    CRegKey key = Create(HKEY_LOCAL_MACHINE, "Base");
    CRegKey out;
    // Doubled, leading and trailing separators, a lone separator, bytes below 0x20, a tab and
    // 0x7F. The literal "a\x01" "b" is split in two because a hex escape takes every hex digit
    // that follows, and \x01b would be a single byte.
    for (const char* bad : {"a\\\\b", "\\a", "a\\", "\\",
                            "a\x01"
                            "b",
                            "tab\there", "del\x7f"}) {
        // Create, open and tree delete each check the path before touching the store.
        EXPECT_EQ(RegCreateKeyEx(key.Get(), bad, KEY_ALL_ACCESS, out.Receive()), ERROR_INVALID_PARAMETER) << bad;
        EXPECT_EQ(RegOpenKeyEx(key.Get(), bad, KEY_READ, out.Receive()), ERROR_INVALID_PARAMETER) << bad;
        EXPECT_EQ(RegDeleteTree(key.Get(), bad), ERROR_INVALID_PARAMETER) << bad;
    }
    // No refused call filled the out-handle, so it is still empty.
    EXPECT_FALSE(out);
    // 255 characters is accepted as one key name; 256 is refused.
    std::string longest(255, 'k');
    EXPECT_EQ(RegCreateKeyEx(key.Get(), longest.c_str(), KEY_ALL_ACCESS, out.Receive()), ERROR_SUCCESS);
    std::string tooLong(256, 'k');
    EXPECT_EQ(RegCreateKeyEx(key.Get(), tooLong.c_str(), KEY_ALL_ACCESS, out.Receive()), ERROR_INVALID_PARAMETER);
    // Value names refuse control characters too, and a 16384-character value name is refused.
    EXPECT_EQ(RegSetValueEx(key.Get(), "line\nbreak", REG_SZ, "x\0"s), ERROR_INVALID_PARAMETER);
    std::string longName(16384, 'v');
    EXPECT_EQ(RegSetValueEx(key.Get(), longName.c_str(), REG_SZ, "x\0"s), ERROR_INVALID_PARAMETER);
    // RegDeleteKey needs a sub-key name, so empty and null are both refused. RegDeleteTree, in
    // contrast, takes null to mean the key itself.
    EXPECT_EQ(RegDeleteKey(key.Get(), ""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKey(key.Get(), nullptr), ERROR_INVALID_PARAMETER);
    // Separators of other systems are ordinary characters here; the value name may hold '\'.
    EXPECT_EQ(RegCreateKeyEx(key.Get(), "a/b", KEY_ALL_ACCESS, out.Receive()), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key.Get(), "C:\\path", REG_SZ, "x\0"s), ERROR_SUCCESS);
    // Sorted by name, "a/b" comes before the 255-'k' name; the refused 256-character attempt left
    // no key.
    EXPECT_EQ(SubKeys(key.Get()), (std::vector<std::string>{"a/b", longest}));
}

// Each value keeps the type it was written with and its exact bytes, including NULs inside the
// data and an empty data block.
TEST_F(RegistryTest, ValuesKeepTheirKindAndExactBytes) {
    CRegKey key = Create(HKEY_LOCAL_MACHINE, "Values");
    // The data has NULs inside it and bytes above 0x7F. The s suffix keeps the literal from ending
    // at its first NUL, giving 9 bytes that the store must keep as they are.
    const std::string secret = "pa\0ss\xff\x80\x01\0"s;
    ASSERT_EQ(RegSetValueEx(key.Get(), "Secret", REG_SZ, secret), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.Get(), "Path", REG_EXPAND_SZ, "%HOME%\0"s), ERROR_SUCCESS);
    // A null pointer with length 0 is a valid empty value; with length 3 it is refused further
    // down.
    ASSERT_EQ(RegSetValueEx(key.Get(), "Empty", REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    const BYTE port[4] = {0x50, 0x00, 0x00, 0x00};
    ASSERT_EQ(RegSetValueEx(key.Get(), "Port", REG_DWORD, port, 4), ERROR_SUCCESS);
    // The empty name is stored as a value of its own.
    ASSERT_EQ(RegSetValueEx(key.Get(), "", REG_SZ, "default\0"s), ERROR_SUCCESS);

    struct Expected {
        const char* name;
        DWORD type;
        std::string data;
    };
    for (const Expected& e : {Expected{"Secret", REG_SZ, secret}, Expected{"Path", REG_EXPAND_SZ, "%HOME%\0"s},
                              Expected{"Empty", REG_BINARY, ""}, Expected{"Port", REG_DWORD, "\x50\0\0\0"s},
                              Expected{"", REG_SZ, "default\0"s}}) {
        DWORD type = 0;
        // Starting from "junk" means a query that left data untouched would fail the comparison;
        // on success it is replaced by exactly the stored bytes, even when there are none.
        std::string data = "junk";
        ASSERT_EQ(RegQueryValueEx(key.Get(), e.name, &type, &data), ERROR_SUCCESS) << e.name;
        EXPECT_EQ(type, e.type) << e.name;
        EXPECT_EQ(data, e.data) << e.name;
    }

    // The buffer form: size first, a short buffer is refused and left alone, then the bytes.
    DWORD size = 0;
    // With null data and a size pointer, the call only reports the byte count, 9 for the secret.
    ASSERT_EQ(RegQueryValueEx(key.Get(), "Secret", nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, secret.size());
    BYTE buffer[16];
    // Filling with 0xAA lets an untouched buffer be told from a written one.
    std::fill(std::begin(buffer), std::end(buffer), 0xAA);
    size = 4;
    // A size of 4 is short of 9, so the call returns ERROR_MORE_DATA with size set to the 9
    // needed. buffer[0] still being 0xAA shows that no partial copy was made.
    EXPECT_EQ(RegQueryValueEx(key.Get(), "Secret", nullptr, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, secret.size());
    EXPECT_EQ(buffer[0], 0xAA);
    size = sizeof buffer;
    DWORD type = 0;
    // Sixteen bytes is enough; size comes back as 9 and the buffer holds the exact bytes.
    ASSERT_EQ(RegQueryValueEx(key.Get(), "Secret", &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size), secret);

    // A DWORD is exactly 4 bytes; kinds the store does not keep are refused.
    EXPECT_EQ(RegSetValueEx(key.Get(), "Short", REG_DWORD, port, 2), ERROR_INVALID_PARAMETER);
    // Type 7 is not a kind the store accepts.
    EXPECT_EQ(RegSetValueEx(key.Get(), "Multi", 7, "a\0\0"s), ERROR_INVALID_PARAMETER);
    // A null pointer with a nonzero length is refused, as is data one byte over
    // REG_MAX_VALUE_SIZE.
    EXPECT_EQ(RegSetValueEx(key.Get(), "Null", REG_BINARY, nullptr, 3), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueEx(key.Get(), "Huge", REG_BINARY, std::string(REG_MAX_VALUE_SIZE + 1, 'x')),
              ERROR_INVALID_PARAMETER);
    // None of the refused writes left a value behind.
    EXPECT_EQ(RegQueryValueEx(key.Get(), "Short", nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);

    // Replacing a value changes its kind and bytes.
    ASSERT_EQ(RegSetValueEx(key.Get(), "Port", REG_SZ, "eighty\0"s), ERROR_SUCCESS);
    std::string data;
    ASSERT_EQ(RegQueryValueEx(key.Get(), "Port", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, "eighty\0"s);
}

// Sub-keys enumerate by name ignoring ASCII case, and values enumerate in the order they were
// first set.
TEST_F(RegistryTest, SubKeysEnumerateByNameValuesByInsertion) {
    CRegKey key = Create(HKEY_LOCAL_MACHINE, "Order");
    // Created out of order. The expected list shows names compared character by character, not as
    // numbers: "Mapping1" is a prefix of "mapping10" and goes first, and '1' before '2' puts
    // "mapping10" ahead of "Mapping2".
    for (const char* name : {"b", "Mapping2", "A", "mapping10", "C", "Mapping1"})
        Create(key.Get(), name);
    EXPECT_EQ(SubKeys(key.Get()), (std::vector<std::string>{"A", "b", "C", "Mapping1", "mapping10", "Mapping2"}));
    std::vector<std::string> names;
    // RegEnumKeyNames returns the whole list in one call, and it must match the index-by-index
    // walk.
    ASSERT_EQ(RegEnumKeyNames(key.Get(), &names), ERROR_SUCCESS);
    EXPECT_EQ(names, SubKeys(key.Get()));

    for (const char* name : {"zeta", "Alpha", "mid"})
        ASSERT_EQ(RegSetValueEx(key.Get(), name, REG_SZ, "1\0"s), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.Get(), "ALPHA", REG_BINARY, "\x02"s), ERROR_SUCCESS);  // keeps its place
    EXPECT_EQ(ValueNames(key.Get()), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
    // Deleting "zeta" and setting "Zeta" makes a new value: it goes last and takes the new
    // spelling.
    ASSERT_EQ(RegDeleteValue(key.Get(), "zeta"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.Get(), "Zeta", REG_SZ, "2\0"s), ERROR_SUCCESS);  // a new one goes last
    EXPECT_EQ(ValueNames(key.Get()), (std::vector<std::string>{"Alpha", "mid", "Zeta"}));

    DWORD subKeys = 0, values = 0;
    ASSERT_EQ(RegQueryInfoKey(key.Get(), &subKeys, &values), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 6u);
    EXPECT_EQ(values, 3u);
    std::string name;
    // An index equal to the count is one past the end, so both walks report ERROR_NO_MORE_ITEMS.
    EXPECT_EQ(RegEnumKeyEx(key.Get(), 6, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValue(key.Get(), 3, &name, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // The buffer form counts room for the terminating NUL. "Mapping1" has 8 characters and needs 9
    // bytes, so 5 is short; on success size reports 8, without the NUL.
    char small[5];
    DWORD size = sizeof small;
    EXPECT_EQ(RegEnumKeyEx(key.Get(), 3, small, &size), ERROR_MORE_DATA);  // "Mapping1" needs 9
    char fits[9];
    size = sizeof fits;
    ASSERT_EQ(RegEnumKeyEx(key.Get(), 3, fits, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);
    EXPECT_STREQ(fits, "Mapping1");
}

TEST_F(RegistryTest, DeletingKeysAndTrees) {
    // Creating the leaf also creates Tree and Branch on the way.
    CRegKey key = Create(HKEY_LOCAL_MACHINE, "Tree\\Branch\\Leaf");
    ASSERT_EQ(RegSetValueEx(key.Get(), "v", REG_SZ, "x\0"s), ERROR_SUCCESS);
    CRegKey tree = Create(HKEY_LOCAL_MACHINE, "Tree");
    ASSERT_EQ(RegSetValueEx(tree.Get(), "top", REG_SZ, "x\0"s), ERROR_SUCCESS);

    // RegDeleteKey removes a single key, and only one without sub-keys; Branch still holds Leaf,
    // so nothing changes.
    EXPECT_EQ(RegDeleteKey(tree.Get(), "Branch"), ERROR_KEY_HAS_CHILDREN);
    EXPECT_EQ(SubKeys(tree.Get()), std::vector<std::string>{"Branch"});
    EXPECT_EQ(RegDeleteKey(tree.Get(), "Missing"), ERROR_FILE_NOT_FOUND);
    // The sub-key path may have several levels and any case.
    EXPECT_EQ(RegDeleteKey(tree.Get(), "branch\\LEAF"), ERROR_SUCCESS);
    // The handle to Leaf outlives its key: every use of it now reports ERROR_KEY_DELETED, whether
    // reading, writing or creating under it.
    EXPECT_EQ(RegQueryValueEx(key.Get(), "v", nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValueEx(key.Get(), "v", REG_SZ, "x\0"s), ERROR_KEY_DELETED);
    CRegKey out;
    EXPECT_EQ(RegCreateKeyEx(key.Get(), "Child", KEY_ALL_ACCESS, out.Receive()), ERROR_KEY_DELETED);
    // A key created again at the same path is a new key; the old handle stays dead.
    Create(HKEY_LOCAL_MACHINE, "Tree\\Branch\\Leaf");
    EXPECT_EQ(RegQueryInfoKey(key.Get(), nullptr, nullptr), ERROR_KEY_DELETED);

    // An empty sub-key path empties the key itself and keeps it.
    Create(tree.Get(), "Other\\Deep\\Deeper");
    // A null path removes every sub-key and value of Tree, including "top", but Tree stays and its
    // handle still works.
    ASSERT_EQ(RegDeleteTree(tree.Get(), nullptr), ERROR_SUCCESS);
    // Starting at 9 means a call that did not write the counts would fail the zero checks.
    DWORD subKeys = 9, values = 9;
    ASSERT_EQ(RegQueryInfoKey(tree.Get(), &subKeys, &values), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    EXPECT_EQ(values, 0u);

    Create(tree.Get(), "Branch\\Leaf");
    // Deleting the tree by path, in another case, removes Tree itself, so the tree handle is dead
    // afterwards.
    ASSERT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "TREE"), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryInfoKey(tree.Get(), nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_TRUE(SubKeys(HKEY_LOCAL_MACHINE).empty());
    // A second delete of the gone tree reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "Tree"), ERROR_FILE_NOT_FOUND);
    // Emptying a hive empties its root key, which itself stays.
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, nullptr), ERROR_SUCCESS);
    // The emptied root still takes new keys.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Again", KEY_ALL_ACCESS, out.Receive()), ERROR_SUCCESS);
}

// Each handle allows only the rights it was opened with, and values that are not open handles are
// refused.
TEST_F(RegistryTest, RightsOfAHandleAreEnforced) {
    Create(HKEY_LOCAL_MACHINE, "Locked\\Child");
    CRegKey reader;
    // A KEY_READ handle refuses value writes, value deletes and tree deletes.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Locked", KEY_READ, reader.Receive()), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(reader.Get(), "v", REG_SZ, "x\0"s), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(reader.Get(), "v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTree(reader.Get(), "Child"), ERROR_ACCESS_DENIED);
    CRegKey out;
    EXPECT_EQ(RegCreateKeyEx(reader.Get(), "New", KEY_ALL_ACCESS, out.Receive()), ERROR_ACCESS_DENIED);
    // Creating a missing key through the read handle is refused, but a create that only opens an
    // existing key with KEY_READ succeeds and adds nothing.
    EXPECT_EQ(RegCreateKeyEx(reader.Get(), "child", KEY_READ, out.Receive()), ERROR_SUCCESS);  // exists
    EXPECT_EQ(SubKeys(reader.Get()), std::vector<std::string>{"Child"});

    CRegKey writer;
    // Rights do not imply each other: KEY_SET_VALUE may write, but may not query values or
    // enumerate sub-keys.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Locked", KEY_SET_VALUE, writer.Receive()), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(writer.Get(), "v", REG_SZ, "x\0"s), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueEx(writer.Get(), "v", nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    std::string name;
    EXPECT_EQ(RegEnumKeyEx(writer.Get(), 0, &name), ERROR_ACCESS_DENIED);

    // Pointers that are not open handles are refused, not followed.
    HKEY bogus = reinterpret_cast<HKEY>(&name);
    EXPECT_EQ(RegQueryInfoKey(bogus, nullptr, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(bogus), ERROR_INVALID_HANDLE);
    // Closing null is refused; closing the predefined machine root reports success.
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // A null out-pointer is a parameter error even when the key exists.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Locked", KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

// Writes a hive of a few hundred keys in the state folder it is given and ends, so that its
// journal is folded into the file.
TEST(RegistryHelper, DISABLED_WriteAHiveAndEnd) {
    // 300 keys with 100-byte values make a hive file well over the 16384 bytes the damage test
    // asserts before cutting it up.
    for (int i = 0; i < 300; ++i) {
        CRegKey key;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, ("Keys\\Key" + std::to_string(i)).c_str(), KEY_ALL_ACCESS,
                                 key.Receive()),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key.Get(), "v", REG_BINARY, std::string(100, 'x')), ERROR_SUCCESS);
    }
}

// A hive that is empty or damaged is reported as ERROR_BADDB, and the store neither treats it as a
// new hive nor writes over it.
TEST_F(RegistryTest, AnEmptyOrDamagedHiveIsRefusedAndLeftAsItIs) {
    const std::string path = RegHivePath(HKEY_LOCAL_MACHINE);
    EXPECT_EQ(RegCheckHive(HKEY_LOCAL_MACHINE), ERROR_FILE_NOT_FOUND);  // none yet: nothing to refuse
    // The helper writes into this test's state/ folder, so its machine hive ends up at path; the
    // child must exit with 0.
    ASSERT_EQ(WaitTestProcess(StartTestProcess("RegistryHelper.DISABLED_WriteAHiveAndEnd",
                                               {"NORVANE_STATE_DIR=" + state.Path() + "/state"})),
              0);
    // Reads the whole hive file as raw bytes, with an empty result when it is missing.
    auto contents = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string whole = contents();
    // More than four 4096-byte pages, so the first page can be kept while the rest is replaced.
    ASSERT_GT(whole.size(), 16384u);
    EXPECT_EQ(RegCheckHive(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // Random bytes of the same length as the hive.
    std::string noise(whole.size(), '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    std::string header = whole.substr(0, 4096) + noise.substr(4096);  // the first page alone intact
    const struct {
        const char* what;
        std::string bytes;
    } damages[] = {
        {"empty", ""},
        {"not a database", "not a database\n"},
        {"cut in half", whole.substr(0, whole.size() / 2)},
        {"random bytes", noise},
        {"random bytes after the first page", header},
    };
    // Before each case, the hive and its -wal and -shm companions are removed, so no companion
    // file from an earlier case can stand in for the damaged bytes.
    for (const auto& damage : damages) {
        for (const char* suffix : {"", "-wal", "-shm"})
            unlink((path + suffix).c_str());
        // The temporary ofstream writes the bytes and closes at the end of the statement, before
        // the check reads the file.
        std::ofstream(path, std::ios::binary) << damage.bytes;
        EXPECT_EQ(RegCheckHive(HKEY_LOCAL_MACHINE), ERROR_BADDB) << damage.what;
        // The store itself never takes the file for a new hive, nor reads it as an empty one.
        CRegKey key;
        // Creating and opening must both fail; the byte comparison after them shows that neither
        // rewrote the file.
        EXPECT_NE(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", KEY_ALL_ACCESS, key.Receive()), ERROR_SUCCESS)
            << damage.what;
        EXPECT_NE(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Keys\\Key1", KEY_READ, key.Receive()), ERROR_SUCCESS)
            << damage.what;
        EXPECT_EQ(contents(), damage.bytes) << damage.what;
    }
    // The text for a damaged hive names the file and tells the reader to restore it or move it
    // away.
    const std::string text = RegDamagedHiveText(path);
    EXPECT_NE(text.find(path + " is damaged"), std::string::npos) << text;
    EXPECT_NE(text.find("Restore it from a copy, or move it away"), std::string::npos) << text;
}

// The hive and its companions are unlinked while the process still holds the handle old. The next
// create starts a fresh hive that holds only "New", and the file exists again at the same path.
TEST_F(RegistryTest, AHiveFileRemovedWhileOpenIsCreatedAnew) {
    CRegKey old = Create(HKEY_LOCAL_MACHINE, "Old");
    std::string path = RegHivePath(HKEY_LOCAL_MACHINE);
    for (const char* suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
    Create(HKEY_LOCAL_MACHINE, "New");
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::string>{"New"});
    EXPECT_TRUE(Exists(path));
}

TEST_F(RegistryTest, ManyThreadsShareOneHive) {
    // 8 threads each run 60 rounds against one machine hive.
    constexpr int kThreads = 8, kRounds = 60;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            // Each thread has a subtree of its own, Threads\T0 to Threads\T7.
            std::string own = "Threads\\T" + std::to_string(t);
            for (int i = 0; i < kRounds; ++i) {
                CRegKey key;
                std::string sub = own + "\\K" + std::to_string(i);
                if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, sub.c_str(), KEY_ALL_ACCESS, key.Receive()) != ERROR_SUCCESS ||
                    RegSetValueEx(key.Get(), "i", REG_SZ, std::to_string(i) + '\0') != ERROR_SUCCESS)
                    ++failures;
                std::string data;
                // Reading back as "I" what was written as "i" checks case folding under load too;
                // the expected data includes the NUL appended after std::to_string.
                if (RegQueryValueEx(key.Get(), "I", nullptr, &data) != ERROR_SUCCESS || data != std::to_string(i) + '\0')
                    ++failures;
                // Everyone also creates and deletes keys of one shared parent.
                CRegKey shared;
                // t*60+i runs from 0 to 479, so no two threads touch the same shared name.
                std::string name = "Threads\\Shared\\S" + std::to_string(t * kRounds + i);
                if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, name.c_str(), KEY_ALL_ACCESS, shared.Receive()) != ERROR_SUCCESS)
                    ++failures;
                // Even rounds delete their shared key at once, so 8*60/2 = 240 keys remain.
                if (i % 2 == 0 && RegDeleteKey(HKEY_LOCAL_MACHINE, name.c_str()) != ERROR_SUCCESS)
                    ++failures;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    // The parent already exists, so Create only opens it.
    CRegKey shared = Create(HKEY_LOCAL_MACHINE, "Threads\\Shared");
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKey(shared.Get(), &subKeys, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(subKeys, static_cast<DWORD>(kThreads * kRounds / 2));
    for (int t = 0; t < kThreads; ++t) {
        CRegKey own = Create(HKEY_LOCAL_MACHINE, ("Threads\\T" + std::to_string(t)).c_str());
        // Every thread's own subtree has all 60 of its keys.
        EXPECT_EQ(SubKeys(own.Get()).size(), static_cast<std::size_t>(kRounds));
    }
}

// RegReadTree returns the whole subtree in one call.
TEST_F(RegistryTest, ATreeIsReadAsOneSnapshotInOrder) {
    CRegKey b = Create(HKEY_LOCAL_MACHINE, "Top\\b\\Deep");
    Create(HKEY_LOCAL_MACHINE, "Top\\A");
    CRegKey top = Create(HKEY_LOCAL_MACHINE, "Top");
    ASSERT_EQ(RegSetValueEx(top.Get(), "z", REG_SZ, "1\0"s), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(top.Get(), "a", REG_BINARY, "\x02"s), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(b.Get(), "d", REG_DWORD, "\x01\0\0\0"s), ERROR_SUCCESS);
    std::vector<RegTreeKey> tree;
    // The path is given in another case. Entry 0 is the root with an empty path, and the others
    // follow depth-first, each path relative to the root. Sub-keys come sorted by name (A before
    // b, then b\Deep), and values keep insertion order (z before a).
    ASSERT_EQ(RegReadTree(HKEY_LOCAL_MACHINE, "top", &tree), ERROR_SUCCESS);
    ASSERT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree[0].path, "");
    ASSERT_EQ(tree[0].values.size(), 2u);
    EXPECT_EQ(tree[0].values[0].name, "z");
    EXPECT_EQ(tree[0].values[1].data, "\x02"s);
    EXPECT_EQ(tree[1].path, "A");
    EXPECT_EQ(tree[2].path, "b");
    EXPECT_EQ(tree[3].path, "b\\Deep");
    ASSERT_EQ(tree[3].values.size(), 1u);
    EXPECT_EQ(tree[3].values[0].type, REG_DWORD);
    // A missing root reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegReadTree(HKEY_LOCAL_MACHINE, "Missing", &tree), ERROR_FILE_NOT_FOUND);
}

// RegApplyEdits checks every edit first and then applies them in one transaction, so a batch lands
// whole or not at all.
TEST_F(RegistryTest, EditsApplyAllOrNothing) {
    CRegKey kept = Create(HKEY_LOCAL_MACHINE, "Kept\\Child");
    ASSERT_EQ(RegSetValueEx(kept.Get(), "v", REG_SZ, "old\0"s), ERROR_SUCCESS);
    using Kind = RegEdit::Kind;
    // Paths are relative to the key given. Setting a value creates its key, matching is
    // case-insensitive, and deleting a value or tree that does not exist still counts as success.
    std::vector<RegEdit> good = {
        RegEdit{Kind::CreateKey, "New\\Empty"},
        RegEdit{Kind::SetValue, "New\\Values", "s", REG_SZ, "x\0"s},
        RegEdit{Kind::SetValue, "kept\\child", "v", REG_SZ, "new\0"s},
        RegEdit{Kind::DeleteValue, "Kept\\Child", "missing"},
        RegEdit{Kind::DeleteTree, "Missing\\Tree"},
        RegEdit{Kind::DeleteTree, "New\\Empty"},
    };
    ASSERT_EQ(RegApplyEdits(HKEY_LOCAL_MACHINE, good), ERROR_SUCCESS);
    std::string data;
    ASSERT_EQ(RegQueryValueEx(kept.Get(), "v", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, "new\0"s);
    CRegKey values;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "New\\Values", KEY_READ, values.Receive()), ERROR_SUCCESS);
    // The last edit removed the key the first one made, so edits apply in list order.
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "New\\Empty", KEY_READ, values.Receive()), ERROR_FILE_NOT_FOUND);

    // A bad edit anywhere refuses the whole batch before anything is written.
    std::vector<RegEdit> bad = {RegEdit{Kind::SetValue, "Kept\\Child", "v", REG_SZ, "lost\0"s},
                                RegEdit{Kind::SetValue, "Kept", "w", REG_DWORD, "\x01"s}};
    // The second edit's DWORD has only 1 byte, so the batch is refused and the first edit's "lost"
    // never lands.
    EXPECT_EQ(RegApplyEdits(HKEY_LOCAL_MACHINE, bad), ERROR_INVALID_PARAMETER);
    // An invalid path after a DeleteTree of Kept refuses the batch before Kept is touched.
    bad = {RegEdit{Kind::DeleteTree, "Kept"}, RegEdit{Kind::CreateKey, "a\\\\b"}};
    EXPECT_EQ(RegApplyEdits(HKEY_LOCAL_MACHINE, bad), ERROR_INVALID_PARAMETER);
    // A failure inside the transaction rolls back what came before it.
    CRegKey noCreate;
    // This handle carries only KEY_SET_VALUE. The batch passes the checks made before writing, but
    // one of its edits needs a right the handle lacks.
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Kept", KEY_SET_VALUE, noCreate.Receive()), ERROR_SUCCESS);
    bad = {RegEdit{Kind::SetValue, "Child", "v", REG_SZ, "lost\0"s}, RegEdit{Kind::DeleteTree, "Child"},
           RegEdit{Kind::CreateKey, "Brand\\New"}};
    EXPECT_EQ(RegApplyEdits(noCreate.Get(), bad), ERROR_ACCESS_DENIED);
    // Still "new": neither the set to "lost" nor the tree delete of Child outlived the rollback.
    ASSERT_EQ(RegQueryValueEx(kept.Get(), "v", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, "new\0"s);
}

// --- read-only opening ----------------------------------------------------------------------

// Run in a process of its own as an unprivileged user: fills the hive named by
// NORVANE_STATE_DIR, then ends (so the hive is closed and its journal folded in).
TEST(RegistryHelper, DISABLED_FillHive) {
    // Nothing below runs unless the process has given up root rights, so folder permissions apply
    // to it.
    ASSERT_TRUE(DropRootRights());
    CRegKey key;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Checked", KEY_ALL_ACCESS, key.Receive()), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key.Get(), "Port", REG_SZ, "808\0"s), ERROR_SUCCESS);
}

// Run the same way after the folder was made read-only: reads it without creating anything.
TEST(RegistryHelper, DISABLED_ReadHiveReadOnly) {
    ASSERT_TRUE(DropRootRights());
    std::string folder = std::getenv("NORVANE_STATE_DIR");
    // The parent test made the folder 0500 before starting this helper.
    ASSERT_NE(access(folder.c_str(), W_OK), 0) << "the folder should not be writable";
    CRegKey key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Checked", KEY_READ, key.Receive()), ERROR_SUCCESS);
    std::string data;
    ASSERT_EQ(RegQueryValueEx(key.Get(), "Port", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, "808\0"s);
    std::string name;
    EXPECT_EQ(RegEnumValue(key.Get(), 0, &name, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(name, "Port");
    // The key was opened with KEY_READ, so the write is ACCESS_DENIED; a create needing write
    // access fails as well.
    EXPECT_EQ(RegSetValueEx(key.Get(), "Port", REG_SZ, "1\0"s), ERROR_ACCESS_DENIED);
    CRegKey writer;
    EXPECT_NE(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\New", KEY_ALL_ACCESS, writer.Receive()), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ReadOnlyOpenWorksInAFolderThatIsNotWritable) {
    std::string folder = state.Path() + "/ro";
    // The folder is owner-only. When the test runs as root it is handed to kNobodyId, so the
    // helper owns it after dropping rights, and the parent folder is opened to 0755 so that user
    // can reach it.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chmod(state.Path().c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(folder.c_str(), kNobodyId, kNobodyId), 0);
    }
    std::vector<std::string> env = {"NORVANE_STATE_DIR=" + folder};
    ASSERT_EQ(WaitTestProcess(StartTestProcess("RegistryHelper.DISABLED_FillHive", env)), 0);
    // The helper ended cleanly, leaving the hive with no -wal file beside it, so the reader finds
    // no journal to replay.
    ASSERT_TRUE(Exists(folder + "/machine.db"));
    ASSERT_FALSE(Exists(folder + "/machine.db-wal"));
    // Removing write permission from the folder means the reader cannot create any file in it.
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
    EXPECT_EQ(WaitTestProcess(StartTestProcess("RegistryHelper.DISABLED_ReadHiveReadOnly", env)), 0);
    // The reader created no -shm file in the folder it could not write.
    EXPECT_FALSE(Exists(folder + "/machine.db-shm"));
    // Gives write permission back to the folder, which otherwise stays read-only after the test.
    chmod(folder.c_str(), 0700);
}

// --- two processes ----------------------------------------------------------------------------

// One of several writers in processes of their own; NORVANE_TEST_WRITER names its key.
TEST(RegistryHelper, DISABLED_Writer) {
    const char* writer = std::getenv("NORVANE_TEST_WRITER");
    ASSERT_NE(writer, nullptr);
    // Each round creates this writer's own key K0 to K149 under Shared\<writer> and adds one value
    // named writer plus round to the common key Shared\Common. Three writers therefore leave 450
    // values there.
    for (int i = 0; i < 150; ++i) {
        CRegKey key;
        std::string path = std::string("Shared\\") + writer + "\\K" + std::to_string(i);
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), KEY_ALL_ACCESS, key.Receive()), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key.Get(), "n", REG_SZ, std::to_string(i) + '\0'), ERROR_SUCCESS);
        CRegKey common;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "Shared\\Common", KEY_ALL_ACCESS, common.Receive()), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(common.Get(), (std::string(writer) + std::to_string(i)).c_str(), REG_BINARY, "x"s),
                  ERROR_SUCCESS);
    }
}

// Three child processes and this process write one machine hive at the same time, and nothing is
// lost.
TEST_F(RegistryTest, ProcessesWriteOneHiveAtOnce) {
    std::vector<pid_t> children;
    for (const char* writer : {"A", "B", "C"})
        children.push_back(StartTestProcess("RegistryHelper.DISABLED_Writer", {"NORVANE_TEST_WRITER="s + writer}));
    // This process writes at the same time, through its own long-lived connection.
    for (int i = 0; i < 150; ++i) {
        CRegKey key = Create(HKEY_LOCAL_MACHINE, ("Shared\\P\\K" + std::to_string(i)).c_str());
        ASSERT_EQ(RegSetValueEx(key.Get(), "n", REG_SZ, std::to_string(i) + '\0'), ERROR_SUCCESS);
    }
    for (pid_t child : children)
        EXPECT_EQ(WaitTestProcess(child), 0);
    // A, B and C are the children and P is this process; each has 150 keys, and its last one holds
    // "149".
    for (const char* writer : {"A", "B", "C", "P"}) {
        CRegKey key = Create(HKEY_LOCAL_MACHINE, ("Shared\\"s + writer).c_str());
        EXPECT_EQ(SubKeys(key.Get()).size(), 150u) << writer;
        std::string data;
        CRegKey last = Create(key.Get(), "K149");
        ASSERT_EQ(RegQueryValueEx(last.Get(), "n", nullptr, &data), ERROR_SUCCESS);
        EXPECT_EQ(data, "149\0"s);
    }
    CRegKey common = Create(HKEY_LOCAL_MACHINE, "Shared\\Common");
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(common.Get(), nullptr, &values), ERROR_SUCCESS);
    // 3 writers × 150 rounds; this process writes no values to Common.
    EXPECT_EQ(values, 450u);
}

}  // namespace
