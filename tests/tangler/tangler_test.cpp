// The reference TANGLER.DLL, called the way the program calls it.
#include <gtest/gtest.h>

#include <tangler.h>

#include <climits>
#include <string>
#include <vector>

#include "byte_string.h"
#include "sample_text.h"

namespace {

// The length is passed in bytes, so zero bytes inside the text survive. Empty input gives a
// default ByteString and allocates nothing here; EmptyOrNullTextGivesNull therefore builds its
// allocated string of length zero itself.
ByteString Make(const std::string &bytes) {
    if (bytes.empty()) return ByteString();
    return ByteString::FromOwnedHandle(reinterpret_cast<ByteHandle>(SysAllocStringByteLen(bytes.data(), bytes.size())));
}

std::string Text(const ByteString &s) { return std::string(Data(s), Length(s)); }

struct RoundTrip {
    std::string scrambled;
    std::string restored;
    std::int32_t keyAfter;
};

// Both calls get the address of the same key, so a change made by SCRAMBLE would reach UNSCRAMBLE
// and show in keyAfter.
RoundTrip CallRoundTrip(const std::string &input, std::int32_t key) {
    ByteString text = Make(input);
    const ByteHandle given = text.Handle();
    ByteString scrambled = ByteString::FromOwnedHandle(SCRAMBLE(HandleAddress(text), &key));
    // Null is accepted here, as for empty input; any other result must be a new string, or two
    // ByteStrings would own the same handle.
    EXPECT_TRUE(scrambled.Handle() == nullptr || scrambled.Handle() != given);
    EXPECT_EQ(text.Handle(), given);  // the caller's text is left as it was
    ByteString restored = ByteString::FromOwnedHandle(UNSCRAMBLE(HandleAddress(scrambled), &key));
    return {Text(scrambled), Text(restored), key};
}

bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

const std::string kSample = SampleText.Bytes;

TEST(ReferenceLibraryTest, RoundTripsOverKeysAndLengths) {
    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes.push_back(static_cast<char>(b));
    std::string large(1 << 20, '\0');
    // 131 is odd, so 256 neighbouring bytes within a block of 512 take every value, and i >> 9
    // raises each block by one: byte 0 is 0, byte 512 is 67072 + 1, which is 1 modulo 256.
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + (i >> 9));

    const std::vector<std::string> inputs = {kSample, allBytes, "x", std::string("\0", 1), large};
    const std::int32_t keys[] = {0, 1, 2, 86399, 86400, -1, -86400, INT32_MIN, INT32_MAX, 123456789};
    for (const std::string &input : inputs) {
        for (std::int32_t key : keys) {
            SCOPED_TRACE(testing::Message() << "length " << input.size() << ", key " << key);
            const RoundTrip r = CallRoundTrip(input, key);
            EXPECT_EQ(r.keyAfter, key);
            ASSERT_EQ(r.scrambled.size(), input.size());
            // Compared as a bool, so a failure does not print strings of up to 1 MiB.
            EXPECT_TRUE(r.restored == input);
        }
    }
}

TEST(ReferenceLibraryTest, EmptyOrNullTextGivesNull) {
    std::int32_t key = 42;
    ByteHandle none = nullptr;
    EXPECT_EQ(SCRAMBLE(&none, &key), nullptr);
    EXPECT_EQ(UNSCRAMBLE(&none, &key), nullptr);
    ByteString zeroLength =
        ByteString::FromOwnedHandle(reinterpret_cast<ByteHandle>(SysAllocStringByteLen(nullptr, 0)));
    EXPECT_EQ(SCRAMBLE(HandleAddress(zeroLength), &key), nullptr);
}

TEST(ReferenceLibraryTest, LettersStayLettersAndDigitsStayDigits) {
    const std::string input = kSample + "0123456789";
    for (std::int32_t key = 0; key <= 86400; key += 997) {
        const std::string out = CallRoundTrip(input, key).scrambled;
        for (std::size_t i = 0; i < input.size(); ++i) {
            const auto in = static_cast<unsigned char>(input[i]);
            const auto c = static_cast<unsigned char>(out[i]);
            // A character that is no letter must come out as a digit, so the input may hold
            // letters and digits only.
            ASSERT_TRUE(IsLetter(in) ? IsLetter(c) : IsDigit(c)) << "key " << key << " at " << i;
        }
    }
}

TEST(ReferenceLibraryTest, KeysOneSecondApartGiveDifferentResults) {
    for (std::int32_t key = 0; key < 86400; key += 1234) {
        const std::string a = CallRoundTrip(kSample, key).scrambled;
        const std::string b = CallRoundTrip(kSample, key + 1).scrambled;
        int same = 0;
        // Counts the positions where both results agree, for example under keys 1234 and 1235; up
        // to 9 may, since different keys can still give the same character at some place.
        for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
        EXPECT_LT(same, 10) << "key " << key;
        EXPECT_NE(a, kSample);
    }
}

}  // namespace
