// The generated catalogue shared by the benchmarks: made-up titles and descriptions drawn
// from a Zipf-weighted vocabulary, series of numbered parts, clips, tags, categories, watch
// history and a full-text index, in the server's own schema.
#pragma once

#include <string>

namespace zv::bench {

// Writes a catalogue of `n` videos into a new catalogue file at `path`. The same `n` always
// gives the same catalogue, except that the times are relative to now. Exits on any error.
void GenerateCatalogue(const std::string& path, int n);

// Generates the catalogue at `path` unless the file is already there (a previous run's).
void EnsureCatalogue(const std::string& path, int n);

}  // namespace zv::bench
