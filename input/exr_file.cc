// The OpenEXR container through OpenEXR's core library: the first part's channel Z or depth (or
// a layer's, "<layer>.Z") as distances, else Y, else R as heights, decoded as 32-bit floats a chunk at a time (a block
// of scanlines, or a row of tiles), with the sizes the library accepts bounded per file.
#include <openexr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "input/codec_file.h"
#include "platform/files.h"

namespace mav {

namespace {

// Sides the header may declare (the program refuses those above 32767 itself, before any pixel
// is read), and the largest tile: a row of tiles is held as floats.
constexpr int exr_largest_side = 1 << 24;
// At the widest side the program takes, a row of the tallest tiles is 32767 x 2048 floats, about
// 268 MB.
constexpr int exr_largest_tile = 2048;

// Calls go open, start, then row once per image row from the top; restart goes back to the first
// row. Rows are served from band_, which holds one decoded chunk or row of tiles, and read_band
// runs only when the next row lies outside it.
class ExrReader final : public CodecReader {
 public:
  // The decoder goes first, since destroying it needs the context that exr_finish then frees. The
  // FILE is left open.
  ~ExrReader() override {
    if (decoding_) exr_decoding_destroy(ctx_, &decoder_);
    if (ctx_ != nullptr) exr_finish(&ctx_);
  }

  std::FILE* file = nullptr;
  std::string message;  // the library's last message

  bool open(std::FILE* f) override {
    file = f;
    exr_context_initializer_t init = EXR_DEFAULT_CONTEXT_INITIALIZER;
    // The callbacks find this reader through the pointer, so the object must not move while ctx_
    // is open.
    init.user_data = this;
    init.read_fn = read_at;
    init.size_fn = file_size;
    init.error_handler_fn = on_error;
    init.max_image_width = init.max_image_height = exr_largest_side;
    init.max_tile_width = init.max_tile_height = exr_largest_tile;
    exr_result_t e = exr_start_read(&ctx_, "EXR", &init);
    if (e != EXR_ERR_SUCCESS) return failed(e);
    exr_storage_t storage{};
    exr_attr_box2i_t window{};
    if ((e = exr_get_storage(ctx_, 0, &storage)) != EXR_ERR_SUCCESS) return failed(e);
    if (storage != EXR_STORAGE_SCANLINE && storage != EXR_STORAGE_TILED) return fail("deep images not supported");
    tiled_ = storage == EXR_STORAGE_TILED;
    if ((e = exr_get_data_window(ctx_, 0, &window)) != EXR_ERR_SUCCESS) return failed(e);
    // Both corners of the window belong to it, hence the + 1: 10 to 19 is 10 pixels. The 64-bit
    // sums keep extreme corners from overflowing.
    const int64_t w = int64_t{window.max.x} - window.min.x + 1, h = int64_t{window.max.y} - window.min.y + 1;
    if (w <= 0 || h <= 0 || w > exr_largest_side || h > exr_largest_side) return fail("invalid data window");
    x0_ = window.min.x;
    y0_ = window.min.y;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
    return true;
  }

