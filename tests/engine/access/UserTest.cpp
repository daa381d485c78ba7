/*
 * Checks CUser, an account holding a name, real name, password, flags, five usage counters and an
 * array of currency amounts for rates and balances. UpdateBalance charges the traffic counters per
 * MiB and time per hour at their rates, and subtracts the total from the opening balance into the
 * closing one. AddUsage grows the counters with saturation. The user is stored to an archive and
 * to registry values with the password scrambled byte by byte, and the statistics can be saved on
 * their own. A failed archive load leaves the user untouched, and an audit log file is opened only
 * while auditing is on.
 */
#include "engine/access/User.h"

#include "foundation/RegistryStore.h"
#include "support/ArchiveHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// 39 characters, then 'P': the byte at index 39 scrambles with key 2 * 39 + 2 = 0x50 = 'P'
// to NUL, so the stored form ends in a NUL byte of its own.
const std::string kLongPassword = std::string("abcdefghijklmnopqrstuvwxyz0123456789ABC") + "P";

// Amounts count ten-thousandths, so Units(2, 5000) is 2.5, stored as 25000.
CCurrency Units(std::int64_t units, std::int64_t tenThousandths = 0) {
    return CCurrency::FromUnits(units, tenThousandths);
}

// A default user has empty strings, the account enabled, every other flag off, and all counters
// and amounts zero.
TEST(UserTest, DefaultsAndConstruction) {
    const CUser plain;
    EXPECT_EQ(plain.GetName(), "");
    EXPECT_EQ(plain.GetPassword(), "");
    EXPECT_TRUE(plain.GetAccountEnabled());
    EXPECT_FALSE(plain.GetUserCannotChangePassword());
    EXPECT_FALSE(plain.GetUserMustChangePassword());
    EXPECT_FALSE(plain.GetAuditUser());
    EXPECT_EQ(plain.GetAuditOptions(), 0u);
    for (std::size_t i = 0; i < CUser::kCounterCount; ++i)
        EXPECT_EQ(plain.GetCounter(static_cast<CUser::Counter>(i)), 0u);
    for (std::size_t i = 0; i < CUser::kAmountCount; ++i)
        EXPECT_EQ(plain.GetAmount(static_cast<CUser::Amount>(i)), CCurrency());

    const CUser bob("bob", "Bob Bobson", "pw", "desc");
    EXPECT_EQ(bob.GetName(), "bob");
    EXPECT_EQ(bob.GetRealName(), "Bob Bobson");
    EXPECT_EQ(bob.GetPassword(), "pw");
    EXPECT_EQ(bob.GetDescription(), "desc");
    // ContainsUser matches only its own name, case-sensitively, and never the empty name.
    EXPECT_TRUE(bob.ContainsUser("bob"));
    EXPECT_FALSE(bob.ContainsUser("Bob"));  // exact
    EXPECT_FALSE(bob.ContainsUser(""));

    // The run-time base is the lockable object, not the filter component.
    EXPECT_TRUE(bob.IsKindOf(RUNTIME_CLASS(CLockableObject)));
    EXPECT_FALSE(bob.IsKindOf(RUNTIME_CLASS(CFilterComponent)));
    // CreateObject builds a CUser from its registered class name, as archive loading of a whole
    // object needs.
    std::unique_ptr<CObject> made(CRuntimeClass::CreateObject("CUser"));
    EXPECT_NE(dynamic_cast<CUser*>(made.get()), nullptr);
}

