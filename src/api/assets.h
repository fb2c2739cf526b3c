// The web client's built files, held in memory with a gzip copy, an entity tag and, for the
// entry page, the Content-Security-Policy that admits exactly its inline scripts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zv::api {

// One file of the tree as the build embeds it: its path inside the tree ("index.html",
// "assets/app-1234.js") and its bytes; the build also gives its gzip -9 copy and its entity
// tag, which are made here when left empty.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
  std::string_view gz = {};
  std::string_view etag = {};
};

// The tree embedded at build time from web/dist (empty when the client was not built).
std::span<const EmbeddedFile> EmbeddedWebFiles();

struct Asset {
  std::string data;
  std::string gz;  // gzip -9 copy; empty when not worth it
  std::string ctype;
  std::string etag;  // "\"<16 hex digits of sha256>\""
};

// Immutable after construction; safe to read from any number of threads.
class Assets {
 public:
  // Loads a tree: files whose own name begins with "." are skipped.
  explicit Assets(std::span<const EmbeddedFile> files);

  // The asset at a URL path ("/index.html"), or null.
  const Asset* Find(std::string_view url_path) const;
  // The entry page ("/index.html"), or null when the client was not built.
  const Asset* entry() const { return Find("/index.html"); }
  // The entry page's Content-Security-Policy ("" without an entry page).
  const std::string& policy() const { return policy_; }

 private:
  std::map<std::string, Asset, std::less<>> table_;
  std::string policy_;
};

// The Content-Type for a path's extension; "application/octet-stream" when unknown.
std::string ContentTypeFor(std::string_view path);
// Text-like types worth compressing.
bool Compressible(std::string_view ctype);
// The policy for an entry page: one sha256 source per inline "<script>" block, in order.
std::string ContentPolicy(std::string_view entry_page);
// Lexical path cleaning: "." and ".." resolved, doubled slashes dropped, rooted at "/".
std::string CleanUrlPath(std::string_view path);

}  // namespace zv::api
