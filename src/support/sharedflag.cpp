// A flag shared between threads.
#include "support/sharedflag.h"

// One mutex guards every access to _raised, so a raise in one thread is seen by later isRaised
// calls in others.
SharedFlag::SharedFlag() { pthread_mutex_init(&_lock, nullptr); }

SharedFlag::~SharedFlag() { pthread_mutex_destroy(&_lock); }

void SharedFlag::raise() {
    pthread_mutex_lock(&_lock);
    _raised = true;
    pthread_mutex_unlock(&_lock);
}

bool SharedFlag::isRaised() {
    pthread_mutex_lock(&_lock);
    bool raised = _raised;
    pthread_mutex_unlock(&_lock);
    return raised;
}
