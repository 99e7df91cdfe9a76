// The x87 mode functions against the unit itself: the exact word goes in
// and comes back, the SSE unit is left alone, and rounding follows the word.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cstdint>

#include "fpu.h"

namespace {

// The SSE unit's control register. 32-bit code is built without SSE by
// default, so this one function asks for it.
__attribute__((target("sse"))) unsigned Mxcsr() { return _mm_getcsr(); }
__attribute__((target("sse"))) void SetMxcsr(unsigned value) { _mm_setcsr(value); }

constexpr std::uint16_t kReservedBit = 0x0040;  // reads back as 1 whatever is written

class FpuTest : public ::testing::Test {
protected:
    void TearDown() override { RestoreFpuMode(); }
};

TEST_F(FpuTest, TheWordWrittenIsTheWordReadBack) {
    const std::uint16_t words[] = {kProgramFpuControlWord, 0x027F, 0x0E7F, 0x0F7F, 0x1F3F, 0x137F};
    for (const std::uint16_t word : words) {
        SCOPED_TRACE(word);
        SetFpuControlWord(word);
        EXPECT_EQ(GetFpuControlWord(), word | kReservedBit);
    }
    RestoreFpuMode();
    EXPECT_EQ(GetFpuControlWord(), kProgramFpuControlWord | kReservedBit);
    EXPECT_TRUE(InProgramFpuMode());
}

TEST_F(FpuTest, TheSseUnitKeepsItsOwnMode) {
    // Round toward zero, exceptions masked: unlike both words used below.
    const unsigned mxcsr = 0x7F80;
    SetMxcsr(mxcsr);
    SetFpuControlWord(0x0B7F);  // round up
    EXPECT_EQ(Mxcsr(), mxcsr);
    RestoreFpuMode();
    EXPECT_EQ(Mxcsr(), mxcsr);
    SetMxcsr(0x1F80);  // the platform's default
}

TEST_F(FpuTest, RoundingFollowsTheWord) {
    struct Case {
        std::uint16_t word;
        double value;
        std::int32_t rounded;
    };
    constexpr std::uint16_t kNearest = kProgramFpuControlWord, kDown = 0x177F, kUp = 0x1B7F, kTowardZero = 0x1F7F;
    const Case cases[] = {
        {kNearest, 2.5, 2},
        {kNearest, 3.5, 4},
        {kNearest, -2.5, -2},
        {kNearest, 2.51, 3},
        {kNearest, 2147483647.0, 2147483647},
        {kDown, 2.7, 2},
        {kDown, -2.1, -3},
        {kUp, 2.1, 3},
        {kUp, -2.7, -2},
        {kTowardZero, 2.9, 2},
        {kTowardZero, -2.9, -2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << std::dec << ' ' << c.value);
        SetFpuControlWord(c.word);
        EXPECT_EQ(RoundToInt32(c.value), c.rounded);
    }
}

TEST_F(FpuTest, RoundingLeavesTheRegisterStackAsItFoundIt) {
    // The unit has eight registers: a value left on the stack by each call
    // would make the ninth call overflow and give the integer indefinite.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(RoundToInt32(i + 0.25), i) << "call " << i;
}

}  // namespace
