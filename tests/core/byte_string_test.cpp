/*
 * Checks the byte strings and their UTF-16 and ANSI conversions by contents, by handle and by the
 * allocations and frees an OleSpy counts. Handle comparisons tell a borrowed or reused buffer from
 * a copy. Starting strings come straight from the system functions, so a spy counts their frees
 * but not their making. Where the last owner's free is to be counted, an inner block ends its life
 * before the count is read.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "byte_string.h"
#include "ole_spy.h"

namespace {

constexpr ByteLiteral kHello("hello");
constexpr ByteLiteral kWorld(" world");
constexpr ByteLiteral kEmpty("");

// Calls the system directly, past the allocator a spy installs, so `allocations` holds only what
// the code under test asked for. The result has no owner until FromOwnedHandle or AdoptHandle
// takes it.
ByteHandle NewAllocation(const char *bytes, UINT n) {
    return reinterpret_cast<ByteHandle>(SysAllocStringByteLen(bytes, n));
}

// Built from pointer and length, so a zero byte inside the text stays in the comparison.
std::string Bytes(ByteView v) { return std::string(Data(v), Length(v)); }

// A BSTR has its byte count in the four bytes before the address it is known by, and two zero
// bytes after the text. The literal must look the same, as its handle is used wherever an
// allocated one is.
TEST(ByteLiteralTest, IsReadInPlaceWithTheAllocationLayout) {
    std::uint32_t prefix;
    std::memcpy(&prefix, kHello.View().Handle() - 4, 4);
    EXPECT_EQ(prefix, 5u);
    EXPECT_EQ(Length(kHello.View()), 5u);
    EXPECT_EQ(kHello.View().Handle()[5], '\0');
    EXPECT_EQ(kHello.View().Handle()[6], '\0');
}

// A search for the terminator would stop after "a" and give 1 instead of 3. The empty view has no
// allocation, yet Data gives a readable empty text for it.
TEST(ByteStringTest, LengthComesFromThePrefixNotFromAZeroByte) {
    ByteString s = ByteString::FromOwnedHandle(NewAllocation("a\0b", 3));
    EXPECT_EQ(Length(s), 3u);
    EXPECT_EQ(Bytes(s), std::string("a\0b", 3));
    EXPECT_EQ(Length(ByteView()), 0u);
    EXPECT_STREQ(Data(ByteView()), "");
}

// Five bytes replace five, so the text is overwritten in place and a handle taken before the copy
// still holds.
TEST(ByteStringTest, AssignCopyReusesAnAllocationOfTheSameLength) {
    OleSpy spy;
    ByteString target = ByteString::FromOwnedHandle(NewAllocation("HELLO", 5));
    const ByteHandle before = target.Handle();
    AssignCopy(target, kHello.View());
    EXPECT_EQ(target.Handle(), before);
    EXPECT_EQ(Bytes(target), "hello");
    EXPECT_EQ(spy.allocations, 0);
    EXPECT_EQ(spy.frees, 0);
}

// Two bytes cannot become five in place: one allocation is made and the old one is released, so a
// handle kept from before the copy is dead.
TEST(ByteStringTest, AssignCopyOfAnotherLengthAllocatesAndFreesTheOld) {
    OleSpy spy;
    ByteString target = ByteString::FromOwnedHandle(NewAllocation("xy", 2));
    const ByteHandle old = target.Handle();
    AssignCopy(target, kHello.View());
    EXPECT_NE(target.Handle(), nullptr);
    EXPECT_EQ(Bytes(target), "hello");
    EXPECT_EQ(spy.allocations, 1);
    EXPECT_EQ(spy.freed.count(reinterpret_cast<BSTR>(old)), 1u);
}

TEST(ByteStringTest, AssignCopyFromEmptyLeavesTheNullHandle) {
    struct Case {
        const char *name;
        ByteHandle start;
    };
    // The second case is a real allocation that holds no bytes: its handle is not null, so it must
    // be freed as the text is. Both are made before the spy of their pass exists.
    for (const Case &c : {Case{"text", NewAllocation("abc", 3)}, Case{"zero-length", NewAllocation(nullptr, 0)}}) {
        SCOPED_TRACE(c.name);
        OleSpy spy;
        ByteString target = ByteString::FromOwnedHandle(c.start);
        AssignCopy(target, ByteView());
        EXPECT_EQ(target.Handle(), nullptr);
        EXPECT_EQ(spy.frees, 1);
        AssignCopy(target, kEmpty.View());
        EXPECT_EQ(target.Handle(), nullptr);
        EXPECT_EQ(spy.allocations, 0);  // never a zero-byte request
    }
}

// No bytes are copied: the caller's handle becomes the string's own, and the caller must not free
// it. Adopting null releases what is held, which brings the frees to two: "old", then "new!".
TEST(ByteStringTest, AdoptHandleTakesTheHandleItselfAndFreesThePrevious) {
    OleSpy spy;
    ByteString target = ByteString::FromOwnedHandle(NewAllocation("old", 3));
    const ByteHandle old = target.Handle();
    const ByteHandle fresh = NewAllocation("new!", 4);
    AdoptHandle(target, fresh);
    EXPECT_EQ(target.Handle(), fresh);
    EXPECT_EQ(spy.freed.count(reinterpret_cast<BSTR>(old)), 1u);
    AdoptHandle(target, nullptr);
    EXPECT_EQ(target.Handle(), nullptr);
    EXPECT_EQ(spy.frees, 2);
}

TEST(ByteStringTest, AZeroLengthAllocationCountsAsEmptyAndIsStillFreed) {
    OleSpy spy;
    ByteString s = ByteString::FromOwnedHandle(NewAllocation(nullptr, 0));
    EXPECT_EQ(Length(s), 0u);
    // Emptiness goes by length, not by a null handle, so this non-null allocation converts to null
    // like an empty view.
    EXPECT_EQ(ToUtf16(s.View()).Get(), nullptr);
    AssignCopy(s, kHello.View());
    EXPECT_EQ(spy.frees, 1);
    EXPECT_EQ(Bytes(s), "hello");
}

// The literal's bytes are not from the OLE allocator and must not reach its free function. The
// second Clear finds a null handle and frees nothing, so the count stays at one.
TEST(ByteStringTest, ClearingACopyOfALiteralFreesOnlyTheCopy) {
    OleSpy spy;
    ByteString s;
    AssignCopy(s, kHello.View());
    EXPECT_NE(s.Handle(), kHello.View().Handle());
    Clear(s);
    Clear(s);
    EXPECT_EQ(spy.frees, 1);
    EXPECT_EQ(Bytes(kHello.View()), "hello");
}

// Both the move constructor and the move assignment leave their source without the handle. Three
// strings are destroyed at the end of the block, but only `c` still owns anything.
TEST(ByteStringTest, MovingHandsOverTheAllocationOnce) {
    OleSpy spy;
    {
        ByteString a;
        AssignCopy(a, kHello.View());
        ByteString b = std::move(a);
        EXPECT_EQ(a.Handle(), nullptr);
        ByteString c;
        c = std::move(b);
        EXPECT_EQ(Bytes(c), "hello");
    }
    EXPECT_EQ(spy.allocations, 1);
    EXPECT_EQ(spy.frees, 1);
}

// The result borrows the other operand's handle, so that operand must outlive it; the literals
// here last for the whole run.
TEST(ConcatenateTest, AnEmptyOperandGivesTheOtherWithoutAllocating) {
    OleSpy spy;
    ByteValue left = Concatenate(kEmpty, kWorld);
    ByteValue right = Concatenate(kHello, ByteView());
    EXPECT_EQ(left.View().Handle(), kWorld.View().Handle());
    EXPECT_EQ(right.View().Handle(), kHello.View().Handle());
    EXPECT_FALSE(left.IsOwned());
    EXPECT_EQ(spy.allocations, 0);
}

// 5 + 6 = 11 bytes, requested once at the final size.
TEST(ConcatenateTest, TwoLiteralsMakeOneAllocationOfTheSummedLength) {
    OleSpy spy;
    {
        ByteValue joined = Concatenate(kHello, kWorld);
        EXPECT_TRUE(joined.IsOwned());
        EXPECT_EQ(Length(joined.View()), 11u);
        EXPECT_EQ(Bytes(joined.View()), "hello world");
    }
    EXPECT_EQ(spy.allocations, 1);
    EXPECT_EQ(spy.frees, 1);
}

TEST(ConcatenateTest, OwnedOperandsAreFreedOnceJoined) {
    OleSpy spy;
    {
        ByteValue inner = Concatenate(kHello, kWorld);
        // Two allocations in all, of 11 and then 16 bytes. The moved-in join is released by this
        // call, though `inner` itself is still in scope.
        ByteValue outer = Concatenate(std::move(inner), kHello);
        EXPECT_EQ(Bytes(outer.View()), "hello worldhello");
        EXPECT_EQ(spy.frees, 1);  // the inner join, once copied
    }
    EXPECT_EQ(spy.allocations, 2);
    EXPECT_EQ(spy.frees, 2);
}

// Five bytes give five wide characters, the zero among them. The comparisons state the length, as
// one that stopped at the zero would see only "ab".
TEST(Utf16Test, ConversionKeepsAZeroByteAtItsPlace) {
    constexpr ByteLiteral withZero("ab\0cd");
    Utf16String w = ToUtf16(withZero);
    ASSERT_NE(w.Get(), nullptr);
    EXPECT_EQ(SysStringLen(w.Get()), 5u);
    EXPECT_EQ(std::wstring(w.Get(), 5), std::wstring(L"ab\0cd", 5));
    ByteString back = FromUtf16(w);
    EXPECT_EQ(Bytes(back), std::string("ab\0cd", 5));
}

TEST(Utf16Test, BytesAboveSevenBitsAreReadInTheAnsiCodePage) {
    constexpr ByteLiteral high("\xE9\x80\xFF");
    Utf16String w = ToUtf16(high);
    ASSERT_NE(w.Get(), nullptr);
    wchar_t expected[3] = {};
    // The expected text is asked of the system at run time, since it depends on the machine's code
    // page. The test needs a code page that reads each of these bytes as one character, hence the
    // assertion on 3.
    ASSERT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "\xE9\x80\xFF", 3, expected, 3), 3);
    EXPECT_EQ(std::wstring(w.Get(), SysStringLen(w.Get())), std::wstring(expected, 3));
    EXPECT_EQ(Bytes(FromUtf16(w)), "\xE9\x80\xFF");
}

TEST(Utf16Test, EmptyTextsConvertToNull) {
    OleSpy spy;
    EXPECT_EQ(ToUtf16(ByteView()).Get(), nullptr);
    EXPECT_EQ(ToUtf16(kEmpty).Get(), nullptr);
    EXPECT_STREQ(ToUtf16(ByteView()).CStr(), L"");
    EXPECT_EQ(FromUtf16(Utf16String()).Handle(), nullptr);
    // Not null, but of length zero: converting back must treat it as empty too.
    Utf16String emptyAllocation(SysAllocStringLen(nullptr, 0));
    EXPECT_EQ(FromUtf16(emptyAllocation).Handle(), nullptr);
    EXPECT_EQ(spy.allocations, 0);
}

// The two allocations are the 11 joined bytes and the wide text. The join is gone by the end of
// the statement, while `w` still holds its own, so one free is counted.
TEST(Utf16Test, AnOwnedTemporaryIsFreedOnceConverted) {
    OleSpy spy;
    Utf16String w = ToUtf16(Concatenate(kHello, kWorld));
    EXPECT_EQ(std::wstring(w.CStr()), L"hello world");
    EXPECT_EQ(spy.allocations, 2);
    EXPECT_EQ(spy.frees, 1);
}

// A refused allocation shows as a null handle, the same as an empty text, so a caller cannot tell
// the two apart by the value.
TEST(AllocationFailureTest, EveryOperationGivesAnEmptyValueAndGoesOn) {
    OleSpy spy;
    ByteString target = ByteString::FromOwnedHandle(NewAllocation("xy", 2));
    spy.failAllocations = true;

    AssignCopy(target, kHello.View());
    EXPECT_EQ(target.Handle(), nullptr);
    EXPECT_EQ(spy.frees, 1);  // the previous allocation is gone all the same

    EXPECT_EQ(Concatenate(kHello, kWorld).View().Handle(), nullptr);
    EXPECT_EQ(ToUtf16(kHello).Get(), nullptr);
    // Made by the system directly, so it succeeds while the spy refuses; the null below is then
    // the failure of FromUtf16, not of its input.
    Utf16String w(SysAllocString(L"text"));
    EXPECT_EQ(FromUtf16(w).Handle(), nullptr);
    EXPECT_EQ(AnsiArgument(kHello).Get(), nullptr);
}

// The copy belongs to the AnsiArgument and lives as long as it does. The empty argument makes no
// allocation, so the counts stay at one each.
TEST(AnsiArgumentTest, GivesAZeroTerminatedCopyOrNullForEmpty) {
    OleSpy spy;
    {
        AnsiArgument name(kHello);
        ASSERT_NE(name.Get(), nullptr);
        EXPECT_NE(name.Get(), kHello.View().Handle());
        EXPECT_STREQ(name.Get(), "hello");
        EXPECT_EQ(AnsiArgument(kEmpty).Get(), nullptr);
    }
    EXPECT_EQ(spy.allocations, 1);
    EXPECT_EQ(spy.frees, 1);
}

}  // namespace
