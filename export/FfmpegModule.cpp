// The module "quorvantis-ffmpeg.so": every call into FFmpeg, behind the table
// of FfmpegModule.h. It links FFmpeg and Qt Core only.
#include "export/FfmpegModule.h"

#include <QStringList>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

QString FfmpegErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// FFmpeg's encoders report their progress at the information level on
// standard error; an export is no place for that.
void QuietFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The level is global to the process, so it is only ever lowered: a quieter level set
        // elsewhere stays.
        if (av_log_get_level() > AV_LOG_ERROR)
            av_log_set_level(AV_LOG_ERROR);
    });
}

AVPixelFormat SourceFormat(VideoFramePixels::Layout layout)
{
    switch (layout) {
    case VideoFramePixels::Bgr24:
        return AV_PIX_FMT_BGR24;
    case VideoFramePixels::Rgb555:
        return AV_PIX_FMT_RGB555LE;
    case VideoFramePixels::Bgrx32:
    default:
        return AV_PIX_FMT_BGR0;
    }
}

// Rounds a non-negative value up by integer division: 1021 with 16 gives 1036 / 16 = 64, then
// 1024. A multiple of 0 or 1 returns the value as it is, which also avoids dividing by zero.
int RoundUp(int value, int multiple)
{
    return multiple > 1 ? (value + multiple - 1) / multiple * multiple : value;
}

// Opening a device costs a driver load; the answer does not change while
// the program runs.
bool VaapiDevicePresent()
{
    static std::once_flag once;
    static bool present = false;
    std::call_once(once, [] {
        AVBufferRef* device = nullptr;
        // The device is created only to learn whether that works and is dropped at once; the unref
        // accepts the null left by a failure. A stream opens a device of its own in SetUpDevice.
        present = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) >= 0;
        av_buffer_unref(&device);
    });
    return present;
}

// Walks the encoder's hardware configurations until FFmpeg returns null past the last one. Only
// the frames-context method counts, because SetUpDevice hands over the surfaces that way and fails
// with ENOSYS without it.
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

using Stage = FfmpegVideoStream::Stage;

// One output file with one video stream. The calls go Open, CreateFile, WriteHeader, WriteFrame
// per picture, then Finish. The first failure is kept and makes later frames and Finish fail too.
// The destructor frees what exists at any stage but writes no trailer, so only a successful Finish
// gives a complete file.
class FfmpegStream final : public IFfmpegStream
{
public:
    ~FfmpegStream() override { Release(); }

    bool Open(const VideoStreamSettings& settings) override;
    bool CreateFile() override;
    bool WriteHeader() override;
    bool WriteFrame(const VideoFramePixels& pixels, std::int64_t failFrom) override;
    bool Finish() override;
    Stage FailedStage() const override { return failedStage; }
    QString ErrorText() const override { return errorText; }
    std::int64_t FramesWritten() const override { return framesWritten; }

private:
    VideoStreamSettings settings;
    AVFormatContext* container = nullptr;
    AVStream* stream = nullptr;
    AVCodecContext* encoder = nullptr;
    AVBufferRef* device = nullptr; // hardware device, when the encoder runs on one
    AVFrame* frame = nullptr;      // converted picture in system memory
    AVFrame* deviceFrame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* converter = nullptr;
    AVRational streamTimeBase{1, 25}; // as the settings give it
    bool fileOpen = false;
    bool headerWritten = false;
    bool finished = false;
    // Frames the encoder accepted, which is also the index and timestamp of the next one; packets
    // may still be waiting inside the encoder.
    std::int64_t framesWritten = 0;
    Stage failedStage = Stage::None;
    QString errorText;

    // Keeps the first failure only, so an error that follows from it does not hide the cause.
    // Returns false so that callers can return it directly.
    bool Fail(Stage stage, int error)
    {
        if (failedStage == Stage::None) {
            failedStage = stage;
            errorText = FfmpegErrorText(error);
        }
        return false;
    }

