#include "foundation/SystemLibrary.h"

#include <dlfcn.h>

#include <cstring>

SystemLibrary::SystemLibrary(const char* soname) : m_soname(soname)
{
    // Only a bare name: a path would be looked up relative to the working
    // folder, which is no place to take code from.
    if (std::strchr(soname, '/')) {
        m_error = QStringLiteral("The library name %1 is not a bare name").arg(QLatin1String(soname));
        return;
    }
    // Lazy binding, local symbols: the library is used through the names
    // resolved here only, and never closed (its callers keep pointers into it).
    m_handle = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        m_error = QStringLiteral("The library %1 could not be loaded: %2")
                      .arg(QLatin1String(soname), QString::fromLocal8Bit(why ? why : "unknown reason"));
    }
}

void* SystemLibrary::Find(const char* name)
{
    if (!m_handle)
        return nullptr;
    void* address = dlsym(m_handle, name);
    if (!address && m_error.isEmpty())
        m_error = QStringLiteral("The library %1 has no function %2").arg(QLatin1String(m_soname), QLatin1String(name));
    return address;
}
