// Beside a TANGLER.DLL that scrambles the text in place and returns the
// very handle that it leaves in t.
#include <gtest/gtest.h>

#include <string>

#include "ole_spy.h"
#include "scramble_state.h"
#include "scramble_state_fixture.h"

using WithReturnsT = ScrambleStateFixture;

// Taking the result and then clearing t would free the text just taken:
// the one handle must change hands, and be freed once, at the end.
TEST_F(WithReturnsT, TheHandleLeftInTAndReturnedHasOneOwner) {
    const std::string sample = SampleText.Bytes;
    OleSpy spy;
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    const ByteHandle handle = g_scrambleState.ScrambledText.Handle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(g_scrambleState.PlainText.Handle(), nullptr);
    EXPECT_EQ(spy.frees, 0);
    const std::string scrambled(Data(g_scrambleState.ScrambledText), Length(g_scrambleState.ScrambledText));
    EXPECT_EQ(scrambled.size(), sample.size());
    EXPECT_NE(scrambled, sample);

    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_EQ(g_scrambleState.PlainText.Handle(), handle);
    EXPECT_EQ(g_scrambleState.ScrambledText.Handle(), nullptr);
    EXPECT_EQ(spy.frees, 0);
    EXPECT_EQ(std::string(Data(g_scrambleState.PlainText), Length(g_scrambleState.PlainText)), sample);

    ReleaseScrambleState();
    EXPECT_EQ(spy.allocations, 1);
    EXPECT_EQ(spy.frees, 1);
    EXPECT_EQ(spy.freed.count(reinterpret_cast<BSTR>(handle)), 1u);
}
