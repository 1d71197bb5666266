// The ISO 9660 members of the --json document: the volume descriptors, the
// path tables, every directory record of each tree with its paths and Rock
// Ridge entries, and the El Torito boot catalog. Each is written while it is
// read from the records, so that memory does not grow with their number.
#ifndef QUORVEL_ISODOCUMENT_H
#define QUORVEL_ISODOCUMENT_H

#include "support/common.h"
#include "iso/descriptors.h"
#include "iso/directory.h"
#include "iso/eltorito.h"
#include "iso/pathtable.h"
#include "support/json.h"

// The pieces of a read image that the members show.
struct IsoFacts {
    const Descriptors& descriptors;
    const PathTable& pathTable;  // the ISO 9660 tree's
    const Directories& directories;
    const DirectoryPaths* rockRidge;  // the Rock Ridge tree's paths, or nullptr without one
    const PathTable* jolietPathTable;  // both nullptr when no Joliet tree was read
    const Directories* jolietDirectories;
};

class IsoDocument {
public:
    // Reads the boot catalog from `s`, so that a failure of the input comes
    // before the document's first byte; `s` is then back where it was. On a
    // pipe, a catalog that lies ahead is reached with what lies between
    // kept, so that a later extraction can still come back to it.
    IsoDocument(const IsoFacts& facts, istream2& s);
    // Writes "volume_descriptors", "path_table", "rock_ridge", "records",
    // "joliet" and "el_torito" into the open object.
    void writeMembers(JsonWriter& j) const;

private:
    // What the first El Torito boot record leads to.
    struct BootFacts {
        bool present;
        uint32_t recordBlock;
        uint32_t catalogBlock;
        const char* unreadable;  // why the catalog could not be read, or nullptr
        BootCatalog catalog;
    };

    static BootFacts findBootCatalog(const Descriptors& descriptors, istream2& s);
    static void writeElTorito(JsonWriter& j, const BootFacts& boot);
    void writeJoliet(JsonWriter& j) const;

    const IsoFacts& _facts;
    BootFacts _boot;
};

#endif
