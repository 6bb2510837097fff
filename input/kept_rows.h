// Rows that a reader's first pass decodes, kept in a nameless scratch file (platform/files.h)
// and read back by the passes after it, so that a file is decoded once; when no scratch file
// can be had, written or read, the reader's decoder is put back at the row needed and the
// rows are decoded again from there.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>

namespace mav {

class KeptRows {
 public:
  // Puts the decoder at row y of a pass from the top, for the rows that were not kept.
  using DecodeFrom = std::function<void(uint32_t y)>;

  KeptRows() = default;
  KeptRows(const KeptRows&) = delete;
  KeptRows& operator=(const KeptRows&) = delete;
  ~KeptRows() { drop(); }

  // Keeps `rows` rows of `row_bytes` bytes each, decoded from `source`, in a scratch file when
  // one can be had and they take at most scratch_ratio times source's length (a small file
  // that decodes to far more, a compression bomb, is decoded again rather than fill the disk).
  // A null source keeps none: the decoder holds the picture, and gives it again at no cost.
  void start(std::FILE* source, size_t row_bytes, uint32_t rows, DecodeFrom decode_from);
  static constexpr int64_t scratch_ratio = 256;

  // True while the rows are kept.
  bool kept() const { return file_ != nullptr; }
  // Keeps the next row of the first pass; a failure lets the scratch file go.
  void write(const void* row);
  // Starts a pass from the top: from the scratch file, or else the decoder's.
  void rewind();
  // The pass's next row into `row`: true when it came from the scratch file; false when the
  // caller decodes it (the decoder is at that row).
  bool read(void* row);
  // Lets the scratch file go: the rows are decoded from now on.
  void drop();

 private:
  std::FILE* file_ = nullptr;
  size_t row_bytes_ = 0;
  uint32_t next_ = 0;  // the row the pass reads next
  DecodeFrom decode_from_;
};

}  // namespace mav
