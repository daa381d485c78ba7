/*
 * Checks CTimeSlice, which decides through Includes whether a CDateTime falls inside a rule. The
 * rule is a seven-bit day mask (EveryWhat), optionally narrowed by CheckTime to a start and end
 * bound. Recurring slices (Every 1) compare only the time of day of their bounds, while one-off
 * slices (Every 0) compare the full moments, and both bounds are inclusive. The tests also cover
 * the generated description text, the registry values and archive bytes a slice is stored as, the
 * defaults a load falls back to, and Copy.
 */
#include "engine/access/TimeSlice.h"

#include "foundation/RegistryStore.h"
#include "support/ArchiveHelpers.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace {

// 2024-06-03 is a Monday, 2024-06-08 a Saturday, 2024-06-09 a Sunday.
CDateTime At(int day, int hour, int minute = 0, int second = 0) {
    // Seconds default to zero, so a row can name a bound exactly and a moment one second past it.
    return CDateTime::FromParts(2024, 6, day, hour, minute, second);
}

// Four constructor forms are checked. The default matches every day (127, all seven bits) with no
// time check and both bounds at the same current moment. A mask alone sets no check. A mask with
// bounds turns CheckTime on. Two bounds alone make a one-off slice with Every 0 and mask 0.
TEST(TimeSliceTest, ConstructorsSetTheirForms) {
    const CTimeSlice plain;
    EXPECT_EQ(plain.GetEvery(), 1u);
    EXPECT_EQ(plain.GetCheckTime(), 0u);
    EXPECT_EQ(plain.GetEveryWhat(), 127u);
    EXPECT_TRUE(plain.GetStartTime().IsValid());
    EXPECT_EQ(plain.GetStartTime(), plain.GetEndTime());
    EXPECT_GT(plain.GetStartTime().GetDays(), 45000.0);  // the current moment, not day 0

    const CTimeSlice days(CTimeSlice::kWeekend);
    EXPECT_EQ(days.GetEvery(), 1u);
    EXPECT_EQ(days.GetCheckTime(), 0u);
    EXPECT_EQ(days.GetEveryWhat(), 65u);

    // Although the bounds are built with full dates, they come back as time of day alone: 09:00 is
    // 9/24 = 0.375 of a day, on day 0.
    const CTimeSlice window(CTimeSlice::kWeekdays, At(3, 9), At(5, 17, 30));
    EXPECT_EQ(window.GetEvery(), 1u);
    EXPECT_EQ(window.GetCheckTime(), 1u);
    EXPECT_EQ(window.GetEveryWhat(), 62u);
    EXPECT_DOUBLE_EQ(window.GetStartTime().GetDays(), 9.0 / 24);  // on 1899-12-30
    EXPECT_DOUBLE_EQ(window.GetEndTime().GetDays(), 17.5 / 24);

    // Without a mask the slice is one-off, with Every 0 and EveryWhat 0, and its bounds keep their
    // dates.
    const CTimeSlice once(At(3, 8), At(5, 18));
    EXPECT_EQ(once.GetEvery(), 0u);
    EXPECT_EQ(once.GetCheckTime(), 1u);
    EXPECT_EQ(once.GetEveryWhat(), 0u);
    EXPECT_EQ(once.GetStartTime(), At(3, 8));
    EXPECT_EQ(once.GetEndTime(), At(5, 18));
}

