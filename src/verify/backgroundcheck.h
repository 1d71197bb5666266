// The check of --verify on a thread of its own while the extraction reads
// the same image (-x --verify), in the same run. From a pipe the check
// reads, through a pipe of its own, the very bytes that the extraction's
// stream takes from the input (a tap on it); from a file it reads the file
// on a descriptor of its own, beside the extraction, so the host's cache
// serves what one of them has read to the other. Part of the check's layer.
#ifndef QUORVEL_BACKGROUNDCHECK_H
#define QUORVEL_BACKGROUNDCHECK_H

#include "support/common.h"
#include "support/pipetap.h"
#include "tree/entrytree.h"
#include "verify/verifier.h"

#include <pthread.h>

class BackgroundCheck {
public:
    // As the Verifier takes them; the tree must outlive the check.
    BackgroundCheck(const EntryTree& tree, uint64_t volumeBytes, const VerifyOptions& choices);
    BackgroundCheck(const BackgroundCheck&) = delete;
    BackgroundCheck& operator=(const BackgroundCheck&) = delete;
    // Ends a check still running, as abandon does.
    ~BackgroundCheck();

    // Starts the check of the image that `s` reads, which must outlive it.
    // From a pipe the bytes that `s` took before must all be kept still:
    // they are handed on first. A failure to start is raised.
    void start(istream2& s);
    // Once the other reader is done with the stream: from a pipe, the rest
    // of the image (up to the volume's end, which the tags need) is read
    // through the stream for the check, unless the check needs no more;
    // then waits for the check's end. A failure of the input is raised.
    void finish();
    // After a failure that ends the other reading (or the start): the check
    // ends where it stands, and is waited for.
    void abandon();
    // After finish: the check's lines and summary as --verify writes them,
    // or the failure that ended the check, on `err`. Returns how many
    // things are not whole (1 for a failure).
    int report(ostream2& out, ostream2& err);
    // After report: as Verifier::foundNoListedFile.
    bool foundNoListedFile() const { return _failure == nullptr && _verifier.foundNoListedFile(); }

private:
    static void* running(void* self);
    void check();
    void readRest();
    void join();

    Verifier _verifier;
    uint64_t _volumeBytes;
    istream2* _source = nullptr;
    PipeTap* _tap = nullptr;
    FILE* _fp = nullptr;
    istream2* _input = nullptr;
    pthread_t _thread;
    bool _running = false;
    // What ended the check before its end, or nullptr.
    const char* _failure = nullptr;
    string2 _failureText;
};

#endif
