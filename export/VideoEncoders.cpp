#include "export/VideoEncoders.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
}

#include <mutex>

namespace {

// Opening a device costs a driver load; the answer does not change while
// the program runs.
bool VaapiDevicePresent()
{
    static std::once_flag once;
    static bool present = false;
    std::call_once(once, [] {
        AVBufferRef* device = nullptr;
        present = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) >= 0;
        av_buffer_unref(&device);
    });
    return present;
}

bool RunsOnVaapiSurfaces(const AVCodec* codec)
{
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
        if (!config)
            return false;
        if (config->device_type == AV_HWDEVICE_TYPE_VAAPI &&
            (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX))
            return true;
    }
}

} // namespace

bool EnumerateVideoEncoders(QStringList& names, bool software, int codec)
{
    if (codec != 0 && codec != 1)
        return false;
    if (software) {
        const char* name = codec == 0 ? "libx264" : "libx265";
        if (avcodec_find_encoder_by_name(name))
            names << QString::fromLatin1(name);
        return true;
    }
    const AVCodecID id = codec == 0 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    void* iterator = nullptr;
    while (const AVCodec* candidate = av_codec_iterate(&iterator)) {
        if (!av_codec_is_encoder(candidate) || candidate->id != id ||
            !(candidate->capabilities & AV_CODEC_CAP_HARDWARE) || !RunsOnVaapiSurfaces(candidate))
            continue;
        if (VaapiDevicePresent())
            names << QString::fromLatin1(candidate->name);
    }
    return true;
}

bool HasH264Encoder(bool software)
{
    QStringList names;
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
    return avcodec_find_encoder_by_name("wmv2") != nullptr;
}
