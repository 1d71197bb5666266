// Names from an image made safe to print: a name can hold any byte, and a
// control byte printed raw would drive the terminal or start a forged line.
#ifndef QUORVEL_ESCAPE_H
#define QUORVEL_ESCAPE_H

#include "support/mystl.h"

// Writes the `length` bytes of `text`, each control byte (0x00 to 0x1F, and
// 0x7F) as a backslash and three octal digits ("\033"), a backslash as two
// backslashes, and every other byte, 0x80 and above included, as it is.
void writeEscaped(ostream2& os, const char* text, size_t length);
// The same for one name of a path, with a '/' as "\057" too, so that a name
// that holds one cannot pass for two levels of the path.
void writeNameEscaped(ostream2& os, const char* name, size_t length);
// As writeEscaped, but a backslash as it is: for the texts of a report whose lines
// show a backslash as it lies in the image (-d), where only control bytes
// can do harm.
void writeControlsEscaped(ostream2& os, const char* text, size_t length);
// The same as writeEscaped for a text that ends at its first zero byte.
void writeEscaped(ostream2& os, const char* text);
// The number of characters writeEscaped writes for these bytes.
size_t escapedLength(const char* text, size_t length);

#endif
