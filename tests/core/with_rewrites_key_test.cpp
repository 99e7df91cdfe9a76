// Beside a TANGLER.DLL that rewrites the key and replaces the caller's text
// handle with one of its own.
#include <gtest/gtest.h>

#include <string>

#include "ole_spy.h"
#include "scramble_state.h"

namespace {
void WINAPI TenOClock(SYSTEMTIME *now) {
    *now = SYSTEMTIME{};
    now->wHour = 10;
}
}  // namespace

TEST(WithRewritesKey, TheRewrittenKeyServesTheUnscrambleAndTheLeftHandleIsFreed) {
    ResetScrambleState();
    SetLocalTimeReader(TenOClock);
    OleSpy spy;
    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    EXPECT_EQ(g_scrambleState.Key, 36000 * 7 + 1000003);
    // The handle the library left behind t ("left behind") was ours to free.
    EXPECT_EQ(g_scrambleState.PlainText.Handle(), nullptr);
    EXPECT_EQ(spy.frees, 1);

    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_EQ(std::string(Data(g_scrambleState.PlainText), Length(g_scrambleState.PlainText)),
              "abcdefghijklmnopqrstuvwxyzABCEDEGHIJKLMNOPQRSTUVWXYZ");
    EXPECT_EQ(g_scrambleState.Key, 36000 * 7 + 1000003);
    SetLocalTimeReader(nullptr);
    ResetScrambleState();
}
