// Small images whose every directory record a test writes itself, system use area
// included, for Rock Ridge layouts that no image writer makes: each directory takes one
// block at a fixed place, continuation areas have fixed blocks of their own, and file
// data follows them, so that entries can name blocks before the image is laid out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isobuilder.h"

namespace isotest {

// Directory i stands at block 20 + i, continuation area k at block 40 + k, and file
// data starts at block 51. The descriptors take blocks 16 to 18, the path tables 19
// (L) and 50 (M).
constexpr uint32_t kCraftedMaxDirectories = 20;
constexpr uint32_t kCraftedMaxAreas = 10;
constexpr uint32_t craftedDirectoryBlock(int i) { return 20 + static_cast<uint32_t>(i); }
constexpr uint32_t craftedAreaBlock(int k) { return 40 + static_cast<uint32_t>(k); }
constexpr uint32_t kCraftedFirstDataBlock = 51;

// One record after "." and "..". A file's data is `content`, on blocks of its own
// unless `lba` says where the record points (data another record holds, a CL
// placeholder); a record with `directory` >= 0 names that directory.
struct CraftedRecord {
  std::string ident;
  std::string systemUse;
  std::string content;
  int directory = -1;
  int64_t lba = -1;
  int64_t size = -1;  // overrides the data length the record gives
  uint8_t flags = 0;  // added to the directory flag that a directory's record gets
  Date7 date;
};

// Records with a Rock Ridge name (an NM entry), `more` added to their System
// Use: a file holding `content`, and a record that names directory `directory`.
CraftedRecord rrFile(const std::string& ident, const std::string& name, const std::string& content,
                     const std::string& more = "");
CraftedRecord rrDirectory(const std::string& ident, const std::string& name, int directory,
                          const std::string& more = "");

// Directory 0 is the root; every other names a parent before it, as the path table
// does. The records stand in the order given.
struct CraftedDirectory {
  std::string name;  // its path table name
  int parent = 0;
  std::string selfSystemUse;    // of its "." record; the root's holds the SP entry
  std::string parentSystemUse;  // of its ".." record
  std::vector<CraftedRecord> records;
};

struct CraftedTree {
  std::vector<CraftedDirectory> directories;
  std::vector<std::string> areas;  // each at most one block, at the start of its block
  // A Joliet descriptor (level 3) after the primary one, naming the same root and path
  // table: the identifiers are then read as UTF-16 under --names=joliet.
  bool joliet = false;
};

struct CraftedImage {
  Image image;
  // Byte offset in the image of each record: recordOffset[d][r] for record r of
  // directory d, "." and ".." being 0 and 1.
  std::vector<std::vector<uint64_t>> recordOffset;
};

// Throws std::invalid_argument for a tree that does not fit the fixed places.
CraftedImage buildCrafted(const CraftedTree& tree);

}  // namespace isotest
