/*
 * TANGLER.DLL - the text-scrambling library that TangleDemo calls.
 *
 * Both functions take the text and the key by reference and return a new
 * text. A text is an 8-bit OLE string: the handle is the address of the
 * first byte, an unsigned 32-bit byte count stands in the four bytes before
 * it, a zero byte follows the text, and the null handle is the empty text.
 *
 * Contract, as callers rely on it:
 *  - the result is a new allocation of the OLE string allocator (or null),
 *    owned by the caller and freed with SysFreeString;
 *  - after the call *t holds a handle the caller may free, and the library
 *    keeps no pointer into the text;
 *  - UNSCRAMBLE(SCRAMBLE(x, k), k) gives back exactly x;
 *  - the caller's floating-point settings are not relied on.
 *
 * BASIC-style callers declare them as:
 *   DECLARE FUNCTION SCRAMBLE LIB "TANGLER.DLL" (t AS STRING,sd AS LONG) AS STRING
 *   DECLARE FUNCTION UNSCRAMBLE LIB "TANGLER.DLL" (t AS STRING,sd AS LONG) AS STRING
 */
#ifndef TANGLER_H
#define TANGLER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The address of the first byte of an 8-bit OLE string, or null. */
typedef char *TanglerText;

#ifdef TANGLER_BUILDING_DLL
#define TANGLER_API
#else
#define TANGLER_API __declspec(dllimport)
#endif

TANGLER_API TanglerText __stdcall SCRAMBLE(TanglerText *t, int32_t *sd);
TANGLER_API TanglerText __stdcall UNSCRAMBLE(TanglerText *t, int32_t *sd);

#ifdef __cplusplus
}
#endif

#endif /* TANGLER_H */
