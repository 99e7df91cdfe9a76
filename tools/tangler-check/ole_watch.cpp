#include "ole_watch.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <oleauto.h>

#include <map>

namespace {

// Live blocks of the task allocator, by start address, with their sizes.
// Ordered, so that the block holding a given address can be found.
std::map<const char *, std::size_t> g_blocks;
std::ptrdiff_t g_handleOffset = -1;  // handle minus block start

class AllocatorSpy final : public IMallocSpy {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMallocSpy)) {
            *out = static_cast<IMallocSpy *>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // One static instance for the whole process: counting would not free it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T request) override {
        pendingSize_ = request;
        return request;
    }
    void *STDMETHODCALLTYPE PostAlloc(void *actual) override {
        if (actual != nullptr) g_blocks[static_cast<const char *>(actual)] = pendingSize_;
        return actual;
    }
    void *STDMETHODCALLTYPE PreFree(void *request, BOOL) override {
        g_blocks.erase(static_cast<const char *>(request));
        return request;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void *request, SIZE_T size, void **newRequest, BOOL) override {
        pendingBlock_ = static_cast<const char *>(request);
        pendingSize_ = size;
        *newRequest = request;
        return size;
    }
    void *STDMETHODCALLTYPE PostRealloc(void *actual, BOOL) override {
        // Success moves the block; a request for 0 bytes frees it; any
        // other failure leaves the old block as it was.
        if (actual != nullptr || pendingSize_ == 0) g_blocks.erase(pendingBlock_);
        if (actual != nullptr) g_blocks[static_cast<const char *>(actual)] = pendingSize_;
        return actual;
    }
    void *STDMETHODCALLTYPE PreGetSize(void *request, BOOL) override { return request; }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    void *STDMETHODCALLTYPE PreDidAlloc(void *request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void *, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    SIZE_T pendingSize_ = 0;
    const char *pendingBlock_ = nullptr;
};

AllocatorSpy g_spy;

// The block that holds `address`, if any.
const std::pair<const char *const, std::size_t> *BlockHolding(const char *address) {
    auto it = g_blocks.upper_bound(address);
    if (it == g_blocks.begin()) return nullptr;
    --it;
    return address < it->first + it->second ? &*it : nullptr;
}

}  // namespace

bool StartOleWatch() {
    // Without the cache a freed string goes back to the allocator at once.
    using SetOaNoCacheFunction = void(WINAPI *)();
    if (HMODULE oleaut = GetModuleHandleW(L"oleaut32.dll")) {
        auto proc = GetProcAddress(oleaut, "SetOaNoCache");
        if (proc != nullptr) reinterpret_cast<SetOaNoCacheFunction>(reinterpret_cast<void (*)()>(proc))();
    }
    if (FAILED(CoRegisterMallocSpy(&g_spy))) return false;

    // Measure where a string's handle lies inside its block.
    BSTR probe = SysAllocStringByteLen(nullptr, 13);
    if (probe == nullptr) return false;
    const char *handle = reinterpret_cast<const char *>(probe);
    if (const auto *block = BlockHolding(handle)) g_handleOffset = handle - block->first;
    SysFreeString(probe);
    if (g_handleOffset >= 0 && BlockHolding(handle) != nullptr) g_handleOffset = -1;  // free unseen
    return OleWatchWorks();
}

bool OleWatchWorks() { return g_handleOffset >= 0; }

OleBlock LookupOleString(const char *handle) {
    OleBlock result;
    if (handle == nullptr || !OleWatchWorks()) return result;
    const auto it = g_blocks.find(handle - g_handleOffset);
    if (it == g_blocks.end() || it->second < static_cast<std::size_t>(g_handleOffset)) return result;
    result.live = true;
    result.capacity = it->second - static_cast<std::size_t>(g_handleOffset);
    return result;
}