    int CodedWidth() const { return RoundUp(settings.width, settings.codedSizeMultiple); }
    int CodedHeight() const { return RoundUp(settings.height, settings.codedSizeMultiple); }
    bool Padded() const { return CodedWidth() != settings.width || CodedHeight() != settings.height; }

    // Format of the picture in system memory. With hardware it stays NV12 even though the
    // encoder's own pix_fmt becomes VAAPI: the converter fills this frame and WriteFrame uploads
    // it.
    AVPixelFormat FramePixelFormat() const
    {
        switch (settings.coding) {
        case VideoStreamSettings::Bgr24BottomUp:
            return AV_PIX_FMT_BGR24;
        case VideoStreamSettings::Rgb555:
            return AV_PIX_FMT_RGB555LE;
        case VideoStreamSettings::Yuv420:
        default:
            // Hardware surfaces are filled from NV12, the layout they all take.
            return settings.hardware ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
        }
    }

    // Must run before avcodec_open2, which reads hw_frames_ctx and pix_fmt; it replaces the
    // system-memory format that Open set first.
    bool SetUpDevice(const AVCodec* codec)
    {
        bool framesMethod = false;
        for (int i = 0;; ++i) {
            const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
            if (!config)
                break;
            if (config->device_type == AV_HWDEVICE_TYPE_VAAPI &&
                (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX))
                framesMethod = true;
        }
        if (!framesMethod)
            return Fail(Stage::Encoder, AVERROR(ENOSYS));
        int error = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
        if (error < 0)
            return Fail(Stage::Encoder, error);
        AVBufferRef* frames = av_hwframe_ctx_alloc(device);
        if (!frames)
            return Fail(Stage::Memory, AVERROR(ENOMEM));
        auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
        framesContext->format = AV_PIX_FMT_VAAPI;
        framesContext->sw_format = AV_PIX_FMT_NV12;
        framesContext->width = CodedWidth();
        framesContext->height = CodedHeight();
        framesContext->initial_pool_size = 20;
        error = av_hwframe_ctx_init(frames);
        if (error >= 0) {
            encoder->hw_frames_ctx = av_buffer_ref(frames);
            encoder->pix_fmt = AV_PIX_FMT_VAAPI;
        }
        av_buffer_unref(&frames);
        return error < 0 ? Fail(Stage::Encoder, error) : true;
    }

