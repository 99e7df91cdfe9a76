#include <gtest/gtest.h>

#include "fpu.h"
#include "scramble_state.h"
#include "scramble_state_fixture.h"

namespace {

using KeyTest = ScrambleStateFixture;

// A clock reading and the key it must give.
struct KeyCase {
    SYSTEMTIME time;
    std::int32_t key;
};

testing::Message Reading(const SYSTEMTIME &t) {
    return testing::Message() << t.wHour << ':' << t.wMinute << ':' << t.wSecond << '.' << t.wMilliseconds;
}

TEST_F(KeyTest, IsTheTimeOfDayRoundedHalfToEven) {
    const KeyCase cases[] = {
        {TimeOfDay(0, 0, 0, 0), 0},          {TimeOfDay(0, 0, 0, 500), 0},        {TimeOfDay(0, 0, 0, 501), 1},
        {TimeOfDay(0, 0, 1, 500), 2},        {TimeOfDay(0, 0, 2, 500), 2},        {TimeOfDay(0, 0, 3, 500), 4},
        {TimeOfDay(0, 2, 3, 456), 123},      {TimeOfDay(0, 16, 39, 499), 999},    {TimeOfDay(0, 16, 39, 500), 1000},
        {TimeOfDay(23, 59, 59, 499), 86399}, {TimeOfDay(23, 59, 59, 500), 86400}, {TimeOfDay(23, 59, 59, 700), 86400},
    };
    for (const KeyCase &c : cases) {
        SetFakeTime(c.time);
        SCOPED_TRACE(Reading(c.time));
        EXPECT_EQ(KeyFromClock(), c.key);
    }
}

TEST_F(KeyTest, DependsOnTheTimeOfDayOnly) {
    SYSTEMTIME now = TimeOfDay(12, 34, 56, 789);
    SetFakeTime(now);
    const std::int32_t key = KeyFromClock();
    now.wYear = 1999;
    now.wMonth = 1;
    now.wDay = 2;
    SetFakeTime(now);
    EXPECT_EQ(KeyFromClock(), key);
    EXPECT_DOUBLE_EQ(TimeOfDaySeconds(), 45296.789);
}

// Another component of the process (or the clock call itself) may leave the
// x87 unit in another mode; the key is still rounded to nearest, ties to
// even, with the quotient in extended precision.
SYSTEMTIME g_clockTime;
std::uint16_t g_leftByClock;
void WINAPI ClockLeavingAnotherMode(SYSTEMTIME *now) {
    *now = g_clockTime;
    SetFpuControlWord(g_leftByClock);
}
void WINAPI ClockAlone(SYSTEMTIME *now) { *now = g_clockTime; }

TEST_F(KeyTest, IsRoundedInTheProgramsModeWhateverModeTheUnitWasLeftIn) {
    // Only the 32-bit build can fail the precision rows (24-bit and the
    // platform's 53-bit): there the division runs on the x87 unit, whose
    // precision control they set. The 64-bit build divides with SSE, which
    // that control does not reach, so those rows pass there whatever the
    // code does; a pass of the 64-bit build is no check of them. The
    // rounding rows bite on both, as the final rounding uses the x87 unit.
    const std::uint16_t otherModes[] = {
        0x103F,  // 24-bit precision: 86399.499 would come out as 86399.5, then 86400
        0x173F,  // rounding down
        0x1B3F,  // rounding up
        0x1F3F,  // rounding toward zero
        0x027F,  // the platform's default word: 53-bit precision
    };
    const KeyCase cases[] = {
        {TimeOfDay(23, 59, 59, 499), 86399}, {TimeOfDay(23, 59, 59, 500), 86400}, {TimeOfDay(23, 59, 59, 501), 86400},
        {TimeOfDay(0, 16, 39, 499), 999},    {TimeOfDay(0, 16, 39, 501), 1000},   {TimeOfDay(0, 0, 0, 500), 0},
    };
    for (const bool byTheClock : {false, true}) {
        for (const std::uint16_t other : otherModes) {
            for (const KeyCase &c : cases) {
                SCOPED_TRACE(testing::Message() << std::hex << "control word 0x" << other << std::dec
                                                << (byTheClock ? " left by the clock read" : " left before the click"));
                SCOPED_TRACE(Reading(c.time));
                g_clockTime = c.time;
                g_leftByClock = other;
                SetLocalTimeReader(byTheClock ? ClockLeavingAnotherMode : ClockAlone);
                SetFpuControlWord(byTheClock ? kProgramFpuControlWord : other);
                EXPECT_EQ(KeyFromClock(), c.key);
                EXPECT_TRUE(InProgramFpuMode());
            }
        }
    }
    RestoreFpuMode();
}

}  // namespace
