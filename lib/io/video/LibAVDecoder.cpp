/*
 * Decodes numbered frames of a video file with FFmpeg and converts them to RGB images at a
 * resolution level. A request that is not for the picture already held goes through a seek or a
 * run of forward decodes, whichever the measured times favour, then through the scaler. Frame
 * numbers come from the pictures' timestamps, counted from the first picture of the file. While
 * decoding, a table learns on which frame a seek for each frame lands, and later seek decisions
 * use it. One file position and one picture are shared by all requests, so opening, closing and
 * decoding hold the lock throughout.
 */
#include "io/video/LibAVDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/misc/VellimMutex.h"
#include "core/misc/VellimTime.h"
#include "core/misc/log.h"
#include "platform/PlatformFiles.h"

namespace {

// The log level and callback belong to the whole FFmpeg library, so they are set once for all
// decoders of the process.
std::once_flag librarySetUp;

void silentLog(void*, int, const char*, va_list) {}

std::string errorText(int code) {
    char text[300] = {0};
    av_strerror(code, text, sizeof text - 1);
    return text;
}

// getTime() counts microseconds: a difference of 250000 is 0.25 seconds.
double secondsSince(int64_t t0) { return double(getTime() - t0) * 1e-6; }

} // namespace

struct LibAVDecoder::Impl {
    std::string path;
    AVFormatContext* formatContext = nullptr;
    AVStream* videoStream = nullptr;
    AVCodecContext* codecContext = nullptr;
    // Seconds per frame as a fraction, the inverse of frameRate; timestamps are converted to frame
    // numbers and back with it.
    AVRational framePeriod{1, 1};
    // Frame number that the first picture's timestamp gives; it is subtracted from later ones so
    // that the file starts at frame 0.
    int32_t firstFrameOffset = 0;
    int32_t lastKey = 0;
    // For each frame, the frame a seek for it is expected to land on; INT32_MAX until the frame
    // has been decoded.
    std::vector<int32_t> keyTable;
    AVPacket* packet = nullptr;
    AVFrame* picture = nullptr;
    // Set once the file has ended and the codec was told so: it then gives out the pictures it
    // still holds and takes no more packets until it is flushed.
    bool draining = false;
    // Whether picture holds the image of decodedFrame.
    bool havePicture = false;
    std::vector<SwsContext*> converters;
    double avgDecodeSeconds = 0.0;
    double avgSeekSeconds = 0.0;
    // Cleared when a seek fails; from then on, going back means opening the file again and
    // decoding from its start.
    bool canSeek = true;
    VellimMutex lock;
    int32_t decodedFrame = 0;
    int32_t frameCount = 0;
    Rational frameRate{0, 1};
    uint32_t width = 0, height = 0;
    bool openFlag = false;
    int32_t seeks = 0;

    ~Impl() {
        closeLibrary();
        av_packet_free(&packet);
    }

    // Releases what openFile() set up, and may be called on a half-opened or closed file. The
    // packet is kept for the next opening, and so are the key table and the measured times, which
    // reopen() relies on.
    void closeLibrary() {
        if (codecContext) avcodec_free_context(&codecContext);
        if (formatContext) avformat_close_input(&formatContext);
        // The stream belongs to the format context just closed, so the pointer would dangle.
        videoStream = nullptr;
        av_frame_free(&picture);
        if (packet) av_packet_unref(packet);
        for (SwsContext*& c : converters) {
            sws_freeContext(c);
            // sws_freeContext() gets the pointer by value and cannot clear it, unlike the FFmpeg
            // calls above that take its address.
            c = nullptr;
        }
        havePicture = false;
        draining = false;
    }

    // Containers that do not store the frame count (WebM, some MPEG files) are
    // counted by reading their video packets once.
    static int32_t countPackets(const std::string& path, int streamIndex) {
        // A separate context reads the file here, so the position of the one used for decoding
        // does not move.
        AVFormatContext* fc = nullptr;
        int error = 0;
        if (!platform::isRegularFile(path, error)) return 0;
        if (avformat_open_input(&fc, path.c_str(), nullptr, nullptr) < 0) return 0;
        int32_t count = 0;
        if (avformat_find_stream_info(fc, nullptr) >= 0) {
            AVPacket* p = av_packet_alloc();
            while (p && av_read_frame(fc, p) >= 0) {
                // Stopping one below INT32_MAX leaves room for a count of last frame plus one.
                if (p->stream_index == streamIndex && count < INT32_MAX - 1) ++count;
                av_packet_unref(p);
            }
            av_packet_free(&p);
        }
        avformat_close_input(&fc);
        return count;
    }

