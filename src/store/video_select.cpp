/*
 * Turns the row a statement currently stands on into a Video, reading the columns strictly left to
 * right with one running index. Nullable columns become optionals, with two helpers for the flag
 * and blob cases, and integer flags become bools. It never steps the statement, so the caller must
 * already be on a row.
 */
#include "store/video_select.h"

namespace zv::store {
namespace {

// Keeps NULL apart from 0, so an unknown flag is not read as false.
std::optional<bool> OptBool(const db::Stmt& s, int col) {
  if (s.IsNull(col)) return std::nullopt;
  return s.Int(col) != 0;
}

std::optional<std::string> OptBlob(const db::Stmt& s, int col) {
  if (s.IsNull(col)) return std::nullopt;
  return s.BlobBytes(col);
}

}  // namespace

Video ReadVideoRow(const db::Stmt& s) {
  Video v;
  // Every read advances i, so the order of these lines must match the SELECT list: inserting or
  // moving one shifts all columns after it.
  int i = 0;
  v.n = s.Int(i++);
  v.id = s.Text(i++);
  v.kind = s.Text(i++);
  v.parent_id = s.OptText(i++);
  v.source_start = s.OptDouble(i++);
  v.source_end = s.OptDouble(i++);
  v.title = s.Text(i++);
  v.description = s.Text(i++);
  v.category_id = s.OptInt(i++);
  v.favorite = s.Int(i++) != 0;
  v.status = s.Text(i++);
  v.error = s.OptText(i++);
  v.original_name = s.Text(i++);
  v.source_ext = s.Text(i++);
  v.original_ext = s.Text(i++);
  v.original_size = s.OptInt(i++);
  v.size = s.OptInt(i++);
  v.duration = s.OptDouble(i++);
  v.width = s.OptInt(i++);
  v.height = s.OptInt(i++);
  v.fps = s.OptDouble(i++);
  v.container = s.OptText(i++);
  v.video_codec = s.OptText(i++);
  v.audio_codec = s.OptText(i++);
  v.bitrate = s.OptInt(i++);
  v.compatible = OptBool(s, i++);
  v.fingerprint = s.OptText(i++);
  v.v_file = s.Int(i++);
  v.v_thumb = s.Int(i++);
  v.v_preview = s.Int(i++);
  v.v_sprite = s.Int(i++);
  v.sprite = s.OptText(i++);
  v.lqip = s.OptText(i++);
  v.intro_end = s.OptDouble(i++);
  v.intro_suggested = s.OptDouble(i++);
  v.play_count = s.Int(i++);
  v.watch_seconds = s.Double(i++);
  v.last_watched_at = s.OptInt(i++);
  v.last_position = s.OptDouble(i++);
  v.trim_offset = s.Double(i++);
  v.poster_at = s.OptDouble(i++);
  v.poster_file = s.OptText(i++);
  v.watch_later_at = s.OptInt(i++);
  v.created_at = s.Int(i++);
  v.updated_at = s.Int(i++);
  v.deleted_at = s.OptInt(i++);
  v.encrypted = s.Int(i++) != 0;
  v.enc_key = OptBlob(s, i++);
  v.sealed = OptBlob(s, i++);
  // Index 49, the EXISTS result, which is 0 or 1.
  v.attention = s.Int(i++) != 0;
  return v;
}

}  // namespace zv::store
