// A copy of the table in a data folder of this process's own, for the commands that only
// read. The library's first OMRUCM_Initialize writes the default table where no table loads
// (and keeps a damaged one as its .damaged copy); a command that only reads must change
// nothing on the machine, so it opens the library on a copy of the bytes the tool read from
// the table, once, through the safe read. That copy is one version of the table that no
// other process writes: every query answers from it without a hold, and nothing the command
// does reaches the data folder.
#ifndef OMRUCM_PRIVATE_TABLE_H
#define OMRUCM_PRIVATE_TABLE_H

#include <memory>
#include <string>

#include "omruConfMgr.h"

namespace omrucm {

class PrivateTable {
public:
    // A fresh private folder holding the default table; nullptr where the library cannot be
    // pointed at another folder (Windows, whose all-users folder is the system's). Throws
    // Failure when the folder cannot be made.
    static std::unique_ptr<PrivateTable> Make();

    // Removes the folder with whatever it holds; so does a signal that ends the process.
    virtual ~PrivateTable() = default;

    // OMRUCM_Initialize on the copy: the all-users folder names the private one for that call
    // alone. The reference then reads the copy, while every path the library composes
    // afterwards (OMRUCM_GetConflictTableFilename) is the machine's again.
    virtual CmStatus Initialize() = 0;

    // Puts `bytes` in place of the copy and has the library load them. False when they do not
    // load as a table: the default table is loaded in their place. Throws Failure.
    virtual bool Load(const std::string& bytes) = 0;
};

}  // namespace omrucm

#endif
