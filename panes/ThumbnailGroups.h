#pragma once
// What the thumbnail strip shows, without a widget: a header band per
// patient, one per study, and a tile per series (or per object where a
// series holds a multi-frame image), laid out for a client width. Also the
// label rules the strip shares with the browser tree. UI thread only: the
// groups point into the document's trees.
#include <QImage>
#include <QRect>
#include <QString>

#include <vector>

class CCollectionObject;
class CDicomPatient;
class CDicomSeries;
class CDicomStudy;

struct ThumbnailTile {
    CDicomSeries* series = nullptr;
    CCollectionObject* object = nullptr; // the series' first object for a series tile
    QImage picture;                      // 100 x 100, null until rendered
    int frames = 1;                      // frame count of an object tile when built; 1 for a series tile
    int images = 0;                      // objects of the series for a series tile; 0 otherwise
    bool seriesTile = false;
    QString caption;
    QRect rect; // content coordinates (before scrolling)
};

struct ThumbnailStudyGroup {
    QString firstLine;  // date and time
    QString secondLine; // description, modality and series count
    QRect header;
    std::vector<ThumbnailTile> tiles;
};

struct ThumbnailPatientGroup {
    QString title;
    QString birthDate;
    QRect header;
    std::vector<ThumbnailStudyGroup> studies;
    bool received = false;
};

namespace thumbnails {

// Geometry of the sheet, in pixels.
inline constexpr int kPicture = 100;
inline constexpr int kTileWidth = 110;
inline constexpr int kTileHeight = 140;
inline constexpr int kColumnStep = 118;
inline constexpr int kRowStep = 148;
inline constexpr int kLeftMargin = 20;

// The patient's label: "hidden" while patient data is hidden, else its name
// or ID as the browser settings ask ("No name" / "No Patient ID" when empty).
QString FormatPatientLabel(const CDicomPatient& patient);
// Date and time; description, modality and "N series"; the non-empty parts
// joined with three blanks.
QString FormatStudyFirstLine(const CDicomStudy& study);
QString FormatStudySecondLine(const CDicomStudy& study);

// Appends the groups of one container (a CDicomContainer; anything else adds
// nothing). Patients whose text does not contain `filter` are skipped;
// studies and patients left without tiles are dropped.
void AddContainerTiles(std::vector<ThumbnailPatientGroup>& groups, CCollectionObject* container, bool received,
                       const QString& filter);
void AddSeriesTiles(ThumbnailStudyGroup& study, CDicomSeries& series);

int ColumnCount(int width);
// Places every header and tile for the client width; answers the content height.
int LayoutTiles(std::vector<ThumbnailPatientGroup>& groups, int width);

// The middle frame of a multi-frame image (the earlier of two), else 0.
int FrameIndexOf(const CCollectionObject* object);
// The frames an object holds as its file tells or its load found, without
// waiting for a load in progress; 1 for anything but an image.
int FrameCountOf(const CCollectionObject* object);
// The number in a tile's corner: the images of a series tile, else the
// frames its object holds now (a load may have found fewer than announced).
int BadgeOf(const ThumbnailTile& tile);

// Wheel deltas (1/8 degree; 120 per notch) to pixels, 60 per notch. The
// remainder is kept between events, so high-resolution wheels and touchpads
// that send small deltas scroll once their deltas add up to a notch.
class CWheelAccumulator
{
public:
    int Scroll(int delta);
    void Reset() { m_rest = 0; }

private:
    int m_rest = 0;
};

} // namespace thumbnails