// Both 09:00:00 and 17:00:00 are inside, and one second outside either is out. Weekday membership
// also holds for moments before, at and after day 0 of the CDateTime count.
TEST(TimeSliceTest, WeekdayWindowBoundsAreInclusiveToTheSecond) {
    const CTimeSlice office(CTimeSlice::kWeekdays, CDateTime::FromTime(9, 0, 0),
                            CDateTime::FromTime(17, 0, 0));
    struct Row {
        CDateTime moment;
        BOOL included;
    };
    const Row rows[] = {
        {At(3, 17, 0, 0), TRUE},   // Monday 17:00:00
        {At(3, 17, 0, 1), FALSE},  // Monday 17:00:01
        {At(3, 9, 0, 0), TRUE},
        {At(3, 8, 59, 59), FALSE},
        {At(3, 12, 0, 0), TRUE},
        {At(7, 16, 59, 59), TRUE},                              // Friday
        {At(8, 12, 0, 0), FALSE},                               // Saturday
        {At(9, 12, 0, 0), FALSE},                               // Sunday
        {CDateTime::FromParts(1950, 1, 2, 10, 0, 0), TRUE},     // a Monday long ago
        {CDateTime::FromParts(1899, 12, 29, 10, 0, 0), TRUE},   // Friday, negative count
        {CDateTime::FromParts(1899, 12, 30, 10, 0, 0), FALSE},  // Saturday, day 0
    };
    // Format("%c") names the failing moment in the test output.
    for (const Row& row : rows)
        EXPECT_EQ(office.Includes(row.moment), row.included) << row.moment.Format("%c");

    // The same bounds entered as raw counts (as a console's time control produces them).
    CTimeSlice raw(CTimeSlice::kWeekdays);
    // The bounds only count once CheckTime is 1. A bound built from the fraction 17/24 gives the
    // same inclusive end second as FromTime(17, 0, 0).
    raw.SetCheckTime(1);
    raw.SetStartTime(CDateTime(9.0 / 24));
    raw.SetEndTime(CDateTime(17.0 / 24));
    EXPECT_TRUE(raw.Includes(At(3, 17, 0, 0)));
    EXPECT_FALSE(raw.Includes(At(3, 17, 0, 1)));
}

// Each single-bit mask is walked across a week that starts on a Sunday, so bit n must match only
// the n-th day: bit 0 is Sunday and bit 6 Saturday. Thus 62 (bits 1 to 5) is Monday to Friday and
// 65 (bits 0 and 6) is the weekend.
TEST(TimeSliceTest, DayMaskBitZeroIsSunday) {
    for (unsigned bit = 0; bit < 7; ++bit) {
        const CTimeSlice slice(1u << bit);
        for (int day = 0; day < 7; ++day) {
            // 2024-06-09 is a Sunday: day 0 of this walk.
            const CDateTime moment = CDateTime::FromParts(2024, 6, 9 + day, 12, 0, 0);
            EXPECT_EQ(slice.Includes(moment), static_cast<unsigned>(day) == bit ? TRUE : FALSE)
                << "bit " << bit << " day " << day;
        }
    }
    // An empty mask matches no day, even without a time check.
    const CTimeSlice never(0);
    for (int day = 3; day <= 9; ++day)
        EXPECT_FALSE(never.Includes(At(day, 12)));
    // Bits above Saturday mean nothing.
    const CTimeSlice high(0xFFFFFF80u);
    // 0xFFFFFF80 sets every bit from 7 upward and none of bits 0 to 6, so Monday stays excluded.
    EXPECT_FALSE(high.Includes(At(3, 12)));
}

// A recurring window whose end comes before its start is not read as crossing midnight. 22:00 to
// 06:00 matches no hour, not even its own bounds 22 and 6.
TEST(TimeSliceTest, RecurringWindowsNeverWrapMidnight) {
    const CTimeSlice night(CTimeSlice::kEveryDay, CDateTime::FromTime(22, 0, 0),
                           CDateTime::FromTime(6, 0, 0));
    for (int hour : {0, 3, 6, 12, 21, 22, 23})
        EXPECT_FALSE(night.Includes(At(4, hour))) << hour;
    // A whole-day recurring slice covers every second of its days.
    const CTimeSlice allDay(CTimeSlice::kEveryDay);
    // With no time check, the day mask alone decides, from the first second of a day to the last.
    EXPECT_TRUE(allDay.Includes(At(4, 0, 0, 0)));
    EXPECT_TRUE(allDay.Includes(At(4, 23, 59, 59)));
    // Recurring bounds count only by their time of day, whatever date they carry.
    CTimeSlice dated(CTimeSlice::kEveryDay);
    // The start and end carry very different dates, yet the window still runs 09:00 to 10:00 on
    // any listed day.
    dated.SetCheckTime(1);
    dated.SetStartTime(At(20, 9));
    dated.SetEndTime(CDateTime::FromParts(1990, 1, 1, 10, 0, 0));
    EXPECT_TRUE(dated.Includes(At(4, 9, 30)));
    EXPECT_FALSE(dated.Includes(At(4, 10, 0, 1)));
}

