// Options that change what the opened material shows (the default window of
// every series, the window title), the files a scope covers, and adding
// paths to what is open.
#include "document/DocumentEnvironment.h"
#include "document/DocumentFrame.h"
#include "document/DocumentTitle.h"
#include "document/ObserverHint.h"
#include "document/QuorvantisDoc.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/TreeNavigation.h"
#include "settings/CustomWindowLevels.h"
#include "settings/SettingsManager.h"

// Writes the stored default window setting into each series of both open trees, then tells the
// views once. With no container open it returns before the settings are read and sends no notice.
void CQuorvantisDoc::ApplyDefaultWindowLevelToSeries()
{
    std::vector<CCollectionObject*> containers;
    // The main tree may be a single ordinary picture, which has no series, so its type is tested
    // before it is walked.
    if (m_mainContainer && m_mainContainer->GetType() == CollectionTypeContainer)
        containers.push_back(m_mainContainer.get());
    if (m_receivedContainer)
        containers.push_back(m_receivedContainer.get());
    if (containers.empty())
        return;
    const settings::CustomWindowLevels* levels = settings::GetSettingsManager().GetCustomWindowLevels();
    // Without stored levels the mode falls back to the default, so the custom case, the only one
    // that reads through levels, is never reached with a null pointer.
    const std::int32_t mode = levels ? levels->defaultWL : settings::CustomWindowLevels::ModeDefault;
    for (CCollectionObject* container : containers) {
        for (CDicomSeries* series : CollectSeries(container)) {
            switch (mode) {
            case settings::CustomWindowLevels::ModeFullDynamic:
                series->windowMode = 1;
                break;
            case settings::CustomWindowLevels::ModeCustom:
                series->windowMode = 2;
                series->windowCenter = levels->customWindow.center;
                series->windowWidth = levels->customWindow.width;
                break;
            // An unknown stored mode lands here too. Only the mode is reset; windowCenter and
            // windowWidth keep their earlier numbers, as they do for full dynamic.
            default:
                series->windowMode = 0;
                break;
            }
        }
    }
    Notify(nullptr, HintWindowLevelOptionsChanged, nullptr);
}

void CQuorvantisDoc::UpdateTitle()
{
    m_title = EnvironmentObjectTitle(GetCurrentObject());
    if (m_frame)
        m_frame->OnDocumentTitleChanged(m_title);
}

// Walks up from the current object to the node the scope names and gathers the paths below it.
// With no current DICOM object the list is empty, even for the All scope.
QStringList CQuorvantisDoc::CollectScopeFiles(int scope) const
{
    CDicomObject* object = GetCurrentDicomObject();
    if (!object)
        return {};
    std::vector<QString> paths;
    // The number is cast unchecked; a value outside 0..4 matches no case and gives an empty list.
    switch (FileScope(scope)) {
    case FileScope::Image:
        if (!object->GetPath().isEmpty())
            paths.push_back(object->GetPath());
        break;
    case FileScope::Series:
        if (CDicomSeries* series = GetParentSeries(object))
            CollectFilePaths(series, paths);
        break;
    case FileScope::Study:
        if (CDicomStudy* study = GetParentStudy(object))
            CollectFilePaths(study, paths);
        break;
    case FileScope::Patient:
        if (CDicomPatient* patient = GetParentPatient(object))
            CollectFilePaths(patient, paths);
        break;
    case FileScope::All:
        if (m_mainContainer)
            CollectFilePaths(m_mainContainer.get(), paths);
        if (m_receivedContainer)
            CollectFilePaths(m_receivedContainer.get(), paths);
        break;
    }
    return QStringList(paths.begin(), paths.end());
}

bool CQuorvantisDoc::CanAddPathsToMainContainer() const
{
    return !m_mainContainer || m_mainContainer->GetType() == CollectionTypeContainer;
}

// Returns true once the paths are handed on, which says nothing about whether each file could be
// read.
bool CQuorvantisDoc::AddPathsToMainContainer(const QStringList& paths)
{
    if (paths.isEmpty() || !CanAddPathsToMainContainer())
        return false;
    // Reset only when there is no main container, so an open one keeps its content and the paths
    // are added to it.
    if (!m_mainContainer)
        ResetMainContainer();
    AddPathtoMainContainerContainer(paths, QString(), false);
    return true;
}