  bool start() override {
    const exr_attr_chlist_t* channels = nullptr;
    exr_result_t e = exr_get_channels(ctx_, 0, &channels);
    if (e != EXR_ERR_SUCCESS) return failed(e);
    exr_compression_t compression = EXR_COMPRESSION_NONE;
    if ((e = exr_get_compression(ctx_, 0, &compression)) != EXR_ERR_SUCCESS) return failed(e);
    // Uncompressed chunks cost no decompression when the rows are read a second time.
    rereads_cheaply = compression == EXR_COMPRESSION_NONE;
    auto find = [channels](const char* name) {
      for (int k = 0; k < channels->num_channels; ++k)
        if (std::strcmp(channels->entries[k].name.str, name) == 0) return k;
      return -1;
    };
    // A renderer's layers name theirs with the layer first (Blender: "ViewLayer.Depth.Z").
    auto find_last = [channels](const char* name) {
      const size_t n = std::strlen(name);
      for (int k = 0; k < channels->num_channels; ++k) {
        const char* c = channels->entries[k].name.str;
        const size_t len = std::strlen(c);
        // The length test leaves room for the dot before the name: for "Z", "ViewLayer.Depth.Z"
        // has it at index 15, while a bare "Z" is left to find.
        if (len > n && c[len - n - 1] == '.' && std::strcmp(c + len - n, name) == 0) return k;
      }
      return -1;
    };
    int z = find("Z");
    // The first hit wins, in the order Z, depth, a layer's Z, a layer's depth.
    for (int k : {find("depth"), find_last("Z"), find_last("depth")}) z = z >= 0 ? z : k;
    const int y = find("Y"), r = find("R");
    channel_ = z >= 0 ? z : y >= 0 ? y : r;
    if (channel_ < 0) return fail("no channel Z, depth, Y or R");
    const exr_attr_chlist_entry_t& c = channels->entries[channel_];
    // row needs one sample for each pixel of the width and each line of the height.
    if (c.x_sampling != 1 || c.y_sampling != 1) return fail("subsampled channel not supported");
    name_ = c.name.str;
    values = z >= 0 ? CodecValues::distances : CodecValues::heights;
    if (tiled_) {
      uint32_t tw = 0, th = 0;
      exr_tile_level_mode_t levels{};
      exr_tile_round_mode_t round{};
      if ((e = exr_get_tile_descriptor(ctx_, 0, &tw, &th, &levels, &round)) != EXR_ERR_SUCCESS) return failed(e);
      if (tw == 0 || th == 0) return fail("invalid tile size");
      tile_width_ = tw;
      band_height_ = th;
    } else {
      int32_t lines = 0;
      if ((e = exr_get_scanlines_per_chunk(ctx_, 0, &lines)) != EXR_ERR_SUCCESS) return failed(e);
      if (lines <= 0) return fail("invalid chunk size");
      band_height_ = static_cast<uint32_t>(lines);
    }
    try {
      // Allocated once at full band height and reused for each band; the last band may fill only
      // its first rows. The product is taken as size_t so that it cannot wrap at 32 bits.
      band_.assign(size_t{width} * band_height_, 0.0f);
    } catch (const std::bad_alloc&) {
      return fail("out of memory", true);
    }
    return true;
  }

  bool row(uint8_t* out) override {
    if (next_ >= height) return fail("no rows left");
    // After restart band_rows_ is 0, so this test fails for any row and the band is decoded again.
    if (!(next_ >= band_top_ && next_ < band_top_ + band_rows_) && !read_band(next_)) return false;
    const float* from = band_.data() + size_t{next_ - band_top_} * width;
    double* to = reinterpret_cast<double*>(out);
    // The caller's buffer takes width doubles, not floats.
    for (uint32_t x = 0; x < width; ++x) to[x] = from[x];
    ++next_;
    return true;
  }

  bool restart() override {
    next_ = 0;
    band_rows_ = 0;
    return true;
  }

 private:
  // Seeks before each read, so the library may ask for chunks in any order. A failed seek gives
  // -1; a read cut short by the end of the file gives the bytes it got.
  static int64_t read_at(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                         exr_stream_error_func_ptr_t) {
    std::FILE* f = static_cast<ExrReader*>(user)->file;
    if (offset > uint64_t{INT64_MAX} || !seek_file(f, static_cast<file_offset>(offset))) return -1;
    return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(size), f));
  }
  static int64_t file_size(exr_const_context_t, void* user) { return file_length(static_cast<ExrReader*>(user)->file); }
  static void on_error(exr_const_context_t ctx, exr_result_t, const char* msg) {
    void* user = nullptr;
    if (exr_get_user_data(ctx, &user) == EXR_ERR_SUCCESS && user != nullptr && msg != nullptr)
      static_cast<ExrReader*>(user)->message = msg;
  }

  // Prefers the library's own message to the general text for the code, and returns false so that
  // callers can return it directly.
  bool failed(exr_result_t e) {
    why = !message.empty() ? message : exr_get_default_error_message(e);
    memory = e == EXR_ERR_OUT_OF_MEMORY;
    return false;
  }

