// Identifiers of directory records read as names: the records that stand for
// a directory itself and its parent, and the name a plain ISO 9660
// identifier gives once its version and empty extension are taken off.
#ifndef QUORVEL_NAMES_H
#define QUORVEL_NAMES_H

#include "support/common.h"

// A one-byte identifier 0x00 names the directory itself, 0x01 its parent;
// every other identifier is a name.
enum class IdentifierKind { SELF, PARENT, NAME };
IdentifierKind identifierKind(const uint8_t* identifier, size_t length);

// The length of `name` without a ";N" version suffix (';' and one or more
// digits at the end). A version that is the whole name stays.
size_t versionlessLength(const uint8_t* name, size_t length);

// The length of the name that a plain ISO 9660 identifier gives: without its
// version and, for a file, without the '.' that an empty extension leaves
// ("README.TXT;1" gives "README.TXT", "_HIDDEN.;1" gives "_HIDDEN"). A name
// of dots alone keeps them all.
size_t isoNameLength(const uint8_t* identifier, size_t length, bool isDirectory);

#endif
