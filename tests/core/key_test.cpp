#include <gtest/gtest.h>

#include "fpu.h"
#include "scramble_state.h"
#include "scramble_state_fixture.h"

namespace {

using KeyTest = ScrambleStateFixture;

TEST_F(KeyTest, IsTheTimeOfDayRoundedHalfToEven) {
    struct Case { SYSTEMTIME time; std::int32_t key; };
    const Case cases[] = {
        {TimeOfDay(0, 0, 0, 0), 0},           {TimeOfDay(0, 0, 0, 500), 0},
        {TimeOfDay(0, 0, 0, 501), 1},         {TimeOfDay(0, 0, 1, 500), 2},
        {TimeOfDay(0, 0, 2, 500), 2},         {TimeOfDay(0, 0, 3, 500), 4},
        {TimeOfDay(0, 2, 3, 456), 123},       {TimeOfDay(0, 16, 39, 499), 999},
        {TimeOfDay(0, 16, 39, 500), 1000},    {TimeOfDay(23, 59, 59, 499), 86399},
        {TimeOfDay(23, 59, 59, 500), 86400},  {TimeOfDay(23, 59, 59, 700), 86400},
    };
    for (const Case &c : cases) {
        SetFakeTime(c.time);
        SCOPED_TRACE(testing::Message() << c.time.wHour << ':' << c.time.wMinute << ':'
                                        << c.time.wSecond << '.' << c.time.wMilliseconds);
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

TEST_F(KeyTest, RoundingFollowsTheControlWord) {
    SetFakeTime(TimeOfDay(0, 0, 2, 700));
    EXPECT_EQ(KeyFromClock(), 3);
    SetFpuControlWord(0x0F7F);   // round toward zero
    EXPECT_EQ(KeyFromClock(), 2);
    RestoreFpuMode();
    EXPECT_TRUE(InProgramFpuMode());
}

}  // namespace
