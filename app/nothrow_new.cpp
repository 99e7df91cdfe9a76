// The program's own nothrow operator new and the operator delete that frees
// what it gives (the language lets a program replace both). The C++
// library's nothrow operator new calls the throwing one inside a try block:
// linking it brings the library's whole exception machinery (the unwinder,
// std::bad_alloc, the threading library they use) into a program that is
// compiled without exceptions, a stripped 32-bit program five times the
// size, and imports from Windows newer than the oldest it runs on. These
// ask the C runtime alone; a failure is a null pointer, which every caller
// handles (the dialog's fonts, ui/dialog_fonts.h).
#include <cstdlib>
#include <new>

void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    // A block of its own even for no bytes, as from any operator new.
    return std::malloc(size != 0 ? size : 1);
}

void operator delete(void *block) noexcept { std::free(block); }

void operator delete(void *block, std::size_t) noexcept { std::free(block); }
