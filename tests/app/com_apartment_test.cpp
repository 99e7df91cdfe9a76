// Start-up's COM apartment on threads that come to it in each state: the
// thread leaves at shut-down exactly what it joined, and no use that
// something else made before it.
#include <gtest/gtest.h>

#include <objbase.h>

#include <thread>

#include "startup.h"

namespace {

enum class Before { NoApartment, SingleThreaded, MultiThreaded };

struct Outcome {
    bool joined = false;
    HRESULT probe = E_FAIL;  // joining the earlier apartment again afterwards
};

// On a thread of its own: the earlier use, start-up's join and shut-down's
// leave, then a probe of what is left; everything undone at the end.
Outcome JoinAndLeaveOnAThreadThatHas(Before before) {
    Outcome out;
    std::thread([&] {
        int earlierUses = 0;
        DWORD model = COINIT_MULTITHREADED;
        if (before == Before::SingleThreaded) model = COINIT_APARTMENTTHREADED;
        if (before != Before::NoApartment && SUCCEEDED(CoInitializeEx(nullptr, model))) ++earlierUses;
        out.joined = JoinComApartment();
        LeaveComApartment(out.joined);
        // S_FALSE: the thread is still in that apartment; S_OK: it was out.
        out.probe = CoInitializeEx(nullptr, model);
        if (SUCCEEDED(out.probe)) ++earlierUses;
        for (; earlierUses > 0; --earlierUses) CoUninitialize();
    }).join();
    return out;
}

TEST(ComApartment, ShutDownLeavesOnlyWhatStartUpJoined) {
    struct Case {
        const char *what;
        Before before;
        bool joined;
        HRESULT probe;
    };
    const Case cases[] = {
        {"a thread outside COM joins and leaves again", Before::NoApartment, true, S_OK},
        {"a single-threaded apartment is joined once more, left once", Before::SingleThreaded, true, S_FALSE},
        {"the multithreaded apartment refuses the join and is not left", Before::MultiThreaded, false, S_FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome out = JoinAndLeaveOnAThreadThatHas(c.before);
        EXPECT_EQ(out.joined, c.joined);
        EXPECT_EQ(out.probe, c.probe) << "the probe joins again: S_OK if the thread was out";
    }
}

}  // namespace
