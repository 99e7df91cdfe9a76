// ByteString: 8-bit text in the system's ANSI code page, held in an OLE
// string allocation. This is the layout TANGLER.DLL reads and returns.
//
//   handle - 4   unsigned 32-bit byte count (the terminator not counted)
//   handle       the bytes; zero bytes inside are text, not an end
//   handle + n   zero terminator appended by OLE
//
// The null handle is the empty text. Nothing here ever asks OLE for a
// zero-byte allocation, but a zero-length one may arrive from the library
// and then counts as empty.
//
// Ownership:
//  - ByteString owns one allocation (move-only) and frees it when it takes
//    another value, when it is cleared, and when it is destroyed.
//  - ByteView borrows: it reads a variable or a literal and never frees.
//  - ByteLiteral is a static record in the same layout, read in place.
//  - ByteValue is an operand that is either borrowed or an owned temporary;
//    operations that consume an owned temporary free it.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "byte_literal.h"

using ByteHandle = char *;

// The OLE string functions, replaceable so that tests can count calls or
// make allocations fail.
struct OleStringAllocator {
    BSTR(WINAPI *AllocBytes)(LPCSTR source, UINT byteCount);
    BSTR(WINAPI *AllocChars)(const OLECHAR *source, UINT charCount);
    void(WINAPI *Free)(BSTR value);
};
const OleStringAllocator &CurrentOleStringAllocator();
// Null restores the platform's functions.
void SetOleStringAllocator(const OleStringAllocator *allocator);

std::uint32_t Length(ByteView s);
// For the null handle, the address of an empty, zero-terminated text.
const char *Data(ByteView s);

class ByteString {
public:
    ByteString() = default;
    ~ByteString();
    ByteString(ByteString &&other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ByteString &operator=(ByteString &&other) noexcept;
    ByteString(const ByteString &) = delete;
    ByteString &operator=(const ByteString &) = delete;

    // Takes over a handle that the caller owns (for example a library result).
    static ByteString FromOwnedHandle(ByteHandle handle);

    ByteView View() const { return ByteView(handle_); }
    operator ByteView() const { return View(); }
    ByteHandle Handle() const { return handle_; }
    // Gives the allocation up to the caller, leaving this empty.
    ByteHandle Release() { return std::exchange(handle_, nullptr); }

private:
    friend ByteHandle *HandleAddress(ByteString &variable);
    friend void AdoptHandle(ByteString &target, ByteHandle handle);
    ByteHandle handle_ = nullptr;
};

// The address of the variable's handle slot; the library may replace it.
ByteHandle *HandleAddress(ByteString &variable);
// The target takes the handle itself (no copy), then frees what it held.
void AdoptHandle(ByteString &target, ByteHandle handle);
// Copies the source's bytes; an allocation of the same length is reused.
void AssignCopy(ByteString &target, ByteView source);
void Clear(ByteString &target);

// An operand that is either borrowed or an owned temporary.
class ByteValue {
public:
    ByteValue(ByteView borrowed) : borrowed_(borrowed) {}
    template <std::size_t N>
    ByteValue(const ByteLiteral<N> &literal) : borrowed_(literal.View()) {}
    ByteValue(ByteString &&owned) : owned_(std::move(owned)) {}

    ByteView View() const { return owned_.Handle() != nullptr ? owned_.View() : borrowed_; }
    bool IsOwned() const { return owned_.Handle() != nullptr; }
    // The owned temporary, or an empty ByteString when the value is borrowed.
    ByteString TakeOwned() { return std::move(owned_); }

private:
    ByteString owned_;
    ByteView borrowed_;
};

// a's bytes followed by b's. With an empty operand the other one is the
// result itself and nothing is allocated; owned operands are freed once
// copied. A failed allocation gives the empty text.
ByteValue Concatenate(ByteValue a, ByteValue b);

// A UTF-16 OLE string, owned. Null is the empty text.
class Utf16String {
public:
    Utf16String() = default;
    explicit Utf16String(BSTR owned) : value_(owned) {}
    ~Utf16String();
    Utf16String(Utf16String &&other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    Utf16String &operator=(Utf16String &&other) noexcept;
    Utf16String(const Utf16String &) = delete;
    Utf16String &operator=(const Utf16String &) = delete;

    BSTR Get() const { return value_; }
    // What a window receives: never a null pointer, an empty text instead.
    const wchar_t *CStr() const { return value_ != nullptr ? value_ : L""; }

private:
    BSTR value_ = nullptr;
};

// Both conversions use CP_ACP and explicit lengths, so zero bytes survive.
Utf16String ToUtf16(ByteValue s);
ByteString FromUtf16(const Utf16String &w);

// An 8-bit, zero-terminated copy for one platform call (LoadLibraryA,
// GetProcAddress). Null when the text is empty or the copy failed.
class AnsiArgument {
public:
    explicit AnsiArgument(ByteValue s);
    const char *Get() const { return Length(copy_) != 0 ? copy_.Handle() : nullptr; }

private:
    ByteString copy_;
};
