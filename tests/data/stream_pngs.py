# Two 8 x 2 grey ramps as PNG files, for the corpus scripts: one whose zlib stream goes on 40
# bytes past the rows to a wrong checksum, and one whose stream lacks its checksum; a reader
# that follows the stream to its end refuses both. Usage: stream_pngs.py PAST SHORT
import struct
import sys
import zlib

rows = b''.join(b'\0' + bytes(range(128 * y, 128 * y + 128, 16)) for y in range(2))


def png(name, stream):
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    ihdr = struct.pack('>IIBBBBB', 8, 2, 8, 0, 0, 0, 0)
    with open(name, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', stream) + chunk(b'IEND', b''))


png(sys.argv[1], zlib.compress(rows + bytes(40))[:-4] + struct.pack('>I', zlib.adler32(rows)))
png(sys.argv[2], zlib.compress(rows)[:-4])