  // Decodes the chunk (or the row of tiles) that holds row `y` into band_.
  bool read_band(uint32_t y) {
    // The first row of the tile row holding y: row 37 with tiles 16 high gives 32. Scanline chunks
    // take theirs from the chunk info instead.
    const uint32_t top = y - y % band_height_;
    exr_chunk_info_t info{};
    exr_result_t e;
    if (!tiled_) {
      // The library counts scanlines in data window coordinates: with y0_ = -5, row 0 is line -5.
      if ((e = exr_read_scanline_chunk_info(ctx_, 0, y0_ + static_cast<int>(y), &info)) != EXR_ERR_SUCCESS)
        return failed(e);
      const int64_t first = int64_t{info.start_y} - y0_;
      if (first < 0 || first > y || info.height <= 0 || static_cast<uint32_t>(info.height) > band_height_)
        return fail("invalid chunk");
      band_top_ = static_cast<uint32_t>(first);
      band_rows_ = std::min(static_cast<uint32_t>(info.height), height - band_top_);
      // The band must reach past y, or row would index beyond the decoded rows.
      if (band_rows_ > band_height_ || band_top_ + band_rows_ <= y) return fail("invalid chunk");
      return decode(info, band_.data());
    }
    band_top_ = top;
    band_rows_ = std::min(band_height_, height - top);
    // A width of 100 with tiles of 64 takes two tiles, the second at most 36 wide.
    for (uint32_t tx = 0; tx * tile_width_ < width; ++tx) {
      if ((e = exr_read_tile_chunk_info(ctx_, 0, static_cast<int>(tx), static_cast<int>(top / band_height_), 0, 0,
                                        &info)) != EXR_ERR_SUCCESS)
        return failed(e);
      if (static_cast<uint32_t>(info.width) > width - tx * tile_width_ ||
          static_cast<uint32_t>(info.height) > band_rows_)
        return fail("invalid tile");
      // Each tile starts at its own column of the band's first row; the full-width line stride in
      // decode sets them side by side.
      if (!decode(info, band_.data() + size_t{tx} * tile_width_)) return false;
    }
    return true;
  }

  // Runs the decoder on one chunk, the chosen channel going to `to` as floats, rows a band's
  // width apart.
  bool decode(const exr_chunk_info_t& info, float* to) {
    // The pipeline is initialized for the first chunk and updated for later ones, so its buffers
    // can be reused.
    exr_result_t e =
        decoding_ ? exr_decoding_update(ctx_, 0, &info, &decoder_) : exr_decoding_initialize(ctx_, 0, &info, &decoder_);
    if (e != EXR_ERR_SUCCESS) return failed(e);
    decoding_ = true;
    for (int k = 0; k < decoder_.channel_count; ++k) {
      exr_coding_channel_info_t& c = decoder_.channels[k];
      // A null pointer makes the library skip the channel; only the one named name_ is unpacked.
      c.decode_to_ptr = nullptr;
      if (name_ != c.channel_name) continue;
      c.decode_to_ptr = reinterpret_cast<uint8_t*>(to);
      c.user_pixel_stride = sizeof(float);
      c.user_line_stride = static_cast<int32_t>(sizeof(float) * width);
      // Half and integer samples are converted to float by the library.
      c.user_data_type = EXR_PIXEL_FLOAT;
      c.user_bytes_per_element = sizeof(float);
    }
    // Must follow the channel settings above, since the routines are picked to suit the pointers,
    // strides and types.
    if ((e = exr_decoding_choose_default_routines(ctx_, 0, &decoder_)) != EXR_ERR_SUCCESS) return failed(e);
    if ((e = exr_decoding_run(ctx_, 0, &decoder_)) != EXR_ERR_SUCCESS) return failed(e);
    return true;
  }

  exr_context_t ctx_ = nullptr;
  exr_decode_pipeline_t decoder_{};  // EXR_DECODE_PIPELINE_INITIALIZER: all zero
  bool decoding_ = false, tiled_ = false;
  int channel_ = -1;
  std::string name_;
  int32_t x0_ = 0, y0_ = 0;
  // Rows here count from 0 at the top of the data window; band_rows_ = 0 means that no band is
  // held.
  uint32_t tile_width_ = 0, band_height_ = 1, band_top_ = 0, band_rows_ = 0, next_ = 0;
  std::vector<float> band_;
};

}  // namespace

std::unique_ptr<CodecReader> make_exr_reader() { return std::make_unique<ExrReader>(); }

}  // namespace mav
