// Beside a TANGLER.DLL that lets the caller's code run during a call.
#include <gtest/gtest.h>

#include <string>

#include "proc_address.h"
#include "scramble_state.h"
#include "scramble_state_fixture.h"

namespace {

int g_reentries = 0;
int g_accepted = 0;

void ClickBothButtons() {
    ++g_reentries;
    g_accepted += OnScrambleCommand(BN_CLICKED);
    g_accepted += OnUnscrambleCommand(BN_CLICKED);
}

}  // namespace

// The double's hook is taken off after the test, also after a failed ASSERT.
class WithReenters : public ScrambleStateFixture {
protected:
    void TearDown() override {
        if (setHook != nullptr) setHook(nullptr);
        ScrambleStateFixture::TearDown();
    }
    // The double's own export, beside the library's two (reenters.cpp).
    using Setter = void(void (*)());
    Setter *setHook = ProcAddress<Setter>(GetModuleHandleW(L"TANGLER.DLL"), "SetReentryHook");
};

TEST_F(WithReenters, CommandsArrivingDuringALibraryCallAreRefused) {
    ASSERT_NE(setHook, nullptr);
    setHook(ClickBothButtons);

    ASSERT_TRUE(OnScrambleCommand(BN_CLICKED));
    ASSERT_TRUE(OnUnscrambleCommand(BN_CLICKED));
    EXPECT_EQ(g_reentries, 2);
    EXPECT_EQ(g_accepted, 0);
    // An identity library: the sample comes back whole.
    EXPECT_EQ(std::string(Data(g_scrambleState.PlainText), Length(g_scrambleState.PlainText)), SampleText.Bytes);
}
