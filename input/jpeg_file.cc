// The JPEG container through libjpeg-turbo's jpeglib.h: grey images as 8-bit grey, colour
// decoded to RGB, a scanline at a time; its warnings (a cut or damaged file) are failures, and
// its memory and the scans of a progressive file are bounded.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

// jpeglib.h needs FILE and size_t first.
#include <jpeglib.h>
// The message codes.
#include <jerror.h>

#include "input/codec_file.h"

namespace mav {

namespace {

// What a hostile file can make the library take: memory for a progressive or multi-scan image's
// coefficients, and progressive scans (each a pass over them).
constexpr long jpeg_memory_limit = 1L << 30;
constexpr int jpeg_scan_limit = 500;

struct JpegErrors {
  jpeg_error_mgr mgr{};
  jpeg_progress_mgr progress{};
  std::jmp_buf jump{};
  char text[JMSG_LENGTH_MAX] = {};
  bool memory = false;
};

JpegErrors& errors_of(j_common_ptr c) { return *reinterpret_cast<JpegErrors*>(c->err); }

[[noreturn]] void jpeg_fails(j_common_ptr c) {
  JpegErrors& e = errors_of(c);
  c->err->format_message(c, e.text);
  e.memory = c->err->msg_code == JERR_OUT_OF_MEMORY;
  std::longjmp(e.jump, 1);
}

// A warning (level -1: corrupt data, a file that ends early) ends the decoding too; trace
// messages are dropped.
void jpeg_message(j_common_ptr c, int level) {
  if (level < 0) jpeg_fails(c);
}

void jpeg_scans(j_common_ptr c) {
  const auto d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number <= jpeg_scan_limit) return;
  JpegErrors& e = errors_of(c);
  std::snprintf(e.text, sizeof e.text, "more than %d scans", jpeg_scan_limit);
  std::longjmp(e.jump, 1);
}

class JpegReader final : public CodecReader {
 public:
  ~JpegReader() override { end(); }

  bool open(std::FILE* f) override {
    file_ = f;
    if (setjmp(errors_.jump) != 0) return failed();
    begin();
    width = info_.image_width;
    height = info_.image_height;
    return true;
  }

  bool start() override {
    if (setjmp(errors_.jump) != 0) return failed();
    const bool grey = info_.num_components == 1;
    info_.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&info_);
    form = PixelForm{};
    form.kind = grey ? PixelForm::Kind::grey : PixelForm::Kind::colour;
    form.channels = grey ? 1 : 3;
    return true;
  }

  bool row(uint8_t* out) override {
    if (setjmp(errors_.jump) != 0) return failed();
    JSAMPROW rows[1] = {out};
    if (info_.output_scanline >= info_.output_height || jpeg_read_scanlines(&info_, rows, 1) != 1) {
      std::strcpy(errors_.text, "no rows left");
      return failed();
    }
    // After the last row the file is read on to its end marker.
    if (info_.output_scanline == info_.output_height) jpeg_finish_decompress(&info_);
    return true;
  }

  bool restart() override {
    end();
    if (std::fseek(file_, 0, SEEK_SET) != 0) {
      why = "cannot read the file again";
      return false;
    }
    if (setjmp(errors_.jump) != 0) return failed();
    begin();
    return start();
  }

 private:
  // A fresh decompressor on the file from its position, its header read.
  void begin() {
    info_.err = jpeg_std_error(&errors_.mgr);
    errors_.mgr.error_exit = jpeg_fails;
    errors_.mgr.emit_message = jpeg_message;
    jpeg_create_decompress(&info_);
    made_ = true;
    info_.mem->max_memory_to_use = jpeg_memory_limit;
    errors_.progress.progress_monitor = jpeg_scans;
    info_.progress = &errors_.progress;
    jpeg_stdio_src(&info_, file_);
    jpeg_read_header(&info_, TRUE);
  }

  void end() {
    if (made_) jpeg_destroy_decompress(&info_);
    made_ = false;
  }

  bool failed() {
    why = errors_.text;
    memory = errors_.memory;
    return false;
  }

  std::FILE* file_ = nullptr;
  jpeg_decompress_struct info_{};
  JpegErrors errors_;
  bool made_ = false;
};

}  // namespace

std::unique_ptr<CodecReader> make_jpeg_reader() { return std::make_unique<JpegReader>(); }

}  // namespace mav
