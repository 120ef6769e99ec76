#pragma once
// A DICOM file object as the object tree sees it: a leaf (type codes 1 to 4)
// with the three keys that order it in its series, its frame geometries and its
// loaded file. The concrete kinds (image, structured report, video, PDF) derive
// from it and supply loading of their own content.
#include "model/CollectionObject.h"
#include "model/FileObject.h"
#include "model/FrameGeometry.h"
#include "model/PixelDataExtent.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <mutex>

class DcmFileFormat;
class DcmDataset;

class CDicomObject : public CCollectionObject, public virtual IFileObject
{
public:
    explicit CDicomObject(CollectionObjectType type);
    // Takes over the loaded files, the keys and the geometries of a classified
    // object (which is left empty); the type code is 0 until the derived
    // constructor sets its own, and the derived constructor copies the path.
    CDicomObject(CDicomObject&& other) noexcept;
    ~CDicomObject() override;

    // A leaf has no children.
    CCollectionObject* GetFirstChild() const override { return nullptr; }
    CCollectionObject* GetLastChild() const override { return nullptr; }
    CDicomObject* GetFirstObject() const override { return nullptr; }
    CDicomObject* GetLastObject() const override { return nullptr; }
    CDicomObject* GetFirstImage() const override { return nullptr; }
    bool RemoveChild(const CCollectionObject*) override { return false; }
    void RemoveAllChildren() override {}
    void RemoveMarked() override {}
    std::uint64_t GetChildCount() const override { return 0; }
    std::unique_ptr<CollectionIterator> CreateIterator() override { return {}; }
    CDicomObject* FindBySopInstanceUid(QStringView) const override { return nullptr; }
    // Draws main, overlay and annotation layers in this order.
    void Draw(CGraphics* graphics, const GraphicsOptions& options) override;
    // The file name contains the text, ignoring case.
    bool ContainsText(QStringView text) const override;

    // Reads Instance Number, SOP Instance UID and Acquisition Time from the top
    // level of the loaded file. Image objects extend it with their own attributes.
    virtual void ReadSortKeys();
    virtual double GetEchoTime() const { return 0.0; }
    virtual double GetRepetitionTime() const { return 0.0; }
    // Makes sure the content is loaded, loading from the path when needed.
    virtual bool Open(bool progressive, bool showJob) = 0;
    // Sets the path and loads the object as its own kind.
    virtual bool Load(QStringView filePath, bool progressive, bool showJob) = 0;
    virtual bool IsLoaded() const = 0;
    // Frees the loaded files; keys and geometries stay. Always true.
    virtual bool Unload();

    // Loads the file at the path once (later calls answer true at once). After a
    // successful read the shared geometry and the frame list are rebuilt from the
    // dataset and the sort keys are read. False, keeping nothing, on a read error.
    bool LoadFileFormat();
    // Called with the file's first bytes (up to 16 KiB; fewer for a shorter
    // file) and its path before anything is parsed; false ends the load.
    using HeadProbe = bool (*)(const char* head, std::size_t size, const QString& path);
    // The same, letting `probe` turn the file away from the bytes read for
    // the header anyway, so a folder scan opens each file once.
    bool LoadFileFormat(HeadProbe probe);
    // Under the object's load mutex: IsLoaded, else Load of the object's own path.
    bool LoadFromFile(bool progressive, bool showJob);
    // The file as loaded (read only by convention); null when not loaded.
    DcmFileFormat* GetLoadedFile() const;
    // Dataset of the loaded file; null when not loaded.
    DcmDataset* GetLoadedDataset() const;
    // Working copy of the loaded file, made on first request; null when nothing is loaded.
    DcmFileFormat* GetFileFormat();
    // Frees the working copy, then the loaded file.
    void ReleaseFileFormats();

    // Geometry of a frame: its own entry in the frame list, or the shared
    // geometry when the list is empty or the index is beyond it; null when none.
    const FrameGeometry* GetImagePlane(std::uint32_t frame) const;
    FrameGeometry* GetImagePlane(std::uint32_t frame);
    FrameGeometry* GetSharedGeometry() const { return imagePlane.get(); }
    const FrameGeometryList& GetFrameGeometries() const { return framePlanes; }
    void SetGeometries(std::unique_ptr<FrameGeometry> shared, FrameGeometryList frames);

    // What the pixel data of the loaded file holds (kept after Unload).
    const PixelDataExtent& GetPixelDataExtent() const { return pixelExtent; }

    std::int32_t GetInstanceNumber() const { return instanceNumber; }
    // Used by the DICOMDIR import, which knows the number from the directory record.
    void SetInstanceNumber(std::int32_t number) { instanceNumber = number; }
    const QString& GetSopInstanceUid() const { return sopInstanceUid; }
    const QString& GetAcquisitionTime() const { return acquisitionTime; }

protected:
    FrameGeometryList framePlanes;
    std::unique_ptr<FrameGeometry> imagePlane;
    std::unique_ptr<DcmFileFormat> workingFile;
    std::unique_ptr<DcmFileFormat> loadedFile;
    std::int32_t instanceNumber = 0;
    QString sopInstanceUid;
    QString acquisitionTime;
    PixelDataExtent pixelExtent;

private:
    QString geometryPath;         // the file the geometries were read from
    std::mutex formatLoadMutex;   // LoadFileFormat
    mutable std::mutex fileMutex; // the two file pointers
    std::mutex loadMutex;         // LoadFromFile
};
