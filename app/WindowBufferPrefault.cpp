#include "app/WindowBufferPrefault.h"

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14; older kernels refuse it
#endif

// Maps in every page of [data, data + bytes) for writing, as a first write
// would, without changing what they hold. The range must stay mapped until
// it returns.
void PopulateWritable(const std::uint8_t* data, std::size_t bytes)
{
    const auto page = std::size_t(sysconf(_SC_PAGESIZE));
    const auto begin = std::uintptr_t(data) & ~std::uintptr_t(page - 1);
    const auto end = std::uintptr_t(data) + bytes;
    // Best effort: an older kernel leaves the pages to the reads below.
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    // Under a hypervisor that shadows the page tables the kernel's mapping is
    // not yet the process's: the first access from user space still traps,
    // at about the cost of the fault itself (some 10 ms for a 6 MB buffer).
    // One read per page takes those traps here; reads cannot race a paint.
    for (std::size_t offset = 0; offset < bytes; offset += page)
        (void)*reinterpret_cast<const volatile std::uint8_t*>(data + offset);
}

bool MayReplaceBuffer(QEvent::Type type)
{
    switch (type) {
    case QEvent::UpdateRequest:
    case QEvent::UpdateLater:
    case QEvent::Expose:
    case QEvent::Paint:
    case QEvent::Resize:
    case QEvent::Hide:
    case QEvent::Close:
    case QEvent::PlatformSurface:
    case QEvent::WinIdChange:
    case QEvent::ParentAboutToChange:
    case QEvent::ScreenChangeInternal:
        return true;
    default:
        return false;
    }
}

} // namespace

CWindowBufferPrefault::CWindowBufferPrefault(QWidget* window) : m_window(window) {}

CWindowBufferPrefault::~CWindowBufferPrefault()
{
    Finish();
}

bool CWindowBufferPrefault::Start()
{
    if (m_started || !m_window || !m_window->isVisible() || !m_window->windowHandle())
        return false;
    QBackingStore* store = m_window->backingStore();
    if (!store)
        return false;
    if (store->size() != m_window->size())
        store->resize(m_window->size());
    const auto* image = dynamic_cast<const QImage*>(store->paintDevice());
    if (!image || image->isNull())
        return false;
    m_started = true;
    m_handle = m_window->windowHandle();
    m_window->installEventFilter(this);
    m_handle->installEventFilter(this);
    m_thread = std::thread(PopulateWritable, image->constBits(), std::size_t(image->sizeInBytes()));
    return true;
}

void CWindowBufferPrefault::Finish()
{
    if (!m_thread.joinable())
        return;
    m_thread.join();
    if (m_window)
        m_window->removeEventFilter(this);
    if (m_handle)
        m_handle->removeEventFilter(this);
}

bool CWindowBufferPrefault::eventFilter(QObject* watched, QEvent* event)
{
    if (MayReplaceBuffer(event->type()) && (watched == m_window || watched == m_handle))
        Finish();
    return QObject::eventFilter(watched, event);
}
