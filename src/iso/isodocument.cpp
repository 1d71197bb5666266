// The ISO 9660 members of the document.
#include "iso/isodocument.h"

#include "host/filesys.h"
#include "iso/joliet.h"
#include "support/jsonmembers.h"
#include "support/modetext.h"

namespace {
// Descriptor types.
const uint8_t BOOT_RECORD = 0;
const uint8_t PRIMARY = 1;
const uint8_t SUPPLEMENTARY = 2;
const uint8_t PARTITION = 3;
const uint8_t TERMINATOR = 255;

// Fields of a descriptor block that the packed structure does not name as
// the descriptor's own type uses them.
const size_t VOLUME_FLAGS_AT = 7;
const size_t ESCAPE_SEQUENCES_AT = 88;
const size_t ESCAPE_SEQUENCES_LENGTH = 32;
const size_t ROOT_RECORD_AT = 156;
const size_t BOOT_SYSTEM_ID_AT = 7;
const size_t BOOT_ID_AT = 39;
const size_t BOOT_ID_LENGTH = 32;
const size_t PARTITION_SYSTEM_ID_AT = 8;
const size_t PARTITION_ID_AT = 40;
const size_t PARTITION_ID_LENGTH = 32;
const size_t PARTITION_LOCATION_AT = 72;
const size_t PARTITION_SIZE_AT = 80;

// The descriptor set starts after the system area, one descriptor a block.
const uint32_t FIRST_DESCRIPTOR_BLOCK = 16;
// A catalog of 16 blocks holds 1,024 entries, more than any image needs.
const uint32_t CATALOG_MOST_BLOCKS = 16;

const uint8_t* bytesOf(const CVolumeDescriptor& vd) { return reinterpret_cast<const uint8_t*>(&vd.raw()); }

// The descriptors of UDF's volume recognition sequence, which an image of
// UDF alone has where ISO 9660's would be, by their identifiers; nullptr for
// any other.
const char* recognitionName(const SVolumeDescriptor& d) {
    static const char* const names[][2] = {{"BEA01", "extended_area_begin"}, {"NSR02", "udf_nsr02"},
                                           {"NSR03", "udf_nsr03"},           {"TEA01", "extended_area_end"},
                                           {"BOOT2", "boot2"},               {"CDW02", "cdw02"}};
    for (const auto& name : names)
        if (mystl::strncmp(d.identifier, name[0], sizeof(d.identifier)) == 0)
            return name[1];
    return nullptr;
}

const char* descriptorTypeName(const SVolumeDescriptor& d) {
    if (recognitionName(d) != nullptr)
        return recognitionName(d);
    switch (d.type) {
    case BOOT_RECORD: return "boot_record";
    case PRIMARY: return "primary";
    case SUPPLEMENTARY: return "supplementary";
    case PARTITION: return "partition";
    case TERMINATOR: return "terminator";
    default: return "unknown";
    }
}


// Identifiers are filled out to their field with blanks, or by some writers
// with zero bytes; neither is part of them.
size_t unpaddedLength(const char* field, size_t width) {
    while (width > 0 && (field[width - 1] == ' ' || field[width - 1] == 0))
        --width;
    return width;
}

// The same for UCS-2, by whole characters; the last byte of a field of odd
// width can only be filling.
size_t unpaddedUcs2Length(const char* field, size_t width) {
    size_t n = width / 2 * 2;
    while (n >= 2 && field[n - 2] == 0 && (field[n - 1] == ' ' || field[n - 1] == 0))
        n -= 2;
    return n;
}

// A descriptor's identifier field; a Joliet descriptor's are UCS-2 and are
// written as UTF-8.
void identifierMember(JsonWriter& j, const char* key, const char* field, size_t width, bool ucs2) {
    j.key(key);
    if (!ucs2) {
        j.string(field, unpaddedLength(field, width));
        return;
    }
    char text[JOLIET_NAME_CAPACITY];
    size_t n = utf16beToUtf8(reinterpret_cast<const uint8_t*>(field), unpaddedUcs2Length(field, width), text,
                             sizeof(text));
    j.string(text, n);
}

int digitsAt(const char* p, size_t n) {
    int value = 0;
    for (size_t i = 0; i < n; ++i)
        value = value * 10 + (p[i] - '0');
    return value;
}

// A descriptor's date: "YYYYMMDDHHMMSScc" in digits and the offset from GMT
// in 15-minute steps (out of range: GMT, as for every date). Unset (all '0' digits, month 0) and anything else that
// is not a date give null; the hundredths are dropped.
void longDateMember(JsonWriter& j, const char* key, const char* field) {
    j.key(key);
    for (size_t i = 0; i < 16; ++i)
        if (field[i] < '0' || field[i] > '9') {
            j.null();
            return;
        }
    CalendarTime t{digitsAt(field, 4),      digitsAt(field + 4, 2),  digitsAt(field + 6, 2),
                   digitsAt(field + 8, 2),  digitsAt(field + 10, 2), digitsAt(field + 12, 2),
                   isoZoneMinutes(uint8_t(field[16]))};
    j.date(t);
}

// A directory record's date: years since 1900, month, day, hour, minute,
// second and the offset from GMT in 15-minute steps (out of range: GMT, as
// for every date).
void recordDateMember(JsonWriter& j, const SFile& f) {
    j.key("recording_date");
    j.date(CalendarTime{1900 + f.year, f.month, f.day, f.hour, f.min, f.sec, isoZoneMinutes(f.timezone)});
}

void flagsMember(JsonWriter& j, uint8_t byte) {
    static const struct {
        int bit;
        const char* name;
    } names[] = {{0, "hidden"},      {Flags::DIRECTORY, "directory"}, {Flags::ASSOCIATED, "associated"},
                 {3, "extended_attributes"}, {4, "permissions"}, {Flags::MULTI_EXTENT, "multi_extent"}};
    Flags flags(byte);
    j.key("flags");
    j.beginObject();
    for (const auto& n : names)
        booleanMember(j, n.name, flags.test(size_t(n.bit)));
    j.endObject();
    numberMember(j, "flags_byte", byte);
}

// What every directory record holds beside its name and where its data lies.
void recordHeadMembers(JsonWriter& j, const SFile& f) {
    numberMember(j, "length", f.length);
    numberMember(j, "extended_attribute_length", f.extendedLength);
    recordDateMember(j, f);
    flagsMember(j, f.flags);
    numberMember(j, "file_unit_size", f.interleavedFileUnit);
    numberMember(j, "interleave_gap", f.interleavedGapSize);
    numberMember(j, "volume_sequence_number", le16(f.volSeqNumLE));
}

// ---------------------------------------------------------------- Rock Ridge

// PX: mode, links, owner and group, all or none.
void attributeMembers(JsonWriter& j, const RecordExtras& x) {
    bool known = x.has(RecordExtras::ATTRIBUTES);
    optionalNumberMember(j, "mode", known, x.mode);
    j.key("mode_text");
    if (known) {
        char text[10];
        modeText(x.mode, '?', text);
        j.string(text, sizeof(text));
    } else {
        j.null();
    }
    optionalNumberMember(j, "links", known, x.links);
    optionalNumberMember(j, "uid", known, x.uid);
    optionalNumberMember(j, "gid", known, x.gid);
}

void deviceMember(JsonWriter& j, const RecordExtras& x) {
    j.key("device");
    if (!x.has(RecordExtras::DEVICE)) {
        j.null();
        return;
    }
    j.beginObject();
    numberMember(j, "high", x.deviceHigh);
    numberMember(j, "low", x.deviceLow);
    j.endObject();
}

// CL, RE and PL.
void relocationMember(JsonWriter& j, const RecordExtras& x) {
    bool child = x.has(RecordExtras::CHILD);
    bool parent = x.has(RecordExtras::PARENT);
    bool relocated = x.has(RecordExtras::RELOCATED);
    j.key("relocation");
    if (!child && !parent && !relocated) {
        j.null();
        return;
    }
    j.beginObject();
    optionalNumberMember(j, "child_block", child, x.childBlock);
    booleanMember(j, "relocated", relocated);
    optionalNumberMember(j, "parent_block", parent, x.parentBlock);
    j.endObject();
}

// ZF, Z2 or SF: how the data is stored, what it decodes to, and the stored
// bytes; the fields a sparse file's entry does not have are null.
void compressionMember(JsonWriter& j, const DataMark* mark, uint64_t stored) {
    j.key("compression");
    if (mark == nullptr) {
        j.null();
        return;
    }
    bool compressed = !(mark->entry[0] == 'S' && mark->entry[1] == 'F');
    j.beginObject();
    textMember(j, "entry", mark->entry, sizeof(mark->entry));
    textMember(j, "encoding", encodingName(mark->encoding));
    j.key("algorithm");
    if (compressed)
        j.string(mark->algorithm, sizeof(mark->algorithm));
    else
        j.null();
    optionalNumberMember(j, "block_size", compressed && mark->blockLog2 < 64, uint64_t(1) << (mark->blockLog2 & 63));
    optionalNumberMember(j, "size", compressed, mark->size);
    numberMember(j, "stored_size", stored);
    j.endObject();
}

void rockRidgeMember(JsonWriter& j, const RecordExtras* x, const DataMark* mark, uint64_t stored) {
    j.key("rock_ridge");
    if (x == nullptr) {
        j.null();
        return;
    }
    j.beginObject();
    attributeMembers(j, *x);
    deviceMember(j, *x);
    timeMembers(j, "modified", "modified_nanoseconds", x->has(RecordExtras::MODIFIED), x->modified,
                x->modifiedNanoseconds);
    timeMembers(j, "accessed", "accessed_nanoseconds", x->has(RecordExtras::ACCESSED), x->accessed,
                x->accessedNanoseconds);
    j.key("symlink_target");
    if (x->has(RecordExtras::SYMLINK))
        j.string(x->target, x->targetLength);
    else
        j.null();
    relocationMember(j, *x);
    compressionMember(j, mark, stored);
    j.endObject();
}

// ---------------------------------------------------------------- descriptors

void rootRecordMember(JsonWriter& j, const uint8_t* block) {
    SFile f;
    mystl::memcpy(&f, block + ROOT_RECORD_AT, sizeof(f));
    j.key("root_directory_record");
    j.beginObject();
    numberMember(j, "block", le32(f.lbaLE));
    numberMember(j, "size", le32(f.dataLengthLE));
    recordHeadMembers(j, f);
    // The descriptor leaves room for a one-byte identifier, the root's 0.
    textMember(j, "identifier", reinterpret_cast<const char*>(block + ROOT_RECORD_AT + sizeof(f)),
               f.fnLength > 0 ? 1 : 0);
    j.endObject();
}

// A primary or supplementary descriptor's fields.
void volumeMembers(JsonWriter& j, const CVolumeDescriptor& vd) {
    const uint8_t* block = bytesOf(vd);
    const SPrimaryBody& p = vd.raw().primary;
    int level = jolietLevel(block, sizeof(SVolumeDescriptor));
    bool ucs2 = level > 0;
    if (vd.type() == SUPPLEMENTARY) {
        const char* escapes = reinterpret_cast<const char*>(block + ESCAPE_SEQUENCES_AT);
        numberMember(j, "volume_flags", block[VOLUME_FLAGS_AT]);
        textMember(j, "escape_sequences", escapes, unpaddedLength(escapes, ESCAPE_SEQUENCES_LENGTH));
        booleanMember(j, "joliet", ucs2);
        optionalNumberMember(j, "joliet_level", ucs2, uint64_t(level));
    }
    identifierMember(j, "system_identifier", p.sysident, sizeof(p.sysident), ucs2);
    identifierMember(j, "volume_identifier", p.volident, sizeof(p.volident), ucs2);
    numberMember(j, "volume_space_size", le32(p.volumeSpaceSizeLSB));
    numberMember(j, "volume_set_size", le16(p.volumeSetSizeLSB));
    numberMember(j, "volume_sequence_number", le16(p.volumeSequenceSize));
    numberMember(j, "logical_block_size", le16(p.logicalBlockSizeLSB));
    numberMember(j, "path_table_size", le32(p.pathTableSizeLSB));
    numberMember(j, "type_l_path_table", le32(p.pathTable));
    numberMember(j, "optional_type_l_path_table", le32(p.optionalTable));
    numberMember(j, "type_m_path_table", be32(p.pathMTable));
    numberMember(j, "optional_type_m_path_table", be32(p.optionalPathMTable));
    rootRecordMember(j, block);
    identifierMember(j, "volume_set_identifier", p.volSetIdent, sizeof(p.volSetIdent), ucs2);
    identifierMember(j, "publisher_identifier", p.pubIdent, sizeof(p.pubIdent), ucs2);
    identifierMember(j, "data_preparer_identifier", p.prepIdent, sizeof(p.prepIdent), ucs2);
    identifierMember(j, "application_identifier", p.appIdent, sizeof(p.appIdent), ucs2);
    identifierMember(j, "copyright_file_identifier", p.copyrightIdent, sizeof(p.copyrightIdent), ucs2);
    identifierMember(j, "abstract_file_identifier", p.abstractIdent, sizeof(p.abstractIdent), ucs2);
    identifierMember(j, "bibliographic_file_identifier", p.bibIdent, sizeof(p.bibIdent), ucs2);
    longDateMember(j, "creation_date", p.creationTime);
    longDateMember(j, "modification_date", p.modTime);
    longDateMember(j, "expiration_date", p.expTime);
    longDateMember(j, "effective_date", p.effectTime);
    numberMember(j, "file_structure_version", p.fsv);
}

void bootRecordMembers(JsonWriter& j, const uint8_t* block) {
    identifierMember(j, "boot_system_identifier", reinterpret_cast<const char*>(block + BOOT_SYSTEM_ID_AT),
                     BOOT_ID_LENGTH, false);
    identifierMember(j, "boot_identifier", reinterpret_cast<const char*>(block + BOOT_ID_AT), BOOT_ID_LENGTH,
                     false);
    uint32_t catalog = 0;
    bool elTorito = bootCatalogLocation(block, sizeof(SVolumeDescriptor), catalog);
    optionalNumberMember(j, "boot_catalog_block", elTorito, catalog);
}

void partitionMembers(JsonWriter& j, const uint8_t* block) {
    identifierMember(j, "system_identifier", reinterpret_cast<const char*>(block + PARTITION_SYSTEM_ID_AT),
                     PARTITION_ID_LENGTH, false);
    identifierMember(j, "volume_partition_identifier", reinterpret_cast<const char*>(block + PARTITION_ID_AT),
                     PARTITION_ID_LENGTH, false);
    numberMember(j, "volume_partition_location", le32(block + PARTITION_LOCATION_AT));
    numberMember(j, "volume_partition_size", le32(block + PARTITION_SIZE_AT));
}

void writeDescriptor(JsonWriter& j, const CVolumeDescriptor& vd, uint32_t block) {
    const SVolumeDescriptor& raw = vd.raw();
    j.beginObject();
    numberMember(j, "block", block);
    numberMember(j, "type", raw.type);
    textMember(j, "type_name", descriptorTypeName(raw));
    textMember(j, "identifier", raw.identifier, sizeof(raw.identifier));
    numberMember(j, "version", raw.version);
    if (recognitionName(raw) != nullptr)
        return j.endObject();
    if (raw.type == PRIMARY || raw.type == SUPPLEMENTARY)
        volumeMembers(j, vd);
    else if (raw.type == BOOT_RECORD)
        bootRecordMembers(j, bytesOf(vd));
    else if (raw.type == PARTITION)
        partitionMembers(j, bytesOf(vd));
    j.endObject();
}

// ---------------------------------------------------------------- path tables

// In record number order, which parent numbers refer to.
void writePathTable(JsonWriter& j, const PathTable& pt) {
    j.beginArray();
    for (size_t number = 1; number <= pt.size(); ++number) {
        const PathEntry& pe = pt.getByIndex(int(number));
        j.beginObject();
        numberMember(j, "number", uint32_t(pe.index()));
        numberMember(j, "parent", pe.parent());
        numberMember(j, "block", pe.offsetLBA());
        textMember(j, "name", pe.name());
        j.endObject();
    }
    j.endArray();
}

// ---------------------------------------------------------------- directory records

// A path as text, "/" before each level, in storage that is reused.
class PathText {
public:
    void clear() { _bytes.clear(); }
    void append(const char* bytes, size_t n) {
        for (size_t i = 0; i < n; ++i)
            _bytes.push_back(bytes[i]);
    }
    void appendLevel(const char* name, size_t n) {
        append("/", 1);
        append(name, n);
    }
    void assign(const PathText& other) {
        clear();
        append(other.data(), other.size());
    }
    const char* data() const { return _bytes.empty() ? "" : &_bytes[0]; }
    size_t size() const { return _bytes.size(); }
    // A directory's path: the root, which has no levels, is "/".
    void writeAsDirectory(JsonWriter& j) const {
        if (_bytes.empty())
            j.string("/");
        else
            j.string(data(), size());
    }

private:
    mystl::vector<char> _bytes;
};

// The path that `paths` gives the directory at `lba`; false when it gives
// none (a broken path table or Rock Ridge tree).

bool directoryPath(const DirectoryPaths& paths, uint32_t lba, PathText& out) {
    out.clear();
    // A path longer than a host path can be is null: without the bound a
    // very deep tree costs time and output with the square of its depth.
    if (!paths.hasPath(lba) || paths.length(lba) > LONGEST_HOST_PATH)
        return false;
    FSPath path = paths.path(lba);
    for (const string2& level : path)
        out.appendLevel(level.c_str(), level.length());
    return true;
}

bool isDot(const DirEntry& e) { return e.isSelf() || e.isParent(); }

// Writes the records of one tree's directories, each with its paths.
class RecordWriter {
public:
    // `paths` gives the tree's own paths; `rockRidge`, when not null, those
    // of the Rock Ridge tree over the same records. A Joliet tree's records
    // are named by their Joliet names, the others by their ISO identifiers.
    RecordWriter(JsonWriter& j, const DirectoryPaths& paths, const DirectoryPaths* rockRidge, bool joliet)
        : _j(j), _paths(paths), _rockRidge(rockRidge), _joliet(joliet), _known(false), _rockRidgeKnown(false) {}