    // Expects the library objects to be released already, as open() and reopen() do. A failure
    // leaves none of them open.
    bool openFile(const std::string& p) {
        std::call_once(librarySetUp, [] {
            av_log_set_level(AV_LOG_PANIC);
            av_log_set_callback(silentLog);
        });
        path = p;
        // FFmpeg's own open of a FIFO waits for its writer.
        int error = 0;
        if (!platform::isRegularFile(p, error)) {
            formatContext = nullptr;
            return false;
        }
        if (avformat_open_input(&formatContext, p.c_str(), nullptr, nullptr) < 0) {
            formatContext = nullptr;
            return false;
        }
        if (avformat_find_stream_info(formatContext, nullptr) < 0) {
            avformat_close_input(&formatContext);
            return false;
        }
        for (unsigned i = 0; i < formatContext->nb_streams; ++i)
            if (formatContext->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                videoStream = formatContext->streams[i];
                break;
            }
        const AVCodec* codec = videoStream ? avcodec_find_decoder(videoStream->codecpar->codec_id) : nullptr;
        if (codec) codecContext = avcodec_alloc_context3(codec);
        if (!codec || !codecContext || avcodec_parameters_to_context(codecContext, videoStream->codecpar) < 0) {
            closeLibrary();
            return false;
        }
        // With one thread the codec works on the caller's thread. Frame threading would make it
        // hold back more pictures before giving out the first one after a seek.
        codecContext->thread_count = 1;
        if (avcodec_open2(codecContext, codec, nullptr) < 0) {
            closeLibrary();
            return false;
        }
        const AVRational avg = videoStream->avg_frame_rate, real = videoStream->r_frame_rate;
        // A numerator of 0 or 1 is not taken as a usable rate: the average rate is tried first,
        // then the stream's real base rate, then its time base. A rate of 30000/1001 gives a
        // period of 1001/30000 seconds.
        if (avg.num != 0 && avg.num != 1 && avg.den != 0) {
            frameRate = makeRational(avg.num, avg.den);
            framePeriod = {avg.den, avg.num};
        } else if (real.num != 0 && real.num != 1 && real.den != 0) {
            frameRate = makeRational(real.num, real.den);
            framePeriod = {real.den, real.num};
        } else {
            frameRate = makeRational(videoStream->time_base.den, videoStream->time_base.num);
            framePeriod = videoStream->time_base;
        }
        if (framePeriod.den < 0) framePeriod = {-framePeriod.num, -framePeriod.den};
        int64_t count = videoStream->nb_frames;
        // The container's count is the file's word: a count beyond the file's
        // size in bytes (no frame takes less than one) is counted from the
        // packets instead, before the key table is sized by it.
        const int64_t fileBytes = formatContext->pb ? avio_size(formatContext->pb) : -1;
        if (count <= 0 || (fileBytes >= 0 && count > fileBytes)) count = countPackets(p, videoStream->index);
        frameCount = int32_t(std::min<int64_t>(count, INT32_MAX - 1));
        width = uint32_t(std::max(codecContext->width, 0));
        height = uint32_t(std::max(codecContext->height, 0));
        picture = av_frame_alloc();
        if (!packet) packet = av_packet_alloc();
        if (!picture || !packet) {
            closeLibrary();
            return false;
        }
        lastKey = 0;
        // The table grows but does not shrink, so keys learned before a reopen() stay known.
        if (keyTable.size() < size_t(frameCount)) keyTable.resize(size_t(frameCount), INT32_MAX);
        // The first picture is decoded with an offset of 0 to learn the number its timestamp
        // gives. If that is 2, the offset becomes 2 and the picture is renumbered 0. It stays
        // held, so a request for frame 0 right after opening decodes nothing.
        if (canSeek) {
            firstFrameOffset = 0;
            decodedFrame = INT32_MAX;
            const int64_t t0 = getTime();
            if (!decodeNextFrame(true)) {
                closeLibrary();
                return false;
            }
            firstFrameOffset += decodedFrame;
            decodedFrame = 0;
            // First guesses for the two averages: the time to the first picture stands for a seek,
            // a fifth of it for a decode. Later measurements each replace a tenth.
            avgSeekSeconds = secondsSince(t0);
            avgDecodeSeconds = 0.2 * avgSeekSeconds;
            if (keyTable.empty()) keyTable.resize(1, INT32_MAX);
            keyTable[0] = 0;
            if (frameCount < 1) frameCount = 1;
        } else {
            decodedFrame = 0;
            // Makes forwardSeekPays() refuse every forward seek. The first picture is left
            // undecoded here, and firstFrameOffset keeps its value from the earlier opening.
            avgSeekSeconds = 1.0e300;
        }
        // One converter per level 0 to 4; closeLibrary() has freed the earlier ones by now.
        converters.assign(5, nullptr);
        lastKey = 0;
        openFlag = true;
        return true;
    }