// With CheckTime 0, a one-off slice includes every moment from year 100 to year 9999. With
// CheckTime 1, it runs from the start second on the first day through the end second on the last
// day, including all hours in between.
TEST(TimeSliceTest, OneOffWindows) {
    CTimeSlice unchecked(At(3, 8), At(5, 18));
    unchecked.SetCheckTime(0);
    for (const CDateTime& moment : {At(1, 0), At(4, 12), CDateTime::FromParts(100, 1, 1),
                                    CDateTime::FromParts(9999, 12, 31, 23, 59, 59)})
        EXPECT_TRUE(unchecked.Includes(moment)) << moment.Format("%c");

    const CTimeSlice once(At(3, 8), At(5, 18));
    EXPECT_TRUE(once.Includes(At(3, 8, 0, 0)));
    EXPECT_FALSE(once.Includes(At(3, 7, 59, 59)));
    EXPECT_TRUE(once.Includes(At(4, 2)));  // across days, the whole span
    EXPECT_TRUE(once.Includes(At(5, 18, 0, 0)));
    EXPECT_FALSE(once.Includes(At(5, 18, 0, 1)));

    // Before day 0 the stored counts order the wrong way round; moments do not.
    const CTimeSlice old(CDateTime(-1.25), CDateTime(-1.75));  // 1899-12-29 06:00 to 18:00
    // -1.25 is 06:00 and -1.75 is 18:00 of the same day, so the stored start is numerically larger
    // than the end. Noon (-1.5) must still fall inside, so Includes cannot just compare the raw
    // doubles.
    EXPECT_TRUE(old.Includes(CDateTime(-1.5)));
    EXPECT_TRUE(old.Includes(CDateTime::FromParts(1899, 12, 29, 6, 0, 0)));
    EXPECT_FALSE(old.Includes(CDateTime::FromParts(1899, 12, 29, 5, 59, 59)));
    // CDateTime(0.0) is midnight of the following day, outside the span.
    EXPECT_FALSE(old.Includes(CDateTime(0.0)));
}

// A value for which IsValid is false, whether NaN or flagged invalid or null, is included by no
// kind of slice. A bound in that state makes its slice include nothing.
TEST(TimeSliceTest, ValuesWithoutAMomentIncludeNothing) {
    const CDateTime nan(std::numeric_limits<double>::quiet_NaN());
    const CTimeSlice allDay(CTimeSlice::kEveryDay);
    EXPECT_FALSE(allDay.Includes(nan));
    // The count here is finite, so the invalid status alone is what excludes it.
    EXPECT_FALSE(allDay.Includes(CDateTime(45446.5, CDateTime::invalid)));
    CTimeSlice unchecked(At(3, 8), At(5, 18));
    unchecked.SetCheckTime(0);
    EXPECT_FALSE(unchecked.Includes(nan));
    // A bound without a moment (from a hostile stream) admits nothing.
    CTimeSlice badBound(At(3, 8), nan);
    // Even a moment after the valid start is refused when the end has no moment.
    EXPECT_FALSE(badBound.Includes(At(4, 8)));
    CTimeSlice badRecurring(CTimeSlice::kEveryDay, CDateTime::FromTime(9, 0, 0), CDateTime::FromTime(17, 0, 0));
    // A null end replaces the valid 17:00 bound, and noon on a listed day is then refused.
    badRecurring.SetEndTime(CDateTime(0.5, CDateTime::null));
    EXPECT_FALSE(badRecurring.Includes(At(4, 12)));
}

