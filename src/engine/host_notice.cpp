// Notifications to the host's thread.
#include "engine/host_notice.h"

#include <cstdlib>
#include <cstring>

#include "base/error_codes.h"
#include "quarnix.h"
#include "os/log.h"
#include "os/thread_message.h"

bool postHostNotice(uint32_t threadId, uint32_t message, uintptr_t wParam, const std::u16string& text) {
    if (threadId == 0) return false;
    char16_t* buffer = nullptr;
    if (!text.empty()) {
        const size_t units = text.size();
        // The extra unit holds the terminator, which the copy below leaves out: a text of 3 units
        // takes 4 units, 8 bytes.
        buffer = static_cast<char16_t*>(std::malloc((units + 1) * sizeof(char16_t)));
        if (buffer == nullptr) return false;
        std::memcpy(buffer, text.data(), units * sizeof(char16_t));
        buffer[units] = u'\0';
    }
    // Once the post succeeds the buffer belongs to the receiver and must not be touched here.
    // After a failed post it is still ours; for an empty text it is null, which free accepts.
    if (NOsAbstract::OSPostThreadMessage(threadId, message, wParam, reinterpret_cast<intptr_t>(buffer))) return true;
    std::free(buffer);
    FT_LOG(kLogWarning, "no message queue for thread %u, notification %u dropped", threadId, message);
    return false;
}

void noteTaskLogDamaged(uint32_t threadId, const std::u16string& setAsidePath) {
    // The negative code is widened with its sign, so the host gets it back by casting wParam to
    // intptr_t. The result of the post is ignored: a dropped notice is not retried.
    postHostNotice(threadId, QUARNIX_MSG_TASK_LOG_NOTICE, static_cast<uintptr_t>(static_cast<intptr_t>(kErrTaskLogDamaged)),
                   setAsidePath);
}

void noteWritesHeld(uint32_t threadId, const std::u16string& heldLogPath) {
    // Shares its message number with the damaged-log notice; only the code in wParam tells the two
    // apart.
    postHostNotice(threadId, QUARNIX_MSG_TASK_LOG_NOTICE,
                   static_cast<uintptr_t>(static_cast<intptr_t>(kErrWritesHeldForTable)), heldLogPath);
}

void noteIndexNeedsReIndex(uint32_t threadId, const std::u16string& accountId) {
    postHostNotice(threadId, QUARNIX_MSG_INDEX_NOTICE, static_cast<uintptr_t>(static_cast<intptr_t>(kErrDatabaseInit)),
                   accountId);
}
