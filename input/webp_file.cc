// The WebP container through libwebp: the file's RIFF chunk read into memory and decoded whole,
// as RGBA when it has alpha and RGB otherwise (libwebp gives no rows one at a time), then its
// rows handed out from the decoded image.
#include <webp/decode.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "input/codec_file.h"

namespace mav {

namespace {

// The default also covers statuses that a plain decode does not normally give, such as a suspended
// one.
const char* webp_reason(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data";
    default:
      return "decoding failed";
  }
}

// open loads the file and reads its features, start decodes the whole picture, and row and restart
// only move through image_.
class WebpReader final : public CodecReader {
 public:
  bool open(std::FILE* f) override {
    // The RIFF chunk says how long it is; what follows it is no part of the picture.
    uint8_t head[12];
    if (std::fread(head, 1, sizeof head, f) != sizeof head) return fail("not enough data");
    // The length field is little-endian and leaves out the 8 bytes before its end: 36 there means
    // a file of 44. The sum is 64-bit, so a field near 4 GB cannot wrap.
    const uint64_t riff =
        8 + (uint64_t{head[4]} | uint64_t{head[5]} << 8 | uint64_t{head[6]} << 16 | uint64_t{head[7]} << 24);
    const uint64_t rest = bytes_left(f);
    // A claimed length is cut to what the file holds: 1000008 claimed with 488 bytes left gives
    // 500. It is never under 12, so the header copy fits and the subtraction in the read below
    // cannot go negative.
    const uint64_t size =
        std::max<uint64_t>(rest == UINT64_MAX ? riff : std::min(riff, rest + sizeof head), sizeof head);
    try {
      data_.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return fail("out of memory", true);
    }
    std::copy(head, head + sizeof head, data_.begin());
    if (!read_exact(f, data_.data() + sizeof head, data_.size() - sizeof head)) return fail("not enough data");
    // Comes before WebPGetFeatures, since it clears the whole config, input features included.
    if (!WebPInitDecoderConfig(&config_)) return fail("invalid parameter");
    const VP8StatusCode s = WebPGetFeatures(data_.data(), data_.size(), &config_.input);
    if (s != VP8_STATUS_OK) return fail(webp_reason(s));
    width = static_cast<uint32_t>(config_.input.width);
    height = static_cast<uint32_t>(config_.input.height);
    return true;
  }

  // Can run only once after open, because it gives up the file's bytes.
  bool start() override {
    rereads_cheaply = true;
    const bool alpha = config_.input.has_alpha != 0;
    form = PixelForm{};
    form.kind = PixelForm::Kind::colour;
    form.channels = alpha ? 4 : 3;
    form.alpha = alpha;
    stride_ = size_t{width} * form.channels;
    try {
      image_.resize(stride_ * height);
    } catch (const std::bad_alloc&) {
      return fail("out of memory", true);
    }
    WebPDecBuffer& out = config_.output;
    out.colorspace = alpha ? MODE_RGBA : MODE_RGB;
    // libwebp writes straight into image_, which stays ours: WebPFreeDecBuffer does not free
    // external memory.
    out.is_external_memory = 1;
    out.u.RGBA.rgba = image_.data();
    out.u.RGBA.stride = static_cast<int>(stride_);
    out.u.RGBA.size = image_.size();
    const VP8StatusCode s = WebPDecode(data_.data(), data_.size(), &config_);
    WebPFreeDecBuffer(&out);
    // Swapping with an empty vector really releases the memory, on failure too; clear would keep
    // the capacity.
    std::vector<uint8_t>().swap(data_);
    if (s != VP8_STATUS_OK) return fail(webp_reason(s));
    return true;
  }

  bool row(uint8_t* out) override {
    if (next_ >= height) return fail("no rows left");
    std::copy_n(image_.data() + stride_ * next_++, stride_, out);
    return true;
  }

  // The decoded picture is kept, so going back costs nothing.
  bool restart() override {
    next_ = 0;
    return true;
  }

 private:
  std::vector<uint8_t> data_, image_;
  WebPDecoderConfig config_{};
  size_t stride_ = 0;
  uint32_t next_ = 0;
};

}  // namespace

std::unique_ptr<CodecReader> make_webp_reader() { return std::make_unique<WebpReader>(); }

}  // namespace mav
