// Writing the launcher's one-line messages.
#pragma once

#include <stdio.h>

// Writes "%s ([Error %ld] %s)" and a newline on standard error: the message,
// the code and the system's text for it. It does not end the process.
void report_system_error(const char *message, long code);

// Writes format, whose one "%ls" stands for text, and a newline to stream.
void write_message_with_text(FILE *stream, const char *format, const wchar_t *text);

// The same line, followed by " ([Error %ld] %s)": the system's code and text for why.
void write_message_with_text_and_error(FILE *stream, const char *format, const wchar_t *text,
                                       long code);
