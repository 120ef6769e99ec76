/*
 * Keeps the installed prompts in one atomic pointer that the accessors, the hook check and the
 * busy cursor share.
 */
#include "foundation/UserPrompts.h"

#include "foundation/UITasks.h"
#include "platform/HookRegistry.h"

#include <atomic>

namespace {
std::atomic<IUserPrompts*> g_prompts{nullptr};
const HookDeclaration kDeclared{"SetUserPrompts", [] { return g_prompts.load() != nullptr; }};
} // namespace

void SetUserPrompts(IUserPrompts* prompts)
{
    g_prompts = prompts;
}

IUserPrompts* UserPrompts()
{
    return g_prompts.load();
}

// The pointer is remembered so that the destructor clears the cursor on the same prompts that
// showed it, even if others were installed meanwhile. They must therefore outlive this object.
CWaitCursor::CWaitCursor() : m_prompts(IsUIThread() ? UserPrompts() : nullptr)
{
    if (m_prompts)
        m_prompts->SetBusyCursor(true);
}

CWaitCursor::~CWaitCursor()
{
    if (m_prompts)
        m_prompts->SetBusyCursor(false);
}
