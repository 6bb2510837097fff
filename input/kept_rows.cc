// The scratch file of decoded rows: opened within its bound, written by the first pass, read
// back by the passes after it, and the decoder taken back to the first row it cannot give.
#include "input/kept_rows.h"

#include <utility>

#include "platform/files.h"

namespace mav {

void KeptRows::start(std::FILE* source, size_t row_bytes, uint32_t rows, DecodeFrom decode_from) {
  drop();
  row_bytes_ = row_bytes;
  next_ = 0;
  decode_from_ = std::move(decode_from);
  if (!source) return;
  const auto bytes = static_cast<file_offset>(row_bytes) * rows;
  const file_offset length = file_length(source);
  if (length >= 0 && bytes / scratch_ratio <= length) file_ = open_scratch_file(bytes);
}

void KeptRows::write(const void* row) {
  if (file_ && std::fwrite(row, 1, row_bytes_, file_) != row_bytes_) drop();
}

void KeptRows::rewind() {
  next_ = 0;
  if (file_ && std::fflush(file_) == 0 && seek_file(file_, 0)) return;
  drop();
  decode_from_(0);
}

bool KeptRows::read(void* row) {
  if (!file_) return false;
  if (std::fread(row, 1, row_bytes_, file_) == row_bytes_) {
    ++next_;
    return true;
  }
  drop();
  decode_from_(next_);
  return false;
}

void KeptRows::drop() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

}  // namespace mav
