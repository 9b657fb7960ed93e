// The row-to-module path: style lookup, composition, writing.
#include "tunegen.h"

#include <stdexcept>

#include "compose.h"
#include "writers.h"

namespace tunegen {

Format format_for_path(const std::string& path) {
    auto ends_with = [&](const std::string& suffix) {
        return path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0;
    };
    if (ends_with(".it")) return Format::it;
    if (ends_with(".xm")) return Format::xm;
    if (ends_with(".mod")) return Format::mod;
    throw std::runtime_error("unknown module extension: " + path);
}

Song make_song(const TuneRow& row) {
    return compose(style_for_path(row.path), row.title, format_for_path(row.path));
}

std::vector<uint8_t> make_tune(const TuneRow& row) {
    return write_module(make_song(row));
}

}  // namespace tunegen
