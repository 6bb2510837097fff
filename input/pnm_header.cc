// Netpbm header parser and sample reader: the PBM/PGM/PPM token header, the PAM line header,
// and raw (binary) or plain (decimal) samples. Holds no state between calls.
#include "input/pnm_header.h"

#include <cstring>

namespace mav {

namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Skips white space and "#" comments (to the end of their line); returns the next byte.
int next_token_byte(std::FILE* f) {
  for (;;) {
    int c = std::getc(f);
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != EOF) c = std::getc(f);
    }
    if (c == EOF || !is_space(c)) return c;
  }
}

// A decimal number that starts with `c`, saturated at `cap`; `c` ends as the byte after it.
bool read_decimal(std::FILE* f, int& c, uint32_t cap, uint32_t& value) {
  if (!is_digit(c)) return false;
  uint64_t v = 0;
  while (is_digit(c)) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > cap) v = uint64_t{cap} + 1;
    c = std::getc(f);
  }
  value = static_cast<uint32_t>(v > cap ? cap : v);
  return v <= cap;
}

// One header number of PGM or PPM: white space and comments first; the byte that ends it is
// white space (consumed) or the start of a comment (left for the next token).
bool header_number(std::FILE* f, uint32_t& value) {
  int c = next_token_byte(f);
  if (!read_decimal(f, c, UINT32_MAX, value)) return false;
  if (c == '#') return std::ungetc(c, f) != EOF;
  return is_space(c);
}

bool valid_maxval(uint32_t v) { return v >= 1 && v <= 65535; }

PnmResult read_pnm_token_header(std::FILE* f, PnmHeader& h) {
  if (!header_number(f, h.width) || !header_number(f, h.height)) return PnmResult::invalid;
  // The maxval ends with exactly one white-space byte; the samples follow it.
  int c = next_token_byte(f);
  if (!read_decimal(f, c, UINT32_MAX, h.maxval) || !is_space(c) || !valid_maxval(h.maxval)) return PnmResult::invalid;
  h.channels = (h.format == 3 || h.format == 6) ? 3 : 1;
  return PnmResult::ok;
}

// One PAM header line without its end, leading white space dropped (a comment, of any length,
// comes back as "#"); false at the end of the file or for a line too long to be a header line.
bool pam_line(std::FILE* f, char* line, size_t size) {
  int c = std::getc(f);
  while (c == ' ' || c == '\t') c = std::getc(f);
  if (c == '#') {
    while (c != '\n' && c != EOF) c = std::getc(f);
    std::strcpy(line, "#");
    return c != EOF;
  }
  size_t n = 0;
  while (c != '\n' && c != EOF) {
    if (n + 1 >= size) return false;
    line[n++] = static_cast<char>(c);
    c = std::getc(f);
  }
  while (n > 0 && is_space(line[n - 1])) --n;
  line[n] = '\0';
  return c != EOF || n > 0;
}