TEST(UserTest, BalanceChargesPerMiBAndPerHour) {
    CUser user;
    user.SetCounter(CUser::ClientRecvTraffic, 1048576);
    user.SetAmount(CUser::ClientRecvTrafficRate, Units(2, 5000));
    user.SetAmount(CUser::OpeningBalance, Units(10));
    // 1 MiB received at 2.5 per MiB takes the opening 10 down to 7.5.
    user.UpdateBalance();
    EXPECT_EQ(user.GetAmount(CUser::ClosingBalance), Units(7, 5000));
    user.SetCounter(CUser::ClientRecvTraffic, 524288);
    // With the counter halved to 524288 bytes, the closing balance is 10 − 1.25 = 8.75, so
    // UpdateBalance recomputes from the opening balance instead of accumulating.
    user.UpdateBalance();
    EXPECT_EQ(user.GetAmount(CUser::ClosingBalance), Units(8, 7500));

    // Byte counts go in truncated ten-thousandths of a MiB: 104 bytes are 0.99 of one.
    EXPECT_EQ(CUser::TrafficCharge(Units(1), 104), CCurrency(0));
    // 105 × 10000 / 1048576 ≈ 1.0014 ten-thousandths of a MiB, so at rate 1 the charge is one
    // ten-thousandth, CCurrency(1).
    EXPECT_EQ(CUser::TrafficCharge(Units(1), 105), CCurrency(1));
    // Time goes in truncated ten-thousandths of an hour: 1 s is 2 of them; 3.6 × 2 / 10000
    // is 7.2 ten-thousandths, truncated.
    EXPECT_EQ(CUser::TimeCharge(Units(3, 6000), 1), CCurrency(7));
    // 3600 s is exactly one hour, so the charge equals the rate.
    EXPECT_EQ(CUser::TimeCharge(Units(1, 2000), 3600), Units(1, 2000));
    EXPECT_EQ(CUser::TimeCharge(Units(-1), 3600), Units(-1));  // a negative rate credits

    // Every counter with its own rate.
    CUser all;
    // Counter i pairs with amount i: the first four counters are the traffic ones, and the first
    // four amounts are their per-MiB rates.
    for (std::size_t i = 0; i < 4; ++i) {
        all.SetCounter(static_cast<CUser::Counter>(i), 2097152);     // 2 MiB
        all.SetAmount(static_cast<CUser::Amount>(i), Units(1 + i));  // 1, 2, 3, 4 per MiB
    }
    all.SetCounter(CUser::TimeOnLine, 5400);  // 1.5 h
    all.SetAmount(CUser::TimeRate, Units(2));
    all.SetAmount(CUser::OpeningBalance, Units(100));
    // 2 MiB at 1, 2, 3 and 4 per MiB gives 2 + 4 + 6 + 8 = 20, and 1.5 h at 2 per hour gives 3,
    // for 23 in total.
    EXPECT_EQ(all.GetTotalCharges(), Units(23));  // 2+4+6+8+3
    all.UpdateBalance();
    // 100 − 23 = 77.
    EXPECT_EQ(all.GetAmount(CUser::ClosingBalance), Units(77));

    // A result that does not fit is invalid, not wrapped.
    all.SetAmount(CUser::OpeningBalance, CCurrency(std::numeric_limits<std::int64_t>::min()));
    // The minimum int64 opening balance minus 23 cannot be represented, so the closing balance
    // carries an invalid status.
    all.UpdateBalance();
    EXPECT_FALSE(all.GetAmount(CUser::ClosingBalance).IsValid());
}

// AddUsage adds its arguments in the order client send, client receive, non-client send,
// non-client receive and time. 0xFFFFFFF0 + 0x20 would pass 2^32, so the counter stops at
// 0xFFFFFFFF.
TEST(UserTest, UsageAddsAndSaturates) {
    CUser user;
    user.AddUsage(1, 2, 3, 4, 5);
    user.AddUsage(10, 20, 30, 40, 50);
    EXPECT_EQ(user.GetCounter(CUser::ClientSendTraffic), 11u);
    EXPECT_EQ(user.GetCounter(CUser::ClientRecvTraffic), 22u);
    EXPECT_EQ(user.GetCounter(CUser::NonClientSendTraffic), 33u);
    EXPECT_EQ(user.GetCounter(CUser::NonClientRecvTraffic), 44u);
    EXPECT_EQ(user.GetCounter(CUser::TimeOnLine), 55u);
    user.SetCounter(CUser::ClientSendTraffic, 0xFFFFFFF0u);
    user.AddUsage(0x20, 0, 0, 0, 0);
    EXPECT_EQ(user.GetCounter(CUser::ClientSendTraffic), 0xFFFFFFFFu);
}