// The text comes from the mask. 127, 62 and 65 get their own words. Any other mask lists its days
// in the order M T W Th F S Su, so Sunday comes last (0x11 gives "ThSu"). Mask 0 leaves only
// "Every " with its trailing space.
TEST(TimeSliceTest, DescriptionTexts) {
    struct Row {
        DWORD mask;
        const char* text;
    };
    const Row rows[] = {
        {127, "Every day"},
        {62, "Every weekday"},
        {65, "Every weekend"},
        {42, "Every MWF"},
        {1, "Every Su"},
        {0x11, "Every ThSu"},
        {0x60, "Every FS"},
        {126, "Every MTWThFS"},
        {0x5F, "Every MTWThSSu"},
        {0x14, "Every TTh"},
        {0, "Every "},
    };
    for (const Row& row : rows) {
        CTimeSlice slice(row.mask);
        EXPECT_EQ(slice.GetDescriptionText(), row.text) << row.mask;
        // The mask constructor also stores that text as the description, so GetDescription returns
        // the same string.
        EXPECT_EQ(slice.GetDescription(), row.text);
    }
    // The tests run in the C locale: "%X" is HH:MM:SS, "%c" the C date and time.
    CTimeSlice window(42, CDateTime::FromTime(9, 0, 0), CDateTime::FromTime(17, 0, 0));
    // A checked recurring slice appends its bounds as time of day formatted with "%X".
    EXPECT_EQ(window.GetDescriptionText(), "Every MWF from 09:00:00 to 17:00:00");
    CTimeSlice once(At(3, 8), At(5, 18, 30));
    // A one-off slice begins with "From" and prints both full moments with "%c".
    EXPECT_EQ(once.GetDescriptionText(), "From Mon Jun  3 08:00:00 2024 to Wed Jun  5 18:30:00 2024");
}

// Each store test gets its own TempStateDir and sets the registry root before it runs.
class TimeSliceStoreTest : public ::testing::Test {
protected:
    TempStateDir state;
    void SetUp() override { SetRegistryRoot("Urvo Software", "Norvane 2"); }
};

// Comparing bit patterns means a round trip must keep every bit of the double, not just an equal
// value.
std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

TEST_F(TimeSliceStoreTest, RegistryKeepsEveryFieldExactly) {
    CTimeSlice slice(42, CDateTime::FromTime(9, 0, 0), CDateTime::FromTime(17, 0, 0));
    // 1e-12 of a day is far below one second, so this checks that the raw double is stored rather
    // than a time rounded to seconds.
    slice.SetEndTime(CDateTime(17.0 / 24.0 + 1e-12));  // bits beyond whole seconds stay too
    slice.SetName("office");
    slice.SetDescription("Every MWF");
    ASSERT_TRUE(slice.SaveToRegistry("Slice"));
    // The default 9 matches none of the stored values, so each read fails if its value was not
    // written.
    EXPECT_EQ(RegReadDWORD("Slice", "Every", 9), 1u);
    EXPECT_EQ(RegReadDWORD("Slice", "CheckTime", 9), 1u);
    EXPECT_EQ(RegReadDWORD("Slice", "EveryWhat", 9), 42u);
    EXPECT_EQ(RegReadString("Slice", "Name", "-"), "office");
    EXPECT_EQ(RegReadString("Slice", "Description", "-"), "Every MWF");

    // Loading into a slice built with mask 1 shows that every field is replaced, not merged.
    CTimeSlice loaded(1);
    loaded.LoadFromRegistry("Slice");
    EXPECT_EQ(loaded.GetName(), "office");
    EXPECT_EQ(loaded.GetDescription(), "Every MWF");
    EXPECT_EQ(loaded.GetEvery(), 1u);
    EXPECT_EQ(loaded.GetCheckTime(), 1u);
    EXPECT_EQ(loaded.GetEveryWhat(), 42u);
    EXPECT_EQ(Bits(loaded.GetStartTime().GetDays()), Bits(0.375));
    EXPECT_EQ(Bits(loaded.GetEndTime().GetDays()), Bits(17.0 / 24.0 + 1e-12));
    EXPECT_TRUE(loaded.GetStartTime().IsValid());
}

