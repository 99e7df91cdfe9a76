// For tests of the scramble state: a clock that says what the test sets,
// and a fixture that starts each test from zeroed state, the program's x87
// mode and the clock at 10:00:00.000, and that puts the real clock and the
// program's mode back and releases the state after the test, also after a
// failed ASSERT.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

// The local time the scramble state reads while the fixture is set up.
void SetFakeTime(const SYSTEMTIME &time);
SYSTEMTIME TimeOfDay(WORD hour, WORD minute, WORD second, WORD milliseconds);

class ScrambleStateFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};
