// The modal run, driven by real messages: ShowMainDialog under a script of
// posted messages, RunModal's first calls and its end, the owner steps, a
// null dialog, and a dialog destroyed from another thread.
#include <algorithm>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "built_dialog.h"
#include "gdi_watch.h"
#include "waits.h"

namespace {

BOOL CALLBACK TakeIfMainDialog(HWND window, LPARAM found) {
    if (WindowText(window) != Wide(kMainDialogCaption)) return TRUE;
    *reinterpret_cast<HWND *>(found) = window;
    return FALSE;
}

// This thread's main dialog; other programs on the display may show theirs.
HWND FindThisThreadsDialog() {
    HWND found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), TakeIfMainDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

std::wstring Utf16Text(const ByteString &s) { return ToUtf16(s.View()).CStr(); }

// A script played inside the run: a thread timer's procedure is called by
// the loop's DispatchMessageW whenever the queue has run empty, so each
// tick sees the effect of the step posted by the tick before. A step with
// a condition is posted on the first tick on which the condition holds.
struct Step {
    const char *what;
    std::function<void(HWND dialog)> post;
    enum Labels { Initial, Scrambled, Unscrambled } expected;
    std::function<bool()> ready = [] { return true; };
};

struct Script {
    std::vector<Step> steps;
    std::function<void(HWND dialog)> onFirstTick;
    std::size_t next = 0;
    bool overran = false;
    // When the step at `next` began to wait for its condition.
    DWORD waitingSince = 0;
    bool waiting = false;
};
Script *g_script;

void CheckLabels(HWND dialog, Step::Labels expected) {
    const std::wstring plain = WindowText(GetDlgItem(dialog, IDC_PLAIN_LABEL));
    const std::wstring scrambled = WindowText(GetDlgItem(dialog, IDC_SCRAMBLED_LABEL));
    switch (expected) {
    case Step::Initial:
        EXPECT_EQ(plain, Wide(SampleText));
        EXPECT_EQ(scrambled, Wide(kScrambledLabelText));
        break;
    case Step::Scrambled:
        EXPECT_EQ(plain, L"");
        EXPECT_EQ(scrambled, Utf16Text(g_scrambleState.ScrambledText));
        EXPECT_EQ(scrambled.size(), SampleText.Count);
        EXPECT_NE(scrambled, Wide(SampleText));
        break;
    case Step::Unscrambled:
        EXPECT_EQ(plain, Wide(SampleText));
        EXPECT_EQ(scrambled, L"");
        break;
    }
}

void CALLBACK PlayScript(HWND, UINT, UINT_PTR, DWORD) {
    Script &s = *g_script;
    HWND dialog = FindThisThreadsDialog();
    if (dialog == nullptr) return;
    if (s.next == 0 && s.onFirstTick) s.onFirstTick(dialog);
    if (s.next > 0) {
        const Step &done = s.steps[s.next - 1];
        SCOPED_TRACE(done.what);
        EXPECT_TRUE(IsWindowVisible(dialog)) << "the dialog ended";
        CheckLabels(dialog, done.expected);
    }
    if (s.next == s.steps.size()) {
        // The last step should have ended the run; end it so the test ends.
        s.overran = true;
        DestroyWindow(dialog);
        return;
    }
    Step &step = s.steps[s.next];
    if (!step.ready()) {
        if (!s.waiting) s.waitingSince = GetTickCount();
        s.waiting = true;
        if (GetTickCount() - s.waitingSince < HangMs()) return;
        ADD_FAILURE() << "the run hangs: \"" << step.what << "\" waited " << HangMs() / 1000 << " s for its condition";
        DestroyWindow(dialog);
        return;
    }
    s.waiting = false;
    s.next++;
    step.post(dialog);
}

// Runs `run` with the script playing; returns when `run` does.
template <typename Run>
void WithScript(Script &script, Run run) {
    g_script = &script;
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, PlayScript);
    run();
    KillTimer(nullptr, timer);
    g_script = nullptr;
}

void PostCommand(HWND dialog, int id, WORD code) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

