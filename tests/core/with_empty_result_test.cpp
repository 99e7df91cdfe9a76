// Beside a TANGLER.DLL that returns zero-length allocations.
#include <gtest/gtest.h>

#include "ole_spy.h"
#include "scramble_state.h"
#include "scramble_state_fixture.h"

using WithEmptyResult = ScrambleStateFixture;

TEST_F(WithEmptyResult, AZeroLengthResultIsEmptyAndFreedLikeAnyOther) {
    OleSpy spy;
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    const ByteHandle scrambled = g_scrambleState.ScrambledText.Handle();
    ASSERT_NE(scrambled, nullptr);
    EXPECT_EQ(Length(g_scrambleState.ScrambledText), 0u);
    EXPECT_EQ(ToUtf16(g_scrambleState.ScrambledText.View()).Get(), nullptr);

    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_EQ(spy.freed.count(reinterpret_cast<BSTR>(scrambled)), 1u);
    const ByteHandle restored = g_scrambleState.PlainText.Handle();
    EXPECT_EQ(Length(g_scrambleState.PlainText), 0u);

    // The next scramble copies the sample over it: another length, so the
    // zero-length allocation is freed and 52 bytes are made.
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    EXPECT_EQ(spy.freed.count(reinterpret_cast<BSTR>(restored)), 1u);
    ReleaseScrambleState();
    EXPECT_EQ(g_scrambleState.ScrambledText.Handle(), nullptr);
}
