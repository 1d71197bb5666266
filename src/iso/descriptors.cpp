// The volume descriptor set and its reports.
#include "iso/descriptors.h"

#include "support/escape.h"
#include "iso/joliet.h"
#include "iso/eltorito.h"

namespace {
// A fixed-width text field, shown up to its first zero byte with its control
// bytes escaped, so that an identifier cannot drive the terminal or forge a
// line; every other byte is shown as it is, as it always was.
struct Field {
    const char* bytes;
    size_t width;
};

Field text(const char* field, size_t width) { return Field{field, width}; }

// Stops at the first zero byte or at the field's width, whichever comes first, so a field filled
// to its end, with no zero after it, is not read past. A 5-byte "CD001" shows all five bytes; a
// 32-byte field holding "DISC" and then zeros shows four.
ostream2& operator<<(ostream2& os, const Field& field) {
    size_t n = 0;
    while (n < field.width && field.bytes[n] != 0)
        ++n;
    writeControlsEscaped(os, field.bytes, n);
    return os;
}

// Widens a byte so that the stream prints its digits: passed as it is, a uint8_t of 65 would come
// out as the letter A.
uint32_t number(uint8_t byte) { return uint32_t(byte); }
}  // namespace

// Copies the raw bytes alone, not the class: a copy made as a CVolumeDescriptor is a plain one
// even if `vd` was a primary descriptor. Picking the class is the work of VolDescFactory::create.
CVolumeDescriptor::CVolumeDescriptor(const CVolumeDescriptor& vd) { mystl::memcpy(&_desc, &vd._desc, sizeof(_desc)); }

// Returns how many bytes arrived, which is fewer than asked for at the end of the input. The rest
// of the descriptor then keeps what it held before, so callers must compare the count before using
// the fields.
size_t CVolumeDescriptor::read(istream2& s) {
    s.read(reinterpret_cast<char*>(&_desc), sizeof(_desc));
    return s.gcount();
}

void CVolumeDescriptor::erase() { mystl::memset(&_desc, 0, sizeof(_desc)); }

const char* CVolumeDescriptor::typeString() const {
    switch (_desc.type) {
    case CPrimaryVolumeDesc::PRIMARY_VOLUME_DESCRIPTOR:
        return "Primary Volume Descriptor";
    case SUPPLEMENTARY_VOLUME_DESCRIPTOR:
        return "Supplementary Volume Descriptor";
    case VOLUME_DESCRIPTOR_SET_TERMINATOR:
        return "Volume Descriptor Set Terminator";
    default:
        return "Onbekend";
    }
}

// The caption comes from the object's class and the type line from its type byte. The two can
// differ in detail: a supplementary descriptor is a plain CVolumeDescriptor, so its caption is the
// general one while the type line names it.
void CVolumeDescriptor::dumpHeader(ostream2& os, const char* caption) {
    os << caption;
    os << "Type:                " << typeString() << "\n";
    os << "Identifier:          " << text(_desc.identifier, 5) << "\n";
    os << "Version:             " << number(_desc.version) << "\n";
}

void CVolumeDescriptor::dump(ostream2& os) { dumpHeader(os, "[Volume Descriptor]\n"); }

// The report of whichever class the object is, as one text.
string2 CVolumeDescriptor::toString() {
    ostringstream2 os;
    dump(os);
    return os.str();
}

void CVolumeDescriptorSetTerminator::dump(ostream2& os) { dumpHeader(os, "[Volume Descriptor Set Terminator]\n"); }

