/*
 * Generates small CT datasets and plays the requesting side of a C-STORE one PDV at a time.
 * Connect must succeed first, because it sets the association and the storage class that the
 * sending steps use. A store then runs in a fixed order: the command, the dataset in fragments,
 * and the wait for a response. Datasets and commands become bytes in Encode, and every fragment
 * leaves through SendRawPdv. Drop frees the association and nulls its pointer, which SendCommand
 * and Release test before they act.
 */
#include "StoreTestSender.h"

#include <QFile>
#include <QTemporaryFile>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/dimse.h>

#include <algorithm>
#include <vector>

namespace {

// Saving a DcmDataset rather than a DcmFileFormat writes no preamble or meta header, so the file
// holds just the bytes to send. Failure gives an empty array, which the callers test for.
QByteArray Encode(DcmDataset& dataset, E_TransferSyntax syntax, E_GrpLenEncoding groupLength)
{
    QTemporaryFile file;
    if (!file.open())
        return {};
    // Closing keeps the file and its name until `file` is destroyed, so DCMTK can write to that
    // path.
    file.close();
    if (dataset.saveFile(QFile::encodeName(file.fileName()).constData(), syntax, EET_ExplicitLength, groupLength).bad())
        return {};
    QFile in(file.fileName());
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

} // namespace

DcmDataset MakeCtDataset(const std::string& studyUid, const std::string& seriesUid, const std::string& instanceUid,
                         int pixels, const char* patientName)
{
    DcmDataset ds;
    ds.putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds.putAndInsertString(DCM_SOPInstanceUID, instanceUid.c_str());
    ds.putAndInsertString(DCM_StudyInstanceUID, studyUid.c_str());
    ds.putAndInsertString(DCM_SeriesInstanceUID, seriesUid.c_str());
    ds.putAndInsertString(DCM_Modality, "CT");
    ds.putAndInsertString(DCM_PatientName, patientName);
    ds.putAndInsertString(DCM_PatientID, "QV-STORE-1");
    ds.putAndInsertString(DCM_SeriesDate, "20240315");
    ds.putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds.putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds.putAndInsertUint16(DCM_Rows, static_cast<Uint16>(pixels));
    ds.putAndInsertUint16(DCM_Columns, static_cast<Uint16>(pixels));
    ds.putAndInsertUint16(DCM_BitsAllocated, 16);
    ds.putAndInsertUint16(DCM_BitsStored, 12);
    ds.putAndInsertUint16(DCM_HighBit, 11);
    ds.putAndInsertUint16(DCM_PixelRepresentation, 0);
    std::vector<Uint16> samples(static_cast<std::size_t>(pixels) * static_cast<std::size_t>(pixels));
    // Wrapping at 4096 keeps the ramp within the 12 stored bits: sample 585 is 4095, sample 586 is
    // 4102 % 4096 = 6.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<Uint16>((i * 7) % 4096);
    ds.putAndInsertUint16Array(DCM_PixelData, samples.data(), static_cast<unsigned long>(samples.size()));
    return ds;
}

bool SaveAsFile(DcmDataset& dataset, const QString& path)
{
    DcmFileFormat file(&dataset);
    return file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).good();
}

QByteArray DatasetBytesOfFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    // Preamble, "DICM", then (0002,0000) UL with the length of the rest of the meta group.
    if (bytes.size() < 144 || bytes.mid(128, 4) != "DICM")
        return {};
    // The value follows the 128-byte preamble, 4 magic bytes and 8 bytes of tag, VR and length,
    // hence 140. It is little endian: C8 00 00 00 is 200, so the dataset starts at 144 + 200 =
    // 344.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + 140;
    const quint32 metaLength = p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24);
    return bytes.mid(144 + static_cast<qsizetype>(metaLength));
}

StoreTestSender::~StoreTestSender()
{
    // The association goes before the network it was requested on.
    Drop();
    if (network)
        ASC_dropNetwork(&network);
}

