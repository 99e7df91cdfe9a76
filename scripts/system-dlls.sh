# The system DLLs a built binary may import (the C and C++ runtime is linked
# in), as an extended regular expression for a lower-case DLL name. Sourced
# by scripts/check-binaries.sh and bench/run.sh, so that the test and the
# benchmark judge a binary's imports alike.
system_dlls='^(kernel32|user32|gdi32|comctl32|ole32|oleaut32|advapi32|msvcrt|shell32|ws2_32|uxtheme)\.dll$'