// Counters 1 to 5, a rate, a positive opening balance, a negative closing balance, two flags and
// the audit options all differ from their defaults, so a dropped field shows. The caller owns the
// returned object.
CUser* Sample() {
    auto* user = new CUser("bob", "B", "pw", "");
    for (DWORD i = 0; i < CUser::kCounterCount; ++i)
        user->SetCounter(static_cast<CUser::Counter>(i), i + 1);
    user->SetAmount(CUser::ClientSendTrafficRate, Units(2, 5000));
    user->SetAmount(CUser::OpeningBalance, Units(10));
    user->SetAmount(CUser::ClosingBalance, Units(-1, -5000));
    user->SetUserMustChangePassword(TRUE);
    user->SetAuditUser(TRUE);
    user->SetAuditOptions(0x141);
    return user;
}

TEST(UserTest, ArchiveFormByteForByte) {
    std::unique_ptr<CUser> user(Sample());
    const auto bytes = StoreBytes([&](CArchive& ar) { ar.WriteObject(user.get()); });
    Bytes expected("FF FF 01 00 05 00");
    // Name, empty description, real name and scrambled password are each a length byte followed by
    // their characters.
    expected.Text("CUser").Byte(3).Text("bob").Byte(0).Byte(1).Text("B");
    expected.Hex("02 72 73");  // "pw" scrambled: 'p' ^ 2, 'w' ^ 4
    // The five counters as DWORDs.
    expected.Hex("01000000 02000000 03000000 04000000 05000000");
    // Each amount takes three DWORDs, and the last two are its high and low halves, matching the
    // registry's Hi and Lo values.
    expected.Hex("00000000 00000000 A8610000");  // 2.5
    expected.Hex("00000000 00000000 00000000").Hex("00000000 00000000 00000000");
    expected.Hex("00000000 00000000 00000000").Hex("00000000 00000000 00000000");
    // The archive writes the amounts in index order with the balances last, while the registry
    // writes the balances first.
    expected.Hex("00000000 00000000 A0860100");  // 10
    expected.Hex("00000000 FFFFFFFF 68C5FFFF");  // -1.5
    // AccountEnabled, UserCannotChangePassword, UserMustChangePassword and AuditUser as DWORDs,
    // then the audit options.
    expected.Hex("01000000 00000000 01000000 01000000 41010000");
    EXPECT_EQ(expected, bytes);

    std::unique_ptr<CUser> back;
    EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) { back = ar.ReadOwnedObject<CUser>(); }));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetPassword(), "pw");
    EXPECT_EQ(back->GetRealName(), "B");
    EXPECT_EQ(back->GetCounter(CUser::TimeOnLine), 5u);
    EXPECT_EQ(back->GetAmount(CUser::ClosingBalance), Units(-1, -5000));
    EXPECT_EQ(back->GetAuditOptions(), 0x141u);
    EXPECT_TRUE(back->GetUserMustChangePassword());
}

// An amount's invalid status survives the archive. A 40-character password is written as 40
// scrambled bytes even though its last byte becomes NUL, so loading must go by the length byte.
TEST(UserTest, ArchiveCarriesAmountStatusAndPasswordBytes) {
    CUser user("u", "", kLongPassword, "");
    user.SetAmount(CUser::TimeRate, CCurrency(5, CCurrency::invalid));
    const auto bytes = StoreBytes([&](CArchive& ar) { user.Serialize(ar); });
    // The scrambled password: 40 bytes, the last of them NUL.
    ASSERT_GT(bytes.size(), 45u);
    // Length 1 and 'u', an empty description and an empty real name, then the password length 0x28
    // = 40.
    EXPECT_EQ(Bytes("01 75 00 00 28"), std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 5));
    // Index 4 holds that length, so 4 + 40 is the password's last byte.
    EXPECT_EQ(bytes[4 + 40], 0);
    CUser back;
    EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) { back.Serialize(ar); }));
    EXPECT_EQ(back.GetPassword(), kLongPassword);
    EXPECT_EQ(back.GetAmount(CUser::TimeRate), CCurrency(5, CCurrency::invalid));
}

