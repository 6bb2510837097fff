// Video through FFmpeg's libraries: frames read from any container and codec libavformat and
// libavcodec open (converted by libswscale to 16-bit grey or to red, green and blue, or given
// the still readers' samples for GIF and APNG), and H.264 or VP9 files written from the
// caller's planes. Every FFmpeg object lives in the reader or writer that made it.
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "common/fatal.h"
#include "frames/frame_input.h"
#include "frames/video_output.h"
#include "output/row_ahead.h"

namespace mav {

namespace {

// FFmpeg's libraries, loaded when a video is first read or written (a program that makes
// still pictures never maps them), each function looked up by name.
#define MAV_AV_FUNCTIONS                                                                                               \
  /* libavformat */ X(avformat_open_input) X(avformat_find_stream_info) X(av_find_best_stream) X(avformat_close_input) \
      X(av_read_frame) X(avformat_alloc_output_context2) X(avformat_new_stream) X(avio_open) X(avformat_write_header)  \
          X(av_interleaved_write_frame) X(av_write_trailer) X(avio_closep)                                             \
              X(avformat_free_context) /* libavcodec */ X(avcodec_alloc_context3) X(avcodec_parameters_to_context)     \
                  X(avcodec_open2) X(avcodec_free_context) X(avcodec_receive_frame) X(avcodec_send_packet)             \
                      X(av_packet_alloc) X(av_packet_free) X(av_packet_unref) X(avcodec_find_encoder_by_name)          \
                          X(avcodec_parameters_from_context) X(avcodec_send_frame) X(avcodec_receive_packet)           \
                              X(av_packet_rescale_ts) /* libavutil */ X(av_strerror) X(av_frame_alloc)                 \
                                  X(av_frame_free) X(av_frame_unref) X(av_frame_move_ref) X(av_frame_get_buffer)       \
                                      X(av_dict_set) X(av_dict_free)                                                   \
                                          X(av_log_set_level) /* libswscale */ X(sws_getCachedContext) X(sws_scale)    \
                                              X(sws_freeContext)

struct Av {
#define X(f) decltype(&::f) f = nullptr;
  MAV_AV_FUNCTIONS
#undef X
  // Open for the rest of the process once loaded: FFmpeg keeps state of its own (its
  // threads' pools, its codec tables) that must not go away under it.
  std::vector<void*> libraries;
};

#define MAV_STR2(x) #x
#define MAV_STR(x) MAV_STR2(x)

// The libraries of the major versions this program was built with; null, with the reason in
// `why`, when one is missing.
std::shared_ptr<const Av> load_av(std::string& why) {
  auto av = std::make_shared<Av>();
  for (const char* name :
       {"libavutil.so." MAV_STR(LIBAVUTIL_VERSION_MAJOR), "libswscale.so." MAV_STR(LIBSWSCALE_VERSION_MAJOR),
        "libavcodec.so." MAV_STR(LIBAVCODEC_VERSION_MAJOR), "libavformat.so." MAV_STR(LIBAVFORMAT_VERSION_MAJOR)}) {
    void* l = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!l) {
      why = std::string("cannot load ") + name;
      return nullptr;
    }
    av->libraries.push_back(l);
  }
  for (void* l : av->libraries) {
#define X(f) \
  if (!av->f) av->f = reinterpret_cast<decltype(&::f)>(dlsym(l, #f));
    MAV_AV_FUNCTIONS
#undef X
  }
#define X(f)                 \
  if (!av->f) {              \
    why = "no function " #f; \
    return nullptr;          \
  }
  MAV_AV_FUNCTIONS
#undef X
  // The program says what failed; the libraries print nothing on the error stream.
  av->av_log_set_level(AV_LOG_QUIET);
  return av;
}

std::string reason(const Av* av, int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av->av_strerror(code, text, sizeof text);
  return text;
}

[[noreturn]] void refuse(ErrorCode kind, const std::string& text) { throw Failure{kind, text, false}; }

// An opened container and the decoder of its best video stream.
struct Decoder {
  const Av* av = nullptr;
  AVFormatContext* fmt = nullptr;
  AVCodecContext* dec = nullptr;
  int stream = -1;
  ~Decoder() {
    if (!av) return;
    av->avcodec_free_context(&dec);
    av->avformat_close_input(&fmt);
  }
};

// Opens `name` into d; an empty string, or the reason it cannot be opened as a video.
std::string open_decoder(Decoder& d, const std::string& name, bool decode) {
  const Av* av = d.av;
  int e = av->avformat_open_input(&d.fmt, name.c_str(), nullptr, nullptr);
  if (e < 0) return reason(av, e);
  e = av->avformat_find_stream_info(d.fmt, nullptr);
  if (e < 0) return reason(av, e);
  const AVCodec* codec = nullptr;
  d.stream = av->av_find_best_stream(d.fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (d.stream < 0 || !codec) return "no video stream";
  // Text shown as video and the still-image readers are not videos.
  const std::string demuxer = d.fmt->iformat->name;
  if (demuxer == "tty" || demuxer == "image2" || demuxer.ends_with("_pipe")) return "not a video";
  if (!decode) return "";
  d.dec = av->avcodec_alloc_context3(codec);
  if (!d.dec) return "out of memory";
  e = av->avcodec_parameters_to_context(d.dec, d.fmt->streams[d.stream]->codecpar);
  if (e < 0) return reason(av, e);
  // A few threads decode a depth video far faster than its frames are made, and each holds
  // pictures of its own.
  d.dec->thread_count = 4;
  e = av->avcodec_open2(d.dec, codec, nullptr);
  if (e < 0) return reason(av, e);
  if (d.dec->width <= 0 || d.dec->height <= 0) return "no picture size";
  return "";
}

bool named(const AVFormatContext* fmt, const char* demuxer) {
  return fmt && fmt->iformat && std::strcmp(fmt->iformat->name, demuxer) == 0;
}

// Which decoded pixel formats of a GIF or an APNG get the still depth map reader's samples
// (any other is converted to grey like a video's frames).
class StillRules {
 public:
  // Whether frames of `fmt` from demuxer gif (gif) or apng (!gif) can be read by the rules.
  static bool known(AVPixelFormat f, bool gif) {
    if (gif) return true;
    switch (f) {
      case AV_PIX_FMT_GRAY8:
      case AV_PIX_FMT_GRAY16BE:
      case AV_PIX_FMT_YA8:
      case AV_PIX_FMT_YA16BE:
      case AV_PIX_FMT_RGB24:
      case AV_PIX_FMT_RGBA:
      case AV_PIX_FMT_RGB48BE:
      case AV_PIX_FMT_RGBA64BE:
      case AV_PIX_FMT_PAL8:
        return true;
      default:
        return false;
    }
  }
};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

class VideoInput : public FrameInput {
 public:
  VideoInput(std::shared_ptr<const Av> lib, std::string name, FrameUse use)
      : lib_(std::move(lib)), av(lib_.get()), name_(std::move(name)), use_(use) {
    open();
    const AVStream* st = d_->fmt->streams[d_->stream];
    AVRational r = st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (r.num > 0 && r.den > 0) rate_ = Rate{r.num, r.den};
    count_ = st->nb_frames > 0 ? long(st->nb_frames) : count_packets();
  }
  ~VideoInput() override {
    av->av_frame_free(&frame_);
    av->av_packet_free(&pkt_);
  }
  long count() const override { return count_; }
  Rate rate() const override { return rate_; }
  void restart() override { open(); }

  bool next(Frame& f) override {
    for (;;) {
      int e = av->avcodec_receive_frame(d_->dec, frame_);
      if (e == 0) {
        // The conversion is left to convert(), on the caller's worker.
        auto d = std::make_shared<Decoded>();
        d->lib = lib_;
        d->frame = av->av_frame_alloc();
        if (!d->frame) refuse(ErrorCode::memory, "Failed to allocate memory\n");
        av->av_frame_move_ref(d->frame, frame_);
        d->gif = gif_;
        d->still = still_;
        f = Frame{};
        f.width = d->frame->width;
        f.height = d->frame->height;
        f.raw = d;
        return true;
      }
      if (e == AVERROR_EOF) return false;
      if (e != AVERROR(EAGAIN)) damaged(e);
      if (flushed_) return false;
      e = av->av_read_frame(d_->fmt, pkt_);
      if (e == AVERROR_EOF) {
        flushed_ = true;
        e = av->avcodec_send_packet(d_->dec, nullptr);
      } else if (e < 0) {
        damaged(e);
      } else {
        if (pkt_->stream_index == d_->stream) e = av->avcodec_send_packet(d_->dec, pkt_);
        av->av_packet_unref(pkt_);
      }
      if (e < 0 && e != AVERROR(EAGAIN) && e != AVERROR_EOF) damaged(e);
    }
  }

 private:
  void open() {
    d_ = std::make_unique<Decoder>();
    d_->av = av;
    const std::string why = open_decoder(*d_, name_, true);
    if (!why.empty()) refuse(ErrorCode::input, "Cannot read video file " + name_ + ": " + why + "\n");
    gif_ = named(d_->fmt, "gif");
    still_ = use_ == FrameUse::depth && (gif_ || named(d_->fmt, "apng"));
    flushed_ = false;
    if (!frame_) frame_ = av->av_frame_alloc();
    if (!pkt_) pkt_ = av->av_packet_alloc();
    if (!frame_ || !pkt_) refuse(ErrorCode::memory, "Failed to allocate memory\n");
  }

  // Packets of the video stream, counted in a second opening of the file.
  long count_packets() {
    Decoder d;
    d.av = av;
    if (!open_decoder(d, name_, false).empty()) return -1;
    AVPacket* p = av->av_packet_alloc();
    if (!p) return -1;
    long n = 0;
    while (av->av_read_frame(d.fmt, p) >= 0) {
      if (p->stream_index == d.stream) ++n;
      av->av_packet_unref(p);
    }
    av->av_packet_free(&p);
    return n;
  }

  [[noreturn]] void damaged(int e) {
    refuse(ErrorCode::input, "Error reading video file " + name_ + ": " + reason(av, e) + "\n");
  }

 public:
  void convert(Frame& f) const override {
    if (!f.raw) return;
    const std::shared_ptr<const Decoded> d = std::static_pointer_cast<const Decoded>(f.raw);
    f.raw.reset();
    const AVFrame* src = d->frame;
    const auto format = static_cast<AVPixelFormat>(src->format);
    if (use_ == FrameUse::pattern) return scale(src, f, AV_PIX_FMT_RGB24);
    if (!d->still || !StillRules::known(format, d->gif)) return scale(src, f, AV_PIX_FMT_GRAY16);
    if (d->gif) {
      // The red of a GIF entry, times 257.
      scale(src, f, AV_PIX_FMT_RGB24);
      f.grey.resize(size_t(f.width) * size_t(f.height));
      for (size_t i = 0; i < f.grey.size(); ++i) f.grey[i] = static_cast<uint16_t>(f.rgb[3 * i] * 257);
      f.rgb.clear();
      return;
    }
    f.grey.resize(size_t(f.width) * size_t(f.height));
    const uint32_t* palette = reinterpret_cast<const uint32_t*>(src->data[1]);
    for (int y = 0; y < f.height; ++y) {
      const uint8_t* p = src->data[0] + ptrdiff_t(y) * src->linesize[0];
      uint16_t* out = f.grey.data() + size_t(y) * size_t(f.width);
      for (int x = 0; x < f.width; ++x) out[x] = still_sample(format, p, x, palette);
    }
  }

 private:
  // A decoded picture waiting for convert().
  struct Decoded {
    std::shared_ptr<const Av> lib;
    AVFrame* frame = nullptr;
    bool gif = false, still = false;
    ~Decoded() {
      if (frame) lib->av_frame_free(&frame);
    }
  };

  // src converted by libswscale to `to`, in f.grey or f.rgb, with its exact arithmetic, so that
  // every machine's libswscale gives the same samples (its fast paths round differently from
  // one processor to another). libswscale writes whole vectors, past the end of a row, so
  // unless the width is a multiple of 64 pixels it writes into padded rows that are then copied.
  void scale(const AVFrame* src, Frame& f, AVPixelFormat to) const {
    const int w = src->width, h = src->height;
    SwsContext* sws =
        av->sws_getCachedContext(nullptr, w, h, static_cast<AVPixelFormat>(src->format), w, h, to,
                                 SWS_BICUBIC | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
    if (!sws) refuse(ErrorCode::input, "Cannot convert the frames of video file " + name_ + "\n");
    const size_t row = size_t(w) * (to == AV_PIX_FMT_GRAY16 ? 2 : 3);
    uint8_t* out;
    if (to == AV_PIX_FMT_GRAY16) {
      f.grey.resize(size_t(w) * size_t(h));
      out = reinterpret_cast<uint8_t*>(f.grey.data());
    } else {
      f.rgb.resize(row * size_t(h));
      out = f.rgb.data();
    }
    const bool direct = w % 64 == 0;
    const size_t stride = direct ? row : (row + 63) / 64 * 64 + 64;
    std::vector<uint8_t> padded(direct ? 0 : stride * (size_t(h) + 1));
    uint8_t* dst[4] = {direct ? out : padded.data()};
    int strides[4] = {int(stride)};
    av->sws_scale(sws, src->data, src->linesize, 0, h, dst, strides);
    av->sws_freeContext(sws);
    if (!direct)
      for (size_t y = 0; y < size_t(h); ++y) std::memcpy(out + y * row, padded.data() + y * stride, row);
  }

  // The PNG reader's rule for pixel x of a row at p.
  static uint16_t still_sample(AVPixelFormat format, const uint8_t* p, int x, const uint32_t* palette) {
    switch (format) {
      case AV_PIX_FMT_GRAY8:
        return static_cast<uint16_t>(p[x] << 8);
      case AV_PIX_FMT_GRAY16BE:
        return be16(p + 2 * x);
      case AV_PIX_FMT_YA8:
        return p[2 * x + 1] == 0 ? 0 : static_cast<uint16_t>(p[2 * x] << 8);
      case AV_PIX_FMT_YA16BE:
        return be16(p + 4 * x + 2) == 0 ? 0 : be16(p + 4 * x);
      case AV_PIX_FMT_RGB24:
        return static_cast<uint16_t>(p[3 * x] << 8 | p[3 * x + 1]);
      case AV_PIX_FMT_RGBA:
        return p[4 * x + 3] == 0 ? 0 : static_cast<uint16_t>(p[4 * x] << 8 | p[4 * x + 1]);
      case AV_PIX_FMT_RGB48BE:
        return be16(p + 6 * x);
      case AV_PIX_FMT_RGBA64BE:
        return be16(p + 8 * x + 6) == 0 ? 0 : be16(p + 8 * x);
      default: {
        // Colour-mapped: entries are 0xAARRGGBB.
        const uint32_t e = palette[p[x]];
        return (e >> 24) == 0 ? 0 : static_cast<uint16_t>(((e >> 16) & 0xFF) * 257);
      }
    }
  }

  std::shared_ptr<const Av> lib_;
  const Av* av;
  std::string name_;
  FrameUse use_;
  std::unique_ptr<Decoder> d_;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  bool gif_ = false, still_ = false, flushed_ = false;
  Rate rate_;
  long count_ = -1;
};

class Encoder : public VideoWriter {
 public:
  Encoder(std::shared_ptr<const Av> lib, const std::string& name, int width, int height, Rate rate, bool colour)
      : lib_(std::move(lib)), av(lib_.get()), name_(name), width_(width), height_(height) {
    const bool webm = is_webm_name(name);
    const char* codec_name = webm ? "libvpx-vp9" : "libx264";
    const AVCodec* codec = av->avcodec_find_encoder_by_name(codec_name);
    if (!codec)
      refuse(ErrorCode::file, std::string("Video output needs the encoder ") + codec_name + ", which is not here\n");
    int e = av->avformat_alloc_output_context2(&fmt_, nullptr, nullptr, name.c_str());
    if (e < 0 || !fmt_) refuse(ErrorCode::file, "Failed to open output file " + name + "\n");
    st_ = av->avformat_new_stream(fmt_, nullptr);
    enc_ = av->avcodec_alloc_context3(codec);
    frame_ = av->av_frame_alloc();
    pkt_ = av->av_packet_alloc();
    if (!st_ || !enc_ || !frame_ || !pkt_) refuse(ErrorCode::memory, "Failed to allocate memory\n");
    enc_->width = width;
    enc_->height = height;
    enc_->time_base = AVRational{rate.den, rate.num};
    enc_->framerate = AVRational{rate.num, rate.den};
    enc_->color_range = AVCOL_RANGE_JPEG;
    // VP9 has no grey pictures: a grey one is 4:2:0 with flat chroma.
    format_ = colour ? AV_PIX_FMT_YUV444P : webm ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_GRAY8;
    enc_->pix_fmt = format_;
    // Each of the encoder's threads holds pictures of its own: a few keep pace with the frames.
    enc_->thread_count = int(std::min(8u, usable_cores()));
    if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* o = nullptr;
    if (webm) {
      av->av_dict_set(&o, "deadline", "realtime", 0);
      av->av_dict_set(&o, "cpu-used", "8", 0);
      av->av_dict_set(&o, "row-mt", "1", 0);
      av->av_dict_set(&o, "crf", "20", 0);
      av->av_dict_set(&o, "b", "0", 0);
      av->av_dict_set(&o, "tile-columns", "2", 0);
    } else {
      // The fastest preset has no lookahead, so the encoder holds few frames; random dots gain
      // little from the slower presets' tools.
      av->av_dict_set(&o, "preset", "ultrafast", 0);
      av->av_dict_set(&o, "crf", "20", 0);
    }
    e = av->avcodec_open2(enc_, codec, &o);
    av->av_dict_free(&o);
    if (e < 0) refuse(ErrorCode::file, "Cannot start the video encoder for " + name + ": " + reason(av, e) + "\n");
    e = av->avcodec_parameters_from_context(st_->codecpar, enc_);
    if (e < 0) refuse(ErrorCode::file, "Cannot start the video encoder for " + name + ": " + reason(av, e) + "\n");
    st_->time_base = enc_->time_base;
    st_->avg_frame_rate = enc_->framerate;
    e = av->avio_open(&fmt_->pb, name.c_str(), AVIO_FLAG_WRITE);
    if (e < 0) refuse(ErrorCode::file, "Failed to open output file " + name + "\n");
    e = av->avformat_write_header(fmt_, nullptr);
    if (e < 0) write_failed(e);
    frame_->format = format_;
    frame_->width = width;
    frame_->height = height;
    frame_->color_range = AVCOL_RANGE_JPEG;
  }

  ~Encoder() override {
    if (fmt_ && fmt_->pb) av->avio_closep(&fmt_->pb);
    av->avformat_free_context(fmt_);
    av->avcodec_free_context(&enc_);
    av->av_frame_free(&frame_);
    av->av_packet_free(&pkt_);
  }

  void write(const VideoFrame& f) override {
    int e = av->av_frame_get_buffer(frame_, 0);
    if (e < 0) refuse(ErrorCode::memory, "Failed to allocate memory\n");
    const size_t w = size_t(width_);
    for (int y = 0; y < height_; ++y) {
      std::memcpy(frame_->data[0] + ptrdiff_t(y) * frame_->linesize[0], f.y.data() + size_t(y) * w, w);
      if (format_ == AV_PIX_FMT_YUV444P) {
        std::memcpy(frame_->data[1] + ptrdiff_t(y) * frame_->linesize[1], f.u.data() + size_t(y) * w, w);
        std::memcpy(frame_->data[2] + ptrdiff_t(y) * frame_->linesize[2], f.v.data() + size_t(y) * w, w);
      }
    }
    if (format_ == AV_PIX_FMT_YUV420P)
      for (int p = 1; p < 3; ++p)
        for (int y = 0; y < (height_ + 1) / 2; ++y)
          std::memset(frame_->data[p] + ptrdiff_t(y) * frame_->linesize[p], 128, size_t((width_ + 1) / 2));
    frame_->pts = next_pts_++;
    e = av->avcodec_send_frame(enc_, frame_);
    av->av_frame_unref(frame_);
    frame_->format = format_;
    frame_->width = width_;
    frame_->height = height_;
    frame_->color_range = AVCOL_RANGE_JPEG;
    if (e < 0) write_failed(e);
    drain();
  }

  void finish() override {
    if (finished_) return;
    finished_ = true;
    int e = av->avcodec_send_frame(enc_, nullptr);
    if (e < 0) write_failed(e);
    drain();
    e = av->av_write_trailer(fmt_);
    if (e < 0) write_failed(e);
    e = av->avio_closep(&fmt_->pb);
    if (e < 0) write_failed(e);
  }

 private:
  void drain() {
    for (;;) {
      int e = av->avcodec_receive_packet(enc_, pkt_);
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return;
      if (e < 0) write_failed(e);
      av->av_packet_rescale_ts(pkt_, enc_->time_base, st_->time_base);
      pkt_->stream_index = st_->index;
      e = av->av_interleaved_write_frame(fmt_, pkt_);
      if (e < 0) write_failed(e);
    }
  }

  [[noreturn]] void write_failed(int e) {
    refuse(ErrorCode::file, "Error writing video file " + name_ + ": " + reason(av, e) + "\n");
  }

  std::shared_ptr<const Av> lib_;
  const Av* av;
  std::string name_;
  int width_, height_;
  AVFormatContext* fmt_ = nullptr;
  AVStream* st_ = nullptr;
  AVCodecContext* enc_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVPixelFormat format_ = AV_PIX_FMT_GRAY8;
  int64_t next_pts_ = 0;
  bool finished_ = false;
};

}  // namespace

bool video_built() { return true; }

// FFmpeg's libraries, or a failure saying that they cannot be loaded.
std::shared_ptr<const Av> need_av() {
  std::string why;
  std::shared_ptr<const Av> av = load_av(why);
  if (!av) throw Failure{ErrorCode::file, "Video needs FFmpeg's libraries: " + why + "\n", false};
  return av;
}

bool is_video(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || is_still_picture(name)) return false;
  std::string why;
  const std::shared_ptr<const Av> av = load_av(why);
  if (!av) return false;
  Decoder d;
  d.av = av.get();
  return open_decoder(d, name, false).empty();
}

std::unique_ptr<FrameInput> open_video(const std::string& name, FrameUse use) {
  return std::make_unique<VideoInput>(need_av(), name, use);
}

std::unique_ptr<VideoWriter> open_video_output(const std::string& name, int width, int height, Rate rate, bool colour) {
  return std::make_unique<Encoder>(need_av(), name, width, height, rate, colour);
}

}  // namespace mav