    void directory(const Directory& d);

private:
    void record(const Directory& d, size_t first, size_t last);
    void nameMembers(const DirEntry& e);
    void pathMember(const char* key, const DirectoryPaths& paths, bool known, const PathText& prefix,
                    const DirEntry& e, const char* name, size_t length, uint32_t dotTarget);
    void rockRidgePathMember(const DirEntry& e);
    bool outsideRockRidgeTree(const DirEntry& e) const;

    JsonWriter& _j;
    const DirectoryPaths& _paths;
    const DirectoryPaths* _rockRidge;
    bool _joliet;
    // The current directory's paths, and whether each is known.
    PathText _prefix;
    PathText _rockRidgePrefix;
    bool _known;
    bool _rockRidgeKnown;
    PathText _path;
};

// The directory's paths are found once, whatever the number of its records.
void RecordWriter::directory(const Directory& d) {
    uint32_t block = d[0].parentLBA();
    _known = directoryPath(_paths, block, _prefix);
    _rockRidgeKnown = _rockRidge != nullptr && !_rockRidge->hidden(block) &&
                      directoryPath(*_rockRidge, block, _rockRidgePrefix);
    for (size_t i = 0; i < d.size(); ++i) {
        size_t last = lastSection(d, i);
        record(d, i, last);
        i = last;
    }
}

// A record of a directory itself or its parent has the path of the
// directory it leads to; any other the path of its directory and its name.
void RecordWriter::pathMember(const char* key, const DirectoryPaths& paths, bool known, const PathText& prefix,
                              const DirEntry& e, const char* name, size_t length, uint32_t dotTarget) {
    _j.key(key);
    if (isDot(e)) {
        if (directoryPath(paths, dotTarget, _path))
            _path.writeAsDirectory(_j);
        else
            _j.null();
        return;
    }
    if (!known) {
        _j.null();
        return;
    }
    _path.assign(prefix);
    _path.appendLevel(name, length);
    _j.string(_path.data(), _path.size());
}

// What the Rock Ridge tree leaves out, as the listing does: the relocation
// directory and what it holds, and a relocated directory's record there.
bool RecordWriter::outsideRockRidgeTree(const DirEntry& e) const {
    const RecordExtras* x = e.extras();
    if (x != nullptr && x->has(RecordExtras::RELOCATED))
        return true;
    return e.isDir() && !isDot(e) && _rockRidge->hidden(e.lba());
}

// A relocated directory's ".." leads to its real parent.
void RecordWriter::rockRidgePathMember(const DirEntry& e) {
    if (_rockRidge == nullptr || _rockRidge->hidden(e.parentLBA()) || outsideRockRidgeTree(e)) {
        _j.key("rock_ridge_path");
        _j.null();
        return;
    }
    const RecordExtras* x = e.extras();
    uint32_t dotTarget = e.isParent() && x != nullptr && x->has(RecordExtras::PARENT) ? x->parentBlock : e.lba();
    pathMember("rock_ridge_path", *_rockRidge, _rockRidgeKnown, _rockRidgePrefix, e, e.hostName(),
               e.hostNameLength(), dotTarget);
}

// The one-byte identifiers of a directory itself and its parent are
// written as they are, 0 and 1.
void nameMember(JsonWriter& j, const char* key, const DirEntry& e, const char* name, size_t length) {
    if (isDot(e))
        textMember(j, key, e.isSelf() ? "\0" : "\1", 1);
    else
        textMember(j, key, name, length);
}

void RecordWriter::nameMembers(const DirEntry& e) {
    if (_joliet) {
        nameMember(_j, "name", e, e.hostName(), e.hostNameLength());
        pathMember("path", _paths, _known, _prefix, e, e.hostName(), e.hostNameLength(), e.lba());
        return;
    }
    size_t length = mystl::strlen(e.storedName());
    nameMember(_j, "identifier", e, e.storedName(), length);
    numberMember(_j, "version", e.version());
    pathMember("path", _paths, _known, _prefix, e, e.storedName(), length, e.lba());
    _j.key("rock_ridge_name");
    if (_rockRidge != nullptr && !isDot(e))
        _j.string(e.hostName(), e.hostNameLength());
    else
        _j.null();
    rockRidgePathMember(e);
}

uint64_t storedSize(const Directory& d, size_t first, size_t last) {
    uint64_t size = 0;
    for (size_t k = first; k <= last; ++k)
        size += d[k].dataLength();
    return size;
}

// Where the data of records first to last lies, section by section.
void sectionMembers(JsonWriter& j, const Directory& d, size_t first, size_t last) {
    numberMember(j, "block", d[first].lba());
    numberMember(j, "size", storedSize(d, first, last));
    j.key("sections");
    j.beginArray();
    for (size_t k = first; k <= last; ++k) {
        j.beginObject();
        numberMember(j, "block", d[k].lba());
        numberMember(j, "size", d[k].dataLength());
        j.endObject();
    }
    j.endArray();
}

void RecordWriter::record(const Directory& d, size_t first, size_t last) {
    const DirEntry& e = d[first];
    _j.beginObject();
    numberMember(_j, "directory", e.parentLBA());
    nameMembers(e);
    sectionMembers(_j, d, first, last);
    recordHeadMembers(_j, e.dir());
    if (!_joliet)
        rockRidgeMember(_j, e.extras(), dataMarkOf(e), storedSize(d, first, last));
    _j.endObject();
}

void writeRecords(JsonWriter& j, const Directories& directories, const DirectoryPaths& paths,
                  const DirectoryPaths* rockRidge, bool joliet) {
    RecordWriter writer(j, paths, rockRidge, joliet);
    j.beginArray();
    for (const Directory& d : directories)
        writer.directory(d);
    j.endArray();
}

// ---------------------------------------------------------------- El Torito

// Keeps what a pipe passes while it lives, so that the reading can come back.
class Retention {
public:
    explicit Retention(istream2& s) : _s(s) { _s.retain(true); }
    ~Retention() { _s.retain(false); }
    Retention(const Retention&) = delete;
    Retention& operator=(const Retention&) = delete;

private:
    istream2& _s;
};

// Reads the catalog at `block` into `catalog`, block by block while it goes
// on, within the volume and at most CATALOG_MOST_BLOCKS, and comes back to
// where the input was. Returns why it cannot, or nullptr.
const char* readBootCatalog(istream2& s, uint32_t block, uint64_t imageEnd, BootCatalog& catalog) {
    uint64_t start = uint64_t(block) * BLOCK_SIZE;
    if (start >= imageEnd)
        return "the catalog's block lies beyond the end of the volume";
    if (!s.reachable(start))
        return "the input is a pipe that has passed the catalog's block";
    Retention retention(s);
    uint64_t back = s.tellg();
    s.moveTo(start);
    uint8_t bytes[CATALOG_MOST_BLOCKS * BLOCK_SIZE];
    size_t size = 0;
    do {
        s.read(reinterpret_cast<char*>(bytes + size), BLOCK_SIZE);
        size += s.gcount();
        catalog = decodeBootCatalog(bytes, size);
    } while (catalog.truncated && s.gcount() == BLOCK_SIZE && size < sizeof(bytes) && start + size < imageEnd);
    s.moveTo(back);
    return size == 0 ? "the image ends before the catalog's block" : nullptr;
}

void writeCatalog(JsonWriter& j, const BootCatalog& c) {
    bool valid = c.status == BootCatalogStatus::OK;
    j.beginObject();
    booleanMember(j, "valid", valid);
    j.key("problem");
    if (valid)
        j.null();
    else
        j.string(bootCatalogProblem(c.status));
    j.key("validation");
    if (valid) {
        j.beginObject();
        numberMember(j, "platform", c.validation.platform);
        textMember(j, "platform_name", bootPlatformName(c.validation.platform));
        textMember(j, "id", c.validation.id);
        booleanMember(j, "checksum_right", c.validation.checksumRight);
        j.endObject();
    } else {
        j.null();
    }
    j.key("entries");
    j.beginArray();
    for (const BootEntry& e : c.entries) {
        j.beginObject();
        numberMember(j, "index", e.index);
        numberMember(j, "section", e.section);
        numberMember(j, "platform", e.platform);
        textMember(j, "platform_name", bootPlatformName(e.platform));
        booleanMember(j, "bootable", e.bootable);
        numberMember(j, "emulation", e.emulation);
        textMember(j, "emulation_name", bootEmulationName(e.emulation));
        numberMember(j, "load_segment", e.loadSegment);
        numberMember(j, "system_type", e.systemType);
        numberMember(j, "sector_count", e.sectorCount);
        numberMember(j, "block", e.block);
        j.endObject();
    }
    j.endArray();
    booleanMember(j, "truncated", c.truncated);
    j.endObject();
}
}  // namespace

