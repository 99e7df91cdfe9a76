// A program that crashes on purpose, with nothing to handle the fault: it
// writes through a pointer into the first, never mapped, page. The test
// beside it (crash-ends.sh) wants it to end at once under Wine, with a
// failing exit code and Wine's line that names the crash: a crash in any
// program that the tests start must be reported as one, not wait for a
// debugger until a hang bound ends it.
#include <cstdio>

int main() {
    std::printf("crashing on purpose\n");
    std::fflush(stdout);
    int *volatile nowhere = reinterpret_cast<int *>(0x10);
    *nowhere = 1;
    return 0;
}
