/*
 * Turns the embedded files into a lookup table once, so that serving needs no hashing or
 * compression. The constructor derives the type from the extension, fills in a missing entity tag
 * or gzip copy, and stores each asset under its path with a leading slash. When the table is
 * complete it hashes the entry page's inline scripts into the policy. Find matches keys exactly
 * and does no cleaning of its own; CleanUrlPath yields paths of the same rooted form.
 */
#include "api/assets.h"

#include <openssl/evp.h>

#include <array>
#include <vector>

#include "api/gzip_pool.h"

namespace zv::api {
namespace {

std::array<unsigned char, 32> Sha256(std::string_view data) {
  std::array<unsigned char, 32> md{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md.data(), &len, EVP_sha256(), nullptr);
  return md;
}

std::string Base64(std::span<const unsigned char> bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends. A 32-byte digest needs 4 * 11 + 1 = 45; the call returns 44, and the resize cuts off
  // the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string EtagOf(std::string_view data) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto md = Sha256(data);
  std::string out = "\"";
  // Eight of the 32 digest bytes give the 16 hex digits. The quotes around them are part of an
  // HTTP entity tag's syntax.
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  out.push_back('"');
  return out;
}

}  // namespace

std::string ContentTypeFor(std::string_view path) {
  static const std::map<std::string_view, std::string_view> kTypes = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".webmanifest", "application/manifest+json"},
      {".pdf", "application/pdf"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
  };
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot));
  // The table's keys are lower case, so "APP.JS" is looked up as ".js". The cast matters because
  // std::tolower is undefined for negative char values.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = kTypes.find(ext);
  return it == kTypes.end() ? "application/octet-stream" : std::string(it->second);
}

bool Compressible(std::string_view ctype) {
  return ctype.starts_with("text/") || ctype.find("javascript") != std::string_view::npos ||
         ctype.find("json") != std::string_view::npos ||
         ctype.find("svg") != std::string_view::npos ||
         ctype.find("xml") != std::string_view::npos;
}

std::string ContentPolicy(std::string_view page) {
  std::string sources = "'self'";
  static constexpr std::string_view kOpen = "<script>", kClose = "</script>";
  size_t pos = 0;
  for (;;) {
    // Matches the bare tag only; a script loaded by a src attribute from the same origin is
    // admitted by 'self' instead.
    size_t open = page.find(kOpen, pos);
    if (open == std::string_view::npos) break;
    size_t body = open + kOpen.size();
    size_t close = page.find(kClose, body);
    if (close == std::string_view::npos) break;
    // The hash must cover exactly the bytes between the tags, white space included, or the browser
    // refuses to run the script.
    auto md = Sha256(page.substr(body, close - body));
    sources += " 'sha256-" + Base64(md) + "'";
    pos = close + kClose.size();
  }
  return "default-src 'self'; script-src " + sources +
         " 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
         "media-src 'self' blob:; font-src 'self' data:; connect-src 'self'; "
         "worker-src 'self' blob:; manifest-src 'self'; object-src 'none'; base-uri 'none'; "
         "form-action 'self'; frame-ancestors 'none'";
}

std::string CleanUrlPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view seg = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // A ".." with nothing left to drop is ignored, so the result cannot climb above the root:
      // "/a/../../b//c/." becomes "/b/c".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(seg);
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  // A trailing slash is lost as well, so "/a/" becomes "/a"; only the root itself ends in one.
  return out.empty() ? "/" : out;
}

Assets::Assets(std::span<const EmbeddedFile> files) {
  for (const auto& f : files) {
    std::string_view name = f.path;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) {
      name.remove_prefix(slash + 1);
    }
    if (name.empty() || name.front() == '.') continue;
    Asset a;
    a.data = std::string(f.data);
    a.etag = f.etag.empty() ? EtagOf(a.data) : std::string(f.etag);
    a.ctype = ContentTypeFor(f.path);
    // A file of 512 bytes gets no gzip copy, one of 513 is tried. Either way a copy is kept only
    // if it is smaller than the data, also when the build supplied it.
    if (Compressible(a.ctype) && a.data.size() > 512) {
      std::string gz = f.gz.empty() ? GzipOnce(a.data, 9) : std::string(f.gz);
      if (gz.size() < a.data.size()) a.gz = std::move(gz);
    }
    std::string key = "/" + std::string(f.path);
    // If two files share a path, the later one replaces the earlier.
    table_.insert_or_assign(std::move(key), std::move(a));
  }
  // Must follow the loop, because entry() searches the table that the loop fills.
  if (const Asset* e = entry()) policy_ = ContentPolicy(e->data);
}

const Asset* Assets::Find(std::string_view url_path) const {
  auto it = table_.find(url_path);
  // The pointer refers into the table, so it is valid only as long as this Assets object lives.
  return it == table_.end() ? nullptr : &it->second;
}

}  // namespace zv::api
