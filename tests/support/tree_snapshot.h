// What a folder holds, to tell afterwards that a run changed nothing in it
// but what it was meant to.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tapestrel::test {

// The names in `folder`, sorted: a temporary file left behind shows here.
std::vector<std::string> FolderNames(const std::string& folder);

// Every entry under `root` by its path relative to it, links not followed:
// type, owner and mode; for a file also its identity, times and (up to a
// size) a hash of its bytes; for a link its text. Special files are never
// opened.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot SnapshotTree(const std::string& root);

// The relative paths added, gone or changed between two snapshots.
std::set<std::string> ChangedEntries(const TreeSnapshot& before,
                                     const TreeSnapshot& after);

}  // namespace tapestrel::test
