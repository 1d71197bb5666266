/*
 * Lays out a small ISO 9660 image from a tree of hand-written directory records. Block numbers for
 * file data are settled first, since both the volume size and the records depend on them;
 * descriptors, path tables, directories and areas then go to their fixed blocks, and file data
 * last. The table of data blocks is shared by the step that writes the records and the step that
 * writes the data, so both must skip the same records. Two helpers make records that carry a Rock
 * Ridge name.
 */
#include "craftedimage.h"

#include "suspbuilder.h"

#include <stdexcept>

namespace isotest {
namespace {

// Rounds up: 0 bytes take no block, kBlockSize bytes take one and a single byte more takes two.
uint32_t blocksOf(size_t bytes) { return static_cast<uint32_t>((bytes + kBlockSize - 1) / kBlockSize); }

// The blocks each file's data gets, in the order the records stand.
std::vector<std::vector<uint32_t>> placeData(const CraftedTree& tree, uint32_t& next) {
  // The result is indexed like the records, lba[d][i], so every record gets an entry, even one
  // that takes no block. `next` ends one past the last data block; with no data it stays 51, which
  // still covers the path table at block 50.
  std::vector<std::vector<uint32_t>> lba(tree.directories.size());
  next = kCraftedFirstDataBlock;
  for (size_t d = 0; d < tree.directories.size(); ++d)
    for (const CraftedRecord& r : tree.directories[d].records) {
      if (r.lba >= 0) {
        lba[d].push_back(static_cast<uint32_t>(r.lba));
      } else if (r.directory >= 0) {
        lba[d].push_back(craftedDirectoryBlock(r.directory));
      } else {
        // An empty file points at block 0 and leaves `next` where it is.
        lba[d].push_back(r.content.empty() ? 0 : next);
        next += blocksOf(r.content.size());
      }
    }
  return lba;
}

// Appends to `offsets` the byte position in the image of each record, "." and ".." first, and
// returns the records joined together.
std::string directoryExtent(const CraftedTree& tree, size_t d, const std::vector<uint32_t>& lba,
                            std::vector<uint64_t>& offsets) {
  const CraftedDirectory& dir = tree.directories[d];
  const uint32_t self = craftedDirectoryBlock(static_cast<int>(d));
  // The root is its own parent, whatever its `parent` field holds.
  const uint32_t parent = craftedDirectoryBlock(d == 0 ? 0 : dir.parent);
  DirRecordFields dot = rootRecordFields(self, kBlockSize);
  dot.systemUse = dir.selfSystemUse;
  DirRecordFields dotdot = rootRecordFields(parent, kBlockSize);
  // ISO 9660 names the parent directory by the single byte 1.
  dotdot.ident = std::string(1, '\1');
  dotdot.systemUse = dir.parentSystemUse;
  std::vector<std::string> records = {dirRecord(dot), dirRecord(dotdot)};
  for (size_t i = 0; i < dir.records.size(); ++i) {
    const CraftedRecord& r = dir.records[i];
    DirRecordFields fields;
    fields.ident = r.ident;
    fields.lba = lba[i];
    // An explicit size wins, then one block for a directory, then the length of the content. A
    // record that only points at another's data through `lba` therefore has length 0 unless it
    // sets `size`.
    fields.size = r.size >= 0 ? static_cast<uint32_t>(r.size)
                  : r.directory >= 0 ? kBlockSize
                                     : static_cast<uint32_t>(r.content.size());
    fields.flags = static_cast<uint8_t>(r.flags | (r.directory >= 0 ? 2 : 0));
    fields.date = r.date;
    fields.systemUse = r.systemUse;
    records.push_back(dirRecord(fields));
  }
  std::string extent;
  const uint64_t start = uint64_t(self) * kBlockSize;
  for (const std::string& record : records) {
    offsets.push_back(start + extent.size());
    extent += record;
  }
  // A longer extent would run into the block of the next directory; exactly one block still fits.
  if (extent.size() > kBlockSize)
    throw std::invalid_argument("the records of directory " + std::to_string(d) + " need more than a block");
  return extent;
}

}  // namespace

CraftedImage buildCrafted(const CraftedTree& tree) {
  const size_t count = tree.directories.size();
  if (count == 0 || count > kCraftedMaxDirectories || tree.areas.size() > kCraftedMaxAreas)
    throw std::invalid_argument("a crafted tree has 1 to 20 directories and at most 10 areas");
  // This also keeps each parent index inside the tree.
  for (size_t d = 1; d < count; ++d)
    if (tree.directories[d].parent < 0 || size_t(tree.directories[d].parent) >= d)
      throw std::invalid_argument("a directory's parent must come before it");
  uint32_t end = 0;
  const std::vector<std::vector<uint32_t>> lba = placeData(tree, end);

  std::vector<PathRecordFields> pathRecords;
  for (size_t d = 0; d < count; ++d) {
    PathRecordFields p;
    p.name = d == 0 ? std::string() : tree.directories[d].name;
    p.lba = craftedDirectoryBlock(static_cast<int>(d));
    // Path tables number directories from 1, so parent index 0 is written as 1 and index 2 as 3;
    // the root names itself.
    p.parent = static_cast<uint16_t>(d == 0 ? 1 : tree.directories[d].parent + 1);
    pathRecords.push_back(p);
  }
  VolumeFields volume;
  volume.volumeSpaceSize = end;
  volume.pathTableSize = static_cast<uint32_t>(pathTableL(pathRecords).size());
  volume.root = rootRecordFields(craftedDirectoryBlock(0), kBlockSize);

  CraftedImage built;
  Image& image = built.image;
  image.resize(uint64_t(end) * kBlockSize);
  // Both path table places must be set before the Joliet descriptor is copied from this one.
  volume.lPath = 19;
  volume.mPath = 50;
  image.putBlock(16, volumeDescriptor(volume));
  if (tree.joliet) {
    VolumeFields joliet = volume;
    joliet.type = 2;
    joliet.escapeSequences = "%/E";
    image.putBlock(17, volumeDescriptor(joliet));
  }
  // The descriptor of type 255 ends the set, so it follows directly after the last volume
  // descriptor.
  image.putBlock(tree.joliet ? 18 : 17, rawDescriptor(255));
  image.putBlock(19, pathTableL(pathRecords));
  image.putBlock(50, pathTableM(pathRecords));
  for (size_t d = 0; d < count; ++d) {
    // The new list must exist first, because directoryExtent fills it through back().
    built.recordOffset.emplace_back();
    image.putBlock(craftedDirectoryBlock(static_cast<int>(d)),
                   directoryExtent(tree, d, lba[d], built.recordOffset.back()));
  }
  for (size_t k = 0; k < tree.areas.size(); ++k) {
    if (tree.areas[k].size() > kBlockSize) throw std::invalid_argument("an area over one block");
    image.putBlock(craftedAreaBlock(static_cast<int>(k)), tree.areas[k]);
  }
  for (size_t d = 0; d < count; ++d)
    for (size_t i = 0; i < tree.directories[d].records.size(); ++i) {
      const CraftedRecord& r = tree.directories[d].records[i];
      // The same choice as in placeData: only content that was given blocks there is written, so
      // content beside an explicit `lba` or a directory is ignored.
      if (r.directory < 0 && r.lba < 0 && !r.content.empty()) image.putBlock(lba[d][i], r.content);
    }
  return built;
}

CraftedRecord rrFile(const std::string& ident, const std::string& name, const std::string& content,
                     const std::string& more) {
  CraftedRecord r;
  r.ident = ident;
  r.systemUse = nmEntry(0, name) + more;
  r.content = content;
  return r;
}

CraftedRecord rrDirectory(const std::string& ident, const std::string& name, int directory, const std::string& more) {
  CraftedRecord r;
  r.ident = ident;
  r.systemUse = nmEntry(0, name) + more;
  // With no content or size set, the record gives one block as its length.
  r.directory = directory;
  return r;
}

}  // namespace isotest
