// FromUtf16 in a file of its own: a static library's object file that
// nothing references is not linked in, so a program that never converts
// back to 8-bit text imports no SysStringByteLen.
#include "byte_string.h"

ByteString FromUtf16(const Utf16String &w) {
    const UINT k = w.Get() != nullptr ? SysStringByteLen(w.Get()) / 2 : 0;
    if (k == 0 || k > INT_MAX) return ByteString();
    const int n = WideCharToMultiByte(CP_ACP, 0, w.Get(), static_cast<int>(k), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return ByteString();
    auto h = reinterpret_cast<ByteHandle>(CurrentOleStringAllocator().AllocBytes(nullptr, static_cast<UINT>(n)));
    if (h != nullptr) WideCharToMultiByte(CP_ACP, 0, w.Get(), static_cast<int>(k), h, n, nullptr, nullptr);
    return ByteString::FromOwnedHandle(h);
}
