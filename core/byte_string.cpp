/*
 * Holds 8-bit and UTF-16 text in OLE string allocations, every one made and freed through the
 * single g_allocator table. ByteString changes of value end in AdoptHandle, which stores the new
 * handle before freeing the old one. A failed allocation shows up as the null handle, so callers
 * see it as empty text.
 */
#include "byte_string.h"

#include <cstring>

namespace {

const OleStringAllocator kPlatformAllocator = {SysAllocStringByteLen, SysAllocStringLen, SysFreeString};
// Strings don't remember their allocator: each is freed by the table in force at that moment, so a
// replacement must be able to free strings that are still alive.
const OleStringAllocator *g_allocator = &kPlatformAllocator;

void FreeBytes(ByteHandle handle) {
    if (handle != nullptr) g_allocator->Free(reinterpret_cast<BSTR>(handle));
}

// n > 0 bytes, not filled in. A null source makes OLE skip the copy; it
// still appends the zero terminator.
ByteHandle AllocBytes(std::uint32_t n) { return reinterpret_cast<ByteHandle>(g_allocator->AllocBytes(nullptr, n)); }

ByteString NewCopy(const char *bytes, std::uint32_t n) {
    if (n == 0) return ByteString();
    ByteHandle h = AllocBytes(n);
    if (h != nullptr) std::memcpy(h, bytes, n);
    return ByteString::FromOwnedHandle(h);
}

}  // namespace

const OleStringAllocator &CurrentOleStringAllocator() { return *g_allocator; }

void SetOleStringAllocator(const OleStringAllocator *allocator) {
    g_allocator = allocator != nullptr ? allocator : &kPlatformAllocator;
}

std::uint32_t Length(ByteView s) {
    std::uint32_t n = 0;
    // The count sits in the four bytes before the text, so a null handle must be ruled out before
    // stepping back.
    if (s.Handle() != nullptr) std::memcpy(&n, s.Handle() - sizeof n, sizeof n);
    return n;
}

const char *Data(ByteView s) { return s.Handle() != nullptr ? s.Handle() : ""; }

ByteString::~ByteString() { FreeBytes(handle_); }

ByteString &ByteString::operator=(ByteString &&other) noexcept {
    if (this != &other) AdoptHandle(*this, other.Release());
    return *this;
}

ByteString ByteString::FromOwnedHandle(ByteHandle handle) {
    ByteString s;
    s.handle_ = handle;
    return s;
}

ByteHandle *HandleAddress(ByteString &variable) { return &variable.handle_; }

void AdoptHandle(ByteString &target, ByteHandle handle) {
    ByteHandle previous = std::exchange(target.handle_, handle);
    // Adopting the handle already held must not free it, or the target would be left dangling.
    if (previous != handle) FreeBytes(previous);
}

void AssignCopy(ByteString &target, ByteView source) {
    const std::uint32_t n = Length(source);
    if (source.Handle() != nullptr && target.Handle() != nullptr && Length(target) == n) {
        // memmove: the source may be the target's own allocation.
        std::memmove(target.Handle(), source.Handle(), n);
        return;
    }
    // The copy is made before the old allocation is freed; if it fails, the target ends up empty
    // and its former text is lost.
    AdoptHandle(target, NewCopy(source.Handle(), n).Release());
}

void Clear(ByteString &target) { AdoptHandle(target, nullptr); }

ByteValue Concatenate(ByteValue a, ByteValue b) {
    const std::uint32_t na = Length(a.View());
    const std::uint32_t nb = Length(b.View());
    // A borrowed operand is returned still borrowed, so the result must not outlive the variable
    // it views.
    if (na == 0) return b;
    if (nb == 0) return a;
    // Keeps the sum within 32 bits: 3 and 0xFFFFFFFD would wrap to 0, and the copies would overrun
    // the block.
    if (na > UINT32_MAX - nb) return ByteValue(ByteView());
    ByteHandle h = AllocBytes(na + nb);
    if (h != nullptr) {
        std::memcpy(h, a.View().Handle(), na);
        std::memcpy(h + na, b.View().Handle(), nb);
    }
    // a and b, if owned, are freed as they go out of scope.
    return ByteValue(ByteString::FromOwnedHandle(h));
}

Utf16String::~Utf16String() {
    if (value_ != nullptr) g_allocator->Free(value_);
}

Utf16String &Utf16String::operator=(Utf16String &&other) noexcept {
    if (this != &other) {
        // The inner exchange empties other, the outer one installs its value, and old frees the
        // previous string on leaving the block.
        Utf16String old(std::exchange(value_, std::exchange(other.value_, nullptr)));
    }
    return *this;
}

Utf16String ToUtf16(ByteValue s) {
    const std::uint32_t n = Length(s.View());
    // The converter takes an int length and fails on zero.
    if (n == 0 || n > INT_MAX) return Utf16String();
    const char *bytes = Data(s.View());
    const int m = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes, static_cast<int>(n), nullptr, 0);
    if (m <= 0) return Utf16String();
    Utf16String w(g_allocator->AllocChars(nullptr, static_cast<UINT>(m)));
    if (w.Get() == nullptr) return w;
    MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes, static_cast<int>(n), w.Get(), m);
    return w;
}

AnsiArgument::AnsiArgument(ByteValue s) {
    if (s.IsOwned()) {
        // An owned temporary is moved in without allocating; only borrowed text is copied.
        copy_ = s.TakeOwned();
    } else {
        const ByteView v = s.View();
        copy_ = NewCopy(v.Handle(), Length(v));
    }
}
