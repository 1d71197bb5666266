// The second names of directories, reported.
#include "report/namedagain.h"

namespace {
// A directory by its identity.
struct Identified {
    uint64_t identity;
    uint32_t entry;
};

bool byIdentity(const Identified& a, const Identified& b) {
    return a.identity != b.identity ? a.identity < b.identity : a.entry < b.entry;
}

// A second name of a directory, and the first.
struct SecondName {
    uint32_t entry;
    uint32_t first;
};

bool byEntry(const SecondName& a, const SecondName& b) { return a.entry < b.entry; }
}  // namespace

// The directory a second name names is the first entry of its identity
// (the root too, which records can lead back to).
size_t reportDirectoriesNamedAgain(const EntryTree& entries, ostream2& err) {
    mystl::vector<Identified> places;
    for (uint32_t i = 0; i < entries.size(); ++i)
        if (entries[i].isDirectory() && entries.identity(entries[i]) != 0)
            places.push_back(Identified{entries.identity(entries[i]), i});
    mystl::heap_sort(places.begin(), places.end(), byIdentity);
    mystl::vector<SecondName> again;
    for (size_t k = 0, first = 0; k < places.size(); ++k) {
        if (k == 0 || places[k].identity != places[k - 1].identity)
            first = k;
        if (entries[places[k].entry].refusal == Refusal::DIRECTORY_NAMED_AGAIN)
            again.push_back(SecondName{places[k].entry, places[first].entry});
    }
    mystl::heap_sort(again.begin(), again.end(), byEntry);
    for (const SecondName& s : again) {
        err << "Not read again, it names the directory ";
        if (s.first == 0)
            err << "/";
        entries.writePath(err, s.first);
        err << " a second time: ";
        entries.writePath(err, s.entry);
        err << "\n";
    }
    return again.size();
}