    // Frame number of the picture just received.
    int32_t pictureNumber() {
        // The number that plain counting gives, for pictures without a usable timestamp; 0 when
        // the position is unknown, as right after a seek.
        const int32_t next = (decodedFrame < 0 || decodedFrame == INT32_MAX) ? 0 : decodedFrame + 1;
        int64_t ts = picture->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = picture->pkt_dts;
        if (ts == AV_NOPTS_VALUE) return next;
        // With a time base of 1/90000 and 25 frames per second, timestamp 7200 is 0.08 seconds,
        // which is frame 2 before the offset is taken off.
        const int64_t n = av_rescale_q(ts, videoStream->time_base, framePeriod) - firstFrameOffset;
        // A timestamp far outside the stream is no frame number: count on instead.
        const int64_t limit = int64_t(std::max(frameCount, 0)) * 2 + 100000;
        if (n < 0 || n > limit) return next;
        return int32_t(n);
    }

    // Asks the codec for a picture first and feeds it packets when it wants more, since one packet
    // need not yield one picture. On success decodedFrame, lastKey and the key table describe the
    // new picture. afterSeek marks the first picture after a jump: its time is left out of the
    // decode average, and it counts as its own key.
    bool decodeNextFrame(bool afterSeek) {
        const int64_t t0 = getTime();
        for (;;) {
            const int rc = avcodec_receive_frame(codecContext, picture);
            if (rc == 0) {
                // A running average: 10 ms before and 20 ms now give 11 ms.
                if (!afterSeek) avgDecodeSeconds = 0.1 * secondsSince(t0) + 0.9 * avgDecodeSeconds;
                const int32_t n = pictureNumber();
                decodedFrame = n;
                if (afterSeek) lastKey = n;
                else if (picture->key_frame) lastKey = decodedFrame;
                // The stream may hold more frames than the container said; the count and the table
                // grow with what is really decoded.
                if (decodedFrame >= frameCount) frameCount = decodedFrame + 1;
                if (keyTable.size() <= size_t(decodedFrame)) keyTable.resize(size_t(decodedFrame) + 1, INT32_MAX);
                keyTable[size_t(decodedFrame)] = lastKey;
                havePicture = true;
                return true;
            }
            if (rc == AVERROR_EOF) return false;
            if (rc != AVERROR(EAGAIN)) {
                logWarning("Error while processing the data on video %s: %s", path.c_str(), errorText(rc).c_str());
                return false;
            }
            if (draining) return false;
            // The decoder wants input: the next packet of the video stream.
            for (;;) {
                av_packet_unref(packet);
                const int r = av_read_frame(formatContext, packet);
                if (r == AVERROR_EOF) {
                    draining = true;
                    // An empty send tells the codec that the file has ended, so that it hands out
                    // the pictures it was still holding for reordering.
                    avcodec_send_packet(codecContext, nullptr);
                    break;
                }
                if (r < 0) {
                    logWarning("read error %s (returns %d %s)", path.c_str(), r, errorText(r).c_str());
                    return false;
                }
                if (packet->stream_index != videoStream->index) continue;
                // The codec would take an empty packet for the end of the stream.
                if (packet->size <= 0) continue;
                const int s = avcodec_send_packet(codecContext, packet);
                av_packet_unref(packet);
                if (s < 0 && s != AVERROR(EAGAIN)) continue; // a damaged packet: go on with the next
                break;
            }
        }
    }

    // Puts the file back to its start. With canSeek cleared no picture is decoded, so the caller
    // has to decode the first one.
    bool reopen() {
        const std::string p = path;
        closeLibrary();
        openFlag = false;
        return openFile(p);
    }

    int32_t keyOf(int32_t f) const {
        return (f >= 0 && size_t(f) < keyTable.size()) ? keyTable[size_t(f)] : INT32_MAX;
    }

