// The fields of `ls -l`.
#include "report/lsfields.h"

#include "support/calendar.h"

#include <sys/stat.h>

namespace {
void writeTwoDigits(ostream2& os, unsigned n) {
    // Keeps the last two decimal digits, zero-filled: 7 gives "07", 123 gives "23".
    char text[3] = {char('0' + n / 10 % 10), char('0' + n % 10), 0};
    os << text;
}
}  // namespace

void writeTime(ostream2& os, int64_t seconds) {
    int64_t days, rest;
    // The day is rounded down, so rest is 0 to 86,399 before 1970 too: -60 gives day -1 and rest
    // 86,340, written as 1969-12-31 23:59.
    splitDays(seconds, days, rest);
    CivilDate date = civilFromDays(days);
    // A year below 0 is shown as 0, since the cast to unsigned would turn it into a huge number.
    os << dec << setw(4) << uint64_t(date.year < 0 ? 0 : date.year) << "-";
    writeTwoDigits(os, date.month);
    os << "-";
    writeTwoDigits(os, date.day);
    os << " ";
    writeTwoDigits(os, unsigned(rest / 3600));
    os << ":";
    writeTwoDigits(os, unsigned(rest / 60 % 60));
}

void writeMode(ostream2& os, uint32_t mode) {
    char text[10];
    // The ten characters leave no room for a terminator, so they are written by length.
    modeText(mode, '-', text);
    os.write(text, sizeof(text));
}

void writeEntryDetails(ostream2& os, const EntryTree& tree, const Entry& e, uint64_t size) {
    const EntryAttributes& a = tree.attributes(e);
    bool recorded = a.has(EntryAttributes::MODE);
    uint32_t mode = a.mode;
    if (!recorded)
        mode = e.isDirectory() ? (S_IFDIR | 0555) : e.kind == EntryKind::SYMLINK ? (S_IFLNK | 0777) : (S_IFREG | 0444);
    writeMode(os, mode);
    os << " " << setw(3) << (recorded ? uint32_t(a.links) : 0u) << " " << setw(8) << (recorded ? a.uid : 0u) << " "
       << setw(8) << (recorded ? a.gid : 0u) << " " << setw(12) << size << " ";
    // Without recorded times the line shows 1970-01-01 00:00.
    writeTime(os, a.has(EntryAttributes::TIMES) ? a.modified : 0);
    os << " ";
}
