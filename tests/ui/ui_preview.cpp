// Shows the main dialog for a few seconds, then ends it with the system
// close command; for looking at it (and taking screenshots) under Wine.
// Usage: ui_preview [seconds]
#include <windows.h>

#include <cstdlib>

#include "main_dialog.h"
#include "program_names.h"
#include "utf8.h"

namespace {

void CALLBACK CloseDialog(HWND, UINT, UINT_PTR, DWORD) {
    HWND dialog = FindWindowW(L"#32770", Wide(kMainDialogCaption).c_str());
    if (dialog != nullptr) PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

}  // namespace

int main(int argc, char **argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
    SetTimer(nullptr, 0, static_cast<UINT>(seconds) * 1000, CloseDialog);
    return ShowMainDialog(nullptr);
}
