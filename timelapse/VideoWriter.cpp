#include "timelapse/VideoWriter.h"

#include "platform/sys/Error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cd {

namespace {

// The muxer's own buffer; a fragment larger than this goes out in pieces, which is fine: only
// the end of a fragment is a point the file may be read back to.
constexpr int kIoBufferBytes = 64 * 1024;

std::string avReason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Error videoError(const std::string& path, const std::string& why) {
    return Error("Cannot write video \"" + path + "\". " + why);
}

} // namespace

struct VideoWriter::State {
    std::string path;
    int width = 0, height = 0;
    int fd = -1;
    int writeErrno = 0; // the first failed write's errno
    std::uint64_t bytes = 0;
    std::int64_t frames = 0;
    bool broken = false;
    bool finished = false;
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* convert = nullptr;

    ~State() {
        sws_freeContext(convert);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        if (format) avformat_free_context(format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
        if (fd >= 0) ::close(fd);
    }

#if LIBAVFORMAT_VERSION_MAJOR >= 61
    static int writeOut(void* opaque, const std::uint8_t* data, int size){
#else
    static int writeOut(void* opaque, std::uint8_t* data, int size) {
#endif
        auto* s = static_cast<State*>(opaque);
    int left = size;
    while (left > 0) {
        const ssize_t n = ::write(s->fd, data, static_cast<std::size_t>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (s->writeErrno == 0) s->writeErrno = n < 0 ? errno : ENOSPC;
            return AVERROR(s->writeErrno);
        }
        data += n;
        left -= static_cast<int>(n);
        s->bytes += static_cast<std::uint64_t>(n);
    }
    return size;
}

// Why the file cannot be written: the system's reason when a write failed, else libav's.
std::string
reason(int code) const {
    return writeErrno != 0 ? systemReason(writeErrno) : avReason(code);
}

// The packets the encoder has ready, each written as a fragment of its own.
void drain() {
    for (;;) {
        const int got = avcodec_receive_packet(codec, packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
        if (got < 0) throw Error("The encoder failed: " + avReason(got));
        packet->stream_index = stream->index;
        packet->duration = 1;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        const int written = av_write_frame(format, packet);
        av_packet_unref(packet);
        if (written < 0) fail(written);
        // A fragment now, rather than when the next frame comes, which may be hours.
        if (const int flushed = av_write_frame(format, nullptr); flushed < 0) fail(flushed);
        flushToDisk();
    }
}

void flushToDisk() {
    avio_flush(format->pb);
    if (format->pb->error < 0) fail(format->pb->error);
    if (::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        writeErrno = errno;
        fail(AVERROR(errno));
    }
}

[[noreturn]] void fail(int code) {
    broken = true;
    throw videoError(path, reason(code));
}
}; // namespace cd

VideoWriter::VideoWriter(const std::string& path, int width, int height,
                         const VideoOptions& options)
    : s_(std::make_unique<State>()) {
    // Whatever goes wrong comes back as a return code and leaves as a cd::Error; libav's own
    // lines would only clutter the program's stderr.
    av_log_set_level(AV_LOG_QUIET);
    State& s = *s_;
    s.path = path;
    s.width = width;
    s.height = height;
    if (width < 1 || height < 1)
        throw videoError(path, "No frame size: " + std::to_string(width) + " x " +
                                   std::to_string(height));
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) throw videoError(path, "This libavcodec has no libx264 encoder");

    s.codec = avcodec_alloc_context3(x264);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (!s.codec || !s.frame || !s.packet) throw std::bad_alloc();
    s.codec->width = (width + 1) & ~1;
    s.codec->height = (height + 1) & ~1;
    s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    s.codec->time_base = AVRational{1, options.fps};
    s.codec->framerate = AVRational{options.fps, 1};
    // A key frame at least every ten seconds of video, so that a player can seek in it.
    s.codec->gop_size = 10 * options.fps;
    s.codec->max_b_frames = 0;
    s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER; // MP4 keeps SPS and PPS in its header
    AVDictionary* encoderOptions = nullptr;
    av_dict_set(&encoderOptions, "preset", "veryfast", 0);
    // No lookahead, no B-frames, no frame threads: a frame sent comes out before the next.
    av_dict_set(&encoderOptions, "tune", "zerolatency", 0);
    av_dict_set(&encoderOptions, "crf", std::to_string(options.crf).c_str(), 0);
    const int opened = avcodec_open2(s.codec, x264, &encoderOptions);
    av_dict_free(&encoderOptions);
    if (opened < 0) throw videoError(path, "The encoder cannot be opened: " + avReason(opened));

    s.frame->format = s.codec->pix_fmt;
    s.frame->width = s.codec->width;
    s.frame->height = s.codec->height;
    if (const int got = av_frame_get_buffer(s.frame, 0); got < 0)
        throw videoError(path, avReason(got));
    // The frame's own size: an odd side's extra pixel is filled afterwards.
    s.convert = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                               SWS_POINT, nullptr, nullptr, nullptr);
    if (!s.convert) throw videoError(path, "No conversion from RGB to YUV 4:2:0");

    if (avformat_alloc_output_context2(&s.format, nullptr, "mp4", nullptr) < 0 || !s.format)
        throw videoError(path, "This libavformat has no MP4 muxer");
    s.stream = avformat_new_stream(s.format, nullptr);
    if (!s.stream) throw std::bad_alloc();
    s.stream->time_base = s.codec->time_base;
    if (const int got = avcodec_parameters_from_context(s.stream->codecpar, s.codec); got < 0)
        throw videoError(path, avReason(got));

    // Our own descriptor: the file is made new, never replacing another, and each write is
    // ours to check.
    s.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (s.fd < 0) throw cannotCreateFile(path, errno);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer) throw std::bad_alloc();
    s.io = avio_alloc_context(buffer, kIoBufferBytes, 1, &s, nullptr, &State::writeOut, nullptr);
    if (!s.io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    s.io->seekable = 0; // written front to back, never patched up afterwards
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary* muxerOptions = nullptr;
    // An empty index first, then a fragment (moof + mdat) for each frame, each carrying its
    // own offsets: a file cut anywhere plays up to its last whole fragment.
    av_dict_set(&muxerOptions, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    const int header = avformat_write_header(s.format, &muxerOptions);
    av_dict_free(&muxerOptions);
    try {
        if (header < 0) s.fail(header);
        s.flushToDisk();
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
}

VideoWriter::~VideoWriter() {
    if (!s_->finished && !s_->broken) {
        try {
            finish();
        } catch (...) {
            // What could be written is in the file; the caller who wanted to know called finish.
        }
    }
}

void VideoWriter::append(const Raster& image) {
    State& s = *s_;
    if (s.broken || s.finished) throw videoError(s.path, "The video is closed");
    if (image.width() != s.width || image.height() != s.height)
        throw Error("A frame of " + std::to_string(image.width()) + " x " +
                    std::to_string(image.height()) + " in a video of " + std::to_string(s.width) +
                    " x " + std::to_string(s.height));
    if (const int got = av_frame_make_writable(s.frame); got < 0)
        throw Error("No frame buffer: " + avReason(got));
    const std::uint8_t* source[1] = {image.bytes().data()};
    const int stride[1] = {static_cast<int>(image.stride())};
    sws_scale(s.convert, source, stride, 0, s.height, s.frame->data, s.frame->linesize);
    // An odd side: the last column and row once more (the chroma planes already cover them).
    std::uint8_t* luma = s.frame->data[0];
    const int pitch = s.frame->linesize[0];
    if (s.width % 2 != 0)
        for (int y = 0; y < s.height; ++y)
            luma[y * pitch + s.width] = luma[y * pitch + s.width - 1];
    if (s.height % 2 != 0)
        std::memcpy(luma + s.height * pitch, luma + (s.height - 1) * pitch,
                    static_cast<std::size_t>(s.codec->width));

    s.frame->pts = s.frames;
    if (const int sent = avcodec_send_frame(s.codec, s.frame); sent < 0)
        throw Error("The encoder refused the frame: " + avReason(sent));
    ++s.frames;
    s.drain();
}

void VideoWriter::finish() {
    State& s = *s_;
    if (s.finished) return;
    if (s.broken) throw videoError(s.path, "The video is closed");
    s.finished = true;
    avcodec_send_frame(s.codec, nullptr);
    try {
        s.drain();
        if (const int trailer = av_write_trailer(s.format); trailer < 0) s.fail(trailer);
        s.flushToDisk();
    } catch (...) {
        s.broken = true;
        throw;
    }
    const int fd = s.fd;
    s.fd = -1;
    if (::close(fd) != 0 && errno != EINTR) throw videoError(s.path, systemReason(errno));
}

bool VideoWriter::broken() const {
    return s_->broken;
}
const std::string& VideoWriter::path() const {
    return s_->path;
}
int VideoWriter::width() const {
    return s_->width;
}
int VideoWriter::height() const {
    return s_->height;
}
int VideoWriter::videoWidth() const {
    return s_->codec->width;
}
int VideoWriter::videoHeight() const {
    return s_->codec->height;
}
std::int64_t VideoWriter::frames() const {
    return s_->frames;
}
std::uint64_t VideoWriter::bytes() const {
    return s_->bytes;
}

} // namespace cd
