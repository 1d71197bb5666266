// The extraction of a tree of entries, whatever name space it was read from:
// every file written below a held root, in the order of its data in the
// image, so that an input that cannot seek is read forwards. A name is
// replaced, never written through; entries of one file, or with identical
// data, become hard links of one host file, whose data is written once;
// data that overlaps data already claimed is refused, so a run never writes
// more than the image holds.
#ifndef QUORVEL_EXTRACT_H
#define QUORVEL_EXTRACT_H

#include "extract/filebatch.h"
#include "extract/orderedjobs.h"
#include "host/attributes.h"
#include "host/filesys.h"
#include "host/pathpatterns.h"
#include "host/stagingarea.h"
#include "support/common.h"
#include "support/progress.h"
#include "support/zisofs.h"
#include "tree/claims.h"
#include "tree/entrytree.h"

#include <sys/types.h>

// How the extraction names and finishes what it writes.
struct ExtractOptions {
    // Modes, owners and times as the image records them, and every directory.
    bool preserve;
    // The files' data to standard output, one after the other; nothing made.
    bool toStdout;
    // Shell patterns (fnmatch) of the paths to take and to leave.
    mystl::vector<const char*> includes;
    mystl::vector<const char*> excludes;
    // Threads that write the files; 1 writes them in order.
    unsigned jobs;
    // Where the extraction stands, or nullptr.
    Progress* progress = nullptr;
    // Who does the threads' work (the tests of its order choose).
    CopyWorkers::Runner runner = CopyWorkers::Runner::THREADS;
};

class Extractor {
public:
    // Path lines go to `out`, the entries that cannot be extracted are named
    // on `err`.
    Extractor(const EntryTree& tree, const ExtractOptions& choices, ostream2& out, ostream2& err);
    Extractor(const Extractor&) = delete;
    Extractor& operator=(const Extractor&) = delete;

    // Extracts below the working directory, or below `outputDir` when it is
    // not null, reading the data from `s` (the image the tree was read from).
    // Returns the number of entries that could not be extracted; a failure
    // that stops the whole extraction is raised instead.
    int run(istream2& s, const char* outputDir);

    // Which directory of the host one is.
    typedef FileSystem::Identity DirectoryId;

    // A directory to give its attributes once everything in it is written.
    struct DirectoryFixup {
        size_t depth;
        uint32_t entry;
        uint64_t pathHash;
        DirectoryId id;
    };

private:
    // The first file written of a set with identical data, which the others
    // become hard links of; `held` once it has been made, `failed` when it
    // could not be made or written; `pending` is the ticket of the job that
    // writes it, or NO_PENDING.
    struct Holder {
        bool held;
        bool failed;
        uint32_t item;
        uint32_t pending;
        uint64_t device;
        uint64_t inode;
    };
    static const uint32_t NO_PENDING = UINT32_MAX;

    // An entry to extract; items are numbered in the order they are
    // extracted, and itemAt gives the entry of each.
    typedef Entry Item;

