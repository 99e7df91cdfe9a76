// Beside a TANGLER.DLL that leaves the x87 unit truncating.
#include <gtest/gtest.h>

#include "fpu.h"
#include "scramble_state.h"
#include "scramble_state_fixture.h"

using WithFpuChanger = ScrambleStateFixture;

TEST_F(WithFpuChanger, TheProgramsModeIsBackAfterEachCallAndKeysStillRoundToEven) {
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    EXPECT_TRUE(InProgramFpuMode());
    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_TRUE(InProgramFpuMode());
    // An identity library: the restored text is the sample.
    EXPECT_EQ(Length(g_scrambleState.PlainText), 52u);
    EXPECT_EQ(RoundToInt32(2.5), 2);
    EXPECT_EQ(RoundToInt32(2.7), 3);
}
