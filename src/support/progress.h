// The progress line of long work (--progress): bytes done of the total, the
// rate, the time left and files done of the total, on standard error. On a
// terminal one line is rewritten in place a few times a second and cleared
// before any other message and at the end; elsewhere a plain line is written
// every few seconds. Only the thread that owns it calls it.
#ifndef QUORVEL_PROGRESS_H
#define QUORVEL_PROGRESS_H

#include "support/common.h"

class Progress {
public:
    // Tenths of a second between lines on a terminal and elsewhere.
    static const uint64_t TERMINAL_INTERVAL = 2;
    static const uint64_t PLAIN_INTERVAL = 20;

    // `what` names the work ("verify"); the line goes to `err`, which is a
    // terminal when `terminal` says so.
    Progress(ostream2& err, bool terminal, const char* what);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() { clear(); }

    // What the work comes to: the bytes (the volume's size), the files.
    void totalBytes(uint64_t bytes) { _totalBytes = bytes; }
    void totalFiles(uint64_t files) { _totalFiles = files; }
    // Where the work stands; the line is shown when it is due.
    void update(uint64_t bytes, uint64_t files);
    // Takes the line off a terminal; the next update shows it again.
    void clear();

private:
    void show();
    uint64_t now() const;

    ostream2& _err;
    bool _terminal;
    const char* _what;
    uint64_t _totalBytes = 0;
    uint64_t _totalFiles = 0;
    uint64_t _bytes = 0;
    uint64_t _files = 0;
    uint64_t _started;  // in milliseconds
    uint64_t _shown;
    bool _onScreen = false;
};

// A stream that takes the progress line off the terminal before it writes,
// and passes its text straight on, so that what it writes is never mixed
// with the line.
class ProgressAwareStream : public ostream2 {
public:
    ProgressAwareStream(ostream2& to, Progress& progress) : _to(to), _progress(progress) {}

protected:
    void emit(const char* s, size_t n) override;

private:
    ostream2& _to;
    Progress& _progress;
};

#endif
