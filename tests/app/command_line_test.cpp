/*
 * Checks that CommandTail yields what follows the program name, quoted or not, and an empty text
 * for an unclosed quote, an empty line or null.
 */
#include <gtest/gtest.h>

#include <string>

#include "command_line.h"

TEST(CommandTailTest, SkipsTheProgramNameAndTheBlanksAfterIt) {
    struct Case {
        const wchar_t *line;
        const wchar_t *tail;
    };
    const Case cases[] = {
        {L"tangledemo.exe", L""},
        {L"tangledemo.exe a b", L"a b"},
        {L"tangledemo.exe \t  a", L"a"},
        {L"\"C:\\Program Files\\tangledemo.exe\" /x", L"/x"},
        {L"\"C:\\Program Files\\tangledemo.exe\"/x", L"/x"},
        {L"\"C:\\no closing quote a b", L""},
        {L"", L""},
    };
    // As std::wstring the characters are compared; bare pointers would compare by address.
    for (const Case &c : cases) EXPECT_EQ(std::wstring(CommandTail(c.line)), c.tail) << c.line;
    EXPECT_EQ(std::wstring(CommandTail(nullptr)), L"");
}
