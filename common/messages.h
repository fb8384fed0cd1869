// Writing the launcher's one-line messages.
#pragma once

#include <stdio.h>

// What a message box shows as its title where a line is also shown to a person;
// set once at start-up (the product text). Null: the system's own title.
extern const wchar_t *message_title;
// Called before each message line, so that a progress display gives way to it;
// none by default.
extern void (*before_message)(void);

// Writes "%s ([Error %ld] %s)" and a newline on standard error: the message,
// the code and the system's text for it. It does not end the process.
void report_system_error(const char *message, long code);

// Writes format, whose one "%ls" stands for text, and a newline to stream.
void write_message_with_text(FILE *stream, const char *format, const wchar_t *text);

// Writes line and a newline to stream (standard output or standard error).
void write_message(FILE *stream, const char *line);

// The same line, followed by " ([Error %ld] %s)": the system's code and text for why.
void write_message_with_text_and_error(FILE *stream, const char *format, const wchar_t *text,
                                       long code);