bool StoreTestSender::Connect(std::uint16_t port, const std::string& calledAe, const std::string& callingAe,
                              const std::string& sopClass, const std::string& transferSyntax)
{
    storageClass = sopClass.empty() ? std::string(UID_CTImageStorage) : sopClass;
    // A requestor listens on no port, hence 0; 10 is the ACSE time-out in seconds.
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 10, &network).bad())
        return false;
    T_ASC_Parameters* params = nullptr;
    if (ASC_createAssociationParameters(&params, ASC_DEFAULTMAXPDU).bad())
        return false;
    ASC_setAPTitles(params, callingAe.c_str(), calledAe.c_str(), nullptr);
    const std::string peer = "127.0.0.1:" + std::to_string(port);
    ASC_setPresentationAddresses(params, "localhost", peer.c_str());
    const char* syntaxes[] = {transferSyntax.empty() ? UID_LittleEndianExplicitTransferSyntax : transferSyntax.c_str()};
    ASC_addPresentationContext(params, 1, storageClass.c_str(), syntaxes, 1);
    // A refused request can still leave an association object behind, which Drop frees together
    // with its parameters.
    if (ASC_requestAssociation(network, params, &association).bad()) {
        Drop();
        return false;
    }
    // False here means the peer accepted the association but not the context; the association then
    // stays open until Release or the destructor.
    return ASC_countAcceptedPresentationContexts(association->params) == 1;
}

// Works below the DIMSE layer, so the command and last flags go out as given. The caller keeps
// `offset` + `length` within `bytes`; nothing here checks it.
bool SendRawPdv(T_ASC_Association* association, T_ASC_PresentationContextID presId, const QByteArray& bytes,
                std::size_t offset, std::size_t length, bool command, bool last)
{
    DUL_PDV pdv;
    pdv.fragmentLength = length;
    pdv.presentationContextID = presId;
    pdv.pdvType = command ? DUL_COMMANDPDV : DUL_DATASETPDV;
    pdv.lastPDV = last ? OFTrue : OFFalse;
    pdv.data = const_cast<char*>(bytes.constData()) + offset;
    DUL_PDVLIST list;
    list.count = 1;
    list.pdv = &pdv;
    list.scratch = association->sendPDVBuffer;
    list.scratchLength = association->sendPDVLength;
    return DUL_WritePDVs(&association->DULassociation, &list).good();
}

bool StoreTestSender::SendPdv(const QByteArray& bytes, std::size_t offset, std::size_t length, bool command, bool last)
{
    // 1 is the ID of the only context Connect proposes.
    return SendRawPdv(association, 1, bytes, offset, length, command, last);
}

bool StoreTestSender::SendCommand(const std::string& affectedInstanceUid)
{
    if (!association)
        return false;
    DcmDataset command;
    command.putAndInsertString(DCM_AffectedSOPClassUID, storageClass.c_str());
    command.putAndInsertUint16(DCM_CommandField, 0x0001);
    command.putAndInsertUint16(DCM_MessageID, messageId++);
    command.putAndInsertUint16(DCM_Priority, 0);
    // Any value but 0x0101 announces that a dataset follows.
    command.putAndInsertUint16(DCM_CommandDataSetType, 0x0000);
    command.putAndInsertString(DCM_AffectedSOPInstanceUID, affectedInstanceUid.c_str());
    // The group length is the length of everything after it.
    const QByteArray rest = Encode(command, EXS_LittleEndianImplicit, EGL_withoutGL);
    // `rest` was encoded without this element, so it counts only what follows: if it is 100 bytes,
    // the whole command is 112, with 8 for tag and length and 4 for the value. EGL_noChange then
    // writes the inserted value as it stands.
    command.putAndInsertUint32(DCM_CommandGroupLength, static_cast<Uint32>(rest.size()));
    const QByteArray bytes = Encode(command, EXS_LittleEndianImplicit, EGL_noChange);
    return !rest.isEmpty() && SendPdv(bytes, 0, static_cast<std::size_t>(bytes.size()), true, true);
}

