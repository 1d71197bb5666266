/*
 * Builds ISO 9660 images in memory, field by field, and writes them to disk. buildImage turns a
 * list of files into a tree, works out how many blocks the directories need, gives out block
 * numbers, and then writes descriptors, path tables, directory records and file data. Directory
 * records are made twice: first with addresses still zero, to learn their lengths, then with the
 * real ones. That works because a record's length does not depend on the addresses in it. The put
 * functions share one growing string buffer, and the override fields let a test write lengths that
 * do not match the data. Image holds its bytes in one string, SparseImage a list of pieces, and
 * both reach the disk through writePieces.
 */
#include "isobuilder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace isotest {
namespace {

// Grows the buffer with zeros and does not shrink it, so fields can be put in any order, even past
// the end.
void ensureSize(std::string& buf, size_t end) {
  if (buf.size() < end) buf.resize(end, '\0');
}

// Rounds up: with 2048-byte blocks, 0 bytes need 0 blocks, 2048 need 1 and 2049 need 2.
uint32_t blocksFor(uint64_t bytes) {
  return static_cast<uint32_t>((bytes + kBlockSize - 1) / kBlockSize);
}

// Widened before the multiplication; in 32 bits, block 2097152 of 2048 bytes would wrap to offset
// 0.
uint64_t blockOffset(uint32_t lba) { return uint64_t{lba} * kBlockSize; }

// Reads errno, so it must run before another call can change it.
[[noreturn]] void throwErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Sets the file's full size first, so ranges no piece covers read as zeros. Pieces are written in
// list order, and where two overlap the later one wins.
void writePieces(const std::string& path, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::string>>& pieces) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throwErrno("open " + path);
  auto fail = [&](const std::string& what) {
    // close may change errno, which has to survive for the message.
    int saved = errno;
    ::close(fd);
    errno = saved;
    throwErrno(what + " " + path);
  };
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) fail("ftruncate");
  for (const auto& [offset, bytes] : pieces) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                           static_cast<off_t>(offset + done));
      // An interrupted write is tried again and a short one goes on from where it stopped. Zero
      // bytes written counts as failure, or the loop could run forever.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("pwrite");
      done += static_cast<size_t>(n);
    }
  }
  // close can report a write error that came late. fail() is not used here, since it would close
  // the descriptor again.
  if (::close(fd) != 0) throwErrno("close " + path);
}

// A record has 8 fixed bytes, the name, and a zero byte if the name's length is odd: "docs" takes
// 12 bytes, and so does "src". The byte order changes just the address and the parent number.
std::string pathTable(const std::vector<PathRecordFields>& records, bool bigEndian) {
  std::string out;
  for (const PathRecordFields& r : records) {
    // An empty name stands for the root, whose identifier is a single zero byte.
    const std::string name = r.name.empty() ? std::string(1, '\0') : r.name;
    const size_t at = out.size();
    // The override changes the length byte alone; the name and its padding are still written at
    // their real size.
    const int nameLength = r.nameLengthOverride >= 0 ? r.nameLengthOverride
                                                      : static_cast<int>(name.size());
    putU8(out, at, static_cast<uint8_t>(nameLength));
    putU8(out, at + 1, r.extLen);
    if (bigEndian) {
      putBE32(out, at + 2, r.lba);
      putBE16(out, at + 6, r.parent);
    } else {
      putLE32(out, at + 2, r.lba);
      putLE16(out, at + 6, r.parent);
    }
    // The parent number ends at byte 8, so the buffer now ends exactly where the name belongs.
    out += name;
    if (name.size() % 2 != 0) out += '\0';
  }
  return out;
}

// Takes 17 bytes: 16 digits, filled with '0' if fewer are given, and the zone as a binary byte.
void putDate(std::string& buf, size_t offset, const LongDate& date) {
  putBytes(buf, offset, padded(date.digits, 16, '0'));
  putU8(buf, offset + 16, date.zone);
}

struct Entry {
  bool isDir = false;
  // Null for directories. Otherwise it points into the caller's vector, which must outlive the
  // tree.
  const TreeFile* file = nullptr;
};

struct Dir {
  // Path of the parent, a key in Tree. The root's is "", its own key.
  std::string parent;
  std::map<std::string, Entry> entries;  // keyed by identifier, hence sorted by its bytes
  // Position in the path table, counted from 1 and set by pathTableOrder; lba and blocks are
  // filled in by buildImage.
  uint16_t number = 0;
  uint32_t lba = 0;
  uint32_t blocks = 0;
};

