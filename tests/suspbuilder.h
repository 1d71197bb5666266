// Builds the entries of a directory record's system use area for quorvel's tests:
// System Use Sharing Protocol and Rock Ridge entries, byte for byte, to put back to
// back in DirRecordFields::systemUse or in a continuation area; plus the UTF-16 text of
// Joliet identifiers and the split of a directory extent into its records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "isobuilder.h"

namespace isotest {

// One entry: signature (2 bytes), length, version, data. The length byte is 4 plus the
// data's size, or lengthOverride when that is >= 0 (the data is written either way).
std::string suspEntry(const std::string& signature, const std::string& data,
                      int lengthOverride = -1, uint8_t version = 1);

// The entries below write their numbers in both byte orders, as the formats keep them.
std::string spEntry(uint8_t skip);  // check bytes 0xBE 0xEF, then LEN_SKP
std::string stEntry();
std::string ceEntry(uint32_t block, uint32_t offset, uint32_t length);
std::string nmEntry(uint8_t flags, const std::string& name);
// One SL component record (flags, length, content); slEntry puts such records after
// the entry's flags byte.
std::string slComponent(uint8_t flags, const std::string& content = "");
std::string slEntry(uint8_t flags, const std::vector<std::string>& components);
// The 36-byte form, or the 44-byte one with a serial number when serial >= 0.
std::string pxEntry(uint32_t mode, uint32_t links, uint32_t uid, uint32_t gid,
                    int64_t serial = -1);
std::string pnEntry(uint32_t high, uint32_t low);
// Flags, then the times as given: 7-byte ones from recordTime, or 17-byte ones from
// descriptorTime under flag 0x80.
std::string tfEntry(uint8_t flags, const std::vector<std::string>& times);
std::string recordTime(const Date7& date);
std::string descriptorTime(const LongDate& date);
std::string clEntry(uint32_t block);
std::string plEntry(uint32_t block);
std::string reEntry();

// Text as big-endian UTF-16, as Joliet identifiers hold it.
std::string utf16be(const std::u16string& text);

// The records of a directory extent, in order: a zero length byte moves on to the
// next block, as it does for a reader. A record claiming more bytes than remain ends
// the list.
std::vector<std::string> splitDirectory(const std::string& extent);

}  // namespace isotest
