// The program posing as another Windows. Wine reports the Windows version
// named under HKCU\Software\Wine\AppDefaults\<file name>, value Version, to
// the program of that file name. So that a pose can never reach another run
// of the program, not even when whoever posed is killed before undoing it,
// it is set for a copy of the program under a file name of its own, in a
// folder of its own beside a copy of the program's TANGLER.DLL. The owner
// removes the value, the copies and the folder when it goes.
#pragma once

#include <windows.h>

#include <string>

class PosedCopy {
public:
    // `version` as Wine names it: "win98", "winxp", ...
    PosedCopy(const std::wstring &exe, const std::wstring &version);
    ~PosedCopy();
    PosedCopy(const PosedCopy &) = delete;
    PosedCopy &operator=(const PosedCopy &) = delete;

    // False when the copies or the registry value could not be made; Error()
    // then says why.
    bool Ready() const { return error_.empty(); }
    const std::wstring &Error() const { return error_; }
    // The copy to start.
    const std::wstring &Exe() const { return exe_; }

private:
    std::wstring folder_;
    std::wstring exe_;
    std::wstring library_;
    std::wstring key_;
    std::wstring error_;
};
