// The entry point: runs the application and turns an error that ends the run
// into its message on standard error and a failure status.
#include "cli/quorvel.h"

#include <new>

namespace {
int failWith(const char* text) {
    cerr << text << "\n";
    return 1;
}
}  // namespace

int main(int argc, char** argv) {
    int status;
    try {
        App app;
        status = app.run(argc, argv);
    } catch (const Failure& failure) {
        status = failWith(failure.what());
    } catch (const std::bad_alloc&) {
        status = failWith("Out of memory");
    }
    if (!cout.flush())
        status = failWith("Cannot write to standard output");
    return status;
}
