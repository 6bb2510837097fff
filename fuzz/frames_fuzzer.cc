// Fuzz target: the frame reader. The input is a file that FFmpeg's libraries open as a video
// (or refuse): its frames are read and converted for a depth map or a pattern, each checked
// to hold exactly its picture's samples; a failure must come as the reader's one message.
//
// Layout: byte 0 bit 0: frames for a pattern (red, green, blue), else for a depth map; bit 1:
// the rest is also taken as a file name with a number field. The rest is the file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/fatal.h"
#include "frames/frame_input.h"
#include "frames/numbered.h"

namespace {

// The file the input is written to, in a folder of its own removed when the process ends.
struct TempFile {
  std::string dir, path;
  TempFile() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mav-frames-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    path = dir + "/clip";
  }
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

const std::string& clip() {
  static const TempFile f;
  return f.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool pattern = data[0] & 1;
  if (data[0] & 2) {
    const std::string name(reinterpret_cast<const char*>(data + 1), std::min<size_t>(size - 1, 200));
    if (auto n = mav::numbered_name(name)) {
      if (mav::frame_name(*n, 7).find(n->before) != 0) std::abort();
    }
    (void)mav::numbered_output(name, 3);
  }
  std::FILE* f = std::fopen(clip().c_str(), "wb");
  if (!f) std::abort();
  if (size > 1) std::fwrite(data + 1, 1, size - 1, f);
  std::fclose(f);
  try {
    auto in = mav::open_video(clip(), pattern ? mav::FrameUse::pattern : mav::FrameUse::depth);
    mav::Frame frame;
    for (int k = 0; k < 6 && in->next(frame); ++k) {
      in->convert(frame);
      if (frame.raw) std::abort();
      const size_t pixels = size_t(frame.width) * size_t(frame.height);
      if (frame.width <= 0 || frame.height <= 0) std::abort();
      if (pattern ? frame.rgb.size() != 3 * pixels || !frame.grey.empty()
                  : frame.grey.size() != pixels || !frame.rgb.empty())
        std::abort();
    }
  } catch (const mav::Failure& e) {
    if (e.text.empty() || e.text.back() != '\n' || e.text.find('\n') != e.text.size() - 1) std::abort();
  }
  return 0;
}
