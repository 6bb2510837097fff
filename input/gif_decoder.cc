// Placeholder: the decoder arrives with the GIF readers.
#include "input/gif_decoder.h"

namespace mav {

int16_t get_byte(GifDecoder&) { return -1; }
int16_t get_next_code(GifDecoder&) { return -1; }
int16_t alloc_gif_stacks(GifDecoder&) { return 1; }
int16_t init_gif_decoder(GifDecoder&) { return -1; }
int16_t decode_gif(GifDecoder&) { return -1; }

}  // namespace mav