    // Brings the decoder to the wanted frame: by a seek when it lies behind, when no picture is
    // held or when jumping pays, then by decoding forward. False when the frame cannot be reached.
    bool seekToFrame(videoframe_t vf) {
        const int32_t target = vf.frame;
        int32_t cur = havePicture ? decodedFrame : -1;
        bool need = target < cur || cur < 0;
        if (!need)
            need = LibAVDecoder::forwardSeekPays(cur, target, keyOf(cur), keyOf(target), avgDecodeSeconds,
                                                 avgSeekSeconds);
        int32_t landing = -1;
        if (need) {
            ++seeks;
            const int64_t t0 = getTime();
            int32_t dframe = target;
            for (;;) {
                // The inverse of pictureNumber(): at 25 frames per second, a time base of 1/90000
                // and an offset of 2, frame 50 becomes 52 * 3600 = 187200.
                const int64_t ts = av_rescale_q(int64_t(dframe) + firstFrameOffset, framePeriod, videoStream->time_base);
                logNoteColored(target < cur ? 4 : 5, "seeking to %d from %d (expecting to land at %d)", target,
                               decodedFrame, keyOf(target));
                // Without the flush the codec would still give out pictures from the old position,
                // and it would refuse packets after the end of the file.
                avcodec_flush_buffers(codecContext);
                draining = false;
                if (canSeek) {
                    if (av_seek_frame(formatContext, videoStream->index, ts, AVSEEK_FLAG_BACKWARD) < 0) {
                        logWarning("Cannot seek video %s. This will cause massive performance issues!", path.c_str());
                        canSeek = false;
                        if (!reopen()) return false;
                    }
                } else if (target < cur || cur < 0) {
                    if (!reopen()) return false;
                }
                decodedFrame = -1;
                havePicture = false;
                if (!decodeNextFrame(true)) return false;
                // Landing at or before the target is enough, as the loop below decodes the rest.
                if (target >= decodedFrame) break;
                logWarning("seeking in %s seems to be broken: seeking to %d landed at %d", path.c_str(), dframe,
                           decodedFrame);
                if (dframe == 0) break;
                // Landed too late: aim 16 frames earlier each time. For target 100 the tries are
                // 100, 84, 68 and so on, down to 0, which is the last one.
                dframe = std::max(dframe - 16, 0);
            }
            landing = lastKey;
            cur = decodedFrame;
            avgSeekSeconds = 0.1 * secondsSince(t0) + 0.9 * avgSeekSeconds;
        }
        // The pictures in between have to be decoded too, since later ones may be built from them.
        while (cur < target) {
            if (cur >= frameCount || !decodeNextFrame(false)) return false;
            cur = decodedFrame;
            // The numbers jumped over the target, so the stream has no picture for it.
            if (cur > target) {
                logWarning("frame (%d,%d) could not be decoded", vf.camera, cur);
                return false;
            }
            // The seek passed over this key picture and landed earlier, so the table keeps the
            // real landing place. If a seek for 50 landed at 40 and 48 is marked as a key picture,
            // frames 48 to 50 are still entered with 40.
            if (landing >= 0 && landing != lastKey) {
                lastKey = landing;
                keyTable[size_t(cur)] = landing;
            }
        }
        return cur < frameCount;
    }

    // Scales the held picture to RGB at the level, where -1 stands for level 1. The output size
    // follows the stream's size and not the picture's, so images of one level keep one size even
    // if a picture differs.
    std::shared_ptr<ImageBuffer> convertFrame(int32_t level, int32_t camera, int64_t timestamp, bool pinned) {
        if (level == -1) level = 1;
        if (level < 0 || level > 4 || width == 0 || height == 0) return nullptr;
        // A damaged stream can yield a picture without a size or with a pixel
        // format the scaler cannot read, and the scaler asserts on those.
        if (picture->width <= 0 || picture->height <= 0 || !sws_isSupportedInput(AVPixelFormat(picture->format))) {
            logWarning("frame (%d,%d) has no picture the scaler can read", camera, decodedFrame);
            return nullptr;
        }
        // Rounded up, so a height of 1080 at level 4 gives (1080 + 15) >> 4 = 68.
        const int ow = int((uint64_t(width) + (1u << level) - 1) >> level);
        const int oh = int((uint64_t(height) + (1u << level) - 1) >> level);
        // The converter is reused while sizes and pixel format stay the same. Otherwise FFmpeg
        // frees the old one and returns another, so the result has to replace the stored pointer.
        converters[size_t(level)] = sws_getCachedContext(converters[size_t(level)], picture->width, picture->height,
                                                         AVPixelFormat(picture->format), ow, oh, AV_PIX_FMT_RGB24,
                                                         SWS_BILINEAR | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND,
                                                         nullptr, nullptr, nullptr);
        if (!converters[size_t(level)]) {
            logWarning("Error while calling sws_getContext");
            return nullptr;
        }
        auto img = ImageBuffer::create(uint32_t(ow), uint32_t(oh), false, timestamp, videoframe_t{camera, decodedFrame},
                                       level, pinned);
        uint8_t* dst[4] = {img->getCpuDataForWriting(), nullptr, nullptr, nullptr};
        // The scaler steps by the image's own row length, which may be more than three bytes per
        // pixel.
        int lines[4] = {int(img->imageDataCpu.step), 0, 0, 0};
        if (!dst[0]) return nullptr;
        sws_scale(converters[size_t(level)], picture->data, picture->linesize, 0, picture->height, dst, lines);
        img->cpuDataReady = true;
        img->setCreationTime(getTime());
        return img;
    }
};

