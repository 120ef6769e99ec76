#pragma once
// Owners of DCMTK's process-wide codec registrations. The application keeps
// one of each for the life of the process; destroying one deregisters its
// codecs (even when another owner still exists).

class CDecoderRegistration
{
public:
    // RLE, JPEG, JPEG-LS and our JPEG 2000 decoders.
    CDecoderRegistration();
    ~CDecoderRegistration();
    CDecoderRegistration(const CDecoderRegistration&) = delete;
    CDecoderRegistration& operator=(const CDecoderRegistration&) = delete;
};

class CEncoderRegistration
{
public:
    // JPEG and RLE encoders; files are written compressed only in these.
    CEncoderRegistration();
    ~CEncoderRegistration();
    CEncoderRegistration(const CEncoderRegistration&) = delete;
    CEncoderRegistration& operator=(const CEncoderRegistration&) = delete;
};