Step SystemClose() {
    return {"system close", [](HWND d) { PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, Step::Initial};
}

class MainDialogRun : public ::testing::Test {
protected:
    void SetUp() override { ResetScrambleState(); }
    void TearDown() override { ResetScrambleState(); }
};

TEST_F(MainDialogRun, ClicksShowTheTextsAndOnlySystemCloseEndsTheRun) {
    Script script;
    script.steps = {
        {"start", [](HWND) {}, Step::Initial},
        {"unscramble out of turn", [](HWND d) { PostCommand(d, IDC_UNSCRAMBLE_BUTTON, BN_CLICKED); }, Step::Initial},
        {"scramble click", [](HWND d) { PostMessageW(GetDlgItem(d, IDC_SCRAMBLE_BUTTON), BM_CLICK, 0, 0); },
         Step::Scrambled},
        {"second scramble", [](HWND d) { PostCommand(d, IDC_SCRAMBLE_BUTTON, BN_CLICKED); }, Step::Scrambled},
        {"WM_CLOSE", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }, Step::Scrambled},
        {"WM_QUIT", [](HWND) { PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 0, 0); }, Step::Scrambled},
        {"Esc", [](HWND d) { PostMessageW(GetDlgItem(d, IDC_SCRAMBLE_BUTTON), WM_KEYDOWN, VK_ESCAPE, 0); },
         Step::Scrambled},
        {"IDCANCEL", [](HWND d) { PostCommand(d, IDCANCEL, BN_CLICKED); }, Step::Scrambled},
        {"foreign notification", [](HWND d) { PostCommand(d, IDC_UNSCRAMBLE_BUTTON, 5); }, Step::Scrambled},
        {"unscramble click", [](HWND d) { PostMessageW(GetDlgItem(d, IDC_UNSCRAMBLE_BUTTON), BM_CLICK, 0, 0); },
         Step::Unscrambled},
        SystemClose(),
    };
    HGDIOBJ made[4] = {};
    script.onFirstTick = [&made](HWND d) {
        made[0] = reinterpret_cast<HGDIOBJ>(SendMessageW(GetDlgItem(d, IDC_PLAIN_LABEL), WM_GETFONT, 0, 0));
        made[1] = reinterpret_cast<HGDIOBJ>(SendMessageW(GetDlgItem(d, IDC_SCRAMBLE_BUTTON), WM_GETFONT, 0, 0));
        made[2] = FindControlColors(d, GetDlgItem(d, IDC_PLAIN_LABEL))->BackBrush;
        made[3] = FindControlColors(d, GetDlgItem(d, IDC_SCRAMBLED_LABEL))->BackBrush;
    };

    std::int32_t result = -1;
    GdiWatch watch;
    WithScript(script, [&] { result = ShowMainDialog(nullptr); });

    EXPECT_EQ(result, 0);
    EXPECT_EQ(watch.Made(), 4u) << "two fonts and two brushes";
    EXPECT_TRUE(watch.StillAlive().empty());
    EXPECT_FALSE(script.overran) << "the run went on after the system close command";
    EXPECT_EQ(script.next, script.steps.size());
    EXPECT_EQ(FindThisThreadsDialog(), nullptr);
    for (HGDIOBJ object : made) {
        EXPECT_NE(object, nullptr);
        EXPECT_EQ(GetObjectType(object), 0u) << "not deleted after the run";
    }
}

struct Call {
    HWND dialog;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool visible;
};
std::vector<Call> g_calls;

std::int32_t RecordingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    g_calls.push_back({dialog, message, wParam, lParam, IsWindowVisible(dialog) != FALSE});
    return MainDialogProc(dialog, message, wParam, lParam);
}

std::vector<UINT> MessagesAfter(std::size_t first) {
    std::vector<UINT> messages;
    for (std::size_t i = first; i < g_calls.size(); ++i) messages.push_back(g_calls[i].message);
    return messages;
}

using ModalRun = BuiltDialogTest;

TEST_F(ModalRun, InitialisesHiddenThenEndsOnSystemClose) {
    g_calls.clear();
    RECT client{};
    GetClientRect(Dialog(), &client);
    // Posted before the run: the loop takes it once the dialog is shown.
    PostMessageW(Dialog(), WM_SYSCOMMAND, SC_CLOSE, 0);
    std::int32_t result = 7;
    RunModal(Dialog(), RecordingProc, &result);

    EXPECT_EQ(result, 0);
    EXPECT_FALSE(IsWindow(Dialog()));
    ASSERT_GE(g_calls.size(), 2u);
    const Call &init = g_calls[0];
    EXPECT_EQ(init.dialog, Dialog());
    EXPECT_EQ(init.message, static_cast<UINT>(WM_INITDIALOG));
    EXPECT_EQ(init.wParam, reinterpret_cast<WPARAM>(Dialog()));
    EXPECT_EQ(init.lParam, 0);
    EXPECT_FALSE(init.visible);
    const Call &size = g_calls[1];
    EXPECT_EQ(size.message, static_cast<UINT>(WM_SIZE));
    EXPECT_EQ(size.wParam, static_cast<WPARAM>(SIZE_RESTORED));
    EXPECT_EQ(size.lParam, MAKELPARAM(client.right, client.bottom));
    EXPECT_FALSE(size.visible);

    // The end: the system command, WM_CLOSE, then the destruction, whose
    // last message is WM_NCDESTROY.
    const std::vector<UINT> messages = MessagesAfter(2);
    const auto syscommand = std::find(messages.begin(), messages.end(), WM_SYSCOMMAND);
    const auto close = std::find(syscommand, messages.end(), WM_CLOSE);
    const auto destroy = std::find(close, messages.end(), WM_DESTROY);
    EXPECT_NE(destroy, messages.end());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), static_cast<UINT>(WM_NCDESTROY));
}