// Weighs decoding on against a seek, from the frames passed over. From frame 10 to 100 with keys 0
// and 90, 10 ms per decode and 50 ms per seek, the seek saves 80 decodes: 0.8 s against 0.06 s, so
// it pays. When neither key is known they compare equal and decoding goes on; when just the
// target's is unknown, the distance to the target counts.
bool LibAVDecoder::forwardSeekPays(int32_t current, int32_t target, int32_t keyOfCurrent, int32_t keyOfTarget,
                                   double decodeSeconds, double seekSeconds) {
    // The next frame is one decode away, so no seek can be quicker.
    if (target <= current + 1) return false;
    // Within one group of pictures a seek lands before the current picture.
    if (keyOfTarget == keyOfCurrent || keyOfTarget <= current) return false;
    const double distance = double(std::min<int64_t>(int64_t(target) - current, int64_t(keyOfTarget) - current));
    // The measured seek includes decoding the picture it lands on; decoding on
    // from there costs one picture per frame, as going forward does.
    return distance * decodeSeconds > seekSeconds + decodeSeconds;
}

LibAVDecoder::LibAVDecoder() : d_(new Impl) {}
LibAVDecoder::~LibAVDecoder() = default;

bool LibAVDecoder::open(const std::string& path) {
    VellimMutexLocker lock(d_->lock);
    d_->closeLibrary();
    return d_->openFile(path);
}

void LibAVDecoder::close() {
    VellimMutexLocker lock(d_->lock);
    d_->closeLibrary();
}

// Closing leaves openFlag set, so the format context is checked as well.
bool LibAVDecoder::isOpen() const { return d_->openFlag && d_->formatContext; }

std::shared_ptr<ImageBuffer> LibAVDecoder::decodeFrame(videoframe_t vf, int32_t level) {
    if (!enabled || vf.frame < 0) return nullptr;
    VellimMutexLocker lock(d_->lock);
    if (!d_->formatContext || vf.frame >= d_->frameCount) return nullptr;
    // The picture is kept between calls, so asking for the same frame at another level costs a
    // conversion and no decode.
    if (!(d_->havePicture && d_->decodedFrame == vf.frame)) {
        // A seek that lands beyond the target even from frame 0 still returns true, so the number
        // is compared again here.
        if (!d_->seekToFrame(vf) || d_->decodedFrame != vf.frame) return nullptr;
    }
    return d_->convertFrame(level, cameraNumber, frameTimestamp(d_->decodedFrame), pinnedMemory);
}

const std::string& LibAVDecoder::getPath() const { return d_->path; }
int32_t LibAVDecoder::getFrameCount() const { return d_->frameCount; }
Rational LibAVDecoder::getFramerate() const { return d_->frameRate; }
uint32_t LibAVDecoder::getWidth() const { return d_->width; }
uint32_t LibAVDecoder::getHeight() const { return d_->height; }
int32_t LibAVDecoder::getSeekCount() const { return d_->seeks; }
int32_t LibAVDecoder::getDecodedFrame() const { return d_->decodedFrame; }
int32_t LibAVDecoder::getKeyFrameOf(int32_t frame) const { return d_->keyOf(frame); }

// Microseconds from startTime, unless timestampSource supplies the time. Frame 3 at 30000/1001
// gives 3 * 1000000 * 1001 / 30000 = 100100. The product is formed in 128 bits because a late
// frame with a large denominator can exceed 64.
int64_t LibAVDecoder::frameTimestamp(int32_t frame) const {
    if (timestampSource) return timestampSource(frame);
    const Rational r = d_->frameRate;
    // Without a rate every frame gets the start time; the division below would fail.
    if (r.num == 0) return startTime;
    return startTime + int64_t((__int128)frame * 1000000 * r.den / r.num);
}
