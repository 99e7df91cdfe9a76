// A TANGLER.DLL that returns a zero-length OLE allocation from both calls.
#include <tangler.h>
#include <windows.h>
#include <oleauto.h>

static TanglerText ZeroLength() { return reinterpret_cast<TanglerText>(SysAllocStringByteLen(nullptr, 0)); }

extern "C" TanglerText __stdcall SCRAMBLE(TanglerText *, int32_t *) { return ZeroLength(); }
extern "C" TanglerText __stdcall UNSCRAMBLE(TanglerText *, int32_t *) { return ZeroLength(); }
