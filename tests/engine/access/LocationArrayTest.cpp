/*
 * Tests for CLocation, which pairs an IP filter with a user name, and CLocationArray, an ordered
 * and lockable list of locations it owns, where the first location that matches an address names
 * its user. The tests cover reordering, lookup and removal, the registry layout under numbered
 * sub-keys, and the archive layout with class tags and class back-references. They also check that
 * broken streams leave the array as it was. The last test runs lookups on other threads while the
 * main thread reloads and reorders the array.
 */
#include "engine/access/LocationArray.h"

#include "foundation/RegistryStore.h"
#include "foundation/ScopedLock.h"
#include "support/ArchiveHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds the array's lock for the whole walk, so the size and every element come from the same
// state of the list even while other threads change it.
std::vector<std::string> Filters(const CLocationArray& array) {
    CScopedLock lock(array);
    std::vector<std::string> filters;
    for (std::size_t i = 0; i < array.GetSize(); ++i)
        filters.push_back(array.GetLocation(i)->GetFilter());
    return filters;
}

// The default constructor leaves both strings empty. The two-argument one builds the internal form
// at once, so Match works without any further call.
TEST(LocationTest, ConstructionSetsFilterAndUser) {
    const CLocation plain;
    EXPECT_EQ(plain.GetUsername(), "");
    EXPECT_EQ(plain.GetFilter(), "");
    const CLocation office("192.168.1.*", "alice");
    EXPECT_EQ(office.GetUsername(), "alice");
    EXPECT_EQ(office.GetFilter(), "192.168.1.*");
    EXPECT_EQ(office.GetIPFilter().GetInternalFilter(), "192168001???");
    EXPECT_TRUE(office.Match("192.168.1.77"));
    EXPECT_FALSE(office.Match("192.168.10.77"));
}

TEST(LocationArrayTest, FirstMatchingLocationNamesTheUser) {
    CLocationArray array;
    array.AddLocation(new CLocation("192.168.1.*", "alice"));
    array.AddLocation(new CLocation("192.168.*", "staff"));
    EXPECT_EQ(array.GetUserForAddress("192.168.1.5"), "alice");
    EXPECT_EQ(array.GetUserForAddress("192.168.2.5"), "staff");
    EXPECT_EQ(array.GetUserForAddress("10.0.0.1"), "");

    EXPECT_TRUE(array.PromoteLocation("192.168.*"));
    EXPECT_EQ(array.GetUserForAddress("192.168.1.5"), "staff");
    EXPECT_EQ(Filters(array), (std::vector<std::string>{"192.168.*", "192.168.1.*"}));
}

