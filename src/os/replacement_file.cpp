#include "os/replacement_file.h"

#include <utility>

namespace NOsAbstract {

ReplacementFile::ReplacementFile(std::u16string target, std::u16string tempPath)
    : m_target(std::move(target)), m_tempPath(std::move(tempPath)) {}

ReplacementFile::~ReplacementFile() {
    if (m_committed || !m_file.isOpen()) return;
    // Closed first: the lock goes with the handle, and the name must go while we still own it.
    m_file.close();
    OSRemoveFile(m_tempPath);
}

bool ReplacementFile::open() {
    FileGuard file(OSOpenOrCreateFile2W(m_tempPath));
    // Locked before it is emptied, so a file that someone else is still writing is left alone.
    if (!OSTryLockFile(file.get())) return false;
    OSTruncateFile(file.get(), 0);
    m_file = std::move(file);
    m_committed = false;
    return true;
}

ReplacementFile::Outcome ReplacementFile::commit(Target target) {
    if (!m_file.isOpen()) return Outcome::kFailed;
    OSFlushFile(m_file.get());
    // Both renames fsync the directory once the name is in place, and report false when
    // either step failed; only the temporary name tells the two apart.
    const bool done = target == Target::kReplace ? OSReplaceFile(m_tempPath, m_target)
                                                 : OSRenameNoReplace(m_tempPath, m_target);
    if (!done && OSPathExists(m_tempPath)) return Outcome::kFailed;
    m_committed = true;
    return done ? Outcome::kDone : Outcome::kUnsynced;
}

}  // namespace NOsAbstract
