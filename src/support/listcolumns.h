// The columns of the brief directory listing (-l), which the listing of
// every name space writes alike: the name escaped and filled to 20 columns,
// then the numbers right-aligned, each in its own width.
#ifndef QUORVEL_LISTCOLUMNS_H
#define QUORVEL_LISTCOLUMNS_H

#include "support/common.h"

const size_t NAME_COLUMNS = 20;
const int SIZE_COLUMNS = 9;
const int BLOCK_COLUMNS = 7;
const int DIRECTORY_BLOCK_COLUMNS = 6;

// Writes the name escaped and filled with blanks to its column (UTF-8 names
// counted by characters); returns whether what was written ends in a blank.
bool writeListedName(ostream2& os, const char* name, size_t length, bool byCharacter);
// Writes the number right-aligned in its column of the brief listing.
void writeNumberColumn(ostream2& os, uint64_t n, int columns, bool afterBlank);

#endif
