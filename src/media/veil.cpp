/*
 * Turns a JPEG into a 6 × 4 PNG of average colours, returned as a data URL. Veil passes the bytes
 * to DecodeIntoCells, which adds every pixel to the sums of its cell, then divides the sums into
 * RGBA pixels and has EncodePng write them to a string. Both image libraries report fatal errors
 * by a long jump, which each helper catches and turns into false. Buffers with destructors
 * therefore belong to Veil, outside the frames that are jumped through.
 */
#include "media/veil.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "media/stills.h"

namespace zv::media {
namespace {

constexpr int kCols = 6;
constexpr int kRows = 4;

// Sums of 16-bit channel values and the pixel count for each cell. 64 bits are ample: even 65535 ×
// 65535 pixels of value 65535 add up to less than 2^48.
struct CellSums {
  uint64_t r[kRows][kCols] = {};
  uint64_t g[kRows][kCols] = {};
  uint64_t b[kRows][kCols] = {};
  uint64_t n[kRows][kCols] = {};
};

// libjpeg reports fatal errors through error_exit, which must not return; it jumps back here.
struct JpegError {
  // Must stay the first member: libjpeg knows only the address of mgr, and OnJpegError casts it
  // back to the whole JpegError.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Replaces libjpeg's printing to standard error. Warnings are not fatal, so a picture with
// recoverable damage still gives a mosaic.
void IgnoreJpegMessage(j_common_ptr) {}

// Only plain data lives in this frame, so the long jump skips no destructor. The picture is
// summed row by row into the cells; it is never held whole in memory.
bool DecodeIntoCells(const unsigned char* data, size_t size, std::vector<unsigned char>* row,
                     CellSums* sums, char* message) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.output_message = IgnoreJpegMessage;
  // Set before the first libjpeg call that can fail. The message is copied out because err
  // disappears with this frame; `message` must have room for JMSG_LENGTH_MAX bytes.
  if (setjmp(err.jump)) {
    std::memcpy(message, err.message, JMSG_LENGTH_MAX);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // Has to stand between jpeg_read_header, which sets the defaults, and jpeg_start_decompress,
  // which uses them. It guarantees the three bytes per pixel that the row size and the sums rely
  // on.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const uint64_t width = cinfo.output_width;
  const uint64_t height = cinfo.output_height;
  row->resize(width * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Read before jpeg_read_scanlines, which moves output_scanline on to the next row.
    uint64_t y = cinfo.output_scanline;
    JSAMPROW rows[1] = {row->data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    // Row i of cells covers y in [height*i/4, height*(i+1)/4).
    for (int i = 0; i < kRows; ++i) {
      // With height 10 the bands are [0,2), [2,5), [5,7) and [7,10), so y = 4 belongs to row 1.
      // Neighbouring bands share their bound, so no pixel is missed or counted twice.
      if (y < height * i / kRows || y >= height * (i + 1) / kRows) continue;
      for (int j = 0; j < kCols; ++j) {
        for (uint64_t x = width * j / kCols; x < width * (j + 1) / kCols; ++x) {
          // 16-bit channel values, as a 16-bit colour model would give them.
          sums->r[i][j] += (*row)[x * 3] * 257u;
          sums->g[i][j] += (*row)[x * 3 + 1] * 257u;
          sums->b[i][j] += (*row)[x * 3 + 2] * 257u;
          sums->n[i][j] += 1;
        }
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

// Nothing is buffered, yet the function is needed: given a null one, libpng would use its default,
// which treats the string pointer as a FILE.
void FlushPng(png_structp) {}

bool EncodePng(const unsigned char (*pixels)[kCols * 4], std::string* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  // info is tested first because png_jmpbuf is only needed once both structs exist. Later libpng
  // errors land here too, and whatever was already appended to `out` is then of no use.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, out, AppendPng, FlushPng);
  png_set_IHDR(png, info, kCols, kRows, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int i = 0; i < kRows; ++i) png_write_row(png, const_cast<png_bytep>(pixels[i]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::string> Veil(std::string_view jpeg) {
  std::vector<unsigned char> row;
  CellSums sums;
  char message[JMSG_LENGTH_MAX] = {};
  if (!DecodeIntoCells(reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &row,
                       &sums, message)) {
    return Fail(Error::Invalid(std::string("decode jpeg: ") + message));
  }
  unsigned char pixels[kRows][kCols * 4] = {};  // cells without pixels stay transparent black
  for (int i = 0; i < kRows; ++i) {
    for (int j = 0; j < kCols; ++j) {
      uint64_t n = sums.n[i][j];
      // Happens with pictures narrower than 6 or lower than 4 pixels: at width 4, column 0 covers
      // [0,0).
      if (n == 0) continue;
      // Back to 8 bits by dropping the low byte: a cell of value 200 averages 51400, and 51400 >>
      // 8 is 200. Fractions are cut off, not rounded.
      pixels[i][j * 4] = static_cast<unsigned char>((sums.r[i][j] / n) >> 8);
      pixels[i][j * 4 + 1] = static_cast<unsigned char>((sums.g[i][j] / n) >> 8);
      pixels[i][j * 4 + 2] = static_cast<unsigned char>((sums.b[i][j] / n) >> 8);
      pixels[i][j * 4 + 3] = 255;
    }
  }
  std::string png;
  if (!EncodePng(pixels, &png)) return Fail(Error::Internal("encode png"));
  return "data:image/png;base64," + Base64(png);
}

}  // namespace zv::media