// Promote and Demote swap a location with its neighbour. They return false, changing nothing, when
// the location is already at that end or no location has that filter.
TEST(LocationArrayTest, PromoteDemoteFindRemove) {
    CLocationArray array;
    for (const char* filter : {"a", "b", "c"})
        array.AddLocation(new CLocation(filter, "u"));
    EXPECT_FALSE(array.PromoteLocation("a"));  // first stays first
    EXPECT_FALSE(array.DemoteLocation("c"));   // last stays last
    EXPECT_FALSE(array.PromoteLocation("zz"));
    EXPECT_FALSE(array.DemoteLocation("zz"));
    EXPECT_EQ(Filters(array), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(array.DemoteLocation("a"));
    EXPECT_EQ(Filters(array), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(array.PromoteLocation("c"));
    EXPECT_EQ(Filters(array), (std::vector<std::string>{"b", "c", "a"}));

    // FindLocation compares filters case-sensitively. IndexOf compares pointers, so an outside
    // location with the same filter gives -1.
    CLocation* c = array.FindLocation("c");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(array.IndexOf(c), 1);
    EXPECT_EQ(array.FindLocation("C"), nullptr);  // case-sensitive
    CLocation outsider("c", "u");
    EXPECT_EQ(array.IndexOf(&outsider), -1);
    // AddLocation refuses a pointer the array already holds and refuses null. GetLocation past the
    // end returns null rather than failing.
    EXPECT_FALSE(array.AddLocation(c));  // already held
    EXPECT_FALSE(array.AddLocation(nullptr));
    EXPECT_EQ(array.GetLocation(3), nullptr);

    // Removing by filter succeeds once, then reports false because nothing is left to remove.
    EXPECT_TRUE(array.RemoveLocation("c"));
    EXPECT_FALSE(array.RemoveLocation("c"));
    EXPECT_EQ(Filters(array), (std::vector<std::string>{"b", "a"}));
    array.RemoveAll();
    EXPECT_EQ(array.GetSize(), 0u);
}

// Each test gets a fresh temporary state directory, and the registry root is set before any store
// is touched. SubKeys returns the child key names sorted, so the comparisons do not depend on
// enumeration order.
class LocationStoreTest : public ::testing::Test {
protected:
    TempStateDir state;
    void SetUp() override { SetRegistryRoot("Urvo Software", "Norvane 2"); }
    static std::vector<std::string> SubKeys(const std::string& path) {
        std::vector<std::string> keys;
        CRegKey key(OpenRegistryKey(path));
        EXPECT_TRUE(key);
        EXPECT_EQ(RegEnumKeyNames(key.Get(), &keys), ERROR_SUCCESS);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

// Each location goes under LocationN, numbered by its place in the array, with Filter,
// InternalFilter and Username values.
TEST_F(LocationStoreTest, SavedUnderNumberedSubKeys) {
    CLocationArray array;
    array.AddLocation(new CLocation("192.168.1.*", "alice"));
    array.AddLocation(new CLocation("10.*", "bob"));
    ASSERT_TRUE(array.SaveToRegistry("Locations"));
    EXPECT_EQ(RegReadString("Locations\\Location0", "Filter", "-"), "192.168.1.*");
    EXPECT_EQ(RegReadString("Locations\\Location0", "InternalFilter", "-"), "192168001???");
    EXPECT_EQ(RegReadString("Locations\\Location0", "Username", "-"), "alice");
    EXPECT_EQ(RegReadString("Locations\\Location1", "Filter", "-"), "10.*");

    // Removing a location and saving leaves no stale sub-key behind.
    array.RemoveLocation("192.168.1.*");
    // The second save must delete Location1 as well as rewrite Location0, or the old second entry
    // would load again.
    ASSERT_TRUE(array.SaveToRegistry("Locations"));
    EXPECT_EQ(SubKeys("Locations"), (std::vector<std::string>{"Location0"}));
    EXPECT_EQ(RegReadString("Locations\\Location0", "Filter", "-"), "10.*");
}

// The keys are written out of order and with a gap at 1. The load still orders them by number and
// packs them without a hole, and it drops the location the array held before.
TEST_F(LocationStoreTest, LoadPlacesByNumberAndClosesGaps) {
    ASSERT_TRUE(RegWriteString("Locations\\Location2", "Filter", "second"));
    ASSERT_TRUE(RegWriteString("Locations\\Location0", "Filter", "first"));
    CLocationArray array;
    array.AddLocation(new CLocation("stale", "x"));
    array.LoadFromRegistry("Locations");
    EXPECT_EQ(Filters(array), (std::vector<std::string>{"first", "second"}));
    // Without a Username value the user is Guest; the internal form is taken as stored.
    EXPECT_EQ(array.GetLocation(0)->GetUsername(), "Guest");
    EXPECT_EQ(array.GetLocation(0)->GetIPFilter().GetInternalFilter(), "");
}

// With 13 entries, Location10 to Location12 must load after Location9. Sorting the names as text
// would put Location10 before Location2 and change which user wins.
TEST_F(LocationStoreTest, ElevenAndMoreKeepTheirOrder) {
    CLocationArray array;
    for (int i = 0; i < 13; ++i)
        array.AddLocation(new CLocation("10.0.0." + std::to_string(i), "user" + std::to_string(i)));
    ASSERT_TRUE(array.SaveToRegistry("Locations"));
    CLocationArray loaded;
    loaded.LoadFromRegistry("Locations");
    EXPECT_EQ(Filters(loaded), Filters(array));
    EXPECT_EQ(loaded.GetUserForAddress("10.0.0.2"), "user2");
    EXPECT_EQ(loaded.GetUserForAddress("10.0.0.12"), "user12");
    // Reloading replaces, never appends.
    loaded.LoadFromRegistry("Locations");
    EXPECT_EQ(loaded.GetSize(), 13u);
}

// WriteObject writes a new-class tag (FFFF, schema 1, name length 14, then the name), then a WORD
// count. The first element carries a full CLocation tag. The second element's "03 80" has its high
// bit set, which marks a class already written, so the name is not repeated. Each location's body
// is the filter's internal form, the filter, then the user.
TEST(LocationArchiveTest, Bytes) {
    CLocationArray array;
    array.AddLocation(new CLocation("10.*", "alice"));
    array.AddLocation(new CLocation("1.2", "bob"));
    const auto bytes = StoreBytes([&](CArchive& ar) { ar.WriteObject(&array); });
    const Bytes expected = Bytes("FF FF 01 00 0E 00")
                               .Text("CLocationArray")
                               .Word(2)
                               .Hex("FF FF 01 00 09 00")
                               .Text("CLocation")
                               .Byte(6)
                               .Text("010???")
                               .Byte(4)
                               .Text("10.*")
                               .Byte(5)
                               .Text("alice")
                               .Hex("03 80")
                               .Byte(6)
                               .Text("001002")
                               .Byte(3)
                               .Text("1.2")
                               .Byte(3)
                               .Text("bob");
    EXPECT_EQ(expected, bytes) << HexDump(bytes, 200);

    std::unique_ptr<CLocationArray> back;
    // ReadOwnedObject creates the array from the class tag and hands over ownership. The reloaded
    // array must match addresses just like the original.
    EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) { back = ar.ReadOwnedObject<CLocationArray>(); }));
    ASSERT_TRUE(back);
    EXPECT_EQ(Filters(*back), (std::vector<std::string>{"10.*", "1.2"}));
    EXPECT_EQ(back->GetUserForAddress("1.2.3.4"), "bob");

    // One location on its own: the filter's form untagged, then the user.
    CLocation single("10.*", "alice");
    // Serialize on its own writes no class tag, only the three length-prefixed strings.
    EXPECT_EQ(Bytes().Byte(6).Text("010???").Byte(4).Text("10.*").Byte(5).Text("alice"),
              StoreBytes([&](CArchive& ar) { single.Serialize(ar); }));
}

// A good load replaces both old locations with the stream's one. Every bad stream after it must
// leave that one location in place.
TEST(LocationArchiveTest, LoadReplacesAndHostileStreamsChangeNothing) {
    CLocationArray source;
    source.AddLocation(new CLocation("10.*", "alice"));
    const auto good = StoreBytes([&](CArchive& ar) { source.Serialize(ar); });

    CLocationArray target;
    target.AddLocation(new CLocation("old", "x"));
    target.AddLocation(new CLocation("older", "y"));
    EXPECT_TRUE(LoadBytes(good, [&](CArchive& ar) { target.Serialize(ar); }));
    EXPECT_EQ(Filters(target), (std::vector<std::string>{"10.*"}));

    // A tagged CLocation with an empty internal form, filter "x" and user "u". In the first two
    // cases it loads in full before the second element fails.
    const Bytes location = Bytes("FF FF 01 00 09 00").Text("CLocation").Byte(0).Byte(1).Text("x").Byte(1).Text("u");
    struct Case {
        const char* what;
        Bytes bytes;
        CArchiveException::Cause cause;
    };
    // Each case pairs a stream with the exception cause the archive must raise. The cases are a
    // cut inside the second element, an index that names no class, a null object, an object of
    // another class, a count larger than the bytes behind it, schema 2, and a 64-character class
    // name.
    const Case cases[] = {
        {"truncated", Bytes().Word(2).Append(location).Hex("01 80 00"), CArchiveException::endOfFile},
        {"back-reference", Bytes().Word(2).Append(location).Hex("02 00"), CArchiveException::badIndex},
        {"null", Bytes().Word(1).Word(0), CArchiveException::badClass},
        {"other class", Bytes().Word(1).Hex("FF FF 01 00 09 00").Text("CIPFilter").Byte(0).Byte(0),
         CArchiveException::badClass},
        {"count beyond the stream", Bytes().Hex("FF FF 00 00 01 00"), CArchiveException::endOfFile},
        {"schema", Bytes().Word(1).Hex("FF FF 02 00 09 00").Text("CLocation"), CArchiveException::badSchema},
        {"class name too long", Bytes().Word(1).Hex("FF FF 01 00 40 00").Repeat(Bytes("41"), 64),
         CArchiveException::badClass},
    };
    // After each failure the list must still be exactly the one good location, even when one
    // element had already been read in full.
    for (const Case& c : cases) {
        EXPECT_EQ(LoadFailure(c.bytes, [&](CArchive& ar) { target.Serialize(ar); }), c.cause) << c.what;
        EXPECT_EQ(Filters(target), (std::vector<std::string>{"10.*"})) << c.what;
    }

    // A location received into an existing one: a failure leaves it whole.
    CLocation* existing = target.GetLocation(0);
    // A location cut short inside its second string must keep both its filter and its user.
    EXPECT_EQ(LoadFailure(Bytes().Byte(0).Byte(1).Text("z"), [&](CArchive& ar) { existing->Serialize(ar); }),
              CArchiveException::endOfFile);
    EXPECT_EQ(existing->GetFilter(), "10.*");
    EXPECT_EQ(existing->GetUsername(), "alice");
}

TEST(LocationConcurrencyTest, LookupsWhileTheConsoleChangesTheArray) {
    CLocationArray array;
    array.AddLocation(new CLocation("192.168.*", "staff"));
    CLocationArray replacement;
    replacement.AddLocation(new CLocation("192.168.1.*", "alice"));
    replacement.AddLocation(new CLocation("192.168.*", "staff"));
    const auto bytes = StoreBytes([&](CArchive& ar) { replacement.Serialize(ar); });

    std::atomic<bool> stop{false};
    std::vector<std::thread> sessions;
    for (int t = 0; t < 3; ++t) {
        sessions.emplace_back([&] {
            while (!stop.load()) {
                const std::string user = array.GetUserForAddress("192.168.2.9");
                EXPECT_EQ(user, "staff");
                const std::string other = array.GetUserForAddress("192.168.1.9");
                EXPECT_TRUE(other == "staff" || other == "alice" || other == "") << other;
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        LoadBytes(bytes, [&](CArchive& ar) { array.Serialize(ar); });
        array.PromoteLocation("192.168.*");
        array.DemoteLocation("192.168.*");
        array.AddLocation(new CLocation("10.*", "x"));
        array.RemoveLocation("10.*");
    }
    // The flag stops the lookup loops, and join waits for them before the arrays they read go out
    // of scope.
    stop = true;
    for (std::thread& session : sessions)
        session.join();
}

}  // namespace