    bool Convert(const VideoFramePixels& pixels)
    {
        const AVPixelFormat source = SourceFormat(pixels.layout);
        // The context is reused while sizes and formats stay the same and rebuilt when a picture
        // differs, so pictures of another size than the file are accepted and scaled to it.
        converter =
            sws_getCachedContext(converter, pixels.width, pixels.height, source, settings.width, settings.height,
                                 AVPixelFormat(frame->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!converter)
            return Fail(Stage::Memory, AVERROR(ENOMEM));
        // The encoder may still hold a reference to the previous picture's buffers; they are then
        // replaced by a copy, so that writing the new picture does not alter one waiting to be
        // encoded.
        int error = av_frame_make_writable(frame);
        if (error < 0)
            return Fail(Stage::Memory, error);
        if (Padded())
            for (int plane = 0; plane < AV_NUM_DATA_POINTERS && frame->buf[plane]; ++plane)
                std::memset(frame->buf[plane]->data, 0, frame->buf[plane]->size);

        const std::uint8_t* sourceRows[4] = {pixels.top, nullptr, nullptr, nullptr};
        int sourceStrides[4] = {int(pixels.stride), 0, 0, 0};
        std::uint8_t* targetRows[4] = {frame->data[0], frame->data[1], frame->data[2], frame->data[3]};
        int targetStrides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
        if (settings.coding == VideoStreamSettings::Bgr24BottomUp) {
            // The rows go into the frame bottom row first: the converter
            // reads the picture from its last row upwards.
            sourceRows[0] = pixels.top + pixels.stride * (pixels.height - 1);
            // With 4 rows of 12 bytes the source starts at offset 36 and steps by -12, reading
            // offsets 36, 24, 12 and 0.
            sourceStrides[0] = -int(pixels.stride);
        }
        sws_scale(converter, sourceRows, sourceStrides, 0, pixels.height, targetRows, targetStrides);
        return true;
    }

    // Writes every packet the encoder has ready.
    bool Drain(Stage stage)
    {
        // EAGAIN means the encoder wants another frame and EOF that it is flushed; both end the
        // loop as success. Since each sent frame is followed by a drain to that point, the next
        // avcodec_send_frame is not refused for unread output.
        for (;;) {
            int error = avcodec_receive_packet(encoder, packet);
            if (error == AVERROR(EAGAIN) || error == AVERROR_EOF)
                return true;
            if (error < 0)
                return Fail(stage, error);
            // The encoder counts frames; the file gets the writer's own times.
            const std::int64_t frameIndex = packet->pts;
            // Encoder timestamps are frame indexes, and sampleTime turns them into units of
            // streamTimeBase. If it gave 40 per frame, index 3 would get pts 120 and duration 160
            // - 120 = 40. A packet without a dts takes its pts.
            packet->pts = settings.sampleTime(frameIndex);
            packet->dts = packet->dts == AV_NOPTS_VALUE ? packet->pts : settings.sampleTime(packet->dts);
            packet->duration = settings.sampleTime(frameIndex + 1) - packet->pts;
            // The muxer may pick another time base in avformat_write_header. For example 3 in
            // units of 1/25 becomes 1536 in units of 1/12800.
            if (av_cmp_q(streamTimeBase, stream->time_base) != 0)
                av_packet_rescale_ts(packet, streamTimeBase, stream->time_base);
            packet->stream_index = stream->index;
            error = av_interleaved_write_frame(container, packet);
            if (error < 0)
                return Fail(stage, error);
        }
    }

    // Works on a half-built stream, since FFmpeg's free functions accept null. The output is
    // closed before the container is freed, because avformat_free_context does not close it;
    // `stream` belongs to the container and goes with it.
    void Release()
    {
        sws_freeContext(converter);
        converter = nullptr;
        av_frame_free(&frame);
        av_frame_free(&deviceFrame);
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        av_buffer_unref(&device);
        if (container) {
            if (fileOpen)
                avio_closep(&container->pb);
            avformat_free_context(container);
            container = nullptr;
        }
        fileOpen = false;
    }
};

// Sets up encoder, container and picture buffers but creates no file, so a missing encoder or
// refused settings fail before CreateFile. The parameter hides the member of the same name;
// `d.settings` is the copy that outlives this call.
bool FfmpegStream::Open(const VideoStreamSettings& settings)
{
    QuietFfmpegLog();
    FfmpegStream& d = *this;
    d.settings = settings;
    d.streamTimeBase = AVRational{settings.timeBaseNum, settings.timeBaseDen};
    if (!d.settings.sampleTime)
        d.settings.sampleTime = [](std::int64_t frame) { return frame; };
    if (settings.width <= 0 || settings.height <= 0 || settings.framesPerSecond <= 0)
        return d.Fail(Stage::Encoder, AVERROR(EINVAL));

    const AVCodec* codec = avcodec_find_encoder_by_name(settings.encoder.c_str());
    const AVOutputFormat* format = av_guess_format(settings.container.c_str(), nullptr, nullptr);
    if (!codec || !format)
        return d.Fail(Stage::Missing, AVERROR_ENCODER_NOT_FOUND);

    // The explicit protocol keeps a colon in the path from being read as the end of one.
    const QByteArray url = QByteArrayLiteral("file:") + settings.path.toUtf8();
    int error = avformat_alloc_output_context2(&d.container, format, nullptr, url.constData());
    if (error < 0 || !d.container)
        return d.Fail(Stage::Container, error < 0 ? error : AVERROR(ENOMEM));
    d.stream = avformat_new_stream(d.container, nullptr);
    if (!d.stream)
        return d.Fail(Stage::Stream, AVERROR(ENOMEM));
    d.encoder = avcodec_alloc_context3(codec);
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.encoder || !d.packet || !d.frame)
        return d.Fail(Stage::Memory, AVERROR(ENOMEM));

