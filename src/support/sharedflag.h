// A flag that one thread raises and others look at, such as "stop" or "no
// more wanted": it only ever goes from down to up.
#ifndef QUORVEL_SHAREDFLAG_H
#define QUORVEL_SHAREDFLAG_H

#include <pthread.h>

class SharedFlag {
public:
    SharedFlag();
    SharedFlag(const SharedFlag&) = delete;
    SharedFlag& operator=(const SharedFlag&) = delete;
    ~SharedFlag();

    void raise();
    bool isRaised();

private:
    pthread_mutex_t _lock;
    bool _raised = false;
};

#endif