// The whole of `text` as a decimal number up to `cap`.
bool pam_number(const char* text, uint32_t cap, uint32_t& value) {
  uint64_t v = 0;
  if (!is_digit(*text)) return false;
  for (; *text != '\0'; ++text) {
    if (!is_digit(*text)) return false;
    v = v * 10 + static_cast<uint64_t>(*text - '0');
    if (v > cap) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

PnmResult read_pam_header(std::FILE* f, PnmHeader& h) {
  char line[256];
  char tupltype[256] = "";
  bool have_width = false, have_height = false, have_depth = false, have_maxval = false;
  for (;;) {
    if (!pam_line(f, line, sizeof line)) return PnmResult::invalid;
    if (line[0] == '\0' || line[0] == '#') continue;
    char* value = line;
    while (*value != '\0' && !is_space(*value)) ++value;
    if (*value != '\0') *value++ = '\0';
    while (is_space(*value)) ++value;
    if (std::strcmp(line, "ENDHDR") == 0) break;
    bool ok = true;
    if (std::strcmp(line, "WIDTH") == 0) {
      ok = have_width = pam_number(value, UINT32_MAX, h.width);
    } else if (std::strcmp(line, "HEIGHT") == 0) {
      ok = have_height = pam_number(value, UINT32_MAX, h.height);
    } else if (std::strcmp(line, "DEPTH") == 0) {
      ok = have_depth = pam_number(value, UINT32_MAX, h.channels);
    } else if (std::strcmp(line, "MAXVAL") == 0) {
      ok = have_maxval = pam_number(value, 65535, h.maxval) && valid_maxval(h.maxval);
    } else if (std::strcmp(line, "TUPLTYPE") == 0) {
      // Repeated TUPLTYPE lines make one type, joined by spaces.
      size_t used = std::strlen(tupltype);
      if (used > 0 && used + 1 < sizeof tupltype) tupltype[used++] = ' ';
      ok = used + std::strlen(value) < sizeof tupltype;
      if (ok) std::strcpy(tupltype + used, value);
    } else {
      ok = false;
    }
    if (!ok) return PnmResult::invalid;
  }
  if (!have_width || !have_height || !have_depth || !have_maxval) return PnmResult::invalid;

  struct Type {
    const char* name;
    uint32_t channels;
    bool alpha;
  };
  static constexpr Type types[] = {
      {"GRAYSCALE", 1, false}, {"GRAYSCALE_ALPHA", 2, true}, {"RGB", 3, false}, {"RGB_ALPHA", 4, true}};
  if (std::strncmp(tupltype, "BLACKANDWHITE", 13) == 0) return PnmResult::unsupported;
  // A PAM without a tuple type is read by its depth.
  for (const Type& t : types) {
    if (tupltype[0] == '\0' ? h.channels == t.channels : std::strcmp(tupltype, t.name) == 0) {
      if (h.channels != t.channels) return PnmResult::invalid;
      h.alpha = t.alpha;
      return PnmResult::ok;
    }
  }
  return PnmResult::invalid;
}

uint16_t clamp(uint32_t v, uint32_t maxval) { return static_cast<uint16_t>(v > maxval ? maxval : v); }

}  // namespace

bool is_pnm_signature(const uint8_t* bytes) {
  return bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' && (is_space(bytes[2]) || bytes[2] == '#');
}

PnmResult read_pnm_header(std::FILE* f, PnmHeader& h) {
  int p = std::getc(f);
  int digit = std::getc(f);
  if (p != 'P' || digit < '1' || digit > '7') return PnmResult::invalid;
  return read_pnm_header_rest(f, digit, h);
}

PnmResult read_pnm_header_rest(std::FILE* f, int format, PnmHeader& h) {
  h = PnmHeader{};
  h.format = format - '0';
  if (h.format < 1 || h.format > 7) return PnmResult::invalid;
  if (h.format == 1 || h.format == 4) return PnmResult::unsupported;
  h.plain = h.format <= 3;
  return h.format == 7 ? read_pam_header(f, h) : read_pnm_token_header(f, h);
}

size_t pnm_sample_bytes(const PnmHeader& h) { return h.maxval < 256 ? 1 : 2; }

PnmResult read_pnm_samples(std::FILE* f, const PnmHeader& h, uint16_t* out, size_t count) {
  if (h.plain) {
    for (size_t i = 0; i < count; ++i) {
      int c = next_token_byte(f);
      if (c == EOF) return PnmResult::cut;
      uint32_t v = 0;
      read_decimal(f, c, 65535, v);
      if (c != EOF && !is_space(c)) {
        if (c != '#') return PnmResult::bad_sample;
        std::ungetc(c, f);
      }
      out[i] = clamp(v, h.maxval);
    }
    return PnmResult::ok;
  }
  const size_t bytes = pnm_sample_bytes(h);
  uint8_t block[8192];
  const size_t per_block = sizeof block / bytes;
  while (count > 0) {
    const size_t k = count < per_block ? count : per_block;
    if (std::fread(block, 1, k * bytes, f) != k * bytes) return PnmResult::cut;
    if (bytes == 1) {
      for (size_t i = 0; i < k; ++i) out[i] = clamp(block[i], h.maxval);
    } else {
      for (size_t i = 0; i < k; ++i) out[i] = clamp(uint32_t{block[2 * i]} << 8 | block[2 * i + 1], h.maxval);
    }
    out += k;
    count -= k;
  }
  return PnmResult::ok;
}

}  // namespace mav
