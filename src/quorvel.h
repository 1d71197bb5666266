// The driver (the run sequence) and the image model ISO, which reads an
// image in one pass and prints its reports.
#ifndef QUORVEL_QUORVEL_H
#define QUORVEL_QUORVEL_H

#include "common.h"
#include "descriptors.h"
#include "directory.h"
#include "options.h"
#include "pathtable.h"

class ISO {
public:
    int read(istream2& s);
    void dumpDescriptors(ostream2& os) { _descriptors.dump(os); }
    void dumpPathTable(ostream2& os) { _pathTable.dump(os); }
    void list(ostream2& os, int mode) { _directories.list(os, mode); }
    // Names on `err` what the reading leaves out: directory records whose
    // directory the path table does not name, and directories that do not
    // start with their own and their parent's records. Returns how many.
    int reportUnread(ostream2& err) const;

    const Descriptors& descriptors() const { return _descriptors; }
    const Directories& directories() const { return _directories; }
    const PathTable& pathTable() const { return _pathTable; }

private:
    bool namesDirectory(uint32_t lba) const;
    void dumpDirectoryPath(ostream2& os, uint32_t lba) const;

    Descriptors _descriptors;
    PathTable _pathTable;
    Directories _directories;
};

class App {
public:
    // Returns the exit status: 0 when everything asked for was done.
    int run(int argc, char** argv);
    void help(ostream2& os);

private:
    Options _options;
    ISO _iso;
    ifstream2 _ifs;
};

#endif
