/*
 * Turns exception codes into words that fit into a sentence. ExceptionName asks KnownExceptionName
 * first and falls back to the number, so it has text for any code, while a null from
 * KnownExceptionName lets a caller tell that a code is not in the list.
 */
#include "exception_names.h"

#include "text_format.h"

const char *KnownExceptionName(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "an access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "a stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "an illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "a privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "an integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "an integer overflow";
    case EXCEPTION_BREAKPOINT:
        return "a breakpoint";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "a misaligned access";
    case EXCEPTION_IN_PAGE_ERROR:
        return "a page that could not be read in";
    // These share one name, so the text does not tell which floating-point fault it was.
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return "a floating-point exception";
    case 0xC0000374:
        return "heap corruption";
    case 0xC0000409:
        return "a fail-fast exit or stack buffer overrun";
    case 0xE06D7363:
        return "a Visual C++ exception";
    case 0x20474343:
        return "a GCC C++ exception";
    default:
        return nullptr;
    }
}

std::string ExceptionName(DWORD code) {
    // The null must be caught here, as a std::string cannot be made from it. An unlisted code is
    // padded to eight digits: 0x1F gives "exception 0x0000001F".
    if (const char *name = KnownExceptionName(code)) return name;
    return Format("exception 0x%08lX", static_cast<unsigned long>(code));
}