    const Item& itemAt(uint32_t i) const { return _tree[_items[i]]; }
    void gather();
    bool isPassedOver(const Item& item) const;
    [[noreturn]] void failWithoutPath(const Item& item) const;
    int reportShadowedDirectories();
    const char* nameOf(const Item& item) const { return item.name; }
    HostAttributes attributesOf(const Item& item) const;
    bool isCreatable(const Item& item);
    bool makeLink(const Item& item, int dirFd);
    bool makeNode(const Item& item, int dirFd);
    bool makeStaged(const Item& item, int dirFd, const StagingArea::Entry& entry, const HostAttributes& a);
    int finishDirectories(FileSystem& fs);
    int restoreDirectoriesAtOnce(FileSystem& fs, const mystl::vector<DirectoryFixup>& fixups);
    void takeBackRound();
    int reportDirectoryFixups(FileSystem& fs, const mystl::vector<DirectoryFixup>& fixups, size_t start, size_t end,
                              const mystl::vector<int>& unopened);
    int restoreDirectory(FileSystem& fs, const DirectoryFixup& fixup);
    void reportUnrestoredDirectory(const DirectoryFixup& fixup, int error);
    DirectoryId enteredAs(uint32_t directory) const;
    void sortEntered();
    void markEntered(uint32_t directory);
    void findIdenticalData();
    bool hasRecordedData(const Item& item) const;
    bool sameData(const Item& a, const Item& b) const;
    void joinSets(mystl::vector<uint32_t>& up, uint32_t a, uint32_t b);
    void numberSets(mystl::vector<uint32_t>& up);
    void indexExtents();
    void decideOverlaps();
    bool isExtractable(const Item& item);
    bool extractItem(istream2& s, FileSystem& fs, uint32_t i);
    bool isWanted(uint32_t i);
    bool isSelected(const Item& item);
    int writeToStdout(istream2& s);
    bool fitsTheHost(const Item& item);
    bool namesFit(uint32_t i) const;
    bool reportOverlap(uint32_t i);
    const FSPath& directoryPath(uint32_t directory);
    FSPath pathOf(uint32_t directory) const;
    uint64_t dataLength(const Item& item) const { return _tree.recordedLength(item); }
    uint64_t dataEnd(const Item& item) const;
    bool hasZeros(const Item& item) const;
    enum class Link { MADE, HOLDER_GONE, REFUSED };
    Link linkToHolder(FileSystem& fs, uint32_t i, int dirFd, int& error);
    Link reachHolder(FileSystem& fs, const Holder& holder, int& sourceDir, int& error);
    void reportUnlinked(uint32_t i, const char* why);
    void awaitHolder(uint32_t set);
    void holderFailed(uint32_t i);
    bool shareData(istream2& s, FileSystem& fs, uint32_t i, int dirFd);
    void newFileMode(const Item& item, HostAttributes& attributes, mode_t& mode, mode_t& created) const;
    int createInOrder(uint32_t i, int dirFd, HostAttributes& attributes, mode_t& created);
    bool writeFile(istream2& s, uint32_t i, int dirFd);
    bool isBatchable(uint32_t i) const;
    // What became of a file offered to the batch: it joined it, it is to be
    // made in order (no room, no descriptor), or it failed and was named.
    enum class Offered { BATCHED, IN_ORDER, FAILED };
    Offered addToBatch(istream2& s, uint32_t i, int dirFd, size_t madeDirectories);
    Offered readIntoBatch(istream2& s, uint32_t i, CopyWorkers::NewFile& file);
    bool makeCutShort(uint32_t i, const char* data, size_t got);
    char* batchRoom(size_t n);
    bool batchHasRoom(uint64_t n) const;
    size_t mostBatchBuffers() const;
    void giveBackBatchBuffers();
    void settleBeforeReplacing(int dirFd, const char* name);
    void takeBackBatch(size_t first);
    void removeMadeDirectories(FSPath path, size_t count);
    int enterDirectoryOf(uint32_t i, bool batched, size_t& made);
    int enterDirectory(uint32_t directory, size_t& made);
    void printPathLine(const Item& item);
    void makeBatchAgain(size_t first);
    void learnOwnerOfNewFiles(int dirFd, uint32_t directory);
    void hold(uint32_t i, int fd);
    bool copySection(istream2& s, ofstream2& of, const DataSection& section, const Item& item);
    const DataMark* markOf(const Item& item) const { return _tree.encoding(item); }
    uint8_t largestBlockLog2() const;
    uint64_t sizeOnHost(const Item& item) const;
    bool isHandedOver(const Item& item) const;
    bool splicesHere(istream2& s) const;
    void removeUndecoded(const Item& item);
    bool isDecodable(const Item& item);
    ZisofsProblem decodeData(istream2& s, DecodedSink& sink, const Item& item);
    void startWorkers(istream2& s);
    bool passesTheInputEnd(const Item& item) const;
    bool reserveSpace(int fd, uint64_t length);
    void handOver(uint32_t i, int fd, const HostAttributes& attributes, mode_t created);
    void handOverFromPipe(istream2& s, uint32_t i, int fd, const HostAttributes& attributes, mode_t created);
    // Takes back the results of the jobs handed out, the oldest first, until
    // at most `keep` are out, and names what failed. Every wait for the
    // threads is one of these.
    void takeBack(size_t keep);
    void fileTakenBack(const OrderedJobs::Result& result);
    void batchTakenBack();
    void settle() { takeBack(0); }
    // A batch out is the latest job, and the one thing that keeps the next
    // file from being made beside what the threads make.
    void settleBatch() {
        if (!_batch.empty())
            settle();
    }
    bool settledForDescriptors(int error);
    ostream2& message();
    void reportFile(const char* what, const Item& item, const char* why);
    void describeFile(const char* what, const Item& item, const char* why);
    void dumpPathOf(ostream2& os, const Item& item);

    const EntryTree& _tree;
    ExtractOptions _choices;
    ostream2& _out;
    ostream2& _err;
    mode_t _umask;
    bool _asRoot;
    PathPatterns _patterns;
    // The owner a new file gets in the directory last entered.
    uint32_t _ownersDirectory = 0;
    bool _ownersKnown = false;
    uint32_t _newUid = UINT32_MAX;
    uint32_t _newGid = UINT32_MAX;

    // The entries to extract, in the order of their data in the image.
    mystl::vector<uint32_t> _items;
    // For each item, the holder of its set of identical data, or NO_SET.
    mystl::vector<uint32_t> _setOf;
    mystl::vector<Holder> _holders;
    // Which files keep the data they claim.
    DataClaims _claims;
    // For each item, the item whose data its own overlaps, or NO_SET.
    mystl::vector<uint32_t> _overlaps;

    // The large files the threads write and the batch they make, in the
    // order of the path lines.
    OrderedJobs _jobs;
    // Whether the workers read the input themselves.
    bool _seekable = false;
    uint64_t _inputSize = 0;
    // Small files of one directory the threads are making, which no other
    // file or directory is made beside.
    FileBatch _batch{CopyWorkers::MOST_BATCHED, CopyWorkers::MOST_GROUPS};
    // From a pipe, the buffers that hold the batch's data, the last one
    // filled up to _batchBufferUsed.
    mystl::vector<char*> _batchBuffers;
    size_t _batchBufferUsed = 0;
    FileSystem* _fs = nullptr;
    StagingArea* _staging = nullptr;
    // Each time the extraction entered a directory, which host directory
    // that was; the last time counts.
    struct Entered {
        uint32_t entry;
        uint32_t order;
        DirectoryId id;
    };
    mystl::vector<Entered> _entered;
    uint32_t _lastEntered = 0;
    bool _lastEnteredKnown = false;
    size_t _madeAtLastEntered = 0;
    int _lateFailures = 0;

    FSPath _lastPath;
    uint32_t _lastPathDirectory = 0;
    bool _lastPathKnown = false;

    // Compressed files are decoded here, in order, on this thread.
    ZisofsDecoder _decoder;
};

#endif