TEST(ModalRunWithoutDialog, MakesTheTwoCallsAndReturns) {
    g_calls.clear();
    std::int32_t result = 7;
    RunModal(nullptr, RecordingProc, &result);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].dialog, nullptr);
    EXPECT_EQ(g_calls[0].message, static_cast<UINT>(WM_INITDIALOG));
    EXPECT_EQ(g_calls[0].wParam, 0u);
    EXPECT_EQ(g_calls[1].message, static_cast<UINT>(WM_SIZE));
    EXPECT_EQ(g_calls[1].lParam, 0);
    EXPECT_EQ(result, 7);
}

// ShowMainDialog when the dialog cannot be had: refused by the platform (an
// owner that no longer exists), or without a free per-window record. Either
// way the run returns at once and leaves no window, font or brush behind.
TEST(ModalRunWithoutDialog, ShowMainDialogLeavesNothingBehind) {
    for (const bool recordsTaken : {false, true}) {
        SCOPED_TRACE(recordsTaken ? "no free record" : "owner gone");
        HWND gone = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        DestroyWindow(gone);
        const int windowsBefore = ThreadWindowCount();
        GdiWatch watch;
        ASSERT_TRUE(watch.Watching());
        std::optional<AllDialogRecordsTaken> taken;
        if (recordsTaken) taken.emplace();
        EXPECT_EQ(ShowMainDialog(recordsTaken ? nullptr : gone), 0);
        taken.reset();
        EXPECT_EQ(ThreadWindowCount(), windowsBefore) << "a window was left behind";
        EXPECT_TRUE(watch.StillAlive().empty())
            << watch.StillAlive().size() << " of " << watch.Made() << " objects left";
    }
}

// An owner window that records what the run sends it.
struct OwnerLog {
    int cancelModes = 0;
    int idles = 0;
    bool idleArgumentsRight = true;
};
OwnerLog g_owner;

LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CANCELMODE) ++g_owner.cancelModes;
    if (message == WM_ENTERIDLE) {
        ++g_owner.idles;
        g_owner.idleArgumentsRight &= wParam == MSGF_DIALOGBOX &&
                                      reinterpret_cast<HWND>(lParam) == FindThisThreadsDialog();
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(MainDialogRun, AnOwnerIsDisabledDuringTheRunAndGetsTheFocusAfter) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"TangleTestOwner";
    RegisterClassW(&wc);
    HWND owner = CreateWindowExW(0, wc.lpszClassName, L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                 nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(owner, nullptr);
    g_owner = OwnerLog{};

    Script script;
    bool ownerEnabledDuringRun = true;
    // The close waits until the loop has found its queue empty and told the
    // owner so.
    Step close = SystemClose();
    close.ready = [] { return g_owner.idles > 0; };
    script.steps = {{"start", [](HWND) {}, Step::Initial}, close};
    script.onFirstTick = [&](HWND d) {
        ownerEnabledDuringRun = IsWindowEnabled(owner) != FALSE;
        EXPECT_EQ(GetWindow(d, GW_OWNER), owner);
    };
    std::int32_t result = -1;
    WithScript(script, [&] { result = ShowMainDialog(owner); });

    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ownerEnabledDuringRun);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(GetFocus(), owner);
    // The run's own, and the one the platform sends when EnableWindow
    // disables a window.
    EXPECT_EQ(g_owner.cancelModes, 2);
    EXPECT_GT(g_owner.idles, 0);
    EXPECT_TRUE(g_owner.idleArgumentsRight);
    DestroyWindow(owner);
    UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

// A manual-reset event, owned.
struct Event {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Event() { CloseHandle(handle); }
    Event() = default;
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;
};

// Posted to the dialog after everything else: once the run has handled it,
// its queue holds nothing more.
constexpr UINT kDrainedMarker = WM_APP + 1;
HANDLE g_drained;

std::int32_t SignallingProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kDrainedMarker) SetEvent(g_drained);
    return MainDialogProc(dialog, message, wParam, lParam);
}

TEST_F(ModalRun, EndsWhenAnotherThreadDestroysTheDialogWhileTheQueueIsEmpty) {
    const HWND dialog = Dialog();
    const DWORD runThread = GetCurrentThreadId();
    Event drained, returned;
    g_drained = drained.handle;
    bool drainedInTime = false, unblocked = false;
    std::thread other([&] {
        PostMessageW(dialog, kDrainedMarker, 0, 0);
        drainedInTime = WaitForSingleObject(drained.handle, HangMs()) == WAIT_OBJECT_0;
        // Delivered inside the run's PeekMessageW, which then finds nothing.
        SendMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        if (WaitForSingleObject(returned.handle, HangMs()) != WAIT_OBJECT_0) {
            unblocked = true;
            PostThreadMessageW(runThread, WM_NULL, 0, 0);
        }
    });
    std::int32_t result = 7;
    RunModal(dialog, SignallingProc, &result);
    SetEvent(returned.handle);
    other.join();
    g_drained = nullptr;
    EXPECT_TRUE(drainedInTime) << "the run did not handle a posted message within " << HangMs() / 1000 << " s";
    EXPECT_FALSE(unblocked) << "the run polled on without its dialog for " << HangMs() / 1000 << " s";
    EXPECT_EQ(result, 0);
}

}  // namespace
