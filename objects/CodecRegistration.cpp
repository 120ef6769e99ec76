#include "objects/CodecRegistration.h"

#include "j2kLib/DJDecoderJ2k.h"

#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpeg/djencode.h>
#include <dcmtk/dcmjpls/djdecode.h>

CDecoderRegistration::CDecoderRegistration()
{
    DcmRLEDecoderRegistration::registerCodecs(OFFalse, OFFalse);
    // Colour-space conversion guessed for lossy images only; DCMTK 3.6 has no
    // preserve-bits-stored switch (it never changes Bits Stored here).
    DJDecoderRegistration::registerCodecs(EDC_guessLossyOnly, EUC_default, EPC_default, OFFalse, OFFalse, OFFalse);
    DJLSDecoderRegistration::registerCodecs();
    DJ2KDecoderRegistration::registerCodecs();
}

CDecoderRegistration::~CDecoderRegistration()
{
    DcmRLEDecoderRegistration::cleanup();
    DJDecoderRegistration::cleanup();
    DJLSDecoderRegistration::cleanup();
    DJ2KDecoderRegistration::cleanup();
}

CEncoderRegistration::CEncoderRegistration()
{
    DJEncoderRegistration::registerCodecs(ECC_lossyYCbCr, EUC_default, OFFalse, 0, 0, 0, OFTrue, ESS_422, OFTrue,
                                          OFFalse, 0, 0, 0.0, 0.0, 0, 0, 0, 0, OFTrue, OFFalse, OFFalse, OFFalse,
                                          OFTrue);
    DcmRLEEncoderRegistration::registerCodecs(OFFalse, 0, OFTrue, OFFalse);
}

CEncoderRegistration::~CEncoderRegistration()
{
    DJEncoderRegistration::cleanup();
    DcmRLEEncoderRegistration::cleanup();
}
