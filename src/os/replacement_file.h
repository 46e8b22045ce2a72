// A file that takes the place of another in one atomic step: it is built under a temporary
// name beside its target, fsynced, renamed over the target, and the directory is fsynced,
// so a stop at any moment leaves either the old or the new complete file under the
// target's name. Until commit succeeds, destruction removes the temporary file.
#ifndef QUARNIX_OS_REPLACEMENT_FILE_H
#define QUARNIX_OS_REPLACEMENT_FILE_H

#include <string>

#include "os/file.h"
#include "os/file_guard.h"

namespace NOsAbstract {

class ReplacementFile {
public:
    // How commit treats a target that exists.
    enum class Target { kReplace, kMustNotExist };

    ReplacementFile(std::u16string target, std::u16string tempPath);
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Opens (creating) the temporary file, takes its exclusive lock and empties it. False,
    // with the file left alone, when another holder has the lock. Throws like the file
    // layer.
    bool open();
    FileHandle handle() const { return m_file.get(); }
    const std::u16string& tempPath() const { return m_tempPath; }

    enum class Outcome {
        kFailed,    // not renamed (OSGetLastError tells why): the target is as it was
        kUnsynced,  // the target is the new file, but the directory fsync failed, so a
                    // power cut may still bring the old one back
        kDone,      // the new file is in place and its name on disk
    };
    // fsync of the file, then the rename and the directory's fsync. The file's fsync throws
    // like the file layer. Unless kFailed, the handle stays open and locked: release()
    // hands it over.
    Outcome commit(Target target = Target::kReplace);
    FileHandle release() { return m_file.release(); }

private:
    std::u16string m_target;
    std::u16string m_tempPath;
    FileGuard m_file;
    bool m_committed = false;
};

}  // namespace NOsAbstract

#endif
