// Brings a copy of a file up to date by writing only the blocks that differ: a database
// whose tables change block by block is backed up at the cost of what changed, not of
// its whole size, once more with every backup.
#ifndef QUARNIX_OS_FILE_UPDATE_H
#define QUARNIX_OS_FILE_UPDATE_H

#include <cstdint>
#include <string>

namespace NOsAbstract {

// Makes destination (created when missing) hold the bytes of source: blocks of
// blockBytes that differ are rewritten (every block when trustDestination is false), a
// longer destination is cut, and the file is fsynced when anything changed. Returns the
// bytes written. Throws COSException when a file call fails; the destination is then
// partly updated.
//
// The comparison reads the destination as the page cache holds it. After a failed fsync
// that may differ from the disk, so a caller that cannot vouch for the destination's last
// update passes trustDestination false.
int64_t OSUpdateFileCopy(const std::u16string& destination, const std::u16string& source, int64_t blockBytes,
                         bool trustDestination = true);

}  // namespace NOsAbstract

#endif
