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
