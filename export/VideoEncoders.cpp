/*
 * Answers encoder questions through the loaded FFmpeg module; when that does not load, the
 * functions return false and `names` stays untouched.
 */
#include "export/VideoEncoders.h"

#include "export/FfmpegModule.h"

bool EnumerateVideoEncoders(QStringList& names, bool software, int codec)
{
    const FfmpegModuleApi* api = LoadFfmpegModule();
    return api && api->enumerateVideoEncoders(names, software, codec);
}

bool HasH264Encoder(bool software)
{
    QStringList names;
    // An answered question with an empty list still means no encoder.
    return EnumerateVideoEncoders(names, software, 0) && !names.isEmpty();
}

bool HasHevcEncoder(bool software)
{
    QStringList names;
    return EnumerateVideoEncoders(names, software, 1) && !names.isEmpty();
}

bool HasWmvEncoder()
{
    // The encoder CwmvFile writes with.
    const FfmpegModuleApi* api = LoadFfmpegModule();
    return api && api->hasEncoder("wmv2");
}
