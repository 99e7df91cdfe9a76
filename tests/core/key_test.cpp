#include <gtest/gtest.h>

#include "fpu.h"
#include "scramble_state.h"

namespace {

SYSTEMTIME g_now;
void WINAPI FixedTime(SYSTEMTIME *now) { *now = g_now; }

SYSTEMTIME At(WORD h, WORD m, WORD s, WORD ms) {
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 15;
    t.wHour = h;
    t.wMinute = m;
    t.wSecond = s;
    t.wMilliseconds = ms;
    return t;
}

class KeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetLocalTimeReader(FixedTime);
        RestoreFpuMode();
    }
    void TearDown() override { SetLocalTimeReader(nullptr); }
};

TEST_F(KeyTest, IsTheTimeOfDayRoundedHalfToEven) {
    struct Case { SYSTEMTIME time; std::int32_t key; };
    const Case cases[] = {
        {At(0, 0, 0, 0), 0},       {At(0, 0, 0, 500), 0},     {At(0, 0, 0, 501), 1},
        {At(0, 0, 1, 500), 2},     {At(0, 0, 2, 500), 2},     {At(0, 0, 3, 500), 4},
        {At(0, 2, 3, 456), 123},   {At(0, 16, 39, 499), 999}, {At(0, 16, 39, 500), 1000},
        {At(23, 59, 59, 499), 86399}, {At(23, 59, 59, 500), 86400}, {At(23, 59, 59, 700), 86400},
    };
    for (const Case &c : cases) {
        g_now = c.time;
        SCOPED_TRACE(testing::Message() << c.time.wHour << ':' << c.time.wMinute << ':'
                                        << c.time.wSecond << '.' << c.time.wMilliseconds);
        EXPECT_EQ(KeyFromClock(), c.key);
    }
}

TEST_F(KeyTest, DependsOnTheTimeOfDayOnly) {
    g_now = At(12, 34, 56, 789);
    const std::int32_t key = KeyFromClock();
    g_now.wYear = 1999;
    g_now.wMonth = 1;
    g_now.wDay = 2;
    EXPECT_EQ(KeyFromClock(), key);
    EXPECT_DOUBLE_EQ(TimeOfDaySeconds(), 45296.789);
}

// Another component of the process (or the clock call itself) may leave the
// x87 unit in another mode; the key is still rounded to nearest, ties to
// even, with the quotient in extended precision.
std::uint16_t g_leftByClock;
void WINAPI ClockLeavingAnotherMode(SYSTEMTIME *now) {
    *now = g_now;
    SetFpuControlWord(g_leftByClock);
}

TEST_F(KeyTest, IsRoundedInTheProgramsModeWhateverModeTheUnitWasLeftIn) {
    const std::uint16_t otherModes[] = {
        0x103F,   // 24-bit precision: 86399.499 would come out as 86399.5, then 86400
        0x173F,   // rounding down
        0x1B3F,   // rounding up
        0x1F3F,   // rounding toward zero
        0x027F,   // the platform's default word: 53-bit precision
    };
    struct Case { SYSTEMTIME time; std::int32_t key; };
    const Case cases[] = {
        {At(23, 59, 59, 499), 86399}, {At(23, 59, 59, 500), 86400}, {At(23, 59, 59, 501), 86400},
        {At(0, 16, 39, 499), 999},    {At(0, 16, 39, 501), 1000},   {At(0, 0, 0, 500), 0},
    };
    for (const bool byTheClock : {false, true}) {
        for (const std::uint16_t other : otherModes) {
            for (const Case &c : cases) {
                SCOPED_TRACE(testing::Message()
                             << std::hex << "control word 0x" << other << std::dec
                             << (byTheClock ? " left by the clock read" : " left before the click")
                             << ", " << c.time.wHour << ':' << c.time.wMinute << ':'
                             << c.time.wSecond << '.' << c.time.wMilliseconds);
                g_now = c.time;
                g_leftByClock = other;
                SetLocalTimeReader(byTheClock ? ClockLeavingAnotherMode : FixedTime);
                SetFpuControlWord(byTheClock ? kProgramFpuControlWord : other);
                EXPECT_EQ(KeyFromClock(), c.key);
                EXPECT_TRUE(InProgramFpuMode());
            }
        }
    }
    RestoreFpuMode();
}

}  // namespace
