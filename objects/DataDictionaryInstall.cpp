#include "objects/DataDictionaryInstall.h"

#include "objects/DataDictionaryRows.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcdict.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sys/single_threaded.h>
#include <system_error>

namespace {

const char* String(std::uint32_t offset)
{
    return offset == kNoDataDictionaryString ? nullptr : kDataDictionaryStrings + offset;
}

void AddRows(DcmDataDictionary& dictionary)
{
    for (std::size_t i = 0; i < kDataDictionaryRowCount; ++i) {
        const DataDictionaryRow& row = kDataDictionaryRows[i];
        // The strings are the table's: the entry keeps pointers to them
        // instead of copies.
        auto* entry = new DcmDictEntry(row.group, row.element, row.upperGroup, row.upperElement,
                                       DcmVR(static_cast<DcmEVR>(row.vr)), String(row.name), row.vmMin, row.vmMax,
                                       String(row.standardVersion), OFFalse, String(row.privateCreator));
        entry->setGroupRangeRestriction(static_cast<DcmDictRangeRestriction>(row.groupRestriction));
        entry->setElementRangeRestriction(static_cast<DcmDictRangeRestriction>(row.elementRestriction));
        dictionary.addEntry(entry);
    }
}

// Creates the global dictionary with its skeleton entries only; false when
// it existed already with entries of its own.
bool CreateEmptyDictionary()
{
    const char* own = std::getenv(DCM_DICT_ENVIRONMENT_VARIABLE);
    if (own && *own)
        return false;
    const bool setEmpty = own != nullptr;
    // A path list of two empty names: DCMTK creates the dictionary and opens
    // no file at all.
    const char noFiles[] = {ENVIRONMENT_PATH_SEPARATOR, '\0'};
    ::setenv(DCM_DICT_ENVIRONMENT_VARIABLE, noFiles, 1);
    const bool empty = dcmDataDict.wrlock().numberOfEntries() == 0;
    dcmDataDict.wrunlock();
    // Child processes and anything reading the variable later see it as it was.
    if (setEmpty)
        ::setenv(DCM_DICT_ENVIRONMENT_VARIABLE, "", 1);
    else
        ::unsetenv(DCM_DICT_ENVIRONMENT_VARIABLE);
    return empty;
}

std::atomic<bool> g_fromTable{false};

} // namespace

bool DataDictionaryFromTable()
{
    return g_fromTable.load(std::memory_order_acquire);
}

std::jthread InstallDataDictionary()
{
    static std::atomic<bool> installed{false};
    if (installed.load(std::memory_order_acquire))
        return {};
    // setenv() is not safe beside another thread's getenv(). The flag is
    // false from the first thread start on.
    if (!__libc_single_threaded)
        return {};
    installed.store(true, std::memory_order_release);
    if (!CreateEmptyDictionary())
        return {};
    g_fromTable.store(true, std::memory_order_release);

    // Between the creation and the filler taking the lock this thread is the
    // only other one, and it waits: no reader can see the dictionary empty.
    // (A mutex and a condition: libstdc++'s std::latch, whose counter is
    // no futex word, took milliseconds to wake this thread here.)
    std::mutex mutex;
    std::condition_variable condition;
    bool locked = false;
    std::jthread filler;
    try {
        filler = std::jthread([&] {
            DcmDataDictionary& dictionary = dcmDataDict.wrlock();
            {
                // Notified under the mutex: the waiter, whose locals these
                // are, cannot return before this thread is done with them.
                std::lock_guard lock(mutex);
                locked = true;
                condition.notify_one();
            }
            AddRows(dictionary);
            dcmDataDict.wrunlock();
        });
    } catch (const std::system_error&) {
        AddRows(dcmDataDict.wrlock());
        dcmDataDict.wrunlock();
        return {};
    }
    std::unique_lock lock(mutex);
    condition.wait(lock, [&] { return locked; });
    return filler;
}
