#pragma once
// Which H.264 and H.265 encoders this machine has for MP4 files: the
// software encoders FFmpeg was built with, and hardware encoders whose
// device is present. The video exporter picks hardware or software with it;
// the video export dialog offers MP4 and each codec by it.
#include <QStringList>

// FFmpeg's names of the encoders for `codec` (0 H.264, 1 H.265): with
// `software` the software encoder, otherwise the hardware encoders whose
// device can be opened. Appends to `names`; true when the question could be
// answered (also when nothing was found).
bool EnumerateVideoEncoders(QStringList& names, bool software, int codec);
// An encoder of that kind is listed.
bool HasH264Encoder(bool software);
bool HasHevcEncoder(bool software);
// The WMV writer's encoder is built into this FFmpeg.
bool HasWmvEncoder();
