// Beside a TANGLER.DLL that rewrites the key and replaces the caller's text
// handle with one of its own.
#include <gtest/gtest.h>

#include <string>

#include "ole_spy.h"
#include "scramble_state.h"
#include "scramble_state_fixture.h"

// The fixture's clock says 10:00:00.000: key 36000.
using WithRewritesKey = ScrambleStateFixture;

TEST_F(WithRewritesKey, TheRewrittenKeyServesTheUnscrambleAndTheLeftHandleIsFreed) {
    OleSpy spy;
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    EXPECT_EQ(g_scrambleState.Key, 36000 * 7 + 1000003);
    // The handle the library left behind t ("left behind") was ours to free.
    EXPECT_EQ(g_scrambleState.PlainText.Handle(), nullptr);
    EXPECT_EQ(spy.frees, 1);

    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_EQ(std::string(Data(g_scrambleState.PlainText), Length(g_scrambleState.PlainText)), SampleText.Bytes);
    EXPECT_EQ(g_scrambleState.Key, 36000 * 7 + 1000003);
}
