/*
 * Gives the network tests their settings, nodes, query keys and sample files, and a host that
 * records what the monitor tells it. The settings helpers all work on one global section: a change
 * is made there first and then published, a step that callers of EditNetworkSection() have to take
 * themselves. The host's records are written under its own mutex, and tests read them under the
 * same one.
 */
#include "NetworkTestSupport.h"

#include "dicom/network/NetworkMonitor.h"
#include "foundation/StringUtils.h"
#include "foundation/UITasks.h"
#include "settings/SettingsManager.h"
#include "tests/support/Corpus.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/oflog/oflog.h>
#include <gtest/gtest.h>

namespace {

// The toolkit's progress messages would bury the test output; warnings and errors still show.
const bool g_quietToolkit = [] {
    // Runs while the constant is initialised, so no test has to ask for it; the bool only carries
    // the call.
    OFLog::configure(OFLogger::WARN_LOG_LEVEL);
    return true;
}();

settings::DicomServers& NetworkSection()
{
    settings::CSettingsManager& manager = settings::GetSettingsManager();
    // Defaults are loaded only when there is no section yet; doing it each time would throw away
    // what a test has set before.
    if (!manager.GetDicomServers())
        manager.ResetToDefaults();
    return *manager.GetDicomServers();
}

} // namespace

settings::DicomServers& EditNetworkSection()
{
    return NetworkSection();
}

void PublishNetworkSection()
{
    settings::GetSettingsManager().PublishNetworkSettings();
}

void PublishOwnAeTitle(const QString& aeTitle)
{
    NetworkSection().SetAETitle(aeTitle);
    settings::GetSettingsManager().PublishNetworkSettings();
}

void PublishReceivedFileOptions(bool deleteAfterClosingApplication, bool autoAddDatabase)
{
    settings::DicomServers& section = NetworkSection();
    // Both options are set before the single publish, so the state with only one of them changed
    // is never published.
    section.SetDeleteAfterClosingApplication(deleteAfterClosingApplication);
    section.SetAutoAddDatabase(autoAddDatabase);
    settings::GetSettingsManager().PublishNetworkSettings();
}

DicomServer ClassicNode(const QString& aeTitle, std::uint16_t port, const QString& description, const QString& host)
{
    return DicomServer(aeTitle, host, description, port, DicomServer::ProtocolCMove, true, true, 1,
                       DicomServer::WildCardsNone);
}

QString CtSmall()
{
    return CorpusFile(QStringLiteral("CT_small.dcm"));
}

QString MrSmall()
{
    return CorpusFile(QStringLiteral("MR_small.dcm"));
}

QString CharsetFile(const QString& name)
{
    return CorpusFile(QStringLiteral("../charset_files/") + name + QStringLiteral(".dcm"));
}

DcmDataset StudyKeys(const QString& patientName, const char* level)
{
    DcmDataset keys;
    // In a C-FIND an empty element matches everything and asks the provider to fill in that
    // attribute in its answers.
    for (const DcmTagKey& tag :
         {DCM_StudyDate, DCM_StudyTime, DCM_AccessionNumber, DCM_ModalitiesInStudy, DCM_InstitutionName,
          DCM_ReferringPhysicianName, DCM_StudyDescription, DCM_PerformingPhysicianName,
          DCM_NameOfPhysiciansReadingStudy, DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_StudyInstanceUID,
          DCM_StudyID, DCM_NumberOfStudyRelatedSeries, DCM_NumberOfStudyRelatedInstances})
        keys.insertEmptyElement(tag);
    keys.putAndInsertString(DCM_QueryRetrieveLevel, level);
    // Replaces the empty element from above; with no name given it stays empty and the query
    // matches all patients.
    if (!patientName.isEmpty())
        keys.putAndInsertString(DCM_PatientName, ToUtf8(patientName).c_str());
    return keys;
}

DcmDataset SeriesKeys(const QString& studyInstanceUid)
{
    DcmDataset keys;
    for (const DcmTagKey& tag : {DCM_SeriesDate, DCM_SeriesTime, DCM_Modality, DCM_SeriesDescription, DCM_PatientName,
                                 DCM_PatientID, DCM_SeriesInstanceUID, DCM_SeriesNumber})
        keys.insertEmptyElement(tag);
    keys.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    // A series query needs the UID of the study it looks in, so this key has a value while the
    // others only ask for one.
    keys.putAndInsertString(DCM_StudyInstanceUID, ToUtf8(studyInstanceUid).c_str());
    return keys;
}

void RecordingHost::RefreshReceivedInAllDocuments(const QStringList& paths, const QString&)
{
    bool lockHeld = false;
    if (monitor) {
        // A failed try_lock does not tell who holds the mutex, so the flag has meaning only while
        // no other thread is using the monitor; the test with racing writers does not look at it.
        if (monitor->GetMutex().try_lock())
            monitor->GetMutex().unlock();
        else
            lockHeld = true;
    }
    std::lock_guard lock(mutex);
    refreshed += paths;
    // The flags only ever go from false to true, so a single wrong call still shows after many
    // right ones.
    refreshedOffUiThread = refreshedOffUiThread || !IsUIThread();
    refreshedUnderMonitorLock = refreshedUnderMonitorLock || lockHeld;
}

void RecordingHost::ImportToCurrentDatabase(const QStringList& paths, bool copy)
{
    std::lock_guard lock(mutex);
    EXPECT_TRUE(copy);
    imports.push_back(paths);
}
