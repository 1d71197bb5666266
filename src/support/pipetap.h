// A tap on an input (see istream2::tap) that passes the bytes on into a pipe
// of its own, for a reader on another thread: the pipe's room bounds what is
// on its way, and a full pipe holds the tapped stream back until the other
// side reads. Part of the support library.
#ifndef QUORVEL_PIPETAP_H
#define QUORVEL_PIPETAP_H

#include "support/common.h"
#include "support/sharedflag.h"

class PipeTap : public StreamTap {
public:
    // Raises a Failure when no pipe can be made.
    PipeTap();
    PipeTap(const PipeTap&) = delete;
    PipeTap& operator=(const PipeTap&) = delete;
    ~PipeTap() override;

    // The end the other thread reads; it stays open until the tap goes.
    int readEnd() const { return _read; }
    // From the reading side: nothing more is wanted, and what the stream
    // takes from here on goes no further. The reader still reads the pipe
    // to its end, so that a write under way is never left waiting.
    void stopWanting() { _unwanted.raise(); }
    bool wanted() { return !_unwanted.isRaised(); }
    void take(const char* s, size_t n) override;
    // No more bytes come: the reader meets the pipe's end.
    void close();

private:
    int _read = -1;
    int _write = -1;
    SharedFlag _unwanted;
};

#endif
