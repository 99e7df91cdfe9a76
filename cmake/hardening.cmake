# What a binary analyser asks of a shipped PE file, as far as Debian 12's
# MinGW-w64 GCC and Clang/LLD can give it; docs/SECURITY.md has the table,
# and scripts/checks/check-pe.py hardening reads it back from the binaries.

# The code: what the product's own objects are compiled with.
add_library(tangle_hardening INTERFACE)
# A canary in every function with a local array or an address-taken local.
# The check and the canary come from GCC's libssp, which both drivers add
# to the link for this flag; -static takes its archive, so no libssp DLL is
# imported. A constructor of libssp seeds the canary from CryptGenRandom.
target_compile_options(tangle_hardening INTERFACE -fstack-protector-strong)
target_link_options(tangle_hardening INTERFACE -fstack-protector-strong)
# MinGW-w64's string.h and stdio.h then route memcpy, strcpy, sprintf and
# the like through libssp's size-checking variants (__memcpy_chk...) when
# the compiler knows the destination's size; only in optimised builds.
target_compile_definitions(tangle_hardening INTERFACE _FORTIFY_SOURCE=2)

# tangle_harden_image(<target>): the PE header of a shipped binary. The
# linkers' defaults already set most of these; naming them keeps a changed
# default from dropping one.
function(tangle_harden_image target)
    # ASLR (with the relocations it needs, kept by both linkers for a
    # dynamic base) and DEP.
    target_link_options(${target} PRIVATE -Wl,--dynamicbase -Wl,--nxcompat)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        target_link_options(${target} PRIVATE -Wl,--high-entropy-va)
    else()
        # No code in these images registers an exception handler on the
        # 32-bit SEH chain (both compilers unwind C++ through DWARF tables,
        # and the runtime's crash handling goes through
        # SetUnhandledExceptionFilter), so Windows may refuse any handler
        # that claims to be in them. scripts/checks/check-pe.py hardening checks that
        # no code stores to the chain's head, fs:[0].
        target_link_options(${target} PRIVATE -Wl,--no-seh)
    endif()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL EXECUTABLE)
        # A Terminal Server then spares the program the measures it takes
        # for older programs (a per-user Windows folder, shadowed .ini
        # files and registry keys); the flag means nothing in a DLL.
        target_link_options(${target} PRIVATE -Wl,--tsaware)
    endif()
endfunction()
