/*
 * Tamvorn: verify a file against its CRC-32C, and rename files.
 *
 * Both exports are plain C functions. Booleans crossing this boundary are
 * one byte wide: zero is false, any other value is true, and the library
 * itself returns exactly 0 or 1.
 */
#ifndef TAMVORN_H
#define TAMVORN_H

#include <stdint.h>

/* The library's version. Within one major version the two exports and what
 * they promise stay as they are; a program built against this header runs
 * with any library of the same major version. The build takes its version
 * from these lines. */
#define TAMVORN_VERSION_MAJOR 1
#define TAMVORN_VERSION_MINOR 0
#define TAMVORN_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* On 32-bit x86 the exports use cdecl and the progress callback stdcall;
 * elsewhere the platform's single C convention applies. */
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define TAMVORN_CDECL __cdecl
#define TAMVORN_STDCALL __stdcall
#else
#define TAMVORN_CDECL
#define TAMVORN_STDCALL
#endif

/* Callers on i386 only promise a 4-byte-aligned stack, while GCC's code
 * assumes 16 bytes, so the library realigns on entry to each export. */
#if defined(TAMVORN_BUILDING_LIBRARY) && defined(__GNUC__) && defined(__i386__)
#define TAMVORN_REALIGN __attribute__((force_align_arg_pointer))
#else
#define TAMVORN_REALIGN
#endif

#if defined(_WIN32)
#if defined(TAMVORN_BUILDING_LIBRARY)
#define TAMVORN_API __declspec(dllexport) TAMVORN_REALIGN
#else
#define TAMVORN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TAMVORN_API __attribute__((visibility("default"))) TAMVORN_REALIGN
#else
#define TAMVORN_API
#endif

/* One-byte boolean: never C++ bool, so that a byte of 2 or 255 reads as true. */
typedef uint8_t TamvornBool;

/* Called after every hashed chunk with progress in thousandths of the size
 * measured when the check began. Return non-zero to go on, zero to stop. */
typedef TamvornBool(TAMVORN_STDCALL *ProgressCallback)(int32_t permille);

/* Returns 1 when the file's CRC-32C equals expectedCRC, and also when
 * progress stopped the check; 0 when the file cannot be read or differs. */
TAMVORN_API TamvornBool TAMVORN_CDECL CheckCRC(const char *path, uint32_t expectedCRC,
                                               ProgressCallback progress);

/* Moves sourcePath to destinationPath, all or nothing: 1 when it moved, 0
 * with both paths as they were. Nothing at destinationPath is replaced,
 * except, with overwrite non-zero, a file (never a directory). */
TAMVORN_API TamvornBool TAMVORN_CDECL RenameFile(const char *sourcePath, const char *destinationPath,
                                                 TamvornBool overwrite);

/* Pointer types for hosts that load the library at run time and look the
 * exports up by name, with GetProcAddress or dlsym. */
typedef TamvornBool(TAMVORN_CDECL *CheckCRCFunction)(const char *path, uint32_t expectedCRC,
                                                     ProgressCallback progress);
typedef TamvornBool(TAMVORN_CDECL *RenameFileFunction)(const char *sourcePath, const char *destinationPath,
                                                       TamvornBool overwrite);

#ifdef __cplusplus
}
#endif

#endif /* TAMVORN_H */
