// Notifications to the host's thread: a message number, a number and a text that the host
// frees with QuarnUtil::releaseWString.
#ifndef QUARNIX_ENGINE_HOST_NOTICE_H
#define QUARNIX_ENGINE_HOST_NOTICE_H

#include <cstdint>
#include <string>

// Posts message to threadId (0: nobody asked, nothing is posted) with wParam and a
// malloc-ed copy of text in lParam (null for an empty text). False when it was not posted;
// the copy is then freed here, since nobody else would.
bool postHostNotice(uint32_t threadId, uint32_t message, uintptr_t wParam, const std::u16string& text);

// Tells the host that part of the task log was set aside (-911, see quarnix.h) at
// setAsidePath.
void noteTaskLogDamaged(uint32_t threadId, const std::u16string& setAsidePath);

// Tells the host that writes of the task log belong to tables the settings do not declare
// and are kept apart (-912) in heldLogPath.
void noteWritesHeld(uint32_t threadId, const std::u16string& heldLogPath);
// Tells the host that accountId needs a re-index (-1004, see quarnix.h).
void noteIndexNeedsReIndex(uint32_t threadId, const std::u16string& accountId);

#endif
