#pragma once
// A DICOM file object as the object tree sees it: a leaf (type codes 1 to 4)
// with the three keys that order it in its series, its frame geometries and its
// loaded file. The concrete kinds (image, structured report, video, PDF) derive
// from it and supply loading of their own content.
#include "model/CollectionObject.h"
#include "model/DicomTagNode.h"
#include "model/FileObject.h"
#include "model/FrameGeometry.h"
#include "model/PixelDataExtent.h"

#include <QSet>
#include <QString>
#include <QStringView>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

class DcmFileFormat;
class DcmDataset;
class DcmTagKey;

class CDicomObject : public CCollectionObject,
                     public virtual IFileObject,
                     public std::enable_shared_from_this<CDicomObject>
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
    // A leaf made from its path alone (a DICOMDIR record) has read nothing of
    // its file. Reads the header once, so that the SOP Instance UID, Instance
    // Number, frame count and geometries are the file's; later calls answer
    // at once. With `release` the header read here is freed again: only for
    // objects that no view can be loading meanwhile (an import's own tree).
    // False when the file's header cannot be read.
    bool ReadHeaderKeys(bool release);
    // Whether the keys were read from the file at least once.
    bool HeaderKeysRead() const { return m_headerKeysRead.load(); }
    // Under the object's load mutex: IsLoaded, else Load of the object's own path.
    bool LoadFromFile(bool progressive, bool showJob);
    // The file as loaded (read only by convention); null when not loaded.
    DcmFileFormat* GetLoadedFile() const;
    // Held while the loaded dataset is walked, read or changed: DCMTK's
    // element lists keep a cursor, so two threads must never walk one
    // dataset at once (a tag-row build, attribute texts, the working copy).
    std::unique_lock<std::recursive_mutex> LockLoadedDataset() const
    {
        return std::unique_lock<std::recursive_mutex>(m_datasetMutex);
    }
    // Dataset of the loaded file; null when not loaded.
    DcmDataset* GetLoadedDataset() const;
    // Working copy of the loaded file, made on first request; null when nothing is loaded.
    DcmFileFormat* GetFileFormat();
    // The same for decoding the pixels: made on first request, it leaves out
    // the Per-frame Functional Groups Sequence, which decoding never reads and
    // which holds most of the elements of an enhanced object of many frames
    // (a working copy made before is answered as it is).
    DcmFileFormat* GetFileFormatForDecoding();
    // Stops and joins a tag-row build and drops the rows (they point into
    // the loaded file), then frees the working copy and the loaded file.
    void ReleaseFileFormats();

    // Geometry of a frame: its own entry in the frame list, or the shared
    // geometry when the list is empty or the index is beyond it; null when none.
    const FrameGeometry* GetImagePlane(std::uint32_t frame) const;
    FrameGeometry* GetImagePlane(std::uint32_t frame);
    FrameGeometry* GetSharedGeometry() const { return imagePlane.get(); }
    const FrameGeometryList& GetFrameGeometries() const { return framePlanes; }
    void SetGeometries(std::unique_ptr<FrameGeometry> shared, FrameGeometryList frames);
    // Gives the geometries the values of the loaded file again, undoing the
    // turns and mirrors they followed. Assigned in place: views and workers
    // may hold pointers to them.
    void RestoreFileGeometries();

    // What the pixel data of the loaded file holds (kept after Unload).
    const PixelDataExtent& GetPixelDataExtent() const { return m_pixelExtent; }
    // The reading's line about the file when it read it in part (cut short,
    // a damaged tail); empty for a file read whole.
    const QString& GetReadingNote() const { return m_readingNote; }

    std::int32_t GetInstanceNumber() const { return instanceNumber; }
    // Used by the DICOMDIR import, which knows the number from the directory record.
    void SetInstanceNumber(std::int32_t number) { instanceNumber = number; }
    const QString& GetSopInstanceUid() const { return sopInstanceUid; }
    const QString& GetAcquisitionTime() const { return acquisitionTime; }

    // Display text of a top-level attribute of the loaded file: DA as a
    // display date, DS as numbers with two decimals, TM as a display time,
    // text decoded by the file's character set. False (out untouched) when
    // nothing is loaded or the attribute is not at the top level.
    bool GetTagValueText(const DcmTagKey& tag, QString& out) const;

    // --- tag rows, built on a stoppable thread of the object's own ---

    // Fills `rows` from the loaded file, holding LockLoadedDataset only per
    // element so that other readers get their turn; returns early once
    // `stop` is requested.
    using TagRowBuilder = void (*)(CDicomObject& object, std::stop_token stop, std::vector<DicomTagNode>& rows);
    // Calls `done` once the rows exist: at once on the calling thread when a
    // finished build left rows; otherwise it waits for the running build, or
    // for a new one started with `builder`. Every waiting caller is called on
    // the build's thread with the tag mutex held; a stopped build calls none
    // (they wait for the next build). `done` only hands the news on: it must
    // not call back into the object's tag functions.
    void RequestTagRows(std::function<void()> done, TagRowBuilder builder);
    // A build has finished and left its rows.
    bool IsTagTreeReady() const;
    // The rows of the finished build. Read them after `done` or
    // IsTagTreeReady said so; Unload and tag editing drop them.
    const std::vector<DicomTagNode>& GetTagRows() const;
    // Those rows taken under the tag mutex, safe while another thread may
    // unload the object (it waits for a build that runs); null when there
    // are none. They never change: a new build or a drop replaces them, and
    // the holder keeps what it took without a copy of a million rows. Their
    // element pointers are only valid while the object keeps its rows; tag
    // editing checks them before it uses them.
    std::shared_ptr<const std::vector<DicomTagNode>> ShareTagRows();
    // A copy of them, taken the same way.
    std::vector<DicomTagNode> CopyTagRows();
    // The same copy for an editor: a person name's value is its stored form
    // ("^" between components, "=" between groups) instead of the display
    // form, so that an edit of it is written back with its components.
    std::vector<DicomTagNode> CopyTagRowsForEditing();
    // Asks a running build to stop and waits for its thread. Never call it
    // while holding the tag mutex: the build holds it for its whole walk.
    void StopTagTreeBuild();
    // StopTagTreeBuild, then the rows are dropped.
    void DropTagTree();
    // Held by a build for its whole walk; tag editing holds it while it
    // changes the loaded dataset.
    std::mutex& GetTagMutex() { return tagMutex; }
    // Drops the rows; the caller holds the tag mutex.
    void ClearTagRowsLocked();

    // Unloads every live object held by a shared pointer whose loaded file
    // was read from one of `paths`: values left in a file are read later by
    // name and offset, so after the file is replaced they would be read from
    // the new content.
    static void UnloadObjectsOfPaths(const QSet<QString>& paths);
    // The path the loaded file was read from; empty when nothing is loaded.
    QString GetLoadedPath() const;

