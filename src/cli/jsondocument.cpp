// The --json document.
#include "cli/jsondocument.h"

#include "report/entryjson.h"
#include "support/jsonmembers.h"

void writeJsonReport(ostream2& os, const ReportedImage& image, istream2& s) {
    // Constructed before anything is written, so an exception thrown here leaves `os` without a
    // half-written document.
    IsoDocument iso(image.iso, s);
    JsonWriter j(os);
    j.beginObject();
    numberMember(j, "format", JSON_REPORT_FORMAT);
    iso.writeMembers(j);
    writeUdfMember(j, image.udf);
    if (image.extra != nullptr) {
        j.key(image.extra->name());
        image.extra->write(j);
    }
    j.endObject();
    os << "\n";
}
