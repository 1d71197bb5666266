// The check of an image without unpacking it (--verify): every file's data
// is read to its end, in one pass over the image from a pipe or on threads
// from a file; the files that the image's checksum lists name are compared
// with them, and xorriso's MD5 tags with the blocks they cover. Nothing is
// written to the host. The results come out as lines like `md5sum -c`'s, or
// as a member of the JSON document.
#ifndef QUORVEL_VERIFIER_H
#define QUORVEL_VERIFIER_H

#include "verify/checksumlist.h"
#include "verify/md5tags.h"
#include "support/common.h"
#include "support/digest.h"
#include "support/json.h"
#include "support/progress.h"
#include "support/sharedflag.h"
#include "support/zisofs.h"
#include "host/pathpatterns.h"
#include "tree/entrytree.h"


struct VerifyOptions {
    // Shell patterns (fnmatch) of the paths to check and to leave.
    mystl::vector<const char*> includes;
    mystl::vector<const char*> excludes;
    // Threads that read the files of a seekable input; 1 reads in one pass.
    unsigned jobs;
    // Where the work stands, or nullptr.
    Progress* progress;
};

class Verifier {
public:
    // The files of `tree`, which must outlive the check; `volumeBytes` is
    // the image's size as its volume descriptor gives it, past which no
    // data is read, or UINT64_MAX for no bound but the input's end. Every
    // plain file is checked, those refused as names given twice too (their
    // data must be whole all the same), but not what a hidden directory
    // holds.
    Verifier(const EntryTree& tree, uint64_t volumeBytes, const VerifyOptions& choices);
    Verifier(const Verifier&) = delete;
    Verifier& operator=(const Verifier&) = delete;
    ~Verifier();

    // Reads the image; a failure of the input that ends the check is raised.
    void run(istream2& s);
    // From another thread while run reads: the reading ends as soon as it
    // can, and what it leaves is unread; the results are then not whole
    // and not to be reported.
    void stop();
    // After run: one line for each result and a summary, or (with `json`
    // not null) the results as one JSON object. Returns how many of the
    // things checked are not whole.
    int report(ostream2& out, JsonWriter* json);
    // After report: whether the lists name files and none of them is in the tree.
    bool foundNoListedFile() const { return _missing > 0 && _found == 0; }

    // The state of a file's data once it has been read.
    // A compressed file's data is checked decoded, as it is extracted:
    // UNDECODED where it cannot be, SCATTERED where its stored bytes lie in
    // pieces apart, which one pass could not decode (and so no way does).
    enum class State : uint8_t {
        UNREAD,
        WHOLE,
        ENDS_EARLY,
        PAST_END,
        OVERLAPS,
        OUT_OF_ORDER,
        READ_ERROR,
        TOO_MANY_ZEROS,
        UNDECODED,
        SCATTERED
    };

    // A file of the tree.
    struct File {
        uint32_t entry;
        uint32_t data;
        bool named;     // its path is usable for a list to name
        bool selected;  // the patterns take it
        bool reported;  // a line names its data's state
    };
    // Data that one file or several (hard links) hold, read once.
    struct Data {
        uint32_t firstSection;  // the tree's sections of its first file
        uint32_t sectionCount;
        uint32_t file;  // the first file that holds it
        uint8_t kinds;  // bit k: the digest of DigestKind k is wanted
        State state;
        uint32_t other;    // for OVERLAPS, the data overlapped; for UNDECODED, the ZisofsProblem
        uint32_t digests;  // where its digests start in their storage
    };
    struct List {
        uint32_t file;
        DigestKind kind;
        ChecksumList* parsed;   // nullptr until read
        const char* unusable;   // why the list cannot be read, or nullptr
        mystl::vector<uint32_t> resolved;  // each entry's file, or NONE
    };
    struct PathKey {
        uint64_t hash;
        uint32_t file;
    };

private:
    friend class VerifyWorkers;
    class DecodedDigests;
    class PassBytes;
    struct Coded;
    class Sink;

    void gather();
    void addFile(uint32_t entry, bool named);
    void findIdenticalData();
    void claimData();
    void checkSections(Data& data);
    size_t pathText(uint32_t file, char* out, size_t capacity) const;
    void dumpPath(ostream2& os, uint32_t file) const;
    uint32_t findFile(const char* path, size_t length);
    void readListsAhead(istream2& s);
    void parseList(List& list, const char* text, size_t n);
    void resolveLists();
    void wantKinds(uint8_t kinds);
    void allocateDigests();
    void readInOnePass(istream2& s);
    void readOnThreads(istream2& s);
    bool stopped() { return _stop.isRaised(); }
    const DataMark* markOf(const Data& data) const;
    State decodedState(ZisofsProblem problem, bool readError, bool ended, Data& data) const;
    uint64_t hashDecoded(uint32_t d, int fd, uint64_t start, ZisofsDecoder*& decoder, Digest** running);
    const char* readDecodedList(const Data& data, int fd, uint64_t start, mystl::vector<char>& text);
    void decodeInPass(istream2& s, const Coded& coded, uint64_t& pos);
    void noteCoded(uint32_t d, mystl::vector<Coded>& coded);
    bool storedRun(const Data& data, uint64_t& start, uint64_t& end) const;
    void finishData(uint32_t data, Digest** running, State state);
    const uint8_t* digestOf(const Data& data, DigestKind kind) const;
    bool isListData(uint32_t data) const;
    void capture(uint32_t data, const char* bytes, size_t n);
    void captureZeros(uint32_t data, uint64_t n);
    void reportList(Sink& sink, const List& list);
    void reportEntry(Sink& sink, const List& list, const ChecksumList::Entry& e, uint32_t file);
    const char* stateReason(const Data& data, char* buffer, size_t capacity);

    const EntryTree& _tree;
    uint64_t _volumeBytes;
    VerifyOptions _choices;
    PathPatterns _patterns;

    mystl::vector<File> _files;
    mystl::vector<Data> _data;
    mystl::vector<uint32_t> _order;  // the data in the order of their first byte
    mystl::vector<PathKey> _keys;
    mystl::vector<List> _lists;
    mystl::vector<uint8_t> _digests;
    // The text of the lists whose data a single pass meets, by data.
    struct Captured {
        mystl::vector<char>* text;
        bool tooLarge;
    };
    mystl::vector<Captured> _captured;
    mystl::vector<uint32_t> _captureSlot;  // by data: its place in _captured, or NONE
    uint64_t _capturedBytes = 0;
    bool _listsAhead = false;
    SharedFlag _stop;
    // What decodes compressed files in one pass, made when one comes.
    ZisofsDecoder* _passDecoder = nullptr;
    SessionChecksums _tags;
    uint64_t _found = 0;
    uint64_t _missing = 0;
};

#endif
