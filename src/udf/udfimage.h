// The UDF file system of the image input, for the driver: a block source
// over the input (pread on a seekable one; moves of the stream on a pipe,
// which keeps what it passes while the structures are read) and the tree
// of entries read through it.
#ifndef QUORVEL_UDFIMAGE_H
#define QUORVEL_UDFIMAGE_H

#include "udf/blocksource.h"
#include "support/common.h"
#include "support/zisofs.h"
#include "tree/entrytree.h"
#include "udf/udftree.h"

class UdfImage {
public:
    UdfImage() : _s(nullptr), _source(nullptr) {}
    UdfImage(const UdfImage&) = delete;
    UdfImage& operator=(const UdfImage&) = delete;
    ~UdfImage() { delete _source; }

    // Reads from `s` from now on (a second call changes nothing); a pipe keeps what it passes from here until
    // readEntries() or stopKeeping(). Bytes the stream has passed before must still
    // be kept: ISO::read keeps them, and nothing may be read between its end
    // and this call.
    void attach(istream2& s);
    // REQUIRES for the rest: attach() was called.
    // Whether the recognition sequence announces UDF, and whether the image
    // holds a UDF volume (see hasUdf).
    bool recognised() { return recognisesUdf(*_source); }
    bool present() { return hasUdf(*_source); }
    // Whether block 16 holds an ISO 9660 primary volume descriptor.
    bool hasIsoPrimary();
    // Reads the volume and fills the empty `entries` straight from the walk
    // (see UdfEntryBuilder): the UDF tree keeps the names alone, for the
    // entries, and holds no node. Throws Failure when it cannot. The stream
    // stops keeping what it passes.
    void readEntries(EntryTree& entries, const MarkedExtents* compressed);
    void stopKeeping() { _s->retain(false); }

private:
    istream2* _s;
    BlockSource* _source;
    UdfTree _tree;
};

#endif
