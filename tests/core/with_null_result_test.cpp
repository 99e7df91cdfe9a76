// Beside a TANGLER.DLL that returns null from both calls.
#include <gtest/gtest.h>

#include "ole_spy.h"
#include "scramble_state.h"
#include "scramble_state_fixture.h"

using WithNullResult = ScrambleStateFixture;

TEST_F(WithNullResult, ShowsEmptyTextsAndKeepsTakingTurns) {
    OleSpy spy;
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    EXPECT_EQ(g_scrambleState.ScrambledText.Handle(), nullptr);
    EXPECT_EQ(g_scrambleState.PlainText.Handle(), nullptr);
    EXPECT_EQ(ToUtf16(g_scrambleState.ScrambledText.View()).Get(), nullptr);
    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_EQ(g_scrambleState.PlainText.Handle(), nullptr);
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    // Each copy of the sample went to the library and was freed after it.
    EXPECT_EQ(spy.allocations, 2);
    EXPECT_EQ(spy.frees, 2);
}
