#include "os/io_policy.h"

namespace NOsAbstract {

namespace {
// Per thread, not per process: this only says which engine the thread works for now.
thread_local IoPolicy* t_policy = nullptr;
}  // namespace

IoPolicyScope::IoPolicyScope(IoPolicy& policy) : m_previous(t_policy) { t_policy = &policy; }

IoPolicyScope::~IoPolicyScope() { t_policy = m_previous; }

IoPolicy* currentIoPolicy() { return t_policy; }

}  // namespace NOsAbstract