TEST(UserTest, FailedArchiveLoadLeavesTheUser) {
    std::unique_ptr<CUser> source(Sample());
    auto bytes = StoreBytes([&](CArchive& ar) { source->Serialize(ar); });
    // Dropping the last byte cuts the record inside its final field, so every earlier field in the
    // stream was read before the failure.
    bytes.pop_back();  // AuditOptions cut short
    CUser target("keep", "Real", "secret", "d");
    target.SetCounter(CUser::TimeOnLine, 77);
    CMemFile file(bytes.data(), bytes.size());
    CArchive ar(&file, CArchive::load);
    // The target must keep all its old fields, including ones the stream gave new values for, so
    // loading assigns nothing until the whole record has been read.
    EXPECT_TRUE(ThrowsPtr<CArchiveException>([&] { target.Serialize(ar); }));
    EXPECT_EQ(target.GetName(), "keep");
    EXPECT_EQ(target.GetRealName(), "Real");
    EXPECT_EQ(target.GetPassword(), "secret");
    EXPECT_EQ(target.GetCounter(CUser::TimeOnLine), 77u);
    EXPECT_FALSE(target.GetAuditUser());
}

TEST(UserTest, RegistryFormAndRoundTrip) {
    TempStateDir state;
    SetRegistryRoot("Urvo Software", "Norvane 2");
    std::unique_ptr<CUser> user(Sample());
    user->SetPassword(kLongPassword);
    user->SetAmount(CUser::TimeRate, Units(0, 1));
    user->SetAccountEnabled(FALSE);
    ASSERT_TRUE(user->SaveToRegistry("UserDatabase\\bob"));

    const char* key = "UserDatabase\\bob";
    EXPECT_EQ(RegReadString(key, "Type", ""), "User");
    EXPECT_EQ(RegReadString(key, "RealName", ""), "B");
    // The value holds all 40 scrambled bytes including the trailing NUL, so the first byte is 'a'
    // ^ 2 and the store keeps the length rather than ending at the NUL.
    const std::string stored = RegReadString(key, "Password", "");
    ASSERT_EQ(stored.size(), 40u);
    EXPECT_EQ(stored[0], 'a' ^ 2);
    EXPECT_EQ(stored[39], '\0');
    EXPECT_EQ(RegReadDWORD(key, "TimeOnLine", 0), 5u);
    // -1.5 is -15000 ten-thousandths: the high half is all ones and the low half is 0xFFFFC568,
    // the low 32 bits of -15000.
    EXPECT_EQ(RegReadDWORD(key, "ClosingBalanceHi", 0), 0xFFFFFFFFu);
    EXPECT_EQ(RegReadDWORD(key, "ClosingBalanceLo", 0), 0xFFFFC568u);
    EXPECT_EQ(RegReadDWORD(key, "ClientSendTrafficRateLo", 0), 25000u);
    // Units(0, 1) is the smallest amount: Lo 1 with Hi 0.
    EXPECT_EQ(RegReadDWORD(key, "TimeRateLo", 0), 1u);
    EXPECT_EQ(RegReadDWORD(key, "AccountEnabled", 1), 0u);
    EXPECT_EQ(RegReadDWORD(key, "AuditOptions", 0), 0x141u);
    // The values in their stored order.
    std::vector<std::string> names;
    // This pins the order SaveToRegistry writes: Name and Description, Type, the user strings, the
    // counters, each amount as Hi then Lo, and the flags.
    for (const RegTreeValue& value : RegEnumValues(key))
        names.push_back(value.name);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "Name", "Description", "Type", "RealName", "Password", "ClientSendTraffic",
                         "ClientRecvTraffic", "NonClientSendTraffic", "NonClientRecvTraffic", "TimeOnLine",
                         "OpeningBalanceHi", "OpeningBalanceLo", "ClosingBalanceHi", "ClosingBalanceLo",
                         "ClientSendTrafficRateHi", "ClientSendTrafficRateLo", "ClientRecvTrafficRateHi",
                         "ClientRecvTrafficRateLo", "NonClientSendTrafficRateHi", "NonClientSendTrafficRateLo",
                         "NonClientRecvTrafficRateHi", "NonClientRecvTrafficRateLo", "TimeRateHi", "TimeRateLo",
                         "AccountEnabled", "UserCannotChangePassword", "UserMustChangePassword", "AuditUser",
                         "AuditOptions"}));

    CUser back;
    back.LoadFromRegistry(key);
    EXPECT_EQ(back.GetName(), "bob");
    EXPECT_EQ(back.GetPassword(), kLongPassword);
    EXPECT_EQ(back.GetAmount(CUser::ClosingBalance), Units(-1, -5000));
    EXPECT_EQ(back.GetAmount(CUser::TimeRate), CCurrency(1));
    EXPECT_EQ(back.GetCounter(CUser::NonClientSendTraffic), 3u);
    EXPECT_FALSE(back.GetAccountEnabled());
    EXPECT_TRUE(back.GetAuditUser());

    // A key without values gives the defaults, AccountEnabled 1 among them.
    back.LoadFromRegistry("UserDatabase\\empty");
    EXPECT_EQ(back.GetName(), "");
    EXPECT_EQ(back.GetPassword(), "");
    EXPECT_TRUE(back.GetAccountEnabled());
    EXPECT_FALSE(back.GetAuditUser());
    EXPECT_EQ(back.GetAmount(CUser::ClosingBalance), CCurrency());
}