bool StoreTestSender::SendDataset(DcmDataset& dataset, double fraction)
{
    const QByteArray bytes = Encode(dataset, EXS_LittleEndianExplicit, EGL_noChange);
    return !bytes.isEmpty() && SendDatasetBytes(bytes, fraction);
}

// Needs an association, which the callers ensure by running SendCommand first. Empty input sends
// no PDV and still returns true.
bool StoreTestSender::SendDatasetBytes(const QByteArray& bytes, double fraction)
{
    const std::size_t total = static_cast<std::size_t>(bytes.size());
    // A cut keeps fragments even, as every fragment of an encoded dataset is.
    const std::size_t end =
        fraction >= 1.0 ? total : static_cast<std::size_t>(static_cast<double>(total) * fraction) & ~std::size_t(1);
    // The 16 bytes leave room for the PDU and PDV headers. The floor of 1024 keeps the chunk at
    // 1008 or more, so the loop always advances.
    const std::size_t chunk = (std::max<std::size_t>(1024, association->sendPDVLength) - 16) & ~std::size_t(1);
    for (std::size_t offset = 0; offset < end; offset += chunk) {
        const std::size_t length = std::min(chunk, end - offset);
        // A cut dataset never gets the last flag, so the peer still expects more.
        const bool last = fraction >= 1.0 && offset + length == total;
        if (!SendPdv(bytes, offset, length, false, last))
            return false;
    }
    return true;
}

std::optional<std::uint16_t> StoreTestSender::Store(DcmDataset& dataset, const std::string& affectedInstanceUid)
{
    if (!SendCommand(affectedInstanceUid) || !SendDataset(dataset, 1.0))
        return std::nullopt;
    return ReceiveStatus();
}

std::optional<std::uint16_t> StoreTestSender::StoreBytes(const QByteArray& bytes,
                                                         const std::string& affectedInstanceUid)
{
    if (!SendCommand(affectedInstanceUid) || !SendDatasetBytes(bytes, 1.0))
        return std::nullopt;
    return ReceiveStatus();
}

// Waits up to 30 seconds for the response. A refusal by the peer is still a status; none means no
// C-STORE response was received.
std::optional<std::uint16_t> StoreTestSender::ReceiveStatus()
{
    T_ASC_PresentationContextID presId = 0;
    T_DIMSE_Message response;
    DcmDataset* statusDetail = nullptr;
    const OFCondition cond =
        DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, 30, &presId, &response, &statusDetail);
    // The detail is ours to free on success and failure alike; it may be null.
    delete statusDetail;
    // `cond` is tested first because `response` is filled in only by a successful receive.
    if (cond.bad() || response.CommandField != DIMSE_C_STORE_RSP)
        return std::nullopt;
    return response.msg.CStoreRSP.DimseStatus;
}

bool StoreTestSender::StoreHalfAndDrop(DcmDataset& dataset, const std::string& affectedInstanceUid)
{
    const bool sent = SendCommand(affectedInstanceUid) && SendDataset(dataset, 0.5);
    // Runs even if sending failed, so the association is gone either way and `sent` carries the
    // result.
    Drop();
    return sent;
}

bool StoreTestSender::StoreHalfAndStall(DcmDataset& dataset, const std::string& affectedInstanceUid)
{
    return SendCommand(affectedInstanceUid) && SendDataset(dataset, 0.5);
}

void StoreTestSender::Release()
{
    if (!association)
        return;
    // If the orderly release fails, the abort ends the association before Drop frees it.
    if (ASC_releaseAssociation(association).bad())
        ASC_abortAssociation(association);
    Drop();
}

void StoreTestSender::Drop()
{
    if (!association)
        return;
    ASC_dropAssociation(association);
    ASC_destroyAssociation(&association);
    association = nullptr;
}
