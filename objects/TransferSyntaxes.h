#pragma once
// Transfer-syntax vocabularies: display names of transfer-syntax UIDs and the
// ordered lists of syntaxes the storage provider accepts, one list per value of
// the network setting "receiveTransferSyntax" (0 to 12).
#include <QString>

#include <string>
#include <string_view>
#include <vector>

// UIDs that the DICOM standard defines but the linked DCMTK does not know.
// They stay in the preference lists as written; see ReceiveTransferSyntaxes().
inline constexpr const char* kUidEncapsulatedUncompressedExplicitVRLittleEndian = "1.2.840.10008.1.2.1.98";
inline constexpr const char* kUidFragmentableMPEG2MainProfileMainLevel = "1.2.840.10008.1.2.4.100.1";
inline constexpr const char* kUidFragmentableMPEG2MainProfileHighLevel = "1.2.840.10008.1.2.4.101.1";
inline constexpr const char* kUidFragmentableMPEG4HighProfileLevel4_1 = "1.2.840.10008.1.2.4.102.1";
inline constexpr const char* kUidFragmentableMPEG4BDcompatibleHighProfileLevel4_1 = "1.2.840.10008.1.2.4.103.1";
inline constexpr const char* kUidFragmentableMPEG4HighProfileLevel4_2_For2DVideo = "1.2.840.10008.1.2.4.104.1";
inline constexpr const char* kUidFragmentableMPEG4HighProfileLevel4_2_For3DVideo = "1.2.840.10008.1.2.4.105.1";
inline constexpr const char* kUidFragmentableMPEG4StereoHighProfileLevel4_2 = "1.2.840.10008.1.2.4.106.1";
inline constexpr const char* kUidJPEGXLLossless = "1.2.840.10008.1.2.4.110";
inline constexpr const char* kUidJPEGXLJPEGRecompression = "1.2.840.10008.1.2.4.111";
inline constexpr const char* kUidJPEGXL = "1.2.840.10008.1.2.4.112";
inline constexpr const char* kUidHTJ2KLossless = "1.2.840.10008.1.2.4.201";
inline constexpr const char* kUidHTJ2KLosslessRPCL = "1.2.840.10008.1.2.4.202";
inline constexpr const char* kUidHTJ2K = "1.2.840.10008.1.2.4.203";

// Number of values of "receiveTransferSyntax".
inline constexpr int kReceiveTransferSyntaxValueCount = 13;

// Readable name of a transfer-syntax UID: our own table first (exact, whole-text
// match), then DCMTK's UID dictionary, then names of the syntaxes this DCMTK
// lacks. Empty for a UID nobody knows (callers then show the bare UID).
QString GetUIDName(std::string_view uid);

// Number of entries of the display-name table (for tests and diagnostics).
std::size_t TransferSyntaxNameCount();

// The preference list of a setting value exactly as designed: 54 distinct UIDs,
// most preferred first. A value outside 0..12 answers the list of value 0.
const std::vector<std::string>& ReceiveTransferSyntaxesAsWritten(int value);

// The list the storage provider offers for a setting value: the designed list
// without the UIDs this DCMTK cannot decode on receipt (its network layer would
// refuse such data even after accepting the context), order kept. Built once.
const std::vector<std::string>& ReceiveTransferSyntaxes(int value);

// Whether the linked DCMTK knows a transfer syntax well enough to receive it.
bool IsTransferSyntaxKnownToDcmtk(std::string_view uid);
