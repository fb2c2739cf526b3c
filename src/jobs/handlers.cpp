#include "jobs/handlers.h"

#include "jobs/edit.h"
#include "jobs/encryption.h"
#include "jobs/kinds.h"
#include "store/errors.h"

namespace zv::jobs {

std::map<std::string, std::function<Result<void>(Ctx&)>, std::less<>> DefaultHandlers() {
  std::map<std::string, std::function<Result<void>(Ctx&)>, std::less<>> h;
  // Kinds whose work is not part of this build fail at once, without retries, saying so.
  for (const Kind& k : Kinds()) {
    std::string kind(k.name);
    // `kind` is captured by value, because the function outlives this pass of the loop.
    h[kind] = [kind](Ctx&) -> Result<void> {
      return Fail(store::ErrInvalid(kind + " jobs are not available yet"));
    };
  }
  h["ingest"] = HandleIngest;
  h["transcode"] = HandleTranscode;
  h["edit"] = HandleEdit;
  h["clip"] = HandleClip;
  h["revert"] = HandleRevert;
  h["import"] = HandleImport;
  h["thumbs"] = HandleThumbs;
  h["preview"] = HandlePreview;
  h["sprite"] = HandleSprite;
  h["intro"] = HandleIntro;
  h["chapter_thumbs"] = HandleChapterThumbs;
  h["purge"] = HandlePurge;
  h["purge_originals"] = HandlePurgeOriginals;
  h["verify"] = HandleVerify;
  h["encrypt"] = HandleEncrypt;
  h["decrypt"] = HandleDecrypt;
  return h;
}

}  // namespace zv::jobs
