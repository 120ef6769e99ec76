/*
 * Turns the patients, studies and series of a container into nested groups of thumbnail tiles and
 * works out where each is drawn. AddContainerTiles appends groups, using the label helpers and
 * AddSeriesTiles; LayoutTiles then fills in the rectangles and must run again when the groups or
 * the width change. Tiles hold plain pointers to series and objects, so the container has to
 * outlive them.
 */
#include "panes/ThumbnailGroups.h"

#include "foundation/DicomDateTime.h"
#include "foundation/ResourceText.h"
#include "model/DicomContainer.h"
#include "model/DicomObject.h"
#include "model/DicomPatient.h"
#include "model/DicomSeries.h"
#include "model/DicomStudy.h"
#include "model/ImageObjectServices.h"
#include "objects/ImageObject.h"
#include "resources/ResourceIds.h"
#include "settings/SettingsManager.h"

#include <QStringList>

namespace thumbnails {

namespace {

const QString kPartSeparator = QStringLiteral("   ");

// Skips empty parts, so a missing date or description leaves no stray gap.
QString JoinParts(const QStringList& parts)
{
    QStringList kept;
    for (const QString& part : parts)
        if (!part.isEmpty())
            kept.append(part);
    return kept.join(kPartSeparator);
}

bool ShowsPatientId()
{
    const settings::DicomBrowser* browser = settings::GetSettingsManager().GetDicomBrowser();
    return browser && browser->patientAppearance == settings::DicomBrowser::AppearanceId;
}

// Anything that offers no frame count, a null object included, counts as one frame. The result can
// still be 0 if the image reports that; FrameCountOf raises it to 1.
std::uint32_t FramesOf(const CCollectionObject* object)
{
    // The file's count is read without the image's lock, which a load holds
    // while it decodes the first frame.
    if (const auto* image = dynamic_cast<const CImageObject*>(object))
        return image->GetFileFrameCount();
    const auto* image = dynamic_cast<const IImageObjectServices*>(object);
    return image ? image->GetFrameCount() : 1;
}

} // namespace

// The hidden check comes first, so neither the name nor the ID gets out through the label.
QString FormatPatientLabel(const CDicomPatient& patient)
{
    const settings::Overlay* overlay = settings::GetSettingsManager().GetOverlay();
    if (overlay && !overlay->showPatientData)
        return LoadResString(IDS_HIDDEN);
    if (ShowsPatientId())
        return patient.patientId.isEmpty() ? LoadResString(IDS_NO_PATIENT_ID) : patient.patientId;
    return patient.name.isEmpty() ? LoadResString(IDS_NO_NAME) : patient.name;
}

QString FormatStudyFirstLine(const CDicomStudy& study)
{
    return JoinParts({DisplayDicomDate(study.studyDate), DisplayDicomTime(study.studyTime)});
}

QString FormatStudySecondLine(const CDicomStudy& study)
{
    return JoinParts(
        {study.description, study.modality, QStringLiteral("%1 series").arg(qulonglong(study.GetChildCount()))});
}

// One image with several frames splits the whole series: objects with 1, 1 and 20 frames give
// three tiles. If no image has more than one frame, the series gets a single tile that stands for
// all its objects.
void AddSeriesTiles(ThumbnailStudyGroup& study, CDicomSeries& series)
{
    const std::vector<std::shared_ptr<CDicomObject>> objects = series.GetObjects();
    bool multiFrame = false;
    for (const auto& object : objects)
        if (object->GetType() == CollectionTypeDicomImage && FramesOf(object.get()) > 1)
            multiFrame = true;
    if (multiFrame) {
        for (const auto& object : objects) {
            ThumbnailTile tile;
            tile.series = &series;
            tile.object = object.get();
            tile.frames = FrameCountOf(object.get());
            tile.caption = series.description;
            study.tiles.push_back(std::move(tile));
        }
        return;
    }
    // A series without a first object adds no tile, which lets the caller drop an empty study.
    CDicomObject* first = series.GetFirstObject();
    if (!first)
        return;
    ThumbnailTile tile;
    tile.series = &series;
    tile.object = first;
    tile.images = int(series.GetChildCount());
    tile.seriesTile = true;
    tile.caption = series.description;
    study.tiles.push_back(std::move(tile));
}

// Appends to groups without clearing, so several containers can be collected in turn. The filter
// works on whole patients: a match brings in all studies of that patient that have tiles.
void AddContainerTiles(std::vector<ThumbnailPatientGroup>& groups, CCollectionObject* container, bool received,
                       const QString& filter)
{
    auto* dicom = dynamic_cast<CDicomContainer*>(container);
    if (!dicom)
        return;
    const settings::Overlay* overlay = settings::GetSettingsManager().GetOverlay();
    const bool showPatientData = !overlay || overlay->showPatientData;
    for (const auto& patient : dicom->GetPatients()) {
        if (!filter.isEmpty() && !patient->ContainsText(filter))
            continue;
        ThumbnailPatientGroup group;
        group.received = received;
        group.title = FormatPatientLabel(*patient);
        if (showPatientData && !patient->birthDate.isEmpty())
            group.birthDate = DisplayDicomDate(patient->birthDate);
        for (const auto& study : patient->GetStudies()) {
            ThumbnailStudyGroup studyGroup;
            studyGroup.firstLine = FormatStudyFirstLine(*study);
            studyGroup.secondLine = FormatStudySecondLine(*study);
            for (const auto& series : study->GetSeriesList())
                AddSeriesTiles(studyGroup, *series);
            // Studies without tiles are left out, and below so are patients left without studies;
            // otherwise their headers would stand over nothing.
            if (!studyGroup.tiles.empty())
                group.studies.push_back(std::move(studyGroup));
        }
        if (!group.studies.empty())
            groups.push_back(std::move(group));
    }
}

// At least one column, however narrow the view; LayoutTiles relies on that to wrap.
int ColumnCount(int width)
{
    return std::max(1, (width - kLeftMargin) / kColumnStep);
}

// Stacks everything downwards and returns the y below the last row. The first patient header is at
// y 8, its first study header at 56 and that study's first tiles at 96.
int LayoutTiles(std::vector<ThumbnailPatientGroup>& groups, int width)
{
    if (width <= 0)
        width = 200;
    const int columns = ColumnCount(width);
    int y = 8;
    for (ThumbnailPatientGroup& patient : groups) {
        patient.header = QRect(0, y, width, 40);
        y += 48;
        for (ThumbnailStudyGroup& study : patient.studies) {
            study.header = QRect(12, y, width - 12, 36);
            y += 40;
            int column = 0;
            for (ThumbnailTile& tile : study.tiles) {
                tile.rect = QRect(kLeftMargin + kColumnStep * column, y, kTileWidth, kTileHeight);
                if (++column == columns) {
                    y += kRowStep;
                    column = 0;
                }
            }
            // Closes a partly filled row. With three columns, six tiles have already moved y down
            // twice in the loop, while a seventh needs this extra step.
            if (column != 0)
                y += kRowStep;
        }
    }
    return y;
}

// Zero-based index of the middle frame, the lower one for an even count: 20 frames give 9, 3 give
// 1.
int FrameIndexOf(const CCollectionObject* object)
{
    if (!object || object->GetType() != CollectionTypeDicomImage)
        return 0;
    const std::uint32_t frames = FramesOf(object);
    return frames >= 2 ? int((frames - 1) / 2) : 0;
}

int FrameCountOf(const CCollectionObject* object)
{
    return int(std::max<std::uint32_t>(1, FramesOf(object)));
}

// A series tile shows its number of images. Other tiles ask the object again, so a frame count
// that has changed since the tile was made is picked up.
int BadgeOf(const ThumbnailTile& tile)
{
    if (tile.seriesTile)
        return tile.images;
    return tile.object ? FrameCountOf(tile.object) : tile.frames;
}

// Collects small wheel deltas until they make 120, and carries the remainder over. Three deltas of
// 50 return 0, 0 and -60 and leave 30. Division truncates towards zero, so -150 gives 60 and
// leaves -30.
int CWheelAccumulator::Scroll(int delta)
{
    // A turn the other way starts a new count.
    if ((delta > 0 && m_rest < 0) || (delta < 0 && m_rest > 0))
        m_rest = 0;
    m_rest += delta;
    const int notches = m_rest / 120;
    m_rest -= notches * 120;
    return -notches * 60;
}

} // namespace thumbnails
