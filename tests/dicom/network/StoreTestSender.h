#pragma once
// A C-STORE user for what real senders never do: a request whose Affected
// SOP Instance UID is any text at all (path pieces, too long, empty), and a
// sender that stops in the middle of a dataset, then closes its connection
// or just stays silent. Commands and datasets are written as raw PDVs, so
// nothing on this side checks or corrects them.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/assoc.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// A generated CT instance: `pixels` x `pixels` 16-bit samples of a ramp, in the given study and series.
DcmDataset MakeCtDataset(const std::string& studyUid, const std::string& seriesUid, const std::string& instanceUid,
                         int pixels = 16, const char* patientName = "TEST^STORE");
// The dataset written as a file (new meta header, Explicit VR Little Endian) at `path`.
bool SaveAsFile(DcmDataset& dataset, const QString& path);
// The bytes of a DICOM file after its meta header: the dataset as it was sent.
QByteArray DatasetBytesOfFile(const QString& path);

// Writes `length` bytes of `bytes` from `offset` as one PDV of the presentation context `presId`: a command's or
// a data set's, the last of its message or not. The bytes go as they stand, not encoded by the toolkit.
bool SendRawPdv(T_ASC_Association* association, T_ASC_PresentationContextID presId, const QByteArray& bytes,
                std::size_t offset, std::size_t length, bool command, bool last);

class StoreTestSender
{
public:
    StoreTestSender() = default;
    ~StoreTestSender();
    StoreTestSender(const StoreTestSender&) = delete;
    StoreTestSender& operator=(const StoreTestSender&) = delete;

    // Associates with `calledAe` at 127.0.0.1:port, proposing one storage class (CT Image Storage unless
    // given) in one transfer syntax (Explicit VR Little Endian unless given).
    bool Connect(std::uint16_t port, const std::string& calledAe, const std::string& callingAe = "TESTSCU",
                 const std::string& sopClass = {}, const std::string& transferSyntax = {});
    // Stores the dataset under `affectedInstanceUid` (the dataset's own UID stays as it is). The response's
    // status, or none when no response came (the peer ended the association).
    std::optional<std::uint16_t> Store(DcmDataset& dataset, const std::string& affectedInstanceUid);
    // Stores `bytes` as the dataset, exactly as given (garbage included), under `affectedInstanceUid`.
    std::optional<std::uint16_t> StoreBytes(const QByteArray& bytes, const std::string& affectedInstanceUid);
    // Sends the command and about half of the dataset, then closes the TCP connection without a word.
    bool StoreHalfAndDrop(DcmDataset& dataset, const std::string& affectedInstanceUid);
    // Sends the command and about half of the dataset and then sends nothing more (the connection stays).
    bool StoreHalfAndStall(DcmDataset& dataset, const std::string& affectedInstanceUid);
    // Releases the association (or drops it when the release fails).
    void Release();

private:
    bool SendCommand(const std::string& affectedInstanceUid);
    bool SendDataset(DcmDataset& dataset, double fraction);
    bool SendDatasetBytes(const QByteArray& bytes, double fraction);
    std::optional<std::uint16_t> ReceiveStatus();
    bool SendPdv(const QByteArray& bytes, std::size_t offset, std::size_t length, bool command, bool last);
    void Drop();

    T_ASC_Network* network = nullptr;
    T_ASC_Association* association = nullptr;
    std::uint16_t messageId = 1;
    std::string storageClass;
};