IsoDocument::IsoDocument(const IsoFacts& facts, istream2& s)
    : _facts(facts), _boot(findBootCatalog(facts.descriptors, s)) {}

IsoDocument::BootFacts IsoDocument::findBootCatalog(const Descriptors& descriptors, istream2& s) {
    BootFacts boot{false, 0, 0, nullptr, BootCatalog()};
    for (size_t i = 0; i < descriptors.size(); ++i)
        if (bootCatalogLocation(bytesOf(*descriptors[i]), sizeof(SVolumeDescriptor), boot.catalogBlock)) {
            boot.present = true;
            boot.recordBlock = FIRST_DESCRIPTOR_BLOCK + uint32_t(i);
            break;
        }
    if (boot.present) {
        uint64_t imageEnd = uint64_t(descriptors.volumeSpaceSize()) * BLOCK_SIZE;
        boot.unreadable = readBootCatalog(s, boot.catalogBlock, imageEnd, boot.catalog);
    }
    return boot;
}

void IsoDocument::writeElTorito(JsonWriter& j, const BootFacts& boot) {
    j.key("el_torito");
    if (!boot.present) {
        j.null();
        return;
    }
    j.beginObject();
    numberMember(j, "boot_record_block", boot.recordBlock);
    numberMember(j, "catalog_block", boot.catalogBlock);
    j.key("catalog");
    if (boot.unreadable == nullptr)
        writeCatalog(j, boot.catalog);
    else
        j.null();
    j.key("catalog_unreadable");
    if (boot.unreadable == nullptr)
        j.null();
    else
        j.string(boot.unreadable);
    j.endObject();
}