// A key with no values resets every field to its default: empty name, every day, no check, and
// both bounds at day 0 rather than the current moment the default constructor uses.
TEST_F(TimeSliceStoreTest, RegistryDefaultsForMissingValues) {
    CTimeSlice loaded(At(3, 8), At(5, 18));
    loaded.LoadFromRegistry("Empty");
    EXPECT_EQ(loaded.GetName(), "");
    EXPECT_EQ(loaded.GetEvery(), 1u);
    EXPECT_EQ(loaded.GetCheckTime(), 0u);
    EXPECT_EQ(loaded.GetEveryWhat(), 127u);
    EXPECT_EQ(loaded.GetStartTime(), CDateTime(0.0));
    EXPECT_EQ(loaded.GetEndTime(), CDateTime(0.0));
}

// After the class header come the name (one-byte length 1 and its character) and the empty
// description (length byte 0). Then Every 1, CheckTime 1 and mask 42 follow as DWORDs, and each
// bound as a DWORD 0 followed by its little-endian double.
TEST_F(TimeSliceStoreTest, ArchiveBytes) {
    CTimeSlice slice(42, CDateTime::FromTime(9, 0, 0), CDateTime::FromTime(18, 0, 0));
    slice.SetName("n");
    const auto bytes = StoreBytes([&](CArchive& ar) { ar.WriteObject(&slice); });
    const Bytes expected = Bytes("FF FF 01 00 0A 00")
                               .Text("CTimeSlice")
                               .Byte(1)
                               .Text("n")
                               .Byte(0)
                               .Dword(1)
                               .Dword(1)
                               .Dword(42)
                               .Dword(0)
                               .Hex("00 00 00 00 00 00 D8 3F")  // 0.375 = 09:00
                               .Dword(0)
                               .Hex("00 00 00 00 00 00 E8 3F");  // 0.75 = 18:00
    EXPECT_EQ(expected, bytes) << HexDump(bytes);

    std::unique_ptr<CTimeSlice> back;
    // ReadOwnedObject creates the slice from the class name in the stream and hands ownership of
    // it to back.
    EXPECT_TRUE(LoadBytes(bytes, [&](CArchive& ar) { back = ar.ReadOwnedObject<CTimeSlice>(); }));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetName(), "n");
    EXPECT_EQ(back->GetEveryWhat(), 42u);
    EXPECT_EQ(back->GetStartTime(), CDateTime(0.375));
    EXPECT_EQ(back->GetEndTime(), CDateTime(0.75));

    // A truncated slice read into an existing one leaves it as it was.
    Bytes cut = Bytes().Byte(1).Text("x").Byte(0).Dword(0).Dword(0).Dword(1).Dword(0);
    // The cut stream ends before the start bound's double, so Serialize throws end of file. The
    // name, Every and mask read before that point must not be applied; the fields keep their
    // earlier values.
    EXPECT_EQ(LoadFailure(cut, [&](CArchive& ar) { back->Serialize(ar); }), CArchiveException::endOfFile);
    EXPECT_EQ(back->GetName(), "n");
    EXPECT_EQ(back->GetEvery(), 1u);
    EXPECT_EQ(back->GetEveryWhat(), 42u);
}

// Copy moves the one-off form, name, description and both dated bounds into a default-built slice.
TEST(TimeSliceCopyTest, CopyTakesEveryField) {
    CTimeSlice source(At(3, 8), At(5, 18));
    source.SetName("trip");
    source.SetDescription("d");
    CTimeSlice target;
    target.Copy(source);
    EXPECT_EQ(target.GetName(), "trip");
    EXPECT_EQ(target.GetDescription(), "d");
    EXPECT_EQ(target.GetEvery(), 0u);
    EXPECT_EQ(target.GetCheckTime(), 1u);
    EXPECT_EQ(target.GetEveryWhat(), 0u);
    EXPECT_EQ(target.GetStartTime(), At(3, 8));
    EXPECT_EQ(target.GetEndTime(), At(5, 18));
}

}  // namespace
