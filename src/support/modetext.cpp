// The text of a mode.
#include "support/modetext.h"

#include <sys/stat.h>

// Fills all ten characters from the mode bits, without a terminating zero, so callers must write
// them by count.
void modeText(uint32_t mode, char unknownKind, char (&text)[10]) {
    switch (mode & S_IFMT) {
    case S_IFDIR: text[0] = 'd'; break;
    case S_IFLNK: text[0] = 'l'; break;
    case S_IFIFO: text[0] = 'p'; break;
    case S_IFCHR: text[0] = 'c'; break;
    case S_IFBLK: text[0] = 'b'; break;
    case S_IFSOCK: text[0] = 's'; break;
    case S_IFREG: text[0] = '-'; break;
    default: text[0] = unknownKind; break;
    }
    const char* letters = "rwxrwxrwx";
    // The mask moves from owner read down to others' execute: 0644 gives rw-r--r--.
    for (int i = 0; i < 9; ++i)
        text[1 + i] = (mode & (0400u >> i)) ? letters[i] : '-';
    // The special bits share the execute places, so they come after the loop; a capital means
    // execute is off: 04755 gives rwsr-xr-x, 04644 rwSr--r--.
    if (mode & S_ISUID)
        text[3] = text[3] == 'x' ? 's' : 'S';
    if (mode & S_ISGID)
        text[6] = text[6] == 'x' ? 's' : 'S';
    if (mode & S_ISVTX)
        text[9] = text[9] == 'x' ? 't' : 'T';
}
