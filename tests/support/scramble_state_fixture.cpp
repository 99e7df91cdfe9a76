/*
 * ReadFakeTime copies one file-wide time that SetFakeTime stores, so a test can move the clock
 * after SetUp has installed the reader, and the next read sees it.
 */
#include "scramble_state_fixture.h"

#include "fpu.h"
#include "scramble_state.h"

namespace {

SYSTEMTIME g_fakeTime;

void WINAPI ReadFakeTime(SYSTEMTIME *now) { *now = g_fakeTime; }

}  // namespace

void SetFakeTime(const SYSTEMTIME &time) { g_fakeTime = time; }

// The date is fixed, so two results differ only in their time of day.
SYSTEMTIME TimeOfDay(WORD hour, WORD minute, WORD second, WORD milliseconds) {
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 15;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = milliseconds;
    return t;
}

void ScrambleStateFixture::SetUp() {
    ResetScrambleState();
    SetFakeTime(TimeOfDay(10, 0, 0, 0));
    SetLocalTimeReader(ReadFakeTime);
    RestoreFpuMode();
}

void ScrambleStateFixture::TearDown() {
    SetLocalTimeReader(nullptr);
    RestoreFpuMode();
    ResetScrambleState();
}
