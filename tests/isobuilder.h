// Builds ISO 9660 images byte for byte for quorvel's tests: conforming images from a
// file tree, plus the raw pieces (records, path tables, descriptors) to craft broken ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace isotest {

constexpr uint32_t kBlockSize = 2048;
constexpr uint32_t kSystemAreaBlocks = 16;

// Number writers. Each writes at `offset`, first growing `buf` with zero bytes when it is
// too short, so a test can build a record or block field by field. The "Both" forms
// write the little-endian copy followed by the big-endian copy (4 or 8 bytes).
void putU8(std::string& buf, size_t offset, uint8_t value);
void putLE16(std::string& buf, size_t offset, uint16_t value);
void putLE32(std::string& buf, size_t offset, uint32_t value);
void putBE16(std::string& buf, size_t offset, uint16_t value);
void putBE32(std::string& buf, size_t offset, uint32_t value);
void putBoth16(std::string& buf, size_t offset, uint16_t value);
void putBoth32(std::string& buf, size_t offset, uint32_t value);
void putBytes(std::string& buf, size_t offset, const std::string& bytes);

// `text` cut or filled with `fill` to exactly `width` bytes.
std::string padded(const std::string& text, size_t width, char fill = ' ');

// Recording date of a directory record (7 bytes); year counts from 1900, zone is the
// offset from GMT in 15-minute steps, stored as a signed byte.
struct Date7 {
  uint8_t year = 113, month = 5, day = 4, hour = 12, minute = 30, second = 0;
  uint8_t zone = 0;
};

// Volume descriptor date (17 bytes): 16 ASCII digits "YYYYMMDDHHMMSScc" (cut or
// filled with '0' to 16) and the zone byte. All '0' digits with zone 0 means "not set".
struct LongDate {
  std::string digits = "2013050412300000";
  uint8_t zone = 0;
};
LongDate unsetLongDate();

// One directory record. By default the length byte is computed and the record is kept
// even: a pad byte follows an identifier of even length, and one more zero byte is
// appended after an odd-length systemUse. With lengthOverride >= 0 the length byte is
// that value and nothing is appended after systemUse (the identifier pad still is), so
// a test controls the exact bytes. identLengthOverride likewise replaces only the
// identifier length byte; the pad decision always follows ident.size().
struct DirRecordFields {
  std::string ident;
  uint32_t lba = 0;
  uint32_t size = 0;
  uint8_t flags = 0;
  Date7 date;
  uint8_t extLen = 0;
  uint16_t volSeq = 1;
  std::string systemUse;
  int lengthOverride = -1;
  int identLengthOverride = -1;
};

// Throws std::length_error when a computed record would exceed 255 bytes.
std::string dirRecord(const DirRecordFields& fields);
// The "." (identifier byte 0) and ".." (identifier byte 1) records, flagged as directories.
std::string dotRecord(uint32_t lba, uint32_t size, const Date7& date = {});
std::string dotdotRecord(uint32_t lba, uint32_t size, const Date7& date = {});
// The root's record as the volume descriptor holds it: identifier byte 0, directory flag.
DirRecordFields rootRecordFields(uint32_t lba, uint32_t size, const Date7& date = {});

// One path table record. An empty name is written as the root's single zero byte.
// nameLengthOverride >= 0 replaces only the name length byte.
struct PathRecordFields {
  std::string name;
  uint32_t lba = 0;
  uint16_t parent = 1;
  uint8_t extLen = 0;
  int nameLengthOverride = -1;
};

// Records back to back: 8-byte head (name length, extLen, lba, parent), name, and a zero
// pad byte after an odd-length name. L has little-endian numbers, M big-endian.
std::string pathTableL(const std::vector<PathRecordFields>& records);
std::string pathTableM(const std::vector<PathRecordFields>& records);

// Every field of a primary (or, with type 2, supplementary) volume descriptor. The
// defaults describe the image buildImage({}) makes: an empty root directory at block 20,
// path tables at 18 (L) and 19 (M), 21 blocks in all.
struct VolumeFields {
  uint8_t type = 1;                 // byte 0
  std::string ident = "CD001";      // 1-5
  uint8_t version = 1;              // 6
  uint8_t volumeFlags = 0;          // 7
  std::string sysIdent = "LINUX";   // 8 (32, space padded)
  std::string volIdent = "QUORVEL_TEST";  // 40 (32, space padded)
  uint32_t volumeSpaceSize = 21;    // 80, both orders
  std::string escapeSequences;      // 88 (32, zero padded)
  uint16_t volumeSetSize = 1;       // 120, both orders
  uint16_t volumeSeq = 1;           // 124, both orders
  uint16_t blockSize = 2048;        // 128, both orders
  uint32_t pathTableSize = 10;      // 132, both orders
  uint32_t lPath = 18;              // 140, LE
  uint32_t optLPath = 0;            // 144, LE
  uint32_t mPath = 19;              // 148, BE
  uint32_t optMPath = 0;            // 152, BE
  DirRecordFields root = rootRecordFields(20, kBlockSize);  // 156, 34 bytes
  std::string volSetIdent;          // 190 (128, space padded)
  std::string pubIdent;             // 318 (128)
  std::string prepIdent;            // 446 (128)
  std::string appIdent;             // 574 (128)
  std::string copyright;            // 702 (37)
  std::string abstract;             // 739 (37)
  std::string bib;                  // 776 (37)
  LongDate creation;                // 813
  LongDate modification;            // 830
  LongDate expiration = unsetLongDate();  // 847
  LongDate effective = unsetLongDate();   // 864
  uint8_t fsv = 1;                  // 881
  uint8_t reserved882 = 0;          // 882
  std::string applicationUse;       // 883 (512, zero padded)
};