void CPrimaryVolumeDesc::dump(ostream2& os) {
    const SPrimaryBody& p = _desc.primary;
    dumpHeader(os, "[Primary Volume Descriptor]\n");
    os << "System Identifier:   " << text(p.sysident, 32) << "\n";
    os << "Volume Identifier:   " << text(p.volident, 32) << "\n";
    // ISO 9660 stores this number and several below in both byte orders; the little-endian copy is
    // the one shown.
    os << "Volume Space Size:   " << le32(p.volumeSpaceSizeLSB) << "\n";
    os << "Volume Set Size:     " << uint32_t(le16(p.volumeSetSizeLSB)) << "\n";
    os << "BlockSize:           " << uint32_t(le16(p.logicalBlockSizeLSB)) << "\n";
    os << "Path Table Size:     " << le32(p.pathTableSizeLSB) << "\n";
    os << "L-Path:              " << le32(p.pathTable) << "\n";
    // The M path table's location is recorded big-endian only, unlike the L table's above, hence
    // be32 here.
    os << "M-Path:              " << be32(p.pathMTable) << "\n";
    os << "Volume Set Ident:    " << text(p.volSetIdent, 68) << "\n";
    os << "Publisher Ident:     " << text(p.pubIdent, 68) << "\n";
    os << "Data Prep. Ident:    " << text(p.prepIdent, 68) << "\n";
    os << "Application Ident:   " << text(p.appIdent, 68) << "\n";
    os << "Copyright Ident:     " << text(p.copyrightIdent, 37) << "\n";
    os << "Abstract File Ident: " << text(p.abstractIdent, 37) << "\n";
    os << "Bibliographic Ident: " << text(p.bibIdent, 37) << "\n";
    os << "Creation Time:       " << text(p.creationTime, 17) << "\n";
    os << "Modification Time:   " << text(p.modTime, 17) << "\n";
    os << "Expiration Time:     " << text(p.expTime, 17) << "\n";
    os << "Effective Time:      " << text(p.effectTime, 17) << "\n";
    os << "File Struct Version: " << number(p.fsv) << "\n";
    os << "Unused:              " << number(p.unused) << "\n";
    // From here on the values come from the root directory record that the descriptor embeds.
    os << "Directory Length:    " << number(p.directoryLength) << "\n";
    os << "LBA:                 " << le32(p.lbaLSB) << "\n";
    os << "Data length:         " << le32(p.dataLengthLSB) << "\n";
    // The record counts years from 1900 in one byte, so 99 shows as 1999 and 124 as 2024.
    os << "Year:                " << number(p.year) + 1900 << "\n";
    os << "Month:               " << number(p.month) << "\n";
    os << "Day:                 " << number(p.day) << "\n";
    os << "Hour:                " << number(p.hour) << "\n";
    os << "Minute:              " << number(p.minute) << "\n";
    os << "Second:              " << number(p.second) << "\n";
    // No newline ends the report here: Descriptors::dump adds two after each descriptor, which
    // leaves one blank line after this one.
    os << "Timezone:            " << number(p.timezone);
}

// The text "error" is what Descriptors::created compares against to add its explanation, so the
// two must change together. The version is tested first, and created() names the bytes in that
// same order.
void CPrimaryVolumeDesc::test() {
    if (_desc.primary.fsv != 1)
        throw Failure("error");
    if (_desc.primary.unused != 0)
        throw Failure("error");
}

// The caller owns the object returned, which is built from `vd` and leaves it in place. Only a
// primary descriptor is tested.
CVolumeDescriptor* VolDescFactory::create(CVolumeDescriptor& vd) {
    switch (vd.type()) {
    case CPrimaryVolumeDesc::PRIMARY_VOLUME_DESCRIPTOR: {
        CPrimaryVolumeDesc* primary = new CPrimaryVolumeDesc(vd);
        try {
            primary->test();
        } catch (...) {
            // Nobody else holds the object yet, so a refused one has to be freed before the
            // failure goes on.
            delete primary;
            throw;
        }
        return primary;
    }
    case CVolumeDescriptor::VOLUME_DESCRIPTOR_SET_TERMINATOR:
        return new CVolumeDescriptorSetTerminator(vd);
    default:
        return new CVolumeDescriptor(vd);
    }
}

Descriptors::~Descriptors() {
    for (CVolumeDescriptor* vd : *this)
        delete vd;
}

// The descriptor's object; a primary descriptor that its test refuses ends
// the run with "error" and, on a second line, the byte that is wrong.
CVolumeDescriptor* Descriptors::created(CVolumeDescriptor& vd, uint32_t block) {
    try {
        return VolDescFactory().create(vd);
    } catch (const Failure& failure) {
        if (mystl::strcmp(failure.what(), "error") != 0)
            throw;
        // The bytes are taken from `vd`, since the object the factory built is already deleted by
        // now.
        const SPrimaryBody& p = vd.raw().primary;
        // With both bytes wrong the version is the one reported. Version 1 with a reserved byte of
        // 7 gives "holds 7 in byte 882"; bytes are counted from 0 within the descriptor.
        bool version = p.fsv != 1;
        ostringstream2 why;
        why << "error\nThe primary volume descriptor at block " << block << " holds " << uint32_t(version ? p.fsv : p.unused)
            << " in byte " << (version ? 881u : 882u) << (version ? ", its file structure version, where 1 belongs"
                                                                    : ", which is reserved, where 0 belongs")
            << ": a damaged image or no ISO 9660 one (file(1) tells what the file holds)";
        throw Failure(why.str());
    }
}

