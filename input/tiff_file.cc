// The TIFF container through libtiff: the first image, grey, RGB or colour-mapped at 1 to 16
// bits as the rows of a PNG of the same kind, or floating-point and signed samples (the first
// of each pixel) as values; stripped images a scanline at a time, tiled images and separate
// planes a row of tiles or a strip at a time. libtiff's messages stay with the file, its
// allocations are bounded.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "input/codec_file.h"
#include "platform/files.h"

namespace mav {

namespace {

// The most that one of libtiff's allocations or a row of tiles may take.
constexpr tmsize_t tiff_memory_limit = tmsize_t{256} << 20;
// The name open gives libtiff; on_error looks for it at the front of a message.
constexpr char tiff_name[] = "TIFF";

// The callbacks are declared ahead of the class, since open passes them, and defined after it,
// since they reach into a TiffReader.
tsize_t read_proc(thandle_t h, tdata_t buf, tsize_t n);
tsize_t write_proc(thandle_t, tdata_t, tsize_t) { return -1; }
toff_t seek_proc(thandle_t h, toff_t off, int whence);
// Leaves the stream open, so closing the TIFF handle does not end the caller's FILE.
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h);
// Zero says that nothing is mapped, so all reading goes through read_proc and seek_proc.
int map_proc(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmap_proc(thandle_t, tdata_t, toff_t) {}

// Reads in the order open, start, then one row call for each row. The object must stay where it is
// once open has run, because libtiff holds its address for the I/O callbacks and the error
// handler.
class TiffReader final : public CodecReader {
 public:
  ~TiffReader() override {
    if (tif_ != nullptr) TIFFClose(tif_);
  }

  // Borrowed from the caller of open and never closed here; public because the callbacks outside
  // the class read through it.
  std::FILE* file = nullptr;

  bool open(std::FILE* f) override {
    // Set before libtiff is called, which reads the header through read_proc while it is still
    // opening.
    file = f;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (opts == nullptr) return fail("out of memory", true);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tiff_memory_limit);
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, this);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, this);
    // In the mode, r is for reading, m turns memory mapping off and C lets libtiff treat one large
    // uncompressed strip as several smaller ones.
    tif_ = TIFFClientOpenExt(tiff_name, "rmC", this, read_proc, write_proc, seek_proc, close_proc, size_proc, map_proc,
                             unmap_proc, opts);
    TIFFOpenOptionsFree(opts);
    if (tif_ == nullptr) return failed();
    uint32_t w = 0, h = 0;
    if (TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h) != 1)
      return fail("no image size");
    width = w;
    height = h;
    return true;
  }

  // Turns the tags into a form, or into values for heights, and refuses what row cannot deliver.
  // prepare comes last because its buffer sizes depend on the choices made here.
  bool start() override {
    uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT, compression = 0;
    // libtiff writes through these pointers as variable arguments, so each variable must have
    // exactly the tag's type, here uint16_t.
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp_);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits_);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
    if (TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric) != 1)
      photometric = spp_ >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    // The JPEG codec converts to RGB itself once asked. This has to precede prepare, whose tile
    // and strip sizes must count the converted samples.
    if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
      TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      photometric = PHOTOMETRIC_RGB;
    }
    if (spp_ == 0 || spp_ > 8) return fail("unsupported samples per pixel");
    rereads_cheaply = compression == COMPRESSION_NONE;
    // With one sample a pixel, separate planes and interleaved samples are the same layout, so the
    // simpler path serves.
    separate_ = planar == PLANARCONFIG_SEPARATE && spp_ > 1;
    uint16_t extras = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_EXTRASAMPLES, &extras, &extra);
    form = PixelForm{};
    form.channels = static_cast<uint8_t>(spp_);
    form.bits = static_cast<uint8_t>(bits_);
    const bool whole = bits_ == 8 || bits_ == 16;
    // Alpha counts only as the single extra sample after the colours: RGB with 4 samples gives 4 -
    // 1 = 3, grey with 2 gives 2 - 1 = 1. The test of extras comes first, so extra[0] is read only
    // when it exists.
    const bool alpha_last = extras == 1 && spp_ - 1 == (photometric == PHOTOMETRIC_RGB ? 3 : 1) &&
                            (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
    // Samples that do not fit an unsigned form of at most 16 bits become doubles instead; unsigned
    // 32-bit samples go this way too.
    if (format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_INT || (format == SAMPLEFORMAT_UINT && bits_ == 32)) {
      const bool ok =
          format == SAMPLEFORMAT_IEEEFP ? bits_ == 32 || bits_ == 64 : bits_ == 8 || bits_ == 16 || bits_ == 32;
      if (!ok) return fail("unsupported sample format");
      values = CodecValues::heights;
      value_format_ = format;
    } else if (format != SAMPLEFORMAT_UINT && format != SAMPLEFORMAT_VOID) {
      return fail("unsupported sample format");
    } else if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
      // Depths below 8 bits are taken only with one sample a pixel, so a packed row holds nothing
      // but grey levels.
      if (!(whole || (spp_ == 1 && (bits_ == 1 || bits_ == 2 || bits_ == 4))))
        return fail("unsupported bits per sample");
      form.kind = PixelForm::Kind::grey;
      form.alpha = alpha_last;
      white_ = photometric == PHOTOMETRIC_MINISWHITE;
    } else if (photometric == PHOTOMETRIC_RGB) {
      if (!whole || spp_ < 3) return fail("unsupported RGB image");
      form.kind = PixelForm::Kind::colour;
      form.alpha = alpha_last;
    } else if (photometric == PHOTOMETRIC_PALETTE) {
      // The depth is tested before read_palette runs, which keeps its loops to 256 entries at
      // most.
      if (spp_ != 1 || bits_ > 8 || !read_palette()) return fail("unsupported colour-mapped image");
      form.kind = PixelForm::Kind::index;
    } else {
      return fail("unsupported photometric interpretation");
    }
    // read_band interleaves planes by whole bytes; under 8 bits its sample size would be 0.
    if (separate_ && bits_ < 8) return fail("unsupported bits per sample");
    return prepare();
  }

  // Fills out with one packed row of samples or, for heights, with width doubles, so the caller's
  // buffer must be sized and aligned for the kind in use. Heights are first read into scan_ and
  // converted from there.
  bool row(uint8_t* out) override {
    if (next_ >= height) return fail("no rows left");
    uint8_t* at = values == CodecValues::samples ? out : scan_.data();
    if (!tiled_ && !separate_) {
      if (TIFFReadScanline(tif_, at, next_, 0) < 0) return failed();
    } else {
      // band_rows_ starts at 0, so the first call always loads a band. The second test catches a
      // step back: after a restart with band_top_ at 128, row 0 lies before the band.
      if (next_ >= band_top_ + band_rows_ || next_ < band_top_) {
        // Rounds down to the top of the band: row 300 with bands of 128 rows gives 300 - 44 = 256.
        if (!read_band(next_ - next_ % band_height_)) return false;
      }
      std::memcpy(at, band_.data() + (next_ - band_top_) * row_size_, row_size_);
    }
    ++next_;
    if (values != CodecValues::samples) {
      to_values(at, reinterpret_cast<double*>(out));
    } else if (white_) {
      invert(out);
    }
    return true;
  }

  bool restart() override {
    next_ = 0;
    // Marks the band as empty, so the next row is decoded afresh.
    band_rows_ = 0;
    return true;
  }

  __attribute__((format(printf, 4, 0))) static int on_error(TIFF*, void* user, const char*, const char* fmt,
                                                            va_list ap) {
    auto* t = static_cast<TiffReader*>(user);
    // Keeps the first message, which is nearest the cause; later ones often only follow from it.
    // Returning 1 tells libtiff that the message is dealt with, so its global handler stays
    // silent.
    if (t->message_[0] != '\0') return 1;
    std::vsnprintf(t->message_, sizeof t->message_, fmt, ap);
    // libtiff names the file first, by the name it was opened with.
    const size_t name = std::strlen(tiff_name) + 2;
    // Drops the 6 characters of "TIFF: ". The move overlaps itself, hence memmove, and the 1 added
    // to the length carries the terminating zero along.
    if (std::strncmp(t->message_, tiff_name, name - 2) == 0 && std::strncmp(t->message_ + name - 2, ": ", 2) == 0)
      std::memmove(t->message_, t->message_ + name, std::strlen(t->message_ + name) + 1);
    return 1;
  }
  static int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

 private:
  // A failure that libtiff gave a message for.
  bool failed() {
    why = message_[0] != '\0' ? message_ : "read error";
    // Matches both "Memory" and "memory" in libtiff's wording.
    memory = std::strstr(message_, "emory") != nullptr;
    return false;
  }

  // The colour map's 16-bit entries by their high byte; a map whose entries all fit in 8
  // bits (written so by some programs) as they are.
  bool read_palette() {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (TIFFGetField(tif_, TIFFTAG_COLORMAP, &red, &green, &blue) != 1) return false;
    const size_t n = size_t{1} << bits_;
    bool eight = true;
    // A single entry of 256 or more marks the whole map as 16-bit: 65280 then becomes 65280 >> 8 =
    // 255, while in an 8-bit map 255 stays 255.
    for (size_t k = 0; k < n; ++k) eight = eight && red[k] < 256 && green[k] < 256 && blue[k] < 256;
    const unsigned shift = eight ? 0 : 8;
    for (size_t k = 0; k < n; ++k) {
      palette.rgb[3 * k] = static_cast<uint8_t>(red[k] >> shift);
      palette.rgb[3 * k + 1] = static_cast<uint8_t>(green[k] >> shift);
      palette.rgb[3 * k + 2] = static_cast<uint8_t>(blue[k] >> shift);
      palette.held[k] = true;
    }
    return true;
  }

  bool prepare() {
    tiled_ = TIFFIsTiled(tif_) != 0;
    // Rounded up to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
    row_size_ = (size_t{width} * spp_ * bits_ + 7) / 8;
    try {
      if (values != CodecValues::samples) scan_.resize(row_size_);
      if (tiled_) {
        uint32_t tw = 0, th = 0;
        TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th);
        if (tw == 0 || th == 0) return fail("bad tile size");
        tile_width_ = tw;
        band_height_ = th;
        // libtiff gives 0 for a size it cannot work out, which the empty test below turns into a
        // failure.
        tile_.resize(static_cast<size_t>(TIFFTileSize(tif_)));
      } else if (separate_) {
        uint32_t rows = height;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rows);
        // A file without the tag has a default far above any height, so it is cut to the image. At
        // least 1, because row divides by it.
        band_height_ = std::max<uint32_t>(1, std::min(rows, height));
        tile_.resize(static_cast<size_t>(TIFFStripSize(tif_)));
      }
      if (tiled_ || separate_) {
        // Multiplied as doubles so that the product cannot wrap. Rows of 600000 bytes pass with
        // 256 of them (153.6 million bytes) and fail with 512 (307.2 million), the limit being
        // 268435456.
        if (double(row_size_) * band_height_ > double(tiff_memory_limit) || tile_.empty())
          return fail("tiles too large");
        band_.resize(row_size_ * band_height_);
      }
    } catch (const std::bad_alloc&) {
      return fail("out of memory", true);
    }
    return true;
  }

  // Decodes the rows from `top`, one tile or strip high, into band_.
  bool read_band(uint32_t top) {
    band_top_ = top;
    // The last band may be short: 300 rows in bands of 128 leave 44 from row 256.
    band_rows_ = std::min(band_height_, height - top);
    const size_t planes = separate_ ? spp_ : 1;
    const size_t sample_bytes = bits_ / 8;  // whole bytes whenever there are planes or tiles of them
    for (size_t s = 0; s < planes; ++s) {
      // A strip spans the full width, so without tiles the loop runs once.
      for (uint32_t x0 = 0; x0 < (tiled_ ? width : 1); x0 += tiled_ ? tile_width_ : 1) {
        const tmsize_t got = tiled_ ? TIFFReadTile(tif_, tile_.data(), x0, top, 0, static_cast<uint16_t>(s))
                                    : TIFFReadEncodedStrip(tif_, TIFFComputeStrip(tif_, top, static_cast<uint16_t>(s)),
                                                           tile_.data(), static_cast<tmsize_t>(tile_.size()));
        if (got < 0) return failed();
        // Tiles are stored at full width even past the right edge: with width 1000 and tiles of
        // 256, the one at 768 gives 232 pixels, but its rows still lie 256 apart.
        const uint32_t span = tiled_ ? std::min(tile_width_, width - x0) : width;
        const uint32_t stride_pixels = tiled_ ? tile_width_ : width;
        for (uint32_t y = 0; y < band_rows_; ++y) {
          uint8_t* to = band_.data() + y * row_size_;
          if (!separate_) {
            const size_t bytes = (size_t{span} * spp_ * bits_ + 7) / 8;
            const size_t from = (size_t{stride_pixels} * spp_ * bits_ + 7) / 8 * y;
            // got is what was really decoded; a short tile must not pass off old bytes in tile_ as
            // pixels.
            if (from + bytes > static_cast<size_t>(got)) return fail("tile too short");
            std::memcpy(to + size_t{x0} * spp_ * bits_ / 8, tile_.data() + from, bytes);
            continue;
          }
          const size_t from = size_t{stride_pixels} * sample_bytes * y;
          if (from + span * sample_bytes > static_cast<size_t>(got)) return fail("strip too short");
          // Spreads one plane over the interleaved row: at 16 bits with 3 samples, plane 1 of
          // pixel 2 goes to byte (2 * 3 + 1) * 2 = 14.
          for (uint32_t x = 0; x < span; ++x)
            std::memcpy(to + ((x0 + x) * spp_ + s) * sample_bytes, tile_.data() + from + x * sample_bytes,
                        sample_bytes);
        }
      }
    }
    return true;
  }

  // The first sample of each pixel as a value.
  void to_values(const uint8_t* in, double* out) const {
    const size_t step = size_t{spp_} * bits_ / 8;
    // Gives what value_at would, without its switch at each pixel.
    if (value_format_ == SAMPLEFORMAT_IEEEFP && bits_ == 32) {
      for (size_t x = 0; x < width; ++x, in += step) {
        float f;
        std::memcpy(&f, in, 4);
        out[x] = f;
      }
      return;
    }
    for (size_t x = 0; x < width; ++x, in += step) out[x] = value_at(in);
  }
  // libtiff has already put the samples in the machine's byte order, so copying the bytes is
  // enough; memcpy also allows for unaligned ones. The default case is 64-bit floating point, the
  // one other depth start lets through.
  double value_at(const uint8_t* p) const {
    const bool real = value_format_ == SAMPLEFORMAT_IEEEFP, sign = value_format_ == SAMPLEFORMAT_INT;
    switch (bits_) {
      case 8:
        return sign ? double(static_cast<int8_t>(p[0])) : double(p[0]);
      case 16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return sign ? double(static_cast<int16_t>(v)) : double(v);
      }
      case 32: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        float f;
        std::memcpy(&f, p, 4);
        return real ? double(f) : sign ? double(static_cast<int32_t>(v)) : double(v);
      }
      default: {
        double d;
        std::memcpy(&d, p, 8);
        return d;
      }
    }
  }

  // A grey image whose 0 is white, its grey levels turned round (alpha left as it is).
  void invert(uint8_t* row) const {
    // Flipping the bits gives the maximum less the level at any depth, even for packed pixels: 3
    // at 4 bits becomes 12.
    if (spp_ == 1) {
      for (size_t i = 0; i < row_size_; ++i) row[i] = static_cast<uint8_t>(~row[i]);
      return;
    }
    const size_t bytes = bits_ / 8, step = bytes * spp_;
    for (size_t i = 0; i < row_size_; i += step)
      for (size_t b = 0; b < bytes; ++b) row[i + b] = static_cast<uint8_t>(~row[i + b]);
  }

  TIFF* tif_ = nullptr;
  // The first error since the reader was made; empty while there is none.
  char message_[512] = {};
  uint16_t spp_ = 1, bits_ = 1, value_format_ = SAMPLEFORMAT_UINT;
  bool separate_ = false, tiled_ = false, white_ = false;
  size_t row_size_ = 0;
  uint32_t next_ = 0;
  // The rows now held in band_ are band_top_ up to, but not including, band_top_ + band_rows_.
  uint32_t tile_width_ = 0, band_height_ = 1, band_top_ = 0, band_rows_ = 0;
  std::vector<uint8_t> tile_, band_, scan_;
};

// The handle is the `this` that open passed to libtiff.
TiffReader& reader_of(thandle_t h) { return *static_cast<TiffReader*>(h); }

tsize_t read_proc(thandle_t h, tdata_t buf, tsize_t n) {
  if (n <= 0) return 0;
  return static_cast<tsize_t>(std::fread(buf, 1, static_cast<size_t>(n), reader_of(h).file));
}

toff_t seek_proc(thandle_t h, toff_t off, int whence) {
  std::FILE* f = reader_of(h).file;
  file_offset to = static_cast<file_offset>(off);
  // A negative step arrives as a huge unsigned offset; the signed file_offset makes it negative
  // again before the position is added.
  if (whence == SEEK_CUR) to += tell_file(f);
  if (whence == SEEK_END) to += file_length(f);
  if (to < 0 || !seek_file(f, to)) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(to);
}

toff_t size_proc(thandle_t h) {
  const file_offset n = file_length(reader_of(h).file);
  return n < 0 ? 0 : static_cast<toff_t>(n);
}

}  // namespace

std::unique_ptr<CodecReader> make_tiff_reader() { return std::make_unique<TiffReader>(); }

}  // namespace mav
