/*
 * Tells image types apart by their leading bytes and reads the size of a PNG or JPEG through
 * libpng and libjpeg. ReadImageHeader goes by the type it is given and does not sniff; a wrong
 * type makes the decoder refuse the bytes. Both libraries report fatal errors through callbacks
 * that must not return, so PngSize and JpegSize set a jump target first, and the callbacks jump
 * back there to free the decoder and return false.
 */
#include "media/image_header.h"

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

namespace zv::media {
namespace {

bool StartsWith(std::string_view bytes, std::string_view sig) {
  return bytes.size() >= sig.size() && bytes.compare(0, sig.size(), sig) == 0;
}

// The bytes a PNG reader takes its input from.
struct PngInput {
  // Borrowed from the caller, who keeps the bytes alive during the read.
  const unsigned char* data;
  size_t size;
  size_t pos = 0;
};

void ReadPng(png_structp png, png_bytep out, png_size_t length) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  // `pos` never exceeds `size`, so the subtraction cannot wrap. png_error does not return, so the
  // copy below runs only when enough bytes remain.
  if (length > in->size - in->pos) png_error(png, "truncated");
  std::memcpy(out, in->data + in->pos, length);
  in->pos += length;
}

// libpng reports errors by a jump to the setjmp below; warnings are not shown to anyone.
void PngWarning(png_structp, png_const_charp) {}
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Plain C control flow only between setjmp and the jump: no object with a destructor lives
// in this frame.
bool PngSize(const unsigned char* data, size_t size, ImageSize* out) {
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  PngInput in{data, size};
  // `png` and `info` are not changed after this point, so their values are still defined when the
  // jump arrives.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Ancillary chunks before the image data are read and dropped; none may grow big in memory.
  png_set_chunk_malloc_max(png, 1 << 20);
  png_set_read_fn(png, &in, ReadPng);
  png_read_info(png, info);
  out->width = png_get_image_width(png, info);
  out->height = png_get_image_height(png, info);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// `mgr` must stay the first member: libjpeg hands back a pointer to it, which JpegExit casts to
// the whole struct to reach `jump`.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

[[noreturn]] void JpegExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}
void JpegQuiet(j_common_ptr) {}

bool JpegSize(const unsigned char* data, size_t size, ImageSize* out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  // Set after jpeg_std_error, which fills in the defaults; the default error_exit ends the
  // process.
  err.mgr.error_exit = JpegExit;
  err.mgr.output_message = JpegQuiet;
  // Comes before jpeg_create_decompress because that call, and jpeg_mem_src on empty input, can
  // already report an error.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  out->width = cinfo.image_width;
  out->height = cinfo.image_height;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

std::string_view SniffImageType(std::string_view b) {
  if (StartsWith(b, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (StartsWith(b, "\xff\xd8\xff")) return "image/jpeg";
  // Bytes 4 to 7 hold the RIFF size and are skipped; "WEBPVP" fills bytes 8 to 13, hence at least
  // 14 bytes.
  if (StartsWith(b, "RIFF") && b.size() >= 14 && b.compare(8, 6, "WEBPVP") == 0) {
    return "image/webp";
  }
  if (StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) return "image/gif";
  if (StartsWith(b, "BM")) return "image/bmp";
  // The length is given because a view made from the bare literal would end at the first zero
  // byte, be empty and match any input.
  if (StartsWith(b, std::string_view("\x00\x00\x01\x00", 4)) ||
      StartsWith(b, std::string_view("\x00\x00\x02\x00", 4))) {
    return "image/x-icon";
  }
  return "";
}

Result<ImageSize> ReadImageHeader(std::string_view bytes, std::string_view type) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  ImageSize size;
  bool ok = false;
  if (type == "image/png") {
    ok = PngSize(data, bytes.size(), &size);
  } else if (type == "image/jpeg") {
    ok = JpegSize(data, bytes.size(), &size);
  } else {
    // GIF, BMP, WebP and icon images end here even though SniffImageType recognises them.
    return Fail(Error::Invalid("unreadable image: no header reader for " + std::string(type)));
  }
  if (!ok) return Fail(Error::Invalid("unreadable image: " + std::string(type)));
  return size;
}

}  // namespace zv::media
