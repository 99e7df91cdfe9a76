#include "ole_watch.h"

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <oleauto.h>

#include <map>
#include <set>

#include "proc_address.h"

namespace {

// Every thread of the process allocates through the task allocator, the
// library's own threads too, and the spy's methods run on each of them:
// the books below are kept under this lock, which nothing holds while it
// allocates through OLE or calls the library. The state between a Pre and
// its Post belongs to the calling thread.
CRITICAL_SECTION g_lock;

class Held {
public:
    Held() { EnterCriticalSection(&g_lock); }
    ~Held() { LeaveCriticalSection(&g_lock); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
};

thread_local SIZE_T t_pendingSize = 0;
thread_local const char *t_pendingBlock = nullptr;

// Live blocks of the task allocator, by start address, with their sizes.
// Ordered, so that the block holding a given address can be found. Made
// once and never destroyed: the library's threads may allocate until the
// last moment of the process, after the destructors of globals have run
// (a library that calls exit()).
std::map<const char *, std::size_t> &g_blocks = *new std::map<const char *, std::size_t>;
std::ptrdiff_t g_handleOffset = -1;  // handle minus block start
// Blocks freed since the spy started and not given out again, and the
// frees that the spy kept from the allocator: of a block freed already, or
// of one it never gave out.
std::set<const char *> &g_freed = *new std::set<const char *>;
unsigned long g_badFrees = 0;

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
        t_pendingSize = request;
        return request;
    }
    void *STDMETHODCALLTYPE PostAlloc(void *actual) override {
        if (actual != nullptr) {
            const Held held;
            g_blocks[static_cast<const char *>(actual)] = t_pendingSize;
            g_freed.erase(static_cast<const char *>(actual));
        }
        return actual;
    }
    // A second free of a block would damage the heap, or crash inside it
    // far from the call that did it (a large block is given back to the
    // system at once): the spy counts it and hands the allocator a null
    // pointer instead, which it ignores. `spied` says only whether a block
    // is live and spied, so a freed one is told by the spy's own books.
    void *STDMETHODCALLTYPE PreFree(void *request, BOOL) override {
        const auto *block = static_cast<const char *>(request);
        if (request == nullptr) return request;
        const Held held;
        if (g_blocks.erase(block) != 0) {
            g_freed.insert(block);
            return request;
        }
        if (g_freed.count(block) == 0) return request;  // from before the spy
        ++g_badFrees;
        return nullptr;
    }
    void STDMETHODCALLTYPE PostFree(BOOL) override {}
    SIZE_T STDMETHODCALLTYPE PreRealloc(void *request, SIZE_T size, void **newRequest, BOOL) override {
        t_pendingBlock = static_cast<const char *>(request);
        t_pendingSize = size;
        *newRequest = request;
        return size;
    }
    void *STDMETHODCALLTYPE PostRealloc(void *actual, BOOL) override {
        // Success moves the block; a request for 0 bytes frees it; any
        // other failure leaves the old block as it was.
        const Held held;
        if ((actual != nullptr || t_pendingSize == 0) && g_blocks.erase(t_pendingBlock) != 0)
            g_freed.insert(t_pendingBlock);
        if (actual != nullptr) {
            g_blocks[static_cast<const char *>(actual)] = t_pendingSize;
            g_freed.erase(static_cast<const char *>(actual));
        }
        return actual;
    }
    // Wine's SysFreeString asks the block's size before it frees it; for a
    // block freed already the heap would read freed memory (or crash on a
    // null pointer), so it is asked about a live block of the spy's own in
    // the same heap instead, the process heap that the task allocator
    // uses, and PreFree then keeps the free from the allocator.
    void *STDMETHODCALLTYPE PreGetSize(void *request, BOOL) override {
        if (request == nullptr) return request;
        const Held held;
        if (g_freed.count(static_cast<const char *>(request)) == 0) return request;
        if (spare_ == nullptr) spare_ = HeapAlloc(GetProcessHeap(), 0, 16);
        return spare_;
    }
    SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
    void *STDMETHODCALLTYPE PreDidAlloc(void *request, BOOL) override { return request; }
    int STDMETHODCALLTYPE PostDidAlloc(void *, BOOL, int actual) override { return actual; }
    void STDMETHODCALLTYPE PreHeapMinimize() override {}
    void STDMETHODCALLTYPE PostHeapMinimize() override {}

private:
    void *spare_ = nullptr;  // kept for the life of the process
};

AllocatorSpy g_spy;

// The block that holds `address`, if any; under the lock.
const std::pair<const char *const, std::size_t> *BlockHolding(const char *address) {
    auto it = g_blocks.upper_bound(address);
    if (it == g_blocks.begin()) return nullptr;
    --it;
    return address < it->first + it->second ? &*it : nullptr;
}

}  // namespace

// oleaut32's own switch for its string cache, which no header declares.
void WINAPI SetOaNoCache();

bool StartOleWatch() {
    InitializeCriticalSection(&g_lock);
    // Without the cache a freed string goes back to the allocator at once.
    if (const auto noCache = ProcAddress<decltype(SetOaNoCache)>(GetModuleHandleW(L"oleaut32.dll"), "SetOaNoCache"))
        noCache();
    if (FAILED(CoRegisterMallocSpy(&g_spy))) return false;

    // Measure where a string's handle lies inside its block. The library is
    // not loaded yet: nothing else allocates meanwhile.
    BSTR probe = SysAllocStringByteLen(nullptr, 13);
    if (probe == nullptr) return false;
    const char *handle = reinterpret_cast<const char *>(probe);
    std::ptrdiff_t offset = -1;
    {
        const Held held;
        if (const auto *block = BlockHolding(handle)) offset = handle - block->first;
    }
    SysFreeString(probe);
    const Held held;
    if (offset >= 0 && BlockHolding(handle) != nullptr) offset = -1;  // free unseen
    g_handleOffset = offset;
    return OleWatchWorks();
}

bool OleWatchWorks() { return g_handleOffset >= 0; }

unsigned long OleBadFrees() {
    const Held held;
    return g_badFrees;
}

OleBlock LookupOleString(const char *handle) {
    OleBlock result;
    if (handle == nullptr || !OleWatchWorks()) return result;
    const Held held;
    const auto it = g_blocks.find(handle - g_handleOffset);
    if (it == g_blocks.end() || it->second < static_cast<std::size_t>(g_handleOffset)) return result;
    result.live = true;
    result.capacity = it->second - static_cast<std::size_t>(g_handleOffset);
    return result;
}
