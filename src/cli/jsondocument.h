// The --json document: every fact the image model holds (descriptors, path
// tables, directory records in each name space, the El Torito catalog, the
// UDF tree's entries) as one JSON document, written while it is produced,
// so that its memory does not grow with the number of records. The manual
// page lists its keys.
#ifndef QUORVEL_JSONDOCUMENT_H
#define QUORVEL_JSONDOCUMENT_H

#include "support/common.h"
#include "iso/isodocument.h"
#include "support/json.h"
#include "tree/entrytree.h"

// The document's "format": raised whenever a key changes meaning or goes.
const uint32_t JSON_REPORT_FORMAT = 1;

// A member of the document that work done in the same run adds (the
// results of --verify), written when its place in the document comes.
class JsonMember {
public:
    virtual ~JsonMember() {}
    virtual const char* name() const = 0;
    virtual void write(JsonWriter& j) = 0;
};

// The pieces of a read image that the document shows.
struct ReportedImage {
    IsoFacts iso;
    const EntryTree* udf;  // the UDF tree's entries; nullptr when no UDF tree was read
    // A member written after the image's facts, or nullptr.
    JsonMember* extra = nullptr;
};

// Writes the document to `os`, and a line end after it. The boot catalog is
// read from `s` before the first byte is written (see IsoDocument).
void writeJsonReport(ostream2& os, const ReportedImage& image, istream2& s);

#endif