    AVCodecContext* encoder = d.encoder;
    encoder->width = d.CodedWidth();
    encoder->height = d.CodedHeight();
    encoder->sample_aspect_ratio = AVRational{1, 1};
    encoder->time_base = AVRational{1, settings.framesPerSecond};
    encoder->framerate = AVRational{settings.framesPerSecond, 1};
    encoder->pix_fmt = d.FramePixelFormat();
    if (settings.bitRate > 0)
        encoder->bit_rate = settings.bitRate;
    encoder->thread_count = std::max(settings.threads, 0);
    if (settings.gopSize > 0)
        encoder->gop_size = settings.gopSize;
    if (settings.keyIntMin > 0)
        encoder->keyint_min = settings.keyIntMin;
    if (settings.fixedQuantiser > 0) {
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        // FFmpeg expects the quantiser in lambda units: FF_QP2LAMBDA is 118, so a quantiser of 3
        // becomes 354.
        encoder->global_quality = FF_QP2LAMBDA * settings.fixedQuantiser;
    }
    if (settings.codecTag)
        encoder->codec_tag = settings.codecTag;
    // Such containers keep the codec's global headers in the file header, not in the packets, so
    // the encoder must know before it is opened.
    if (format->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (settings.hardware && !d.SetUpDevice(codec))
        return false;

    AVDictionary* options = nullptr;
    for (const auto& [key, value] : settings.encoderOptions)
        av_dict_set(&options, key.c_str(), value.c_str(), 0);
    error = avcodec_open2(encoder, codec, &options);
    av_dict_free(&options);
    if (error < 0)
        return d.Fail(Stage::Encoder, error);

    error = avcodec_parameters_from_context(d.stream->codecpar, encoder);
    if (error < 0)
        return d.Fail(Stage::Stream, error);
    d.stream->codecpar->codec_tag = settings.codecTag;
    d.stream->time_base = d.streamTimeBase;
    d.stream->avg_frame_rate = encoder->framerate;

    d.frame->format = d.FramePixelFormat();
    d.frame->width = d.CodedWidth();
    d.frame->height = d.CodedHeight();
    error = av_frame_get_buffer(d.frame, 0);
    if (error < 0)
        return d.Fail(Stage::Memory, error);
    if (settings.hardware) {
        d.deviceFrame = av_frame_alloc();
        if (!d.deviceFrame)
            return d.Fail(Stage::Memory, AVERROR(ENOMEM));
    }
    return true;
}

bool FfmpegStream::CreateFile()
{
    FfmpegStream& d = *this;
    if (!d.container)
        return d.Fail(Stage::File, AVERROR(EINVAL));
    const QByteArray url = QByteArrayLiteral("file:") + d.settings.path.toUtf8();
    const int error = avio_open(&d.container->pb, url.constData(), AVIO_FLAG_WRITE);
    if (error < 0)
        return d.Fail(Stage::File, error);
    d.fileOpen = true;
    return true;
}

bool FfmpegStream::WriteHeader()
{
    FfmpegStream& d = *this;
    if (!d.fileOpen)
        return d.Fail(Stage::Header, AVERROR(EINVAL));
    AVDictionary* options = nullptr;
    for (const auto& [key, value] : d.settings.muxerOptions)
        av_dict_set(&options, key.c_str(), value.c_str(), 0);
    const int error = avformat_write_header(d.container, &options);
    av_dict_free(&options);
    if (error < 0)
        return d.Fail(Stage::Header, error);
    d.headerWritten = true;
    return true;
}

// A negative `failFrom` has no effect. Otherwise frames from that index on fail as if the disk
// were full: with 2, frames 0 and 1 are accepted and the next reports ENOSPC.
bool FfmpegStream::WriteFrame(const VideoFramePixels& pixels, std::int64_t failFrom)
{
    FfmpegStream& d = *this;
    if (!d.headerWritten || d.finished || d.failedStage != Stage::None)
        return d.Fail(Stage::Frame, AVERROR(EINVAL));
    if (!pixels.top || pixels.width <= 0 || pixels.height <= 0)
        return d.Fail(Stage::Frame, AVERROR(EINVAL));
    if (failFrom >= 0 && d.framesWritten >= failFrom)
        return d.Fail(Stage::Frame, AVERROR(ENOSPC));
    if (!d.Convert(pixels))
        return false;

    AVFrame* input = d.frame;
    if (d.settings.hardware) {
        // Drops the stream's reference to the previous surface, so it can return to the pool once
        // the encoder has finished with it too.
        av_frame_unref(d.deviceFrame);
        int error = av_hwframe_get_buffer(d.encoder->hw_frames_ctx, d.deviceFrame, 0);
        if (error >= 0)
            error = av_hwframe_transfer_data(d.deviceFrame, d.frame, 0);
        if (error < 0)
            return d.Fail(Stage::Frame, error);
        input = d.deviceFrame;
    }
    // Set on whichever frame is sent, counting up from 0 in the encoder's time base of one frame
    // per unit.
    input->pts = d.framesWritten;
    const int error = avcodec_send_frame(d.encoder, input);
    if (error < 0)
        return d.Fail(Stage::Frame, error);
    ++d.framesWritten;
    return d.Drain(Stage::Frame);
}

// Flushes the encoder, writes the trailer and closes the file, in that order: the trailer
// completes a file whose packets must all be in it by then. A repeated call does no work and only
// reports whether anything has failed.
bool FfmpegStream::Finish()
{
    FfmpegStream& d = *this;
    if (d.finished)
        return d.failedStage == Stage::None;
    d.finished = true;
    if (d.failedStage != Stage::None)
        return false;
    if (!d.headerWritten)
        return d.Fail(Stage::Finish, AVERROR(EINVAL));
    // A null frame puts the encoder into flushing mode: it gives out the packets it held back,
    // then EOF, which ends the drain.
    int error = avcodec_send_frame(d.encoder, nullptr);
    if (error < 0)
        return d.Fail(Stage::Finish, error);
    if (!d.Drain(Stage::Finish))
        return false;
    error = av_write_trailer(d.container);
    if (error < 0)
        return d.Fail(Stage::Finish, error);
    // Buffered bytes may fail only when flushed, and the error field disappears with the context
    // on close, so it is read in between. Either failure counts, the write error first.
    avio_flush(d.container->pb);
    error = d.container->pb->error;
    const int closed = avio_closep(&d.container->pb);
    d.fileOpen = false;
    if (error < 0 || closed < 0)
        return d.Fail(Stage::Finish, error < 0 ? error : closed);
    return true;
}

// Appends to `names` the H.264 (codec 0) or H.265 (codec 1) encoders found. False means an unknown
// codec number; true with nothing appended means none is available.
bool EnumerateEncoders(QStringList& names, bool software, int codec)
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

bool HasEncoder(const char* name)
{
    return avcodec_find_encoder_by_name(name) != nullptr;
}

std::unique_ptr<IFfmpegStream> CreateStream()
{
    return std::make_unique<FfmpegStream>();
}

} // namespace

// C linkage gives the symbol an unmangled name for lookup in the loaded module. The table is
// static, so the pointer stays valid as long as the module is loaded.
extern "C" __attribute__((visibility("default"))) const FfmpegModuleApi* QvFfmpegModuleApi()
{
    static const FfmpegModuleApi api{kFfmpegModuleVersion, &CreateStream, &EnumerateEncoders, &HasEncoder};
    return &api;
}
