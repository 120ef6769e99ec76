/*
 * Supplies the default storage folder and finds or clears the configured nodes.
 */
#include "settings/DicomServers.h"

#include "platform/AppFolders.h"

namespace settings {

DicomServers::DicomServers()
{
    // The default depends on the user's data folder, so it is filled in at run time.
    folder = GetDefaultStorageFolder();
}

QString DicomServers::GetDefaultStorageFolder()
{
    return AppFolders::DataFolder() + QStringLiteral("/pacs");
}

std::int64_t DicomServers::FindServer(const QUuid& id) const
{
    // Null entries are skipped but still count as positions.
    for (std::size_t i = 0; i < servers.size(); ++i)
        if (servers[i] && servers[i]->id == id)
            return static_cast<std::int64_t>(i);
    return -1;
}

void DicomServers::RemoveAll()
{
    servers.clear();
}

} // namespace settings