// A full 2048-byte descriptor block.
std::string volumeDescriptor(const VolumeFields& fields);
// A 2048-byte block holding only type, identifier and version: the terminator (255),
// or a bare boot (0) / supplementary (2) / partition (3) descriptor.
std::string rawDescriptor(uint8_t type, const std::string& ident = "CD001", uint8_t version = 1);

// An in-memory image for small layouts; every write grows it with zero bytes as needed.
class Image {
 public:
  Image() = default;
  explicit Image(std::string bytes);

  void put(uint64_t byteOffset, const std::string& bytes);
  void putBlock(uint32_t lba, const std::string& bytes);  // at lba * 2048, may span blocks
  std::string block(uint32_t lba) const;                  // copy, zero filled past the end
  std::string& bytes() { return data_; }
  const std::string& bytes() const { return data_; }
  uint64_t size() const { return data_.size(); }
  void resize(uint64_t newSize);
  void truncate(uint64_t newSize);  // only ever shrinks
  void writeTo(const std::string& path) const;

 private:
  std::string data_;
};

// An image kept as (offset, bytes) pieces over holes, for layouts whose data lies far
// beyond what a test may allocate (past 4 GiB). Written with ftruncate + pwrite, so the
// file on disk is sparse too. Later pieces win where pieces overlap.
class SparseImage {
 public:
  void put(uint64_t byteOffset, std::string bytes);
  void putBlock(uint32_t lba, std::string bytes);
  void setSize(uint64_t newSize);  // file length; never cuts pieces short
  uint64_t size() const;           // the larger of setSize() and the end of the last piece
  void writeTo(const std::string& path) const;

 private:
  std::vector<std::pair<uint64_t, std::string>> pieces_;
  uint64_t size_ = 0;
};

// A file of the tree handed to buildImage. Path components are separated by '/' and
// written verbatim as identifiers, e.g. "DOCS/README.TXT;1". `flags` goes into the
// file's directory record.
struct TreeFile {
  std::string path;
  std::string content;
  uint8_t flags = 0;
};

struct LayoutOptions {
  bool pathTableAfterDirectories = false;  // path tables follow the directory extents
  bool filesBeforeDirectories = false;     // file data precedes the directory extents
  // Zero-length files get lba 0; otherwise the lba where the next file's data starts
  // (the end of the image when no file follows), sharing that block.
  bool zeroLengthFilesAtLbaZero = true;
  std::vector<std::string> extraDescriptors;  // blocks placed between PVD and terminator
  VolumeFields volume;  // identifiers and dates; sizes and locations are filled in
  Date7 recordDate;   // date of every directory record
};

// Where buildImage put everything. Directory keys are paths without a leading '/',
// the root being ""; file keys are TreeFile::path.
struct Layout {
  VolumeFields volume;  // exactly as written to block 16
  uint32_t rootLba = 0;
  std::map<std::string, uint32_t> dirLba;
  std::map<std::string, uint32_t> dirSize;  // extent length in bytes, whole blocks
  std::map<std::string, uint32_t> fileLba;
  // Byte offset in the image of the record naming each file or directory in its parent.
  std::map<std::string, uint64_t> recordOffset;
  // Directories by path table number: element i has number i + 1.
  std::vector<std::string> pathTableOrder;
  uint32_t pathTableLba = 0;  // L table
  uint32_t mPathTableLba = 0;
  uint32_t pathTableSize = 0;
  uint32_t terminatorLba = 0;
  uint32_t volumeSpaceSize = 0;
};

struct BuiltImage {
  Image image;
  Layout layout;
};

// Lays out a conforming image: 16 system-area blocks, PVD at 16, the extra descriptors,
// the terminator, then path tables (L, then M), directory extents and file data in the
// order the options pick. Path table numbering is breadth first with siblings sorted by
// name; directory records are sorted by identifier bytes and never cross a block
// boundary; each file starts on a fresh block. Directories are implied by file paths,
// `emptyDirs` adds ones without files. Throws std::invalid_argument on a bad tree.
BuiltImage buildImage(const std::vector<TreeFile>& files,
                      const std::vector<std::string>& emptyDirs = {},
                      const LayoutOptions& options = {});

}  // namespace isotest
