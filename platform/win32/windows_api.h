// The one place that includes the Windows headers, with the version the launcher targets.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00 // declarations of AddDllDirectory; the image still states 6.0
#endif
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
#include <psapi.h>
#include <shellapi.h>
#include <shlobj.h>

#include "platform/platform.h"

// The error code of the last failing operation, kept at the failure.
extern thread_local long platform_saved_error;

// FormatMessageA, or what a test puts in its place to see the languages asked for.
typedef DWORD(WINAPI *format_message_function)(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD,
                                               va_list *);
extern format_message_function platform_format_message;

// The system's own form of each call of the table (platform.h), named win32_ and
// the entry's name; the layer's files call one another's directly.
#define WIN32_CALL_DECLARATION(name, result, parameters, arguments, failed)                        \
    result win32_##name parameters;
PLATFORM_FALLIBLE_CALLS(WIN32_CALL_DECLARATION)
#undef WIN32_CALL_DECLARATION
