// An image held in memory as the stream delivers it: bytes appended in blocks of 1 MiB, each
// taken only when bytes arrive for it and never moved once full, so that what is held is what
// was delivered (the last block grows by doubling until it is full: at most the bytes held or
// one block more), never a copy of the whole on growth, and never more than a bound.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mav {

class HeldBytes {
 public:
  // The bytes of a full block, and the least the last one takes.
  static constexpr size_t block_bytes = size_t{1} << 20, least_bytes = 256;

  // Lets go of everything held; from now on at most `limit` bytes are kept.
  void start(size_t limit);
  // Keeps the next n bytes at p, those beyond the limit dropped; false when there is no memory
  // for them (what was kept before stays).
  bool append(const void* p, size_t n);
  // The bytes kept, and the bytes taken for them.
  size_t size() const { return size_; }
  size_t reserved() const { return reserved_; }
  // Byte i, below size().
  uint8_t at(size_t i) const { return blocks_[i / block_bytes][i % block_bytes]; }
  // Copies the n bytes from byte `pos` (pos + n at most size()) to out.
  void copy(size_t pos, size_t n, void* out) const;

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t size_ = 0, reserved_ = 0, limit_ = 0;
};

}  // namespace mav