using Tree = std::map<std::string, Dir>;

std::string joinPath(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

// "docs/api/x" gives "docs/api" and "x"; a name without a slash gives "" as its parent, the root.
std::pair<std::string, std::string> splitLast(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

// Declared ahead because addDir and addEntry call each other.
void addEntry(Tree& tree, const std::string& path, Entry entry);

// Adds a directory and whatever parents it lacks; a second call for the same path does nothing.
// The recursion ends at the root, which must already be in the tree.
void addDir(Tree& tree, const std::string& path) {
  if (tree.count(path) != 0) return;
  addEntry(tree, path, Entry{true, nullptr});
  tree[path].parent = splitLast(path).first;
}

void addEntry(Tree& tree, const std::string& path, Entry entry) {
  const auto [parent, name] = splitLast(path);
  // Catches "docs/" and also "a//b", whose parent "a/" has an empty last part.
  if (name.empty()) throw std::invalid_argument("empty component in path \"" + path + "\"");
  addDir(tree, parent);
  // A second entry of the same name is refused, and that includes a file and a directory that
  // share a path.
  if (!tree[parent].entries.emplace(name, entry).second)
    throw std::invalid_argument("\"" + path + "\" is given twice");
}

Tree makeTree(const std::vector<TreeFile>& files, const std::vector<std::string>& emptyDirs) {
  Tree tree;
  // Creates the root before anything is added; without it addDir("") would try to add an entry
  // with an empty name and throw.
  tree[""];
  for (const std::string& dir : emptyDirs) addDir(tree, dir);
  for (const TreeFile& file : files) addEntry(tree, file.path, Entry{false, &file});
  return tree;
}

// Breadth first over name-sorted children: the numbering path tables require.
std::vector<std::string> pathTableOrder(Tree& tree) {
  std::vector<std::string> order;
  std::deque<std::string> queue{""};
  while (!queue.empty()) {
    const std::string path = queue.front();
    queue.pop_front();
    order.push_back(path);
    // Root is 1; with docs, docs/api and src the others are docs 2, src 3 and docs/api 4. A parent
    // gets its number before its children do.
    tree[path].number = static_cast<uint16_t>(order.size());
    for (const auto& [name, entry] : tree[path].entries)
      if (entry.isDir) queue.push_back(joinPath(path, name));
  }
  return order;
}

struct NamedRecord {
  std::string key;  // Layout key of the entry; empty for "." and ".."
  std::string bytes;
};

// Gives the "." and ".." records, then the entries in name order. Called first for the lengths,
// when addresses are zero, and later for the bytes.
std::vector<NamedRecord> directoryRecords(const Tree& tree, const std::string& path,
                                          const std::map<std::string, uint32_t>& fileLba,
                                          const Date7& date) {
  const Dir& self = tree.at(path);
  // For the root this is the root itself, so its ".." points back at it, as ISO 9660 requires.
  const Dir& parent = tree.at(self.parent);
  std::vector<NamedRecord> records;
  records.push_back({"", dotRecord(self.lba, self.blocks * kBlockSize, date)});
  records.push_back({"", dotdotRecord(parent.lba, parent.blocks * kBlockSize, date)});
  for (const auto& [name, entry] : self.entries) {
    DirRecordFields fields;
    fields.ident = name;
    fields.date = date;
    std::string key = joinPath(path, name);
    if (entry.isDir) {
      const Dir& child = tree.at(key);
      fields.lba = child.lba;
      fields.size = child.blocks * kBlockSize;
      // Bit 1 of the flags marks a directory.
      fields.flags = 2;
    } else {
      // fileLba is keyed by the path as the caller wrote it, so that is used and not the joined
      // one.
      key = entry.file->path;
      const auto lba = fileLba.find(key);
      // The sizing call passes an empty map, and 0 stands in until addresses are given out.
      fields.lba = lba == fileLba.end() ? 0 : lba->second;
      fields.size = static_cast<uint32_t>(entry.file->content.size());
      fields.flags = entry.file->flags;
    }
    records.push_back({key, dirRecord(fields)});
  }
  return records;
}

// Offsets of the records inside their extent; a record that would cross a block
// boundary starts the next block instead.
std::vector<uint32_t> packRecords(const std::vector<NamedRecord>& records) {
  std::vector<uint32_t> offsets;
  uint32_t at = 0;
  for (const NamedRecord& r : records) {
    const auto length = static_cast<uint32_t>(r.bytes.size());
    // At offset 2000 in a 2048-byte block, a 60-byte record moves to 2048; one of 48 bytes ends
    // exactly at the boundary and stays. The skipped bytes remain zero, which tells a reader that
    // the block holds no more records.
    if (at % kBlockSize + length > kBlockSize) at = blocksFor(at) * kBlockSize;
    offsets.push_back(at);
    at += length;
  }
  return offsets;
}

// Measured from the last record's offset, so the gaps left at block ends count too. The list must
// not be empty, and "." and ".." see to that.
uint32_t extentBlocks(const std::vector<NamedRecord>& records) {
  const std::vector<uint32_t> offsets = packRecords(records);
  return std::max<uint32_t>(1, blocksFor(offsets.back() + records.back().bytes.size()));
}

// Needs the numbers set by pathTableOrder. The root's parent is itself, number 1.
std::vector<PathRecordFields> pathRecords(const Tree& tree, const std::vector<std::string>& order) {
  std::vector<PathRecordFields> records;
  for (const std::string& path : order) {
    const Dir& dir = tree.at(path);
    PathRecordFields r;
    r.name = path.empty() ? std::string() : splitLast(path).second;
    r.lba = dir.lba;
    r.parent = tree.at(dir.parent).number;
    records.push_back(r);
  }
  return records;
}

// File data follows the order of the directories, and the names within them. The pointers are the
// caller's files.
std::vector<const TreeFile*> fileOrder(const Tree& tree, const std::vector<std::string>& dirs) {
  std::vector<const TreeFile*> files;
  for (const std::string& path : dirs)
    for (const auto& entry : tree.at(path).entries)
      if (!entry.second.isDir) files.push_back(entry.second.file);
  return files;
}

enum class Section { PathTables, Directories, Files };

// By default path tables, directories, files. pathTableAfterDirectories swaps the first two,
// filesBeforeDirectories puts the files right before the directories, and both together give
// files, directories, path tables.
std::vector<Section> sectionOrder(const LayoutOptions& options) {
  std::vector<Section> order{Section::Directories};
  if (options.pathTableAfterDirectories)
    order.push_back(Section::PathTables);
  else
    order.insert(order.begin(), Section::PathTables);
  if (options.filesBeforeDirectories)
    order.insert(std::find(order.begin(), order.end(), Section::Directories), Section::Files);
  else
    order.push_back(Section::Files);
  return order;
}

}  // namespace

void putU8(std::string& buf, size_t offset, uint8_t value) {
  ensureSize(buf, offset + 1);
  buf[offset] = static_cast<char>(value);
}

void putLE16(std::string& buf, size_t offset, uint16_t value) {
  putU8(buf, offset, static_cast<uint8_t>(value));
  putU8(buf, offset + 1, static_cast<uint8_t>(value >> 8));
}

void putLE32(std::string& buf, size_t offset, uint32_t value) {
  putLE16(buf, offset, static_cast<uint16_t>(value));
  putLE16(buf, offset + 2, static_cast<uint16_t>(value >> 16));
}

void putBE16(std::string& buf, size_t offset, uint16_t value) {
  putU8(buf, offset, static_cast<uint8_t>(value >> 8));
  putU8(buf, offset + 1, static_cast<uint8_t>(value));
}

void putBE32(std::string& buf, size_t offset, uint32_t value) {
  putBE16(buf, offset, static_cast<uint16_t>(value >> 16));
  putBE16(buf, offset + 2, static_cast<uint16_t>(value));
}

// Little-endian first, then big-endian: 0x1234 becomes 34 12 12 34.
void putBoth16(std::string& buf, size_t offset, uint16_t value) {
  putLE16(buf, offset, value);
  putBE16(buf, offset + 2, value);
}

void putBoth32(std::string& buf, size_t offset, uint32_t value) {
  putLE32(buf, offset, value);
  putBE32(buf, offset + 4, value);
}

void putBytes(std::string& buf, size_t offset, const std::string& bytes) {
  // replace throws if the offset is past the end and grows the string if the range runs over it,
  // so the room is made first and the bytes overwrite in place.
  ensureSize(buf, offset + bytes.size());
  buf.replace(offset, bytes.size(), bytes);
}

// Cuts or fills to exactly width, so a long text cannot run into the field after it.
std::string padded(const std::string& text, size_t width, char fill) {
  std::string out = text.substr(0, width);
  out.resize(width, fill);
  return out;
}

// Sixteen '0' digits and a zone of 0 are how ISO 9660 writes a date that is not given.
LongDate unsetLongDate() { return LongDate{std::string(16, '0'), 0}; }

std::string dirRecord(const DirRecordFields& fields) {
  std::string out;
  // Byte 0, the record's length, stays zero until the rest is in place and the length is known.
  putU8(out, 1, fields.extLen);
  putBoth32(out, 2, fields.lba);
  putBoth32(out, 10, fields.size);
  const Date7& d = fields.date;
  // The braces build a string of exactly seven bytes, in which a zero does not end the text.
  putBytes(out, 18, {static_cast<char>(d.year), static_cast<char>(d.month),
                     static_cast<char>(d.day), static_cast<char>(d.hour),
                     static_cast<char>(d.minute), static_cast<char>(d.second),
                     static_cast<char>(d.zone)});
  putU8(out, 25, fields.flags);
  putU8(out, 26, 0);  // file unit size
  putU8(out, 27, 0);  // interleave gap
  putBoth16(out, 28, fields.volSeq);
  // As in the path table, an override changes the length byte and leaves the identifier's bytes as
  // they are.
  const int identLength = fields.identLengthOverride >= 0 ? fields.identLengthOverride
                                                        : static_cast<int>(fields.ident.size());
  putU8(out, 32, static_cast<uint8_t>(identLength));
  out += fields.ident;
  // The identifier starts at byte 33, so one of even length needs a pad byte for the system use
  // field to start at an even offset: 4 characters end at 37 and are padded to 38.
  if (fields.ident.size() % 2 == 0) out += '\0';
  out += fields.systemUse;
  // An override ends the work here, without the final padding and the check on the length.
  if (fields.lengthOverride >= 0) {
    putU8(out, 0, static_cast<uint8_t>(fields.lengthOverride));
    return out;
  }
  if (out.size() % 2 != 0) out += '\0';
  // The length has to fit in one byte; being even by now, it can be 254 at most.
  if (out.size() > 255)
    throw std::length_error("directory record of " + std::to_string(out.size()) + " bytes");
  putU8(out, 0, static_cast<uint8_t>(out.size()));
  return out;
}

// Serves for the root's record in the volume descriptor and for "."; the identifier is one zero
// byte, which makes the record 34 bytes long.
DirRecordFields rootRecordFields(uint32_t lba, uint32_t size, const Date7& date) {
  DirRecordFields fields;
  fields.ident = std::string(1, '\0');
  fields.lba = lba;
  fields.size = size;
  fields.flags = 2;
  fields.date = date;
  return fields;
}

std::string dotRecord(uint32_t lba, uint32_t size, const Date7& date) {
  return dirRecord(rootRecordFields(lba, size, date));
}

std::string dotdotRecord(uint32_t lba, uint32_t size, const Date7& date) {
  DirRecordFields fields = rootRecordFields(lba, size, date);
  // ".." is written as the single byte 1.
  fields.ident = std::string(1, '\1');
  return dirRecord(fields);
}

std::string pathTableL(const std::vector<PathRecordFields>& records) {
  return pathTable(records, false);
}

std::string pathTableM(const std::vector<PathRecordFields>& records) {
  return pathTable(records, true);
}

std::string volumeDescriptor(const VolumeFields& fields) {
  // Starts from a whole block of zeros, so bytes that no field covers stay zero.
  std::string out = rawDescriptor(fields.type, fields.ident, fields.version);
  putU8(out, 7, fields.volumeFlags);
  putBytes(out, 8, padded(fields.sysIdent, 32));
  putBytes(out, 40, padded(fields.volIdent, 32));
  putBoth32(out, 80, fields.volumeSpaceSize);
  putBytes(out, 88, padded(fields.escapeSequences, 32, '\0'));
  putBoth16(out, 120, fields.volumeSetSize);
  putBoth16(out, 124, fields.volumeSeq);
  putBoth16(out, 128, fields.blockSize);
  putBoth32(out, 132, fields.pathTableSize);
  // The L tables' addresses are stored little-endian and the M tables' big-endian, not both ways
  // like the sizes above.
  putLE32(out, 140, fields.lPath);
  putLE32(out, 144, fields.optLPath);
  putBE32(out, 148, fields.mPath);
  putBE32(out, 152, fields.optMPath);
  // The descriptor has 34 bytes for the root record, just what one with a one-byte identifier
  // takes; a longer record is cut.
  putBytes(out, 156, padded(dirRecord(fields.root), 34, '\0'));
  putBytes(out, 190, padded(fields.volSetIdent, 128));
  putBytes(out, 318, padded(fields.pubIdent, 128));
  putBytes(out, 446, padded(fields.prepIdent, 128));
  putBytes(out, 574, padded(fields.appIdent, 128));
  putBytes(out, 702, padded(fields.copyright, 37));
  putBytes(out, 739, padded(fields.abstract, 37));
  putBytes(out, 776, padded(fields.bib, 37));
  // Four dates of 17 bytes follow one another, from 813 up to the byte at 881.
  putDate(out, 813, fields.creation);
  putDate(out, 830, fields.modification);
  putDate(out, 847, fields.expiration);
  putDate(out, 864, fields.effective);
  putU8(out, 881, fields.fsv);
  putU8(out, 882, fields.reserved882);
  putBytes(out, 883, padded(fields.applicationUse, 512, '\0'));
  return out;
}

std::string rawDescriptor(uint8_t type, const std::string& ident, uint8_t version) {
  std::string out(kBlockSize, '\0');
  putU8(out, 0, type);
  putBytes(out, 1, padded(ident, 5, '\0'));
  putU8(out, 6, version);
  return out;
}

Image::Image(std::string bytes) : data_(std::move(bytes)) {}

// Writing past the end grows the image, with zeros in any gap.
void Image::put(uint64_t byteOffset, const std::string& bytes) {
  putBytes(data_, static_cast<size_t>(byteOffset), bytes);
}

// The bytes may be longer than a block; path tables and file contents are written with a single
// call.
void Image::putBlock(uint32_t lba, const std::string& bytes) { put(blockOffset(lba), bytes); }

// Gives a full block in any case: zeros past the end of the image, and a short last block filled
// up with zeros.
std::string Image::block(uint32_t lba) const {
  const uint64_t start = blockOffset(lba);
  if (start >= data_.size()) return std::string(kBlockSize, '\0');
  return padded(data_.substr(static_cast<size_t>(start), kBlockSize), kBlockSize, '\0');
}

void Image::resize(uint64_t newSize) { data_.resize(static_cast<size_t>(newSize), '\0'); }

// Can shorten the image but not grow it, unlike resize.
void Image::truncate(uint64_t newSize) {
  if (newSize < data_.size()) resize(newSize);
}

void Image::writeTo(const std::string& path) const { writePieces(path, size(), {{0, data_}}); }

// Pieces are kept as given, neither merged nor sorted, and a later one overwrites an earlier one
// in the file.
void SparseImage::put(uint64_t byteOffset, std::string bytes) {
  pieces_.emplace_back(byteOffset, std::move(bytes));
}

void SparseImage::putBlock(uint32_t lba, std::string bytes) {
  put(blockOffset(lba), std::move(bytes));
}

void SparseImage::setSize(uint64_t newSize) { size_ = newSize; }

// The size that was set or the end of the farthest piece, whichever is larger, so setSize cannot
// cut a piece off.
uint64_t SparseImage::size() const {
  uint64_t end = size_;
  for (const auto& [offset, bytes] : pieces_) end = std::max<uint64_t>(end, offset + bytes.size());
  return end;
}

void SparseImage::writeTo(const std::string& path) const { writePieces(path, size(), pieces_); }

BuiltImage buildImage(const std::vector<TreeFile>& files, const std::vector<std::string>& emptyDirs,
                      const LayoutOptions& options) {
  // Extra descriptors get one block apiece, and a longer one would be overwritten by what follows.
  for (const std::string& extra : options.extraDescriptors)
    if (extra.size() > kBlockSize) throw std::invalid_argument("extra descriptor over one block");

  Tree tree = makeTree(files, emptyDirs);
  Layout layout;
  layout.pathTableOrder = pathTableOrder(tree);
  // First pass: the block counts must be known before addresses can be given out, because a
  // directory's size decides where the next thing starts.
  for (const std::string& path : layout.pathTableOrder)
    tree[path].blocks = extentBlocks(directoryRecords(tree, path, {}, options.recordDate));
  // Addresses are still zero here, but a record's length depends on the name alone. The L and M
  // tables have the same size.
  layout.pathTableSize =
      static_cast<uint32_t>(pathTableL(pathRecords(tree, layout.pathTableOrder)).size());
  const std::vector<const TreeFile*> dataOrder = fileOrder(tree, layout.pathTableOrder);

  // Skips the system area, the first descriptor and the extras: with 16 system blocks and two
  // extras the terminator is at block 19.
  uint32_t next = kSystemAreaBlocks + 1 + static_cast<uint32_t>(options.extraDescriptors.size());
  layout.terminatorLba = next++;
  for (Section section : sectionOrder(options)) {
    switch (section) {
      case Section::PathTables:
        layout.pathTableLba = next;
        next += blocksFor(layout.pathTableSize);
        layout.mPathTableLba = next;
        next += blocksFor(layout.pathTableSize);
        break;
      case Section::Directories:
        for (const std::string& path : layout.pathTableOrder) {
          tree[path].lba = next;
          next += tree[path].blocks;
        }
        break;
      case Section::Files:
        for (const TreeFile* file : dataOrder) {
          const bool empty = file->content.empty();
          // An empty file takes no blocks, so its address is also that of whatever is placed next,
          // or 0 if the option asks for it.
          layout.fileLba[file->path] = empty && options.zeroLengthFilesAtLbaZero ? 0 : next;
          next += blocksFor(file->content.size());
        }
        break;
    }
  }
  layout.volumeSpaceSize = next;
  for (const std::string& path : layout.pathTableOrder) {
    layout.dirLba[path] = tree[path].lba;
    layout.dirSize[path] = tree[path].blocks * kBlockSize;
  }
  layout.rootLba = tree[""].lba;

  // Starts from the caller's fields, then replaces those the layout decides; values given for the
  // sizes, the L and M addresses or the root have no effect.
  layout.volume = options.volume;
  layout.volume.volumeSpaceSize = layout.volumeSpaceSize;
  layout.volume.pathTableSize = layout.pathTableSize;
  layout.volume.lPath = layout.pathTableLba;
  layout.volume.mPath = layout.mPathTableLba;
  layout.volume.root = rootRecordFields(layout.rootLba, layout.dirSize[""], options.recordDate);

  BuiltImage built;
  Image& image = built.image;
  // Full size from the start, so the gaps and the unused end of the last block are zeros.
  image.resize(blockOffset(layout.volumeSpaceSize));
  image.putBlock(kSystemAreaBlocks, volumeDescriptor(layout.volume));
  uint32_t lba = kSystemAreaBlocks + 1;
  for (const std::string& extra : options.extraDescriptors) image.putBlock(lba++, extra);
  image.putBlock(layout.terminatorLba, rawDescriptor(255));

  const std::vector<PathRecordFields> pathTableRecords = pathRecords(tree, layout.pathTableOrder);
  image.putBlock(layout.pathTableLba, pathTableL(pathTableRecords));
  image.putBlock(layout.mPathTableLba, pathTableM(pathTableRecords));
  // Second pass, now with real addresses. The lengths are as before, so the records fit the blocks
  // set aside for them.
  for (const std::string& path : layout.pathTableOrder) {
    const std::vector<NamedRecord> records =
        directoryRecords(tree, path, layout.fileLba, options.recordDate);
    const std::vector<uint32_t> offsets = packRecords(records);
    for (size_t i = 0; i < records.size(); ++i) {
      const uint64_t at = blockOffset(tree[path].lba) + offsets[i];
      image.put(at, records[i].bytes);
      // Offset from the start of the image, so a test can find and change one record. "." and ".."
      // have no key and are not kept.
      if (!records[i].key.empty()) layout.recordOffset[records[i].key] = at;
    }
  }
  for (const TreeFile* file : dataOrder)
    if (!file->content.empty()) image.putBlock(layout.fileLba[file->path], file->content);

  // Moved last, since the loops above still read and fill the layout.
  built.layout = std::move(layout);
  return built;
}

}  // namespace isotest