void IsoDocument::writeJoliet(JsonWriter& j) const {
    j.key("joliet");
    const CVolumeDescriptor* svd = _facts.descriptors.joliet();
    if (_facts.jolietPathTable == nullptr || _facts.jolietDirectories == nullptr || svd == nullptr) {
        j.null();
        return;
    }
    uint32_t block = FIRST_DESCRIPTOR_BLOCK;
    for (size_t i = 0; i < _facts.descriptors.size(); ++i)
        if (_facts.descriptors[i] == svd)
            block = FIRST_DESCRIPTOR_BLOCK + uint32_t(i);
    j.beginObject();
    numberMember(j, "descriptor_block", block);
    numberMember(j, "level", uint32_t(jolietLevel(bytesOf(*svd), sizeof(SVolumeDescriptor))));
    j.key("path_table");
    writePathTable(j, *_facts.jolietPathTable);
    j.key("records");
    PathTablePaths paths(*_facts.jolietPathTable);
    writeRecords(j, *_facts.jolietDirectories, paths, nullptr, true);
    j.endObject();
}

void IsoDocument::writeMembers(JsonWriter& j) const {
    j.key("volume_descriptors");
    j.beginArray();
    for (size_t i = 0; i < _facts.descriptors.size(); ++i)
        writeDescriptor(j, *_facts.descriptors[i], FIRST_DESCRIPTOR_BLOCK + uint32_t(i));
    j.endArray();
    j.key("path_table");
    writePathTable(j, _facts.pathTable);
    booleanMember(j, "rock_ridge", _facts.rockRidge != nullptr);
    j.key("records");
    PathTablePaths paths(_facts.pathTable);
    writeRecords(j, _facts.directories, paths, _facts.rockRidge, false);
    writeJoliet(j);
    writeElTorito(j, _boot);
}
