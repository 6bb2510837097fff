// The BMP container through stb_image (Debian's libstb-dev, compiled here for BMP alone): the
// picture decoded whole, as RGB, or RGBA for 32-bit pixels with alpha; a colour-mapped picture
// (8 bits a pixel or fewer) as indices into its colours, one byte a pixel.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 32767
#define STBI_NO_FAILURE_STRINGS_WITHOUT_DEFAULTS
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include "input/codec_file.h"
#include "input/pattern_reader.h"

namespace mav {

namespace {

int read_bytes(void* user, char* data, int size) {
  return static_cast<int>(std::fread(data, 1, static_cast<size_t>(size), static_cast<std::FILE*>(user)));
}
void skip_bytes(void* user, int n) { std::fseek(static_cast<std::FILE*>(user), n, SEEK_CUR); }
int at_end(void* user) { return std::feof(static_cast<std::FILE*>(user)); }
constexpr stbi_io_callbacks file_callbacks = {read_bytes, skip_bytes, at_end};

uint32_t le32(const uint8_t* p) { return uint32_t{le16(p)} | uint32_t{le16(p + 2)} << 16; }

class BmpReader final : public CodecReader {
 public:
  bool open(std::FILE* f) override {
    file_ = f;
    uint8_t h[30] = {};
    if (std::fread(h, 1, sizeof h, f) != sizeof h) return fail("file is cut short");
    const uint32_t info = le32(h + 14);
    const bool core = info == 12;
    width = core ? le16(h + 18) : le32(h + 18);
    const uint32_t rows = core ? le16(h + 20) : le32(h + 22);
    // Stored from the top when the height is negative.
    height = !core && (rows & 0x80000000u) != 0 ? 0u - rows : rows;
    bits_ = core ? le16(h + 24) : le16(h + 28);
    // stb_image reads past the end of a file as zero bytes: uncompressed pixels are checked to
    // be all there first.
    uint8_t c[4] = {};
    if (!core && std::fread(c, 1, 4, f) != 4) return fail("file is cut short");
    const uint32_t method = le32(c);
    if (!core && method != 0 && method != 3 && method != 6) return fail("BMP RLE or embedded image not supported");
    const uint64_t stride = (uint64_t{width} * bits_ + 31) / 32 * 4;
    const uint64_t end = uint64_t{le32(h + 10)} + stride * height;
    if (std::fseek(f, 0, SEEK_SET) != 0) return fail("cannot read the file again");
    if (width <= 32767 && height <= 32767 && bytes_left(f) < end) return fail("file is cut short");
    return true;
  }

  bool start() override {
    rereads_cheaply = true;
    int w = 0, h = 0, comp = 0;
    if (stbi_info_from_callbacks(&file_callbacks, file_, &w, &h, &comp) == 0) return fail(stbi_failure_reason());
    if (std::fseek(file_, 0, SEEK_SET) != 0) return fail("cannot read the file again");
    const bool alpha = comp == 4 && bits_ == 32;
    const int want = alpha ? 4 : 3;
    stbi_uc* pixels = stbi_load_from_callbacks(&file_callbacks, file_, &w, &h, &comp, want);
    if (pixels == nullptr) {
      const char* reason = stbi_failure_reason();
      return fail(reason, std::strcmp(reason, "outofmem") == 0);
    }
    decoded_.reset(pixels);
    if (static_cast<uint32_t>(w) != width || static_cast<uint32_t>(h) != height) return fail("bad size");
    const size_t n = size_t{width} * height;
    form = PixelForm{};
    try {
      if (bits_ <= 8) {
        // The colours of a colour-mapped picture are at most its 256 entries.
        image_.resize(n);
        if (!distinct_colours(pixels, n, image_.data(), palette)) return fail("too many colours");
        decoded_.reset();
        rows_ = image_.data();
        form.kind = PixelForm::Kind::index;
        stride_ = width;
      } else {
        rows_ = pixels;
        form.kind = PixelForm::Kind::colour;
        form.channels = static_cast<uint8_t>(want);
        form.alpha = alpha;
        stride_ = size_t{width} * static_cast<size_t>(want);
      }
    } catch (const std::bad_alloc&) {
      return fail("outofmem", true);
    }
    return true;
  }

  bool row(uint8_t* out) override {
    if (next_ >= height) return fail("no rows left");
    if (stride_ > 0) std::memcpy(out, rows_ + stride_ * next_, stride_);
    ++next_;
    return true;
  }

  bool restart() override {
    next_ = 0;
    return true;
  }

 private:
  std::FILE* file_ = nullptr;
  uint32_t bits_ = 0;
  std::unique_ptr<stbi_uc, void (*)(void*)> decoded_{nullptr, stbi_image_free};
  std::vector<uint8_t> image_;  // a colour-mapped picture's indices
  const uint8_t* rows_ = nullptr;
  size_t stride_ = 0;
  uint32_t next_ = 0;
};

}  // namespace

std::unique_ptr<CodecReader> make_bmp_reader() { return std::make_unique<BmpReader>(); }

}  // namespace mav