// SaveStatistics writes only the five counters and the two balances, leaving out the name,
// password, rates and flags.
TEST(UserTest, StatisticsWriteOnlyTheirValues) {
    TempStateDir state;
    SetRegistryRoot("Urvo Software", "Norvane 2");
    std::unique_ptr<CUser> user(Sample());
    ASSERT_TRUE(user->SaveStatistics("S"));
    std::vector<std::string> names;
    for (const RegTreeValue& value : RegEnumValues("S"))
        names.push_back(value.name);
    EXPECT_EQ(names, (std::vector<std::string>{"ClientSendTraffic", "ClientRecvTraffic",
                                               "NonClientSendTraffic", "NonClientRecvTraffic",
                                               "TimeOnLine", "OpeningBalanceHi", "OpeningBalanceLo",
                                               "ClosingBalanceHi", "ClosingBalanceLo"}));
}

// The log is named after the user in the folder given by the Settings AuditDirectory value, and is
// opened only while AuditUser is set. Each call makes a new file object, and CloseAuditFile drops
// the file without turning auditing off.
TEST(UserTest, AuditFileFollowsAuditUser) {
    TempStateDir state;
    SetRegistryRoot("Urvo Software", "Norvane 2");
    const std::string folder = state.Path() + "/audit";
    ASSERT_TRUE(RegWriteString("Settings", "AuditDirectory", folder));
    CUser user("carol", "", "", "");
    user.OpenAuditFile();
    EXPECT_EQ(user.GetAuditFile(), nullptr);  // not audited

    user.SetAuditUser(TRUE);
    user.OpenAuditFile();
    const CLogFileRef first = user.GetAuditFile();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetPath(), folder + "/carol.log");
    EXPECT_TRUE(user.GetAuditUser());
    user.OpenAuditFile();  // reopened: a new file object, the old one left to its holders
    EXPECT_NE(user.GetAuditFile(), first);
    // A use count of 1 means only first still holds the old file, so reopening released the user's
    // reference.
    EXPECT_EQ(first.use_count(), 1);

    CUser copy;
    copy.Copy(user);
    EXPECT_TRUE(copy.GetAuditUser());
    EXPECT_EQ(copy.GetAuditFile(), nullptr);  // the copy has a file of its own to open
    user.CloseAuditFile();
    EXPECT_EQ(user.GetAuditFile(), nullptr);
    EXPECT_TRUE(user.GetAuditUser());

    // A name that cannot be a file name turns auditing off.
    CUser odd("a/b", "", "", "");
    odd.SetAuditUser(TRUE);
    odd.OpenAuditFile();
    EXPECT_FALSE(odd.GetAuditUser());
    EXPECT_EQ(odd.GetAuditFile(), nullptr);
}

// Comparing the archive bytes of the source and the copy checks every stored field at once.
// Copying a user onto itself must keep its fields.
TEST(UserTest, CopyTakesEveryField) {
    std::unique_ptr<CUser> source(Sample());
    source->SetDescription("text");
    CUser copy;
    copy.Copy(*source);
    const auto a = StoreBytes([&](CArchive& ar) { source->Serialize(ar); });
    const auto b = StoreBytes([&](CArchive& ar) { copy.Serialize(ar); });
    EXPECT_EQ(a, b);
    copy.Copy(copy);
    EXPECT_EQ(copy.GetName(), "bob");
}

}  // namespace
