// The one column list of every read of whole video rows, and the reader of such a row.
#pragma once

#include <string_view>

#include "db/stmt.h"
#include "store/video.h"

namespace zv::store {

// Followed by conditions on the alias v. The 50th column becomes Video::attention.
inline constexpr std::string_view kVideoSelect =
    "SELECT v.n, v.id, v.kind, v.parent_id, v.source_start, v.source_end, v.title, "
    "v.description, v.category_id, v.favorite, v.status, v.error, v.original_name, "
    "v.source_ext, v.original_ext, v.original_size, v.size, v.duration, v.width, v.height, "
    "v.fps, v.container, v.video_codec, v.audio_codec, v.bitrate, v.compatible, v.fingerprint, "
    "v.v_file, v.v_thumb, v.v_preview, v.v_sprite, v.sprite, v.lqip, v.intro_end, "
    "v.intro_suggested, v.play_count, v.watch_seconds, v.last_watched_at, v.last_position, "
    "v.trim_offset, v.poster_at, v.poster_file, v.watch_later_at, v.created_at, v.updated_at, "
    "v.deleted_at, v.encrypted, v.enc_key, v.sealed, "
    "EXISTS(SELECT 1 FROM jobs j WHERE j.video_id = v.id AND j.status = 'failed') "
    "FROM videos v";

// The current row of a statement that starts with kVideoSelect; tag_ids and meta stay empty.
Video ReadVideoRow(const db::Stmt& s);

}  // namespace zv::store
