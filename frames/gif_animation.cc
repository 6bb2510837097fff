// Animated GIF and APNG files from single runs' files: the frames' own image data copied into
// the animation's framing, the GIF's blocks and the PNG's chunks checked as they are taken.
#include "frames/gif_animation.h"

#include <zlib.h>

#include <cstring>

#include "common/fatal.h"

namespace mav {

namespace {

[[noreturn]] void write_error() { throw Failure{ErrorCode::file, "error writing output file\n", true}; }
// Both parsers below end here on any mismatch, so a frame is either copied byte for byte or
// refused; it is not repaired.
[[noreturn]] void not_ours(const char* what) {
  throw Failure{ErrorCode::input, std::string("A frame's ") + what + " is not as a single run writes it\n", false};
}

void put(std::FILE* fp, const void* p, size_t n) {
  // A zero length is skipped, which lets a chunk without data pass a null pointer.
  if (n > 0 && std::fwrite(p, 1, n, fp) != n) write_error();
}
void put32be(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint32_t get32be(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

// The stream is closed even when the flush failed, and the caller's pointer is cleared in both
// cases, so a destructor running after a thrown write error does not close it twice.
bool close_checked(std::FILE*& fp) {
  const bool ok = std::fflush(fp) == 0 && !std::ferror(fp);
  const bool closed = std::fclose(fp) == 0;
  fp = nullptr;
  return ok && closed;
}

// The parts of a GIF87a file a single run writes: the screen descriptor (7 bytes), the global
// colour map, the image descriptor (9 bytes after ',') and the image data (code size byte,
// sub-blocks, terminator).
struct GifParts {
  // The pointers look into the vector given to gif_parts and own nothing, so they hold only while
  // that vector lives unchanged.
  const uint8_t* screen = nullptr;
  const uint8_t* map = nullptr;
  size_t map_size = 0;
  const uint8_t* descriptor = nullptr;
  const uint8_t* data = nullptr;
  size_t data_size = 0;
};

GifParts gif_parts(const std::vector<uint8_t>& g) {
  GifParts p;
  const size_t n = g.size();
  if (n < 13 || std::memcmp(g.data(), "GIF87a", 6) != 0) not_ours("GIF file");
  p.screen = g.data() + 6;
  if (!(p.screen[4] & 0x80)) not_ours("GIF colour map");
  // The low three bits of the flags give the map's size: 7 means 256 colours, so 3 * 256 = 768
  // bytes, and the image's ',' is then expected at 13 + 768 = 781.
  p.map_size = 3 * (size_t{1} << ((p.screen[4] & 7) + 1));
  size_t at = 13 + p.map_size;
  // Eleven bytes must remain: the ',', the nine of the descriptor and the code size byte. The
  // sub-block walk then starts inside the file or exactly at its end.
  if (n < at + 11 || g[at] != ',') not_ours("GIF image");
  p.map = g.data() + 13;
  p.descriptor = g.data() + at + 1;
  if (p.descriptor[8] & 0x80) not_ours("GIF image");
  at += 10;
  // From here `at` hops from one sub-block's length byte to the next until a zero length. A length
  // that reaches past the end leaves `at` >= n, which is refused below.
  const size_t start = at++;  // the code size byte
  while (at < n && g[at] != 0) at += size_t{g[at]} + 1;
  if (at >= n) not_ours("GIF image data");
  p.data = g.data() + start;
  // The count includes both the code size byte and the zero terminator, so the image can be
  // written out again in one piece.
  p.data_size = at + 1 - start;
  return p;
}

// One chunk of a PNG file: its type and data.
struct PngChunk {
  char type[5] = {};
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

// Splits the file into chunks whose data pointers look into `png`, which has to outlive the
// result. Stored CRCs are not compared; chunk() computes new ones for what is copied.
std::vector<PngChunk> png_chunks(const std::vector<uint8_t>& png) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) not_ours("PNG file");
  std::vector<PngChunk> chunks;
  size_t at = 8;
  // Twelve bytes is the least a chunk takes: length, type and CRC at four each. The loop condition
  // also keeps the subtraction in the size check from wrapping below zero.
  while (at + 12 <= png.size()) {
    PngChunk c;
    c.size = get32be(&png[at]);
    std::memcpy(c.type, &png[at + 4], 4);
    if (c.size > png.size() - at - 12) not_ours("PNG chunk");
    c.data = &png[at + 8];
    chunks.push_back(c);
    at += 12 + size_t{c.size};
  }
  // Stray bytes after the last whole chunk show as `at` short of the size. IHDR must be exactly 13
  // bytes because add copies and compares that many without looking again.
  if (at != png.size() || chunks.empty() || std::strcmp(chunks.front().type, "IHDR") != 0 ||
      chunks.front().size != 13 || std::strcmp(chunks.back().type, "IEND") != 0)
    not_ours("PNG file");
  return chunks;
}

}  // namespace

int gif_delay(Rate rate, long k) {
  // Without a usable rate each frame gets 4 hundredths, which is 25 frames a second.
  if (rate.num <= 0 || rate.den <= 0) return 4;
  // The time of frame k in hundredths, rounded: 100 * k * den / num.
  const auto at = [&rate](long i) {
    const long long t = 100LL * i * rate.den;
    return (t + rate.num / 2) / rate.num;
  };
  // Taking the difference of two rounded times keeps rounding errors from adding up. At 30 frames
  // a second the times are 0, 3, 7, 10, giving delays of 3, 4, 3. Above 50 a second the minimum of
  // 2 applies and playback runs slower than the rate.
  const long long d = at(k + 1) - at(k);
  return static_cast<int>(d < 2 ? 2 : d > 65535 ? 65535 : d);
}

GifAnimation::GifAnimation(const std::string& name) : name_(name) {
  fp_ = std::fopen(name.c_str(), "wb");
  if (!fp_) throw Failure{ErrorCode::file, "error: could not open output file\n", true};
}

GifAnimation::~GifAnimation() {
  if (fp_) std::fclose(fp_);
}

// Needs the file still open, so it comes before finish. The first call also writes the header,
// taken from that frame.
void GifAnimation::add(const std::vector<uint8_t>& gif, int delay) {
  const GifParts p = gif_parts(gif);
  const bool first = !started_;
  if (first) {
    // The runs write GIF87a, but the extension blocks added here belong to GIF89a.
    put(fp_, "GIF89a", 6);
    put(fp_, p.screen, 7);
    put(fp_, p.map, p.map_size);
    palette_.assign(p.map, p.map + p.map_size);
    // Loop forever: the NETSCAPE2.0 application extension with a loop count of 0.
    static const uint8_t loop[19] = {0x21, 0xFF, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                                     'E',  '2',  '.', '0', 3,   1,   0,   0,   0};
    put(fp_, loop, sizeof loop);
    started_ = true;
  }
  const bool local = !first && !(p.map_size == palette_.size() && std::memcmp(p.map, palette_.data(), p.map_size) == 0);
  // Graphic control extension: nothing to dispose of (every frame covers the screen), no
  // transparency, the delay.
  const uint8_t control[8] = {
      0x21, 0xF9, 4, 0x04, static_cast<uint8_t>(delay & 0xFF), static_cast<uint8_t>((delay >> 8) & 0xFF), 0, 0};
  put(fp_, control, sizeof control);
  uint8_t descriptor[10];
  descriptor[0] = ',';
  std::memcpy(descriptor + 1, p.descriptor, 9);
  // Byte 9, counting the ',', holds the descriptor's flags: 0x80 announces a local map and the low
  // bits repeat the size of this frame's own map, so 256 colours give 0x87.
  if (local) descriptor[9] = static_cast<uint8_t>(0x80 | (p.screen[4] & 7));
  put(fp_, descriptor, sizeof descriptor);
  if (local) put(fp_, p.map, p.map_size);
  put(fp_, p.data, p.data_size);
}

void GifAnimation::finish() {
  if (!fp_) return;
  if (!started_) {
    std::fclose(fp_);
    fp_ = nullptr;
    return;
  }
  put(fp_, ";", 1);
  if (!close_checked(fp_)) write_error();
}

ApngAnimation::ApngAnimation(const std::string& name, Rate rate) : name_(name), rate_(rate) {
  fp_ = std::fopen(name.c_str(), "wb");
  if (!fp_) throw Failure{ErrorCode::file, "Failed to open output file " + name + "\n", false};
}

ApngAnimation::~ApngAnimation() {
  if (fp_) std::fclose(fp_);
}

void ApngAnimation::chunk(const char* type, const uint8_t* data, size_t n) {
  uint8_t head[8];
  put32be(head, static_cast<uint32_t>(n));
  std::memcpy(head + 4, type, 4);
  // The CRC covers type and data but not the length. crc32 returns its start value when given a
  // null pointer, which would lose the type's part, hence the test on n.
  uLong crc = crc32(0L, head + 4, 4);
  if (n > 0) crc = crc32(crc, data, static_cast<uInt>(n));
  uint8_t tail[4];
  put32be(tail, static_cast<uint32_t>(crc));
  put(fp_, head, 8);
  put(fp_, data, n);
  put(fp_, tail, 4);
}

void ApngAnimation::add(const std::vector<uint8_t>& png, long k) {
  const std::vector<PngChunk> chunks = png_chunks(png);
  // The type names go in with the data, so two frames match only with the same palette chunks in
  // the same order.
  std::vector<uint8_t> palette;
  for (const PngChunk& c : chunks)
    if (std::strcmp(c.type, "PLTE") == 0 || std::strcmp(c.type, "tRNS") == 0) {
      palette.insert(palette.end(), c.type, c.type + 4);
      palette.insert(palette.end(), c.data, c.data + c.size);
    }
  const PngChunk& ihdr = chunks.front();
  if (frames_ == 0) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    put(fp_, signature, 8);
    header_.assign(ihdr.data, ihdr.data + 13);
    palette_ = palette;
    chunk("IHDR", ihdr.data, 13);
    // Skips the chunk's length and type, four bytes each, to remember where the frame count goes.
    actl_at_ = std::ftell(fp_) + 8;
    const uint8_t actl[8] = {};  // frame count written at the end; 0 plays: loop forever
    chunk("acTL", actl, 8);
    for (const PngChunk& c : chunks)
      if (std::strcmp(c.type, "PLTE") == 0 || std::strcmp(c.type, "tRNS") == 0) chunk(c.type, c.data, c.size);
  } else if (std::memcmp(header_.data(), ihdr.data, 13) != 0 || palette != palette_) {
    throw Failure{ErrorCode::input,
                  "APNG frames share one palette, and frame " + std::to_string(k + 1) +
                      " has other colours (write a GIF or a video)\n",
                  false};
  }
  // Bytes left at zero place the frame at offset 0, 0 and select no disposal and plain
  // overwriting.
  uint8_t fctl[26] = {};
  put32be(fctl, sequence_++);
  std::memcpy(fctl + 4, ihdr.data, 8);  // width and height
  // The delay, den / num seconds, in 16-bit parts: in milliseconds where they do not fit.
  long num = rate_.den, den = rate_.num;
  if (num > 65535 || den > 65535) {
    // For 90000/1501 the denominator does not fit, so the delay becomes (1501000 + 45000) / 90000
    // = 17 milliseconds.
    num = den > 0 ? (1000L * rate_.den + den / 2) / den : 40;
    den = 1000;
  }
  fctl[20] = static_cast<uint8_t>(num >> 8);
  fctl[21] = static_cast<uint8_t>(num);
  fctl[22] = static_cast<uint8_t>(den >> 8);
  fctl[23] = static_cast<uint8_t>(den);
  chunk("fcTL", fctl, sizeof fctl);
  std::vector<uint8_t> fdat;
  for (const PngChunk& c : chunks) {
    if (std::strcmp(c.type, "IDAT") != 0) continue;
    // The first frame stays in plain IDAT chunks, which carry no sequence number and which viewers
    // without APNG support can show.
    if (frames_ == 0) {
      chunk("IDAT", c.data, c.size);
      continue;
    }
    fdat.resize(4 + size_t{c.size});
    // fcTL and fdAT share one counter in file order: the first frame's fcTL takes 0, the second's
    // takes 1 and its first fdAT 2.
    put32be(fdat.data(), sequence_++);
    std::memcpy(fdat.data() + 4, c.data, c.size);
    chunk("fdAT", fdat.data(), fdat.size());
  }
  ++frames_;
}

void ApngAnimation::finish() {
  if (!fp_) return;
  if (frames_ == 0) {
    std::fclose(fp_);
    fp_ = nullptr;
    return;
  }
  // IEND has to go out before the seek back below, while the position is still the end of the
  // file.
  chunk("IEND", nullptr, 0);
  uint8_t actl[12];
  std::memcpy(actl, "acTL", 4);
  put32be(actl + 4, frames_);
  put32be(actl + 8, 0);
  uint8_t crc[4];
  // The CRC is worked out again over the type and the real counts; the eight data bytes and four
  // CRC bytes then exactly cover the placeholder's.
  put32be(crc, static_cast<uint32_t>(crc32(0L, actl, 12)));
  if (std::fflush(fp_) != 0 || std::fseek(fp_, actl_at_, SEEK_SET) != 0) write_error();
  put(fp_, actl + 4, 8);
  put(fp_, crc, 4);
  if (!close_checked(fp_)) write_error();
}

}  // namespace mav
