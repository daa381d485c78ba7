#include "platform/net/HostsFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {

TEST(HostsFileTest, NamesOfIPv4LinesAreListedWithoutRegardToCaseAndFollowTheFile) {
    const CHostsFile::Names names = CHostsFile::ParseNames(
        "# comment 10.0.0.9 commented\n"
        "127.0.0.1\tlocalhost  Box.Example box # alias\r\n"
        "  10.1.2.3 gateway\n"
        "::1 ip6-localhost\n"
        "10.1.2 short\n"
        "not-an-address name\n"
        "\n"
        "192.168.0.1");
    EXPECT_EQ(names, (CHostsFile::Names{"localhost", "Box.Example", "box", "gateway"}));

    TempDir dir;
    const std::string path = dir.Path() + "/hosts";
    CHostsFile hosts(path, std::chrono::milliseconds(0));
    EXPECT_FALSE(hosts.Lists("localhost"));  // no file: nothing listed
    std::ofstream(path) << "127.0.0.1 localhost printer.lan\n";
    EXPECT_TRUE(hosts.Lists("LOCALHOST"));
    EXPECT_TRUE(hosts.Lists("printer.lan"));
    EXPECT_FALSE(hosts.Lists("printer.lan."));  // the resolver asks the network for this one
    EXPECT_FALSE(hosts.Lists("printer"));
    std::ofstream(path) << "10.0.0.7 scanner.lan\n";  // another size: read again
    EXPECT_FALSE(hosts.Lists("printer.lan"));
    EXPECT_TRUE(hosts.Lists("scanner.lan"));
}

TEST(HostsFileTest, AnswersOfListedNamesAreKeptUntilTheFileChanges) {
    TempDir dir;
    const std::string path = dir.Path() + "/hosts";
    std::ofstream(path) << "10.0.0.7 scanner.lan\n";
    CHostsFile hosts(path, std::chrono::milliseconds(0));
    // A resolver that answers every name but "missing.lan" with an address of its own.
    int lookups = 0;
    const CHostsFile::LookupFunction lookup = [&](const std::string& name, HostLookup* answer) {
        ++lookups;
        if (name == "missing.lan")
            return false;
        answer->officialName = "official-" + name;
        answer->addresses = {static_cast<DWORD>(0x0A000000 + lookups)};
        return true;
    };
    HostLookup answer;
    EXPECT_FALSE(hosts.Recall("scanner.lan", &answer));  // not looked up yet

    // A listed name's answer is kept, and recalled under any letter case; others are not.
    ASSERT_TRUE(hosts.LookUpAndKeep("Scanner.LAN", lookup, &answer));
    ASSERT_TRUE(hosts.LookUpAndKeep("printer.lan", lookup, &answer));
    EXPECT_FALSE(hosts.LookUpAndKeep("missing.lan", lookup, &answer));
    EXPECT_EQ(lookups, 3);
    answer = HostLookup{"stale", {1, 2, 3}};
    ASSERT_TRUE(hosts.Recall("scanner.lan", &answer));
    EXPECT_EQ(answer.officialName, "official-Scanner.LAN");
    EXPECT_EQ(answer.addresses, std::vector<DWORD>{0x0A000001});
    EXPECT_FALSE(hosts.Recall("printer.lan", &answer));
    EXPECT_FALSE(hosts.Recall("missing.lan", &answer));
    EXPECT_FALSE(hosts.Recall("scanner.lan.", &answer));
    EXPECT_EQ(lookups, 3);

    // A listed name whose lookup fails keeps nothing, and the answer kept before goes too.
    std::ofstream(path) << "10.0.0.7 scanner.lan missing.lan\n";
    EXPECT_FALSE(hosts.Recall("scanner.lan", &answer));  // read again: nothing kept
    EXPECT_FALSE(hosts.LookUpAndKeep("missing.lan", lookup, &answer));
    EXPECT_FALSE(hosts.Recall("missing.lan", &answer));
    ASSERT_TRUE(hosts.LookUpAndKeep("scanner.lan", lookup, &answer));
    ASSERT_TRUE(hosts.Recall("SCANNER.lan", &answer));
    EXPECT_EQ(answer.addresses, std::vector<DWORD>{0x0A000005});
}

}  // namespace