protected:
    // Puts computed files in place of the working and loaded ones; the
    // caller holds LockLoadedDataset.
    void SetLoadedFiles(std::unique_ptr<DcmFileFormat> working, std::unique_ptr<DcmFileFormat> loaded);
    // Frees the working copy alone; the next request copies the loaded file again.
    void DropWorkingCopy();

    FrameGeometryList framePlanes;
    std::unique_ptr<FrameGeometry> imagePlane;
    std::unique_ptr<DcmFileFormat> workingFile;
    std::unique_ptr<DcmFileFormat> loadedFile;
    std::int32_t instanceNumber = 0;
    QString sopInstanceUid;
    QString acquisitionTime;
    PixelDataExtent m_pixelExtent;
    QString m_readingNote;

    std::shared_ptr<const std::vector<DicomTagNode>> tagRows; // written only under tagMutex; null: none
    std::unique_ptr<std::jthread> tagThread;
    std::mutex tagMutex;
    // Guards tagThread, the flags below and the waiting callers.
    mutable std::mutex tagReadyMutex;
    bool tagTreeReady = false;
    bool m_tagBuildRunning = false;
    std::size_t m_tagRowCount = 0;
    std::vector<std::function<void()>> m_tagWaiters;

private:
    void RunTagBuild(std::stop_token stop, TagRowBuilder builder);

    QString m_geometryPath;                      // the file the geometries were read from
    std::atomic<bool> m_headerKeysRead{false};   // see ReadHeaderKeys
    mutable std::recursive_mutex m_datasetMutex; // see LockLoadedDataset
    std::mutex m_formatLoadMutex;                // LoadFileFormat
    mutable std::mutex m_fileMutex;              // the two file pointers
    std::mutex m_loadMutex;                      // LoadFromFile
};