// Every descriptor takes a whole block of input; an input that ends before
// the terminator is not an image. Real sets hold a handful of descriptors, so
// a long run of blocks without a terminator (a file of zeros, say) is not a
// set either, and is not kept block by block in memory.
int Descriptors::read(istream2& s) {
    const size_t mostDescriptors = 1024;
    CVolumeDescriptor working;
    while (true) {
        // Checked before each read, so a terminator may still be the 1024th descriptor, read when
        // 1023 are held; with 1024 held and none of them a terminator, the set is refused.
        if (size() >= mostDescriptors)
            throw Failure("No volume descriptor set terminator within the first 1024 descriptors: not an ISO 9660 image");
        working.erase();
        if (working.read(s) < BLOCK_SIZE)
            throw Failure("The image ends before its volume descriptor set terminator (a truncated image, or not an ISO 9660 image)");
        // The size before the push is the descriptor's index, so the first one is reported at
        // FIRST_BLOCK. That holds when the list starts empty and the input stands at that block.
        CVolumeDescriptor* kept = created(working, FIRST_BLOCK + uint32_t(size()));
        try {
            push_back(kept);
        } catch (...) {
            // If the list cannot grow, the object is not in it and the destructor would not free
            // it.
            delete kept;
            throw;
        }
        // The terminator has been kept by now, so it counts in size() and appears in the dump.
        if (working.type() == CVolumeDescriptor::VOLUME_DESCRIPTOR_SET_TERMINATOR)
            return 0;
    }
}

// Emptiness is tested before the first element is touched. The three getters below go through
// here, so each raises the same failure when the set does not begin with a primary descriptor.
const CPrimaryVolumeDesc& Descriptors::primary() const {
    const CPrimaryVolumeDesc* first = empty() ? nullptr : dynamic_cast<const CPrimaryVolumeDesc*>((*this)[0]);
    if (first == nullptr)
        throw Failure("The first volume descriptor is not a primary volume descriptor, so the image has no path table");
    return *first;
}

uint32_t Descriptors::pathTableOffset() const { return primary().pathTableOffset(); }

size_t Descriptors::pathTableSize() const { return primary().pathTableSize(); }

uint32_t Descriptors::volumeSpaceSize() const { return primary().volumeSpaceSize(); }

// Gives the first match in the order of the set, or null. The object still belongs to this list
// and must not be deleted or used after the list drops it.
const CVolumeDescriptor* Descriptors::joliet() const {
    for (const CVolumeDescriptor* vd : *this)
        if (jolietLevel(reinterpret_cast<const uint8_t*>(&vd->raw()), sizeof(SVolumeDescriptor)) > 0)
            return vd;
    return nullptr;
}

// The first descriptor that names a catalog wins; `block` is to be used only when this returns
// true.
bool Descriptors::bootCatalogBlock(uint32_t& block) const {
    for (const CVolumeDescriptor* vd : *this)
        if (bootCatalogLocation(vd->bytes(), BLOCK_SIZE, block))
            return true;
    return false;
}

namespace {
// The identifiers of the descriptors a volume recognition sequence holds.
bool isRecognitionDescriptor(const SVolumeDescriptor& d) {
    static const char* const identifiers[] = {"CD001", "BEA01", "NSR02", "NSR03", "TEA01", "BOOT2", "CDW02"};
    // The identifier has no zero byte after it, so the comparison is bounded by the field's width.
    for (const char* identifier : identifiers)
        if (mystl::strncmp(d.identifier, identifier, sizeof(d.identifier)) == 0)
            return true;
    return false;
}
}  // namespace

// Keeps the unbroken run of known descriptors at the front, up to and including the first TEA01,
// and frees the rest. CD001, CD001, TEA01, CD001 keeps three; if the first is unknown the list
// ends up empty, and primary() then throws.
void Descriptors::keepRecognitionSequence() {
    size_t kept = 0;
    while (kept < size() && isRecognitionDescriptor((*this)[kept]->raw())) {
        bool last = mystl::strncmp((*this)[kept]->raw().identifier, "TEA01", 5) == 0;
        ++kept;
        if (last)
            break;
    }
    // Goes from the back, so the indexes of the kept ones stay as they are; each object is deleted
    // before its pointer is popped.
    while (size() > kept) {
        delete (*this)[size() - 1];
        pop_back();
    }
}

void Descriptors::dump(ostream2& os) {
    for (CVolumeDescriptor* vd : *this) {
        vd->dump(os);
        os << "\n\n";
    }
}
