// The scramble state against the reference TANGLER.DLL.
#include <gtest/gtest.h>

#include <string>

#include "fpu.h"
#include "ole_spy.h"
#include "scramble_state.h"
#include "scramble_state_fixture.h"

namespace {

// Takes the stored length, so a zero byte among the scrambled bytes would not cut the text short.
std::string Text(const ByteString &s) { return std::string(Data(s), Length(s)); }

const std::string kSample = SampleText.Bytes;

// The state is one global that the tests share through `s`. They count on finding it in its
// initial form, with no texts, key 0 and the scramble's turn, whatever an earlier test left.
class ScrambleStateTest : public ScrambleStateFixture {
protected:
    ScrambleState &s = g_scrambleState;
};

// A reset after either operation frees the text it left and starts over:
// both texts empty, key 0, the scramble's turn.
TEST_F(ScrambleStateTest, ResetFreesTheTextsAndStartsEmptyWithTheScrambleTurn) {
    EXPECT_EQ(Length(SampleText.View()), 52u);
    // The second pass starts from the state the first one reset, so it also shows that a scramble
    // works after a reset.
    for (const bool unscrambled : {false, true}) {
        SCOPED_TRACE(unscrambled ? "after an unscramble" : "after a scramble");
        ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
        if (unscrambled) {
            ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
        }
        // Each operation leaves just one text: the scrambled one after a scramble, the plain one
        // after an unscramble. That is why a single free is expected below.
        const ByteHandle left = unscrambled ? s.PlainText.Handle() : s.ScrambledText.Handle();
        ASSERT_NE(left, nullptr);
        ASSERT_NE(s.Key, 0);

        // Installed only now, so the frees of the operations above are not counted with those of
        // the reset.
        OleSpy spy;
        ResetScrambleState();
        EXPECT_EQ(spy.frees, 1);
        EXPECT_EQ(spy.freed.count(reinterpret_cast<BSTR>(left)), 1u);
        EXPECT_EQ(s.PlainText.Handle(), nullptr);
        EXPECT_EQ(s.ScrambledText.Handle(), nullptr);
        EXPECT_EQ(s.Key, 0);
        EXPECT_EQ(s.IsScrambled, 0);
    }
}

TEST_F(ScrambleStateTest, ScrambleThenUnscrambleRestoresTheSample) {
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    EXPECT_EQ(s.IsScrambled, 1);
    // The key is the time of day in seconds: 10:00:00 gives 10 * 3600 = 36000.
    EXPECT_EQ(s.Key, 36000);
    EXPECT_EQ(s.PlainText.Handle(), nullptr);
    EXPECT_EQ(Length(s.ScrambledText), 52u);
    EXPECT_NE(Text(s.ScrambledText), kSample);

    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_EQ(s.IsScrambled, 0);
    EXPECT_EQ(s.ScrambledText.Handle(), nullptr);
    EXPECT_EQ(Text(s.PlainText), kSample);
    // The unscramble leaves the key in place; only the turn and the texts change.
    EXPECT_EQ(s.Key, 36000);
}

// Windows sends 1 as the notification code of an accelerator, where a button click sends
// BN_CLICKED, which is 0.
TEST_F(ScrambleStateTest, AnAcceleratorCommandRunsLikeAClick) {
    EXPECT_TRUE(OnScrambleCommand(1));
    EXPECT_TRUE(OnUnscrambleCommand(1));
    EXPECT_EQ(Text(s.PlainText), kSample);
}

TEST_F(ScrambleStateTest, OperationsOutOfTurnChangeNothing) {
    EXPECT_FALSE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_EQ(s.IsScrambled, 0);
    EXPECT_EQ(s.PlainText.Handle(), nullptr);

    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    const ByteHandle scrambled = s.ScrambledText.Handle();
    // An hour later, so a scramble that wrongly ran would show in the key as 39600.
    SetFakeTime(TimeOfDay(11, 0, 0, 0));
    EXPECT_FALSE(OnScrambleCommand(BN_CLICKED));
    EXPECT_EQ(s.ScrambledText.Handle(), scrambled);
    EXPECT_EQ(s.Key, 36000);
    EXPECT_EQ(s.IsScrambled, 1);
}

TEST_F(ScrambleStateTest, AForeignNotificationCodeChangesNothingAtAll) {
    // In the initial state, and then in the scrambled state.
    EXPECT_FALSE(OnScrambleCommand(5));
    EXPECT_EQ(s.IsScrambled, 0);
    EXPECT_EQ(s.Key, 0);
    EXPECT_EQ(s.ScrambledText.Handle(), nullptr);
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));

    const std::string scrambled = Text(s.ScrambledText);
    // It is the unscramble's turn here, so the code alone is what makes the command refuse.
    EXPECT_FALSE(OnUnscrambleCommand(BN_DOUBLECLICKED));
    EXPECT_EQ(s.IsScrambled, 1);
    EXPECT_EQ(Text(s.ScrambledText), scrambled);
    EXPECT_FALSE(OnScrambleCommand(0xFFFF));
    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_EQ(Text(s.PlainText), kSample);
}

// 86399.7 seconds round to 86400, one more than the last whole second of a day. Five seconds into
// the next day the clock would give 5, so the unscramble must use the stored key and not read the
// time again.
TEST_F(ScrambleStateTest, KeyOfTheLastScrambleServesAfterMidnight) {
    SetFakeTime(TimeOfDay(23, 59, 59, 700));
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    EXPECT_EQ(s.Key, 86400);
    SetFakeTime(TimeOfDay(0, 0, 5, 0));
    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_EQ(Text(s.PlainText), kSample);
}

// 9:00:01.600 is 32401.6 seconds and 9:00:02.400 is 32402.4: both round to key 32402 and give the
// same bytes. 9:00:03.400 rounds to 32403 and gives others. The unscrambles between them hand the
// turn back.
TEST_F(ScrambleStateTest, ScramblesInTheSameRoundedSecondAgree) {
    SetFakeTime(TimeOfDay(9, 0, 1, 600));
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    const std::string first = Text(s.ScrambledText);
    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    SetFakeTime(TimeOfDay(9, 0, 2, 400));
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    EXPECT_EQ(Text(s.ScrambledText), first);
    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    SetFakeTime(TimeOfDay(9, 0, 3, 400));
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    EXPECT_NE(Text(s.ScrambledText), first);
}

TEST_F(ScrambleStateTest, RescrambleReusesTheRestoredAllocationAndFreesEveryResult) {
    OleSpy spy;
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    const ByteHandle restored = s.PlainText.Handle();
    // Read after the first round, which may allocate for the sample; the second finds a 52-byte
    // buffer already there, so the count must not move.
    const int allocationsBefore = spy.allocations;
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    // The 52 bytes UNSCRAMBLE returned are overwritten by the sample, sent to
    // the library, then freed.
    EXPECT_EQ(spy.allocations, allocationsBefore);
    EXPECT_EQ(spy.freed.count(reinterpret_cast<BSTR>(restored)), 1u);
    // Called in the scrambled state, so there is still a text to let go; both handles must end up
    // null.
    ReleaseScrambleState();
    EXPECT_EQ(s.PlainText.Handle(), nullptr);
    EXPECT_EQ(s.ScrambledText.Handle(), nullptr);
}

// The mode is checked after each command on its own, since a check only at the end could not show
// a wrong mode left by the scramble and put right by the unscramble.
TEST_F(ScrambleStateTest, TheControlWordIsTheProgramsAfterEachCall) {
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    EXPECT_TRUE(InProgramFpuMode());
    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_TRUE(InProgramFpuMode());
}

}  // namespace
